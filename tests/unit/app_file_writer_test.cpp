#include "host/file_writer.hpp"
#include "scratch_folder.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <linux/seccomp.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
// After <sys/mount.h>: the two headers clash the other way round with glibc 2.36.
#include <linux/fs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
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

// Throws when a step of a test's set-up fails, naming it and the system's reason; GoogleTest
// reports the exception as the test's failure.
void must(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The immutable flag (chattr +i) of a file or folder. Root may write anywhere, but nobody may add
// names to or remove names from an immutable folder, nor change an immutable file.
bool set_immutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// Every test writes into a fresh folder of its own.
class FileWriter : public ::testing::Test {
 protected:
  ~FileWriter() override {
    // Before the scratch folder is removed: nothing immutable can be removed.
    for (const auto& path : immutable_) set_immutable(path, false);
  }

  std::string at(const std::string& name) const { return scratch_.at(name); }
  std::vector<std::string> entries() const { return scratch_.entries(); }

  void make_immutable(const std::string& path) {
    must(set_immutable(path, true), "chattr +i " + path);
    immutable_.push_back(path);
  }

  ScratchFolder scratch_{"qola-writer"};
  const std::string& dir_ = scratch_.path();
  std::vector<std::string> immutable_;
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

// Runs `work` in a forked child process and gives the text it returns, or nothing when the child
// did not end normally. For what must not happen in the test process itself: a file-size limit,
// giving up root, a mount namespace of its own.
std::optional<std::string> run_in_child(const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const std::string report = work();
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

// "ok", or the writer's error.
std::string save_report(const std::string& path, std::span<const std::uint8_t> bytes) {
  const auto written = write_file_replacing(path, bytes);
  return written ? "ok" : written.error();
}

// Runs the writer in a child process whose files may grow to `limit` bytes at most, with SIGXFSZ
// ignored as the shell ignores it, so the write fails part-way with an error instead of a signal.
// (Tests run as root, which ignores permission bits; a file-size limit still holds.)
std::optional<std::string> write_under_size_limit(const std::string& path,
                                                  const std::vector<std::uint8_t>& bytes,
                                                  rlim_t limit) {
  return run_in_child([&]() -> std::string {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) return "no size limit";
    return save_report(path, bytes);
  });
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

// ---- What a save may and may not change about the files around it.

// An unprivileged user and group for the cases that must not run as root, and another user.
constexpr uid_t kUser = 1234;
constexpr gid_t kGroup = 1234;
constexpr uid_t kOtherUser = 1235;

// Gives up root for good, in a child process: from here on it is user 1234 in group 1234 only.
bool become_user() {
  return setgroups(0, nullptr) == 0 && setgid(kGroup) == 0 && setuid(kUser) == 0;
}

// Puts the process in a mount namespace of its own, so that its mounts vanish with it.
bool own_mount_namespace() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// From here on fchown(2) reports success and changes nothing, as a file system that maps every
// owner to one may: the process cannot tell from the call that the owner was not kept.
bool pretend_to_change_owners() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchown, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Every extended attribute of a file (root reads every namespace), by name.
std::map<std::string, std::string> attributes_of(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t start = 0; start < length;) {
    const std::string name(names + start);
    start += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    const ssize_t size = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    attributes[name] =
        size < 0 ? "<unreadable>" : std::string(value, static_cast<std::size_t>(size));
  }
  return attributes;
}

void set_attribute(const std::string& path, const std::string& name, const std::string& value) {
  must(lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0,
       "setting " + name + " on " + path);
}

// A POSIX ACL as the kernel keeps it in system.posix_acl_access and system.posix_acl_default.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id = ACL_UNDEFINED_ID;
};

std::string acl(std::initializer_list<AclEntry> entries) {
  std::string value;
  const auto put = [&value](auto number) {
    value.append(reinterpret_cast<const char*>(&number), sizeof number);
  };
  put(std::uint32_t{POSIX_ACL_XATTR_VERSION});
  for (const auto& entry : entries) {
    put(entry.tag);
    put(entry.permissions);
    put(entry.id);
  }
  return value;
}

constexpr std::uint16_t kRw = ACL_READ | ACL_WRITE;
constexpr std::uint16_t kRwx = ACL_READ | ACL_WRITE | ACL_EXECUTE;

// What a save could change about one folder entry.
struct Facts {
  ino_t inode = 0;
  mode_t mode = 0;  // type and permission bits
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;
  dev_t device = 0;
  std::vector<std::uint8_t> content;  // regular files only
  std::map<std::string, std::string> attributes;

  bool operator==(const Facts&) const = default;
};

Facts facts_of(const std::string& path) {
  struct stat info {};
  must(lstat(path.c_str(), &info) == 0, "lstat " + path);
  Facts facts;
  facts.inode = info.st_ino;
  facts.mode = info.st_mode;
  facts.owner = info.st_uid;
  facts.group = info.st_gid;
  facts.links = info.st_nlink;
  facts.device = info.st_rdev;
  if (S_ISREG(info.st_mode)) facts.content = read_bytes(path);
  facts.attributes = attributes_of(path);
  return facts;
}

// The facts of every entry of a folder, hidden ones included, by name.
std::map<std::string, Facts> folder_facts(const std::string& folder) {
  std::map<std::string, Facts> all;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    all[name] = facts_of(folder + "/" + name);
  }
  return all;
}

std::vector<std::string> names_of(const std::map<std::string, Facts>& facts) {
  std::vector<std::string> names;
  for (const auto& [name, _] : facts) names.push_back(name);
  return names;
}

struct ExistingFileCase {
  const char* what;
  // Makes the old file, and whatever the case needs, in the case's own folder (mode 0755, owned
  // by root); gives the name to save to.
  std::function<std::string(const std::string& folder)> prepare;
  // Done in the saving process before it saves; false when it could not be done.
  std::function<bool(const std::string& folder)> before_saving;
  // Written in place (the file keeps its inode) rather than replaced by a new file.
  bool in_place;
  // The entry that holds the bytes afterwards, when it is not the one saved to.
  std::string holder = {};
};

// Every case saves over an existing file in a child process (some give up root or mount first)
// and then checks, in the case's folder: the file's every name shows the new bytes; its owner,
// group, permission bits, link count and every extended attribute are what they were; it is the
// same inode exactly when written in place; every other entry is untouched; nothing was added.
TEST_F(FileWriter, SavingOverAnExistingFileKeepsEverythingButItsContent) {
  // The unprivileged cases must reach their folders.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const auto old_bytes = pattern_bytes(50'000, 20);
  const auto plain_file = [&](const std::string& folder, const std::string& name, mode_t mode,
                              uid_t owner, gid_t group) {
    const std::string path = folder + "/" + name;
    write_plain(path, old_bytes, mode);
    must(chown(path.c_str(), owner, group) == 0, "chown " + path);
    // chown clears the set-ID bits: the mode is given once more after it.
    must(chmod(path.c_str(), mode) == 0, "chmod " + path);
    return path;
  };
  const auto as_user = [](const std::string&) { return become_user(); };

  const std::vector<ExistingFileCase> cases = {
      {"another user's file with a user attribute",
       [&](const std::string& folder) {
         set_attribute(plain_file(folder, "data.csv", 0640, kUser, kGroup), "user.origin", "QOLA");
         return "data.csv";
       },
       nullptr, false},
      {"a set-user-ID, set-group-ID file of another user",
       [&](const std::string& folder) {
         plain_file(folder, "tool", 06750, kUser, kGroup);
         return "tool";
       },
       nullptr, false},
      {"a file with trusted and security attributes and an ACL",
       [&](const std::string& folder) {
         const std::string path = plain_file(folder, "shared.bin", 0640, kUser, kGroup);
         set_attribute(path, "trusted.qola", "trusted value");
         set_attribute(path, "security.qola", std::string("label\0with zero", 15));
         set_attribute(path, "system.posix_acl_access",
                       acl({{ACL_USER_OBJ, kRw},
                            {ACL_USER, kRw, kOtherUser},
                            {ACL_GROUP_OBJ, ACL_READ},
                            {ACL_MASK, kRw},
                            {ACL_OTHER, 0}}));
         return "shared.bin";
       },
       nullptr, false},
      {"a file without an ACL in a folder whose default ACL a new file would inherit",
       [&](const std::string& folder) {
         plain_file(folder, "private.bin", 0600, 0, 0);
         set_attribute(folder, "system.posix_acl_default",
                       acl({{ACL_USER_OBJ, kRwx},
                            {ACL_USER, kRwx, kOtherUser},
                            {ACL_GROUP_OBJ, ACL_READ},
                            {ACL_MASK, kRwx},
                            {ACL_OTHER, 0}}));
         return "private.bin";
       },
       nullptr, false},
      {"a file with a second hard link, whose old content is longer",
       [&](const std::string& folder) {
         plain_file(folder, "a.bin", 0644, 0, 0);
         must(link((folder + "/a.bin").c_str(), (folder + "/b.bin").c_str()) == 0, "link");
         return "a.bin";
       },
       nullptr, true},
      {"a writable file in a folder nobody may change (immutable)",
       [&](const std::string& folder) {
         plain_file(folder, "fixed.bin", 0644, 0, 0);
         make_immutable(folder);
         return "fixed.bin";
       },
       nullptr, true},
      {"the user's file in a folder the user may not write",
       [&](const std::string& folder) {
         plain_file(folder, "mine.bin", 0644, kUser, kGroup);
         return "mine.bin";
       },
       as_user, true},
      {"another user's file that the user may write",
       [&](const std::string& folder) {
         must(chown(folder.c_str(), kUser, kGroup) == 0, "chown folder");
         plain_file(folder, "theirs.bin", 0666, kOtherUser, kOtherUser);
         return "theirs.bin";
       },
       as_user, true},
      {"the user's file with an attribute the user may not set",
       [&](const std::string& folder) {
         must(chown(folder.c_str(), kUser, kGroup) == 0, "chown folder");
         set_attribute(plain_file(folder, "labelled.bin", 0644, kUser, kGroup), "security.qola",
                       "set by root");
         return "labelled.bin";
       },
       as_user, true},
      {"the user's own file with a user attribute, in the user's folder",
       [&](const std::string& folder) {
         must(chown(folder.c_str(), kUser, kGroup) == 0, "chown folder");
         set_attribute(plain_file(folder, "notes.bin", 0600, kUser, kGroup), "user.note", "x");
         return "notes.bin";
       },
       as_user, false},
      {"another user's file, where changing the owner seems to work but does not",
       [&](const std::string& folder) {
         plain_file(folder, "squashed.bin", 0644, kUser, kGroup);
         return "squashed.bin";
       },
       [](const std::string&) { return pretend_to_change_owners(); }, true},
      {"a file that another file is mounted over",
       [&](const std::string& folder) {
         plain_file(folder, "real.bin", 0644, 0, 0);
         write_plain(folder + "/shown.bin", pattern_bytes(10, 21), 0644);
         return "shown.bin";
       },
       [](const std::string& folder) {
         return own_mount_namespace() &&
                mount((folder + "/real.bin").c_str(), (folder + "/shown.bin").c_str(), nullptr,
                      MS_BIND, nullptr) == 0;
       },
       true, "real.bin"},
  };

  const auto bytes = pattern_bytes(3'000, 22);
  int number = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const std::string folder = at("case-" + std::to_string(++number));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string saved = row.prepare(folder);
    const std::string holder = row.holder.empty() ? saved : row.holder;
    const auto before = folder_facts(folder);
    ASSERT_TRUE(before.count(holder));

    const auto report = run_in_child([&]() -> std::string {
      if (row.before_saving && !row.before_saving(folder)) {
        return std::string("the saving process could not be prepared: ") + std::strerror(errno);
      }
      return save_report(folder + "/" + saved, bytes);
    });
    ASSERT_TRUE(report.has_value()) << "the child process failed";
    EXPECT_EQ(*report, "ok");

    const auto after = folder_facts(folder);
    ASSERT_EQ(names_of(after), names_of(before)) << "an entry was added or removed";
    const Facts& old_file = before.at(holder);
    for (const auto& [name, was] : before) {
      SCOPED_TRACE(name);
      const Facts& now = after.at(name);
      if (was.inode != old_file.inode) {
        EXPECT_TRUE(now == was) << "an unrelated entry changed";
        continue;
      }
      EXPECT_EQ(now.content, bytes);
      EXPECT_EQ(now.inode == was.inode, row.in_place);
      EXPECT_EQ(now.mode, was.mode);
      EXPECT_EQ(now.owner, was.owner);
      EXPECT_EQ(now.group, was.group);
      EXPECT_EQ(now.links, was.links);
      EXPECT_EQ(now.attributes, was.attributes);
    }
  }
}

struct RefusalCase {
  const char* what;
  // Makes what the case needs in the case's own folder; gives the name to save to.
  std::function<std::string(const std::string& folder)> prepare;
  std::string message;
  // Done in the saving process before it saves; false when it could not be done.
  std::function<bool()> before_saving = nullptr;
};

TEST_F(FileWriter, WhatCannotBeSavedSafelyIsRefusedAndNothingIsTouched) {
  const auto old_bytes = pattern_bytes(10'000, 23);
  const auto node = [](const std::string& path, mode_t type, dev_t device) {
    must(mknod(path.c_str(), type | 0644, device) == 0, "mknod " + path);
  };
  const std::string not_supported = "Operation not supported (os error 95)";
  const std::vector<RefusalCase> cases = {
      {"a FIFO (opening it to write would wait for a reader)",
       [&](const std::string& folder) {
         must(mkfifo((folder + "/pipe").c_str(), 0644) == 0, "mkfifo");
         return "pipe";
       },
       not_supported},
      {"a character device (the null device)",
       [&](const std::string& folder) {
         node(folder + "/null", S_IFCHR, makedev(1, 3));
         return "null";
       },
       not_supported},
      {"a block device",
       [&](const std::string& folder) {
         node(folder + "/disk", S_IFBLK, makedev(7, 0));
         return "disk";
       },
       not_supported},
      {"a socket",
       [&](const std::string& folder) {
         const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = folder + "/socket";
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         close(fd);
         must(bound, "bind " + path);
         return "socket";
       },
       not_supported},
      {"a link to a character device",
       [&](const std::string& folder) {
         node(folder + "/null", S_IFCHR, makedev(1, 3));
         fs::create_symlink("null", folder + "/null-link");
         return "null-link";
       },
       not_supported},
      {"a file nobody may change (immutable)",
       [&](const std::string& folder) {
         write_plain(folder + "/frozen.bin", old_bytes, 0644);
         make_immutable(folder + "/frozen.bin");
         return "frozen.bin";
       },
       "Operation not permitted (os error 1)"},
      {"a hard-linked file, with content beyond the file-size limit",
       [&](const std::string& folder) {
         write_plain(folder + "/a.bin", old_bytes, 0644);
         must(link((folder + "/a.bin").c_str(), (folder + "/b.bin").c_str()) == 0, "link");
         return "a.bin";
       },
       "File too large (os error 27)",
       [] {
         signal(SIGXFSZ, SIG_IGN);
         const rlimit size_limit{64 * 1024, 64 * 1024};
         return setrlimit(RLIMIT_FSIZE, &size_limit) == 0;
       }},
  };

  const auto bytes = pattern_bytes(1 << 20, 24);
  int number = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    const std::string folder = at("case-" + std::to_string(++number));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string saved = row.prepare(folder);
    const auto before = folder_facts(folder);

    const auto report = run_in_child([&]() -> std::string {
      if (row.before_saving && !row.before_saving()) return "the saving process was not prepared";
      return save_report(folder + "/" + saved, bytes);
    });
    ASSERT_TRUE(report.has_value()) << "the child process failed";
    EXPECT_EQ(*report, row.message);
    EXPECT_TRUE(folder_facts(folder) == before) << "something in the folder changed";
  }
}

TEST_F(FileWriter, AnInPlaceWriteThatWouldFillTheDiskChangesNothing) {
  // A file system of 1 MiB of its own holds a hard-linked file of 600 kB; 1.5 MB more does not
  // fit. Writing without reserving first would overwrite the old bytes, then fail.
  const std::string small = at("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  const auto old_bytes = pattern_bytes(600'000, 25);
  const auto report = run_in_child([&]() -> std::string {
    if (!own_mount_namespace() || mount("qola", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
      return std::string("no tmpfs: ") + std::strerror(errno);
    }
    const std::string a = small + "/a.bin";
    const std::string b = small + "/b.bin";
    std::ofstream(a, std::ios::binary)
        .write(reinterpret_cast<const char*>(old_bytes.data()),
               static_cast<std::streamsize>(old_bytes.size()));
    if (read_bytes(a) != old_bytes || link(a.c_str(), b.c_str()) != 0) return "no old file";
    const std::string result = save_report(a, pattern_bytes(1'500'000, 26));
    const bool kept = read_bytes(a) == old_bytes && read_bytes(b) == old_bytes;
    return result + (kept ? "; the old bytes are kept" : "; the old bytes are damaged");
  });
  ASSERT_TRUE(report.has_value()) << "the child process failed";
  EXPECT_EQ(*report, "No space left on device (os error 28); the old bytes are kept");
}

// ---- The registry of temporary files in flight.

// Content whose pages are not there until released: a write(2) that copies from it stops at its
// first page and waits, so that a test can look at a write in flight. Root may use
// userfaultfd for faults taken inside the kernel.
class PausedContent {
 public:
  explicit PausedContent(std::size_t size) : size_(size) {
    uffd_ = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    must(uffd_ >= 0, "userfaultfd");
    uffdio_api api{};
    api.api = UFFD_API;
    must(ioctl(uffd_, UFFDIO_API, &api) == 0, "UFFDIO_API");
    void* region = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    must(region != MAP_FAILED, "mmap");
    region_ = static_cast<std::uint8_t*>(region);
    uffdio_register range{};
    range.range = {reinterpret_cast<std::uintptr_t>(region_), size_};
    range.mode = UFFDIO_REGISTER_MODE_MISSING;
    must(ioctl(uffd_, UFFDIO_REGISTER, &range) == 0, "UFFDIO_REGISTER");
  }
  ~PausedContent() {
    release();
    if (region_) munmap(region_, size_);
    if (uffd_ >= 0) close(uffd_);
  }
  PausedContent(const PausedContent&) = delete;
  PausedContent& operator=(const PausedContent&) = delete;

  std::span<const std::uint8_t> bytes() const { return {region_, size_}; }

  // True once something has started reading the content; false after `timeout_ms`.
  bool wait_for_reader(int timeout_ms) {
    pollfd ready{uffd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) return false;
    uffd_msg message{};
    return read(uffd_, &message, sizeof message) == sizeof message &&
           message.event == UFFD_EVENT_PAGEFAULT;
  }

  // Fills the content with a pattern and lets every reader go on.
  void release() {
    if (released_ || !region_) return;
    released_ = true;
    const auto fill = pattern_bytes(size_, 27);
    uffdio_copy copy{};
    copy.dst = reinterpret_cast<std::uintptr_t>(region_);
    copy.src = reinterpret_cast<std::uintptr_t>(fill.data());
    copy.len = size_;
    ioctl(uffd_, UFFDIO_COPY, &copy);
  }

 private:
  std::size_t size_;
  int uffd_ = -1;
  std::uint8_t* region_ = nullptr;
  bool released_ = false;
};

// The state letter of one of this process's threads ('R', 'S', 'D' ...), '?' when unknown.
char thread_state(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end_of_name = line.rfind(')');
  return end_of_name == std::string::npos || end_of_name + 2 >= line.size() ? '?'
                                                                            : line[end_of_name + 2];
}

TEST_F(FileWriter, ATemporaryFileInFlightIsRecordedAndRemoveAllUnlinksIt) {
  const std::string path = at("kept.bin");
  const auto old_bytes = pattern_bytes(5'000, 28);
  write_plain(path, old_bytes, 0640);
  const auto before = facts_of(path);

  TemporaryFiles temporaries;
  PausedContent content(1 << 20);
  std::optional<core::Status> result;
  std::thread writer([&] { result = write_file_replacing(path, content.bytes(), &temporaries); });
  std::atomic<pid_t> remover_id{0};
  std::atomic<bool> removed{false};
  std::thread remover;
  // However the test ends, the writer is let go before the threads are joined.
  struct LetGoAndJoin {
    PausedContent& content;
    std::thread& writer;
    std::thread& remover;
    ~LetGoAndJoin() {
      content.release();
      if (writer.joinable()) writer.join();
      if (remover.joinable()) remover.join();
    }
  } let_go{content, writer, remover};

  ASSERT_TRUE(content.wait_for_reader(10'000)) << "the write never started";
  const auto in_flight = temporaries.paths();
  ASSERT_EQ(in_flight.size(), 1u);
  EXPECT_EQ(in_flight[0].rfind(dir_ + "/.kept.bin.qola-", 0), 0u) << in_flight[0];
  EXPECT_TRUE(fs::exists(in_flight[0]));
  EXPECT_EQ(entries().size(), 2u);

  // The writer is inside write(2), which holds the file: the unlink waits (in state D) until the
  // content comes, holding the registry so that the writer cannot rename its file meanwhile.
  remover = std::thread([&] {
    remover_id = gettid();
    temporaries.remove_all();
    removed = true;
  });
  bool waiting = false;
  for (int tries = 0; tries < 10'000 && !waiting && !removed; ++tries) {
    waiting = remover_id != 0 && thread_state(remover_id) == 'D';
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(waiting || removed) << "remove_all neither finished nor waited for the file";
  content.release();
  remover.join();
  writer.join();

  EXPECT_FALSE(fs::exists(in_flight[0]));
  EXPECT_TRUE(temporaries.paths().empty());
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), "Operation canceled (os error 125)");
  EXPECT_TRUE(facts_of(path) == before) << "the old file changed";
  EXPECT_EQ(entries(), std::vector<std::string>{"kept.bin"});
}

TEST_F(FileWriter, TheRegistryForgetsEveryTemporaryFileAWriteIsDoneWith) {
  TemporaryFiles temporaries;
  // Made and renamed into place.
  ASSERT_TRUE(write_file_replacing(at("new.bin"), pattern_bytes(100, 29), &temporaries));
  EXPECT_TRUE(temporaries.paths().empty());
  // Made, then removed when neither the rename nor an in-place write is allowed.
  write_plain(at("frozen.bin"), pattern_bytes(100, 30), 0644);
  make_immutable(at("frozen.bin"));
  EXPECT_FALSE(write_file_replacing(at("frozen.bin"), pattern_bytes(100, 31), &temporaries));
  EXPECT_TRUE(temporaries.paths().empty());
  EXPECT_EQ(entries(), (std::vector<std::string>{"frozen.bin", "new.bin"}));
}

TEST_F(FileWriter, AfterRemoveAllNoTemporaryFileIsMadeAndNoForeignOneRemoved) {
  TemporaryFiles temporaries;
  std::string made = at(".x.qola-XXXXXX");
  const int fd = temporaries.create(made);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(temporaries.paths(), std::vector<std::string>{made});
  temporaries.remove_all();
  EXPECT_FALSE(fs::exists(made));

  // A file that someone else makes under the same name later is not the registry's to remove.
  write_plain(made, pattern_bytes(10, 32), 0644);
  temporaries.discard(made);
  EXPECT_TRUE(fs::exists(made));
  fs::remove(made);

  std::string refused = at(".y.qola-XXXXXX");
  EXPECT_EQ(temporaries.create(refused), -ECANCELED);
  const auto written = write_file_replacing(at("late.bin"), pattern_bytes(10, 33), &temporaries);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Operation canceled (os error 125)");
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace qola::host
