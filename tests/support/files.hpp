// Reading and writing whole files, and their SHA-256 digests, for tests and benchmarks.
#pragma once

#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qola::testing {

// The whole file as bytes in a string (empty when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The SHA-256 digest of `bytes` as lower-case hex, as the page's crypto.subtle computes it.
inline std::string sha256_hex(const void* bytes, std::size_t size) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, static_cast<const guchar*>(bytes), static_cast<gssize>(size));
  std::string digest = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  return digest;
}

// The same of a file, read in chunks so that a file of hundreds of MB costs no copy of itself.
inline std::string sha256_of_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  std::vector<char> chunk(1 << 20);
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(chunk.data()), file.gcount());
  }
  std::string digest = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  return digest;
}

}  // namespace qola::testing
