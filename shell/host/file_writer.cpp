#include "host/file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/system_error.hpp"

namespace qola::host {

namespace {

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

core::Status failure(int error_number) {
  return core::failed(os_error_text(error_number));
}

core::Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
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

}  // namespace

core::Status write_file_replacing(const std::string& chosen, std::span<const std::uint8_t> bytes) {
  std::string path = chosen;
  if (const int error = resolve_links(path); error != 0) return failure(error);

  mode_t mode = new_file_mode();
  struct stat existing;
  if (stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return failure(EISDIR);
    mode = existing.st_mode & 07777;
  } else if (errno != ENOENT) {
    return failure(errno);
  }

  const std::string folder = folder_of(path);
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary name must itself fit in a folder entry, also beside a target whose name is as
  // long as the file system allows: keep only as much of the target's name as fits.
  constexpr std::string_view kSuffix = ".qola-XXXXXX";
  const std::string stem = name.substr(0, std::min(name.size(), NAME_MAX - 1 - kSuffix.size()));
  std::string temporary = folder + "/." + stem + std::string(kSuffix);
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return failure(errno);

  auto abandon = [&](int error_number) {
    close(fd);
    unlink(temporary.c_str());
    return failure(error_number);
  };
  if (fchmod(fd, mode) != 0) return abandon(errno);
  if (auto status = write_all(fd, bytes); !status) {
    close(fd);
    unlink(temporary.c_str());
    return status;
  }
  if (fsync(fd) != 0) return abandon(errno);
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return failure(error);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return failure(error);
  }
  // The rename itself is durable only once the folder is flushed.
  if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return core::ok();
}

}  // namespace qola::host
