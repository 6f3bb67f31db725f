#pragma once

#include <optional>
#include <string>

namespace qola::testing {

// The SHA-256 of a file's bytes as lower-case hex, read a megabyte at a time (an export may be
// 256 MiB); nullopt when the file cannot be read to its end.
std::optional<std::string> sha256_of_file(const std::string& path);

}  // namespace qola::testing
