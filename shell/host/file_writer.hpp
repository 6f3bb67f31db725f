#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/expected.hpp"

namespace qola::host {

// Writes `bytes` to `path` so that the file is either the complete new content or untouched:
// the bytes go to a temporary file in the target's folder, are flushed to disk, and the temporary
// file is renamed over the target; the folder is flushed too. A symbolic link is followed to its
// target, so the link stays a link. A new file gets 0666 less the umask; a replaced file keeps its
// permission bits. On failure the temporary file is removed and any existing file is left exactly
// as it was; the error is "<system message> (os error <number>)". Blocks: run it on its own thread.
core::Status write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace qola::host
