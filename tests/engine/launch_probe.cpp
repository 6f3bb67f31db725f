// The real system opener: xdg-open is started for real and hands the address to a recorder that
// stands in for the user's browser and mail client. No display is needed, and no real browser can
// be reached: the process gets a private home and XDG folders whose only handler is the recorder,
// $BROWSER names the recorder too, and no desktop environment is announced.
//
// The environment is set up once in main(), before anything is started, so this is a program of
// its own and not part of the engine tests.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/system_opener.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_root;  // the private folder of this process

fs::path records_folder() {
  return g_root / "records";
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// What one start of the recorder saw.
struct Record {
  std::string via;  // "desktop": through the scheme's default application; "browser": $BROWSER
  std::vector<std::string> arguments;
  std::map<std::string, std::string> fields;
};

Record read_record(const fs::path& path) {
  Record record;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "via") {
      record.via = value;
    } else if (key == "arg") {
      record.arguments.push_back(value);
    } else {
      record.fields[key] = value;
    }
  }
  return record;
}

std::vector<Record> records() {
  std::vector<Record> found;
  for (const auto& entry : fs::directory_iterator(records_folder())) {
    if (entry.path().extension() != ".tmp") found.push_back(read_record(entry.path()));
  }
  return found;
}

// Runs the default main context, which reaps the opener's children, until `done` holds.
template <class Condition>
bool pump_until(Condition done, double timeout_seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeout_seconds));
  while (!done()) {
    if (Clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  return true;
}

// This process's children as /proc shows them ("<pid> <state>"), zombies included.
std::vector<std::string> children() {
  std::vector<std::string> found;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (comm) state ppid ...": the command name may hold spaces, so read after its ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) found.push_back(name + " " + state);
  }
  return found;
}

// Waits until every process the opener started has ended and been reaped by the main context,
// then checks that nothing is left to collect.
void expect_no_child_left() {
  const bool none = pump_until([] { return children().empty(); }, 15);
  EXPECT_TRUE(none) << "children still there: " << ::testing::PrintToString(children());
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left for us to reap";
  EXPECT_EQ(errno, ECHILD);
}

// Calls the opener the way the program does, on a thread other than the main thread; that
// thread blocks every signal, so a mask leaking into the launch would show.
qola::core::Status open_from_worker(qola::host::XdgOpener& opener, const std::string& address) {
  qola::core::Status status = qola::core::ok();
  std::thread worker([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    status = opener.open(address);
  });
  worker.join();
  return status;
}

// The ignored signals of a /proc signal set (bit n-1 for signal n), leaving out glibc's two
// internal signals (32 and 33): its posix_spawn sets them to "ignore" in every child and offers no
// way to reset them (sigfillset and sigaddset leave them out); glibc programs install their own
// handlers for them before they use them.
std::uint64_t ignored_by_choice(const std::string& hex_set) {
  const std::uint64_t internal = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);
  return std::stoull(hex_set, nullptr, 16) & ~internal;
}

void use_display(bool with_display) {
  // xdg-open asks the scheme's default application only when it sees a display; without one it
  // goes to $BROWSER. It only tests that the variable is set, so no X server is needed.
  if (with_display) {
    setenv("DISPLAY", ":qola-no-display", 1);
  } else {
    unsetenv("DISPLAY");
  }
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(records_folder());
    fs::create_directories(records_folder());
    unsetenv("QOLA_RECORDER_SLEEP");
    ASSERT_TRUE(children().empty());
  }
};

struct Route {
  bool with_display;
  const char* address;
  const char* via;
};

void PrintTo(const Route& route, std::ostream* os) {
  *os << route.address << (route.with_display ? " (display)" : " (no display)");
}

class LaunchRoute : public Launch, public ::testing::WithParamInterface<Route> {};

TEST_P(LaunchRoute, TheHandlerGetsExactlyTheAddressInACleanDetachedProcess) {
  const Route& route = GetParam();
  use_display(route.with_display);
  qola::host::XdgOpener opener;
  const auto status = open_from_worker(opener, route.address);
  ASSERT_TRUE(status.has_value()) << status.error();

  ASSERT_TRUE(pump_until([] { return !records().empty(); }, 20)) << "the handler never ran";
  expect_no_child_left();
  const auto seen = records();
  ASSERT_EQ(seen.size(), 1u);
  const Record& record = seen.front();
  EXPECT_EQ(record.via, route.via);
  EXPECT_EQ(record.arguments, std::vector<std::string>{route.address});
  // Started in a session of its own, with nothing blocked or ignored that the program blocks or
  // ignores, and with no standard stream of ours.
  EXPECT_NE(record.fields.at("session"), std::to_string(getsid(0)));
  EXPECT_EQ(record.fields.at("blocked"), "0000000000000000");
  EXPECT_EQ(ignored_by_choice(record.fields.at("ignored")), 0u) << record.fields.at("ignored");
  EXPECT_EQ(record.fields.at("stdin"), "/dev/null");
  EXPECT_EQ(record.fields.at("stdout"), "/dev/null");
  EXPECT_EQ(record.fields.at("stderr"), "/dev/null");
  // Nothing in the address was run as a command on the way.
  EXPECT_FALSE(fs::exists(g_root / "injected"));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, LaunchRoute,
    ::testing::Values(
        Route{true, "https://example.com/a%20b", "desktop"},
        Route{true, "http://example.com/", "desktop"},
        Route{true, "mailto:someone@example.com?subject=Hi%20there", "desktop"},
        // Characters a shell would act on survive the URL serialiser in a query.
        Route{true, "https://example.com/?q=$(touch${IFS}injected)&r=`touch${IFS}injected`;x|y",
              "desktop"},
        Route{false, "https://example.com/a%20b", "browser"},
        Route{false, "mailto:someone@example.com", "browser"},
        Route{false, "https://example.com/?q=$(touch${IFS}injected)&r=`touch${IFS}injected`;x|y",
              "browser"}),
    [](const ::testing::TestParamInfo<Route>& info) {
      return std::string(info.param.with_display ? "Display" : "NoDisplay") +
             std::to_string(info.index);
    });

std::map<std::string, std::string> status_of(const std::string& pid) {
  std::map<std::string, std::string> fields;
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto value = line.find_first_not_of(" \t", colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
  }
  return fields;
}

// xdg-open is a shell script, and the shell clears the signal mask itself; so the launch's own
// state is looked at here in a program that changes nothing: `sleep`, given "2" as its address.
TEST_F(Launch, TheLaunchedProcessStartsCleanAndDetached) {
  qola::host::XdgOpener opener("sleep");
  const auto status = open_from_worker(opener, "2");
  ASSERT_TRUE(status.has_value()) << status.error();
  const auto running = children();
  ASSERT_EQ(running.size(), 1u);
  const std::string pid = running.front().substr(0, running.front().find(' '));

  const auto fields = status_of(pid);
  EXPECT_EQ(fields.at("SigBlk"), "0000000000000000");
  EXPECT_EQ(ignored_by_choice(fields.at("SigIgn")), 0u) << fields.at("SigIgn");
  EXPECT_EQ(getsid(std::stoi(pid)), std::stoi(pid)) << "not the leader of a session of its own";
  for (const char* stream : {"0", "1", "2"}) {
    EXPECT_EQ(fs::read_symlink("/proc/" + pid + "/fd/" + stream), "/dev/null") << stream;
  }
  expect_no_child_left();
}

TEST_F(Launch, AMissingOpenerIsTheSystemsError) {
  qola::host::XdgOpener opener("qola-no-such-opener");
  const auto status = open_from_worker(opener, "https://example.com/");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(children().empty());
  EXPECT_TRUE(records().empty());
}

TEST_F(Launch, DoesNotWaitForTheHandler) {
  use_display(false);
  setenv("QOLA_RECORDER_SLEEP", "2", 1);
  qola::host::XdgOpener opener;
  const auto started = Clock::now();
  const auto status = opener.open("https://example.com/slow");
  const std::chrono::duration<double> returned_after = Clock::now() - started;
  ASSERT_TRUE(status.has_value()) << status.error();
  // The handler takes two seconds; the opener must come back long before.
  EXPECT_LT(returned_after.count(), 1.0);

  ASSERT_TRUE(pump_until([] { return !records().empty(); }, 20)) << "the handler never ran";
  const std::chrono::duration<double> recorded_after = Clock::now() - started;
  EXPECT_GE(recorded_after.count(), 2.0);
  expect_no_child_left();
}

TEST_F(Launch, TwoLinksStartTwoLaunches) {
  use_display(false);
  setenv("QOLA_RECORDER_SLEEP", "1", 1);
  qola::host::XdgOpener opener;
  ASSERT_TRUE(opener.open("https://example.com/1").has_value());
  ASSERT_TRUE(opener.open("https://example.com/2").has_value());
  ASSERT_TRUE(pump_until([] { return records().size() >= 2; }, 20));
  expect_no_child_left();
  std::vector<std::string> addresses;
  for (const auto& record : records()) {
    ASSERT_EQ(record.arguments.size(), 1u);
    addresses.push_back(record.arguments.front());
  }
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses,
            (std::vector<std::string>{"https://example.com/1", "https://example.com/2"}));
}

// A private world in which the recorder is the only handler of http, https and mailto.
bool prepare_world() {
  char pattern[] = "/tmp/qola-launch-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (!root) return false;
  g_root = root;
  for (const char* name : {"home", "data/applications", "config", "cache", "runtime", "none"}) {
    fs::create_directories(g_root / name);
  }
  fs::permissions(g_root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // A copy under a path without spaces, so it can stand in $BROWSER and in an Exec line as is.
  const fs::path recorder = g_root / "recorder.sh";
  fs::copy_file(QOLA_RECORDER_SCRIPT, recorder);
  fs::permissions(recorder, fs::perms::owner_all);

  write_text(
      g_root / "data/applications/qola-recorder.desktop",
      "[Desktop Entry]\nType=Application\nName=QOLA link recorder\nExec=" + recorder.string() +
          " desktop %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;"
          "x-scheme-handler/mailto;\nNoDisplay=true\n");
  write_text(g_root / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=qola-recorder.desktop\n"
             "x-scheme-handler/http=qola-recorder.desktop\n"
             "x-scheme-handler/mailto=qola-recorder.desktop\n");

  setenv("HOME", (g_root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (g_root / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (g_root / "runtime").c_str(), 1);
  // The system's own applications (a real browser among them) are out of sight.
  setenv("XDG_DATA_DIRS", (g_root / "none").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (g_root / "none").c_str(), 1);
  setenv("BROWSER", (recorder.string() + " browser").c_str(), 1);
  setenv("QOLA_RECORDER_DIR", records_folder().c_str(), 1);
  // No desktop environment, and no session bus through which xdg-open might find one.
  for (const char* name :
       {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
        "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP", "WAYLAND_DISPLAY"}) {
    unsetenv(name);
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (g_root / "no-bus").string()).c_str(), 1);
  // Anything an address might make a shell create lands here, where the tests look.
  return chdir(root) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!prepare_world()) {
    std::perror("could not prepare the private folders");
    return 1;
  }
  // The program ignores these two (GIO ignores SIGPIPE; the shell ignores SIGXFSZ so that a full
  // disk is an error); a launched handler must not inherit that.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  fs::remove_all(g_root, ignored);
  return result;
}
