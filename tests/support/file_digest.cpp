/*
 * Hashes a file with GLib's SHA-256 in 1 MiB chunks, keeping the checksum in host::Owned with
 * g_checksum_free.
 */
#include "file_digest.hpp"

#include <glib.h>

#include <fstream>
#include <vector>

#include "host/owned.hpp"

namespace qola::testing {

std::optional<std::string> sha256_of_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  host::Owned<GChecksum, g_checksum_free> checksum(g_checksum_new(G_CHECKSUM_SHA256));
  std::vector<char> chunk(1 << 20);
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(chunk.data()), file.gcount());
  }
  // The loop stops on end of file or on a read error; only end of file means every byte was
  // hashed.
  if (!file.eof()) return std::nullopt;
  return std::string(g_checksum_get_string(checksum.get()));
}

}  // namespace qola::testing
