#include "host/file_writer.hpp"
#include "scratch_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace qola::host {
namespace {

namespace fs = std::filesystem;
using qola::testing::ScratchFolder;

std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 0x9e3779b9u ^ seed;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_plain(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the process's umask for one scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(umask(mask)) {}
  ~UmaskScope() { umask(previous_); }

 private:
  mode_t previous_;
};

// Every test writes into a fresh folder of its own.
class FileWriter : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return scratch_.at(name); }
  std::vector<std::string> entries() const { return scratch_.entries(); }

  ScratchFolder scratch_{"qola-writer"};
  const std::string& dir_ = scratch_.path();
};

TEST_F(FileWriter, NewFileGetsTheBytesAndTheModeLessTheUmask) {
  const auto bytes = pattern_bytes(100'000, 1);
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    const std::string path = at("new-" + std::to_string(mask) + ".bin");
    {
      UmaskScope scope(mask);
      ASSERT_TRUE(write_file_replacing(path, bytes));
    }
    EXPECT_EQ(read_bytes(path), bytes);
    EXPECT_EQ(mode_of(path), 0666 & ~mask);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"new-0.bin", "new-18.bin", "new-63.bin"}));
}

TEST_F(FileWriter, ReplacingKeepsThePermissionBitsAndLeavesOnlyTheNewBytes) {
  const std::string path = at("report.csv");
  for (const mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0755}, mode_t{0444}}) {
    SCOPED_TRACE(mode);
    // The old content is longer than the new one: nothing of it may remain.
    write_plain(path, pattern_bytes(50'000, 2), mode);
    const auto bytes = pattern_bytes(1'000, 3);
    {
      UmaskScope scope(077);
      ASSERT_TRUE(write_file_replacing(path, bytes));
    }
    EXPECT_EQ(read_bytes(path), bytes);
    EXPECT_EQ(mode_of(path), mode);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"report.csv"});
}

TEST_F(FileWriter, EmptyContentMakesAnEmptyFile) {
  const std::string fresh = at("empty.bin");
  ASSERT_TRUE(write_file_replacing(fresh, {}));
  EXPECT_TRUE(fs::is_regular_file(fresh));
  EXPECT_EQ(fs::file_size(fresh), 0u);

  const std::string full = at("full.bin");
  write_plain(full, pattern_bytes(4096, 4), 0600);
  ASSERT_TRUE(write_file_replacing(full, {}));
  EXPECT_EQ(fs::file_size(full), 0u);
  EXPECT_EQ(mode_of(full), 0600);
  EXPECT_EQ(entries(), (std::vector<std::string>{"empty.bin", "full.bin"}));
}

TEST_F(FileWriter, ASymbolicLinkStaysALinkAndItsTargetGetsTheBytes) {
  fs::create_directory(at("real"));
  const std::string target = at("real/data.bin");
  write_plain(target, pattern_bytes(3000, 5), 0640);
  // One absolute link, and a relative link to it: the chain is followed to the end.
  fs::create_symlink(target, at("absolute-link"));
  fs::create_symlink("absolute-link", at("relative-link"));

  const auto bytes = pattern_bytes(777, 6);
  ASSERT_TRUE(write_file_replacing(at("relative-link"), bytes));

  EXPECT_TRUE(fs::is_symlink(at("relative-link")));
  EXPECT_EQ(fs::read_symlink(at("relative-link")), "absolute-link");
  EXPECT_TRUE(fs::is_symlink(at("absolute-link")));
  EXPECT_EQ(fs::read_symlink(at("absolute-link")), target);
  EXPECT_EQ(read_bytes(target), bytes);
  EXPECT_EQ(mode_of(target), 0640);
  // The temporary file was made beside the target, not beside the link, and is gone.
  EXPECT_EQ(entries(), (std::vector<std::string>{"absolute-link", "real", "relative-link"}));
  EXPECT_EQ(fs::directory_iterator(at("real"))->path().filename(), "data.bin");
  EXPECT_EQ(std::distance(fs::directory_iterator(at("real")), fs::directory_iterator()), 1);
}

TEST_F(FileWriter, ADanglingLinkCreatesItsTarget) {
  fs::create_symlink("missing.bin", at("link"));
  const auto bytes = pattern_bytes(10, 7);
  {
    UmaskScope scope(022);
    ASSERT_TRUE(write_file_replacing(at("link"), bytes));
  }
  EXPECT_TRUE(fs::is_symlink(at("link")));
  EXPECT_EQ(read_bytes(at("missing.bin")), bytes);
  EXPECT_EQ(mode_of(at("missing.bin")), 0644);
  EXPECT_EQ(entries(), (std::vector<std::string>{"link", "missing.bin"}));
}

TEST_F(FileWriter, ANameAsLongAsTheFileSystemAllowsCanBeSaved) {
  // 255 bytes is the longest name the file system takes; the temporary name must still fit.
  const std::string name(255, 'n');
  const auto bytes = pattern_bytes(64, 8);
  const auto written = write_file_replacing(at(name), bytes);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_bytes(at(name)), bytes);
  ASSERT_TRUE(write_file_replacing(at(name), pattern_bytes(32, 9)));
  EXPECT_EQ(read_bytes(at(name)), pattern_bytes(32, 9));
  EXPECT_EQ(entries(), std::vector<std::string>{name});
}

struct FailureCase {
  const char* what;
  std::string relative_path;
  std::string message;
};

TEST_F(FileWriter, FailuresAreSystemErrorsAndLeaveNothingBehind) {
  const auto old_bytes = pattern_bytes(2048, 10);
  write_plain(at("plain"), old_bytes, 0640);
  fs::create_directory(at("folder"));
  fs::create_symlink("loop-b", at("loop-a"));
  fs::create_symlink("loop-a", at("loop-b"));
  const std::vector<FailureCase> cases = {
      {"a path under a regular file", "plain/x.bin", "Not a directory (os error 20)"},
      {"a folder as the target", "folder", "Is a directory (os error 21)"},
      {"a missing folder", "absent/x.bin", "No such file or directory (os error 2)"},
      {"a loop of links", "loop-a", "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.what);
    const auto written = write_file_replacing(at(failure.relative_path), pattern_bytes(100, 11));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), failure.message);
  }
  EXPECT_EQ(read_bytes(at("plain")), old_bytes);
  EXPECT_EQ(mode_of(at("plain")), 0640);
  EXPECT_TRUE(fs::is_empty(at("folder")));
  EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "loop-a", "loop-b", "plain"}));
}

// Runs the writer in a child process whose files may grow to `limit` bytes at most, with SIGXFSZ
// ignored as the shell ignores it, so the write fails part-way with an error instead of a signal.
// (Tests run as root, which ignores permission bits; a file-size limit still holds.)
std::optional<std::string> write_under_size_limit(const std::string& path,
                                                  const std::vector<std::uint8_t>& bytes,
                                                  rlim_t limit) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(2);
    const auto written = write_file_replacing(path, bytes);
    const std::string report = written ? "ok" : written.error();
    if (write(channel[1], report.data(), report.size()) < 0) _exit(3);
    _exit(0);
  }
  close(channel[1]);
  std::string report;
  char buffer[256];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return report;
}

TEST_F(FileWriter, AWriteThatFailsPartWayLeavesTheOldFileExactlyAsItWas) {
  const std::string path = at("kept.bin");
  const auto old_bytes = pattern_bytes(10'000, 12);
  write_plain(path, old_bytes, 0640);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  // The new content is larger than the limit, the old one is not: the write starts, then fails.
  const auto report = write_under_size_limit(path, pattern_bytes(1 << 20, 13), 64 * 1024);
  ASSERT_TRUE(report.has_value()) << "the child process failed";
  EXPECT_EQ(*report, "File too large (os error 27)");

  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(read_bytes(path), old_bytes);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(entries(), std::vector<std::string>{"kept.bin"});

  // A new file that cannot be written completely is not created at all.
  const auto fresh = write_under_size_limit(at("new.bin"), pattern_bytes(1 << 20, 14), 4096);
  ASSERT_TRUE(fresh.has_value()) << "the child process failed";
  EXPECT_EQ(*fresh, "File too large (os error 27)");
  EXPECT_EQ(entries(), std::vector<std::string>{"kept.bin"});
}

}  // namespace
}  // namespace qola::host
