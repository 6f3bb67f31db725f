#include "host/file_writer.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/system_error.hpp"

namespace qola::host {

void TemporaryFiles::remove_all() {
  std::lock_guard lock(mutex_);
  for (const auto& path : paths_) unlink(path.c_str());
  paths_.clear();
  closed_ = true;
}

std::vector<std::string> TemporaryFiles::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

int TemporaryFiles::create(std::string& pattern) {
  std::lock_guard lock(mutex_);
  if (closed_) return -ECANCELED;
  // Reserved first, so that recording the name cannot fail once the file exists.
  paths_.reserve(paths_.size() + 1);
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -errno;
  paths_.push_back(pattern);
  return fd;
}

int TemporaryFiles::commit(const std::string& temporary, const std::string& target) {
  std::lock_guard lock(mutex_);
  if (closed_) return ECANCELED;
  if (rename(temporary.c_str(), target.c_str()) != 0) return errno;
  std::erase(paths_, temporary);
  return 0;
}

void TemporaryFiles::discard(const std::string& temporary) {
  std::lock_guard lock(mutex_);
  // Only a recorded name is unlinked: once remove_all has run, the name is no longer ours.
  if (std::erase(paths_, temporary) > 0) unlink(temporary.c_str());
}

namespace {

// An open file descriptor, closed exactly once.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Closes now and gives the error number, 0 for a clean close: some file systems report a
  // failed write only here.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

core::Status failure(int error_number) {
  return core::failed(os_error_text(error_number));
}

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a path finally names, following symbolic links (also dangling ones, whose target will
// be created). Gives the error number when the chain is too long or unreadable.
int resolve_links(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(info.st_mode)) return 0;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) return errno;
    std::string next(target, static_cast<std::size_t>(length));
    path = next.front() == '/' ? next : folder_of(path) + "/" + next;
  }
  return ELOOP;
}

// The kernel holds the file's lock for the whole of one write(2), and unlinking the file waits for
// it: writing in slices of this size keeps TemporaryFiles::remove_all from waiting for more than
// one slice of a large write in flight. Larger slices are no faster.
constexpr std::size_t kWriteSlice = std::size_t{4} << 20;

core::Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min(bytes.size() - done, kWriteSlice);
    const ssize_t written = write(fd, bytes.data() + done, chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    done += static_cast<std::size_t>(written);
  }
  return core::ok();
}

// umask(2) can only read the mask by setting it, which would race with other threads creating
// files; the kernel also reports it in /proc/self/status.
mode_t new_file_mode() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

// Extended attributes as name and value, in the order the file system lists them.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Reads a list or a value whose size may change between asking for it and reading it: `read`
// is called with a null buffer for the size, then with a buffer of that size. On failure `error`
// holds the error number.
template <class Read>
std::optional<std::string> read_sized(Read read, int& error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) {
      error = errno;
      return std::nullopt;
    }
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const ssize_t got = read(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
    if (errno != ERANGE) {
      error = errno;
      return std::nullopt;
    }
  }
  error = ERANGE;
  return std::nullopt;
}

// The extended attributes the process can read, of the file at `path` (no link is followed) or,
// when `fd` is not negative, of that open file. Nothing when they cannot all be read; a file
// system without extended attributes has none.
std::optional<Attributes> read_attributes(const std::string& path, int fd) {
  int error = 0;
  const auto names = read_sized(
      [&](char* buffer, std::size_t size) {
        return fd >= 0 ? flistxattr(fd, buffer, size) : llistxattr(path.c_str(), buffer, size);
      },
      error);
  if (!names) {
    if (error == ENOTSUP) return Attributes{};
    return std::nullopt;
  }
  Attributes attributes;
  for (std::size_t start = 0; start < names->size();) {
    const std::size_t end = names->find('\0', start);
    if (end == std::string::npos) break;
    std::string name = names->substr(start, end - start);
    start = end + 1;
    const auto value = read_sized(
        [&](char* buffer, std::size_t size) {
          return fd >= 0 ? fgetxattr(fd, name.c_str(), buffer, size)
                         : lgetxattr(path.c_str(), name.c_str(), buffer, size);
        },
        error);
    if (!value) {
      if (error == ENODATA) continue;  // removed since the list was read
      return std::nullopt;
    }
    attributes.emplace_back(std::move(name), std::move(*value));
  }
  return attributes;
}

const std::string* find_value(const Attributes& attributes, const std::string& name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Gives the new file at `fd` the owner, group and extended attributes of the file at `path`.
// False when any of them cannot be kept.
bool keep_owner_and_attributes(int fd, const std::string& path, const struct stat& old) {
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  const auto wanted = read_attributes(path, -1);
  const auto present = read_attributes(path, fd);
  if (!wanted || !present) return false;
  for (const auto& [name, value] : *wanted) {
    // What the new file already has (a security label given by the system, an ACL inherited
    // from the folder) is left alone: setting it again could need rights the process lacks.
    if (const std::string* own = find_value(*present, name); own && *own == value) continue;
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  // An access ACL inherited from the folder's default ACL would grant rights the old file did not.
  static const std::string kAccessAcl = "system.posix_acl_access";
  if (find_value(*present, kAccessAcl) && !find_value(*wanted, kAccessAcl) &&
      fremovexattr(fd, kAccessAcl.c_str()) != 0) {
    return false;
  }
  return true;
}

// How a write through a temporary file ended: done or failed, or "write in place instead".
struct Replacement {
  core::Status status;
  bool in_place_instead = false;
};

Replacement in_place_instead() {
  return {core::ok(), true};
}

// Writes the bytes to a temporary file beside `path` and renames it over `path`. `old` is the
// regular file there now, or null when there is none.
Replacement replace_through_temporary(const std::string& path, std::span<const std::uint8_t> bytes,
                                      const struct stat* old, TemporaryFiles& temporaries) {
  const std::string folder = folder_of(path);
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary name must itself fit in a folder entry, also beside a target whose name is as
  // long as the file system allows: keep only as much of the target's name as fits.
  constexpr std::string_view kSuffix = ".qola-XXXXXX";
  const std::string stem = name.substr(0, std::min(name.size(), NAME_MAX - 1 - kSuffix.size()));
  std::string temporary = folder + "/." + stem + std::string(kSuffix);

  const int made = temporaries.create(temporary);
  if (made < 0) {
    // A folder the user may not write can still hold a file the user may write.
    if (old && (made == -EACCES || made == -EPERM)) return in_place_instead();
    return {failure(-made)};
  }
  Descriptor fd(made);
  // Every way out before the rename removes the temporary file.
  auto abandon = [&](Replacement outcome) {
    fd.close();
    temporaries.discard(temporary);
    return outcome;
  };

  // Owner and attributes come before the content: when they cannot be kept, no time is spent
  // writing the content twice. The permission bits come after it, as writing by a process
  // without the right to keep set-user-ID and set-group-ID bits clears them. (Writing also drops
  // file capabilities, security.capability: the kernel does so whenever content changes, in
  // place too.)
  if (old && !keep_owner_and_attributes(fd.get(), path, *old)) return abandon(in_place_instead());
  if (auto written = write_all(fd.get(), bytes); !written) return abandon({std::move(written)});
  const mode_t mode = old ? old->st_mode & 07777 : new_file_mode();
  if (fchmod(fd.get(), mode) != 0) return abandon({failure(errno)});
  if (old) {
    // A file system may accept a change and keep something else (one that maps every owner to
    // one; chmod quietly dropping the set-group-ID bit): what the new file has is what counts.
    struct stat now;
    if (fstat(fd.get(), &now) != 0) return abandon({failure(errno)});
    if ((now.st_mode & 07777) != mode || now.st_uid != old->st_uid || now.st_gid != old->st_gid) {
      return abandon(in_place_instead());
    }
  }
  if (fsync(fd.get()) != 0) return abandon({failure(errno)});
  if (const int error = fd.close(); error != 0) return abandon({failure(error)});

  if (const int error = temporaries.commit(temporary, path); error != 0) {
    temporaries.discard(temporary);
    if (old && (error == EBUSY || error == EACCES || error == EPERM)) return in_place_instead();
    return {failure(error)};
  }
  // The rename itself is durable only once the folder is flushed.
  if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    Descriptor folder_fd(dir);
    fsync(folder_fd.get());
  }
  return {core::ok()};
}

// Writes the bytes into the existing regular file at `path` itself.
core::Status write_in_place(const std::string& path, std::span<const std::uint8_t> bytes) {
  // Non-blocking, so that a FIFO put in the file's place meanwhile cannot hang the open; the type
  // is checked again on what was opened.
  Descriptor fd(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return failure(errno);
  struct stat now;
  if (fstat(fd.get(), &now) != 0) return failure(errno);
  if (!S_ISREG(now.st_mode)) return failure(EOPNOTSUPP);

  // What the kernel would refuse part-way, after the file is damaged, is refused up front.
  const auto size = static_cast<off_t>(bytes.size());
  if (rlimit limit; getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                    bytes.size() > limit.rlim_cur) {
    return failure(EFBIG);
  }
  // Reserving the blocks beyond the old end, without changing the file's length, turns a full
  // disk or quota into a failure before anything changes. File systems that cannot reserve are
  // written anyway.
  if (size > now.st_size && fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    return failure(errno);
  }
  // The new content goes over the old and the rest is cut afterwards, so that the old blocks
  // are reused rather than freed and allocated again.
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (ftruncate(fd.get(), size) != 0) return failure(errno);
  if (fsync(fd.get()) != 0) return failure(errno);
  if (const int error = fd.close(); error != 0) return failure(error);
  return core::ok();
}

}  // namespace

core::Status write_file_replacing(const std::string& chosen, std::span<const std::uint8_t> bytes,
                                  TemporaryFiles* temporaries) {
  TemporaryFiles own;
  TemporaryFiles& registry = temporaries ? *temporaries : own;

  std::string path = chosen;
  if (const int error = resolve_links(path); error != 0) return failure(error);

  struct stat existing;
  if (stat(path.c_str(), &existing) != 0) {
    if (errno != ENOENT) return failure(errno);
    return replace_through_temporary(path, bytes, nullptr, registry).status;
  }
  if (S_ISDIR(existing.st_mode)) return failure(EISDIR);
  // Replacing a FIFO, device or socket with a regular file would break whatever uses it (as
  // root, choosing /dev/null would replace the system's own node); writing into one is no save.
  if (!S_ISREG(existing.st_mode)) return failure(EOPNOTSUPP);
  if (existing.st_nlink > 1) return write_in_place(path, bytes);

  auto replaced = replace_through_temporary(path, bytes, &existing, registry);
  if (replaced.in_place_instead) return write_in_place(path, bytes);
  return std::move(replaced.status);
}

}  // namespace qola::host
