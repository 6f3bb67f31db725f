/*
 * Fills a 16-byte key from getrandom, retrying interrupted calls and failing on any other error.
 */
#include "host/random_source.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "host/system_error.hpp"

namespace qola::host {

core::Result<std::array<std::uint8_t, 16>> random_key_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::Result<std::array<std::uint8_t, 16>>::failure(
          "the system's random source failed: " + os_error_text(errno));
    }
    // A short read is allowed: the next call asks only for the bytes still missing.
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace qola::host
