#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace qola::host {

// The temporary files that writes in progress have made and not yet renamed into place or
// removed. One registry may be shared by any number of writes on any threads.
//
// It exists for the end of the process: the exit path waits a bounded time for writes in
// progress, then calls remove_all(), so that no temporary file outlives the process even when a
// write is still running. From then on the registry makes no new temporary file and renames none
// into place, so a write still running fails with "Operation canceled (os error 125)" instead of
// leaving a file behind or completing a replacement after the exit path has given up on it.
//
// The writer makes, renames and removes its temporary files through the registry, under its lock:
// a file being made is therefore always either not yet there or already recorded.
class TemporaryFiles {
 public:
  TemporaryFiles() = default;
  TemporaryFiles(const TemporaryFiles&) = delete;
  TemporaryFiles& operator=(const TemporaryFiles&) = delete;

  // Unlinks every temporary file in flight and closes the registry for good (see above). May wait
  // for a write in flight to finish its current slice of 4 MiB, as the kernel holds the file
  // during each write(2).
  void remove_all();

  // The temporary files in flight now, in the order they were made.
  std::vector<std::string> paths() const;

  // For the writer. Makes a new, empty temporary file from `pattern` (a path whose last six
  // characters are "XXXXXX", replaced in place as mkostemp does) and records it. Gives its open
  // descriptor, or minus the error number (-ECANCELED once remove_all has run).
  int create(std::string& pattern);
  // For the writer. Renames a recorded temporary file over `target` and forgets it. Gives 0, or
  // the error number (ECANCELED once remove_all has run; the file is then already gone).
  int commit(const std::string& temporary, const std::string& target);
  // For the writer. Unlinks a recorded temporary file and forgets it; nothing when remove_all has
  // already removed it.
  void discard(const std::string& temporary);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  bool closed_ = false;
};

// Writes `bytes` to `path` so that the user's file is never lost or damaged. Blocks: run it on a
// thread of its own.
//
// A symbolic link is followed to its target (also a dangling one, whose target is created), so the
// link stays a link. Only a regular file is ever replaced: a folder is refused with "Is a
// directory", a FIFO, device or socket with "Operation not supported", and nothing is touched.
//
// The normal way is a replacement: the bytes go to a temporary file `.<name>.qola-XXXXXX` in the
// target's folder, which gets the old file's owner and group, extended attributes (every
// namespace the process can read, POSIX ACLs included) and permission bits (a new file: 0666
// less the umask), is flushed, and is renamed over the target; the folder is flushed too. Until
// the rename the old file is untouched, and any failure removes the temporary file.
//
// An existing file is instead written in place (opened, written from the start, cut to the new
// length, flushed) when replacing it would change what the user has:
//   - it has several hard links, whose other names must see the new content too;
//   - its owner, group, attributes or permission bits cannot all be given to a new file;
//   - no temporary file may be made beside it (EACCES, EPERM: a writable file in a folder the
//     user may not write), or it may not be renamed over (EBUSY: a mount point; EACCES, EPERM).
// Before an in-place write changes a byte, the space for the new content is reserved where the
// file system can, and content longer than the process's file-size limit is refused; still, an
// in-place write that fails part-way (an I/O error, or the process ending during it) leaves
// partial content. It is the only way this writer can leave a file partly written.
//
// `temporaries` (may be null) records the temporary file while it exists; see TemporaryFiles.
// A failure is "<system message> (os error <number>)".
core::Status write_file_replacing(const std::string& path, std::span<const std::uint8_t> bytes,
                                  TemporaryFiles* temporaries = nullptr);

}  // namespace qola::host
