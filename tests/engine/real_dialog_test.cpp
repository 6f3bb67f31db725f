// GTK's own save dialog, driven with xdotool as a user would drive it: these cases put the real
// dialog in place of the fake for their own duration.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine.hpp"
#include "files.hpp"

// Xlib's macros (None, Bool, ...) break GoogleTest's headers: this comes last.
#include <gdk/gdkx.h>

extern char** environ;

namespace qola::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kDialogTitle = "Save QOLA export";

struct Outcome {
  bool ok = false;
  std::string output;  // standard output, or what went wrong
};

// Runs xdotool with `arguments` and answers its standard output; a run that fails or outlasts
// `timeout_seconds` is not ok. Blocks: it runs on the user's thread (below), never on the main
// thread, whose loop the dialog needs.
Outcome xdotool(const std::vector<std::string>& arguments, double timeout_seconds = 20) {
  char output_path[] = "/tmp/qola-xdotool-XXXXXX";
  const int output = mkstemp(output_path);
  if (output < 0) return {false, "could not create a file for xdotool's output"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  std::vector<std::string> words = {"xdotool"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, "xdotool", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(output);

  std::string command;
  for (const auto& word : words) command += (command.empty() ? "" : " ") + word;
  Outcome outcome;
  if (spawned != 0) {
    outcome.output = "could not start `" + command + "` (is xdotool installed?)";
  } else {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(timeout_seconds * 1000));
    int status = 0;
    bool ended = false;
    while (!(ended = waitpid(child, &status, WNOHANG) == child) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      outcome.output = "`" + command + "` timed out";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      outcome.output = "`" + command + "` failed";
    } else {
      outcome.ok = true;
      outcome.output = read_file(output_path);
    }
  }
  unlink(output_path);
  return outcome;
}

// The first line of a successful search, or the reason there is none.
Outcome first_window(Outcome found) {
  if (!found.ok) return found;
  const std::string id = found.output.substr(0, found.output.find('\n'));
  if (id.empty()) return {false, "the search found no window"};
  return {true, id};
}

// Waits for this process's visible window titled `title` (other test programs may show theirs on
// the same display).
Outcome window_titled(const std::string& title) {
  return first_window(xdotool({"search", "--all", "--sync", "--onlyvisible", "--pid",
                               std::to_string(getpid()), "--name", "^" + title + "$"}));
}

// What the user's thread needs to know of GTK's windows, read on the main thread from a timeout
// source, which also runs inside the nested main loop in which GTK asks before replacing a file.
// That question has no title, so xdotool cannot tell it from GTK's other untitled windows.
class WindowWatcher {
 public:
  WindowWatcher() : source_(g_timeout_add(20, &WindowWatcher::look, this)) {}
  ~WindowWatcher() { g_source_remove(source_); }
  WindowWatcher(const WindowWatcher&) = delete;
  WindowWatcher& operator=(const WindowWatcher&) = delete;

  // The X window of the visible "replace the file?" question, or 0.
  unsigned long question() const { return question_; }
  // Whether the save dialog is still on the screen.
  bool dialog_shown() const { return dialog_shown_; }

  // The save dialog as it first appeared; read on the main thread only.
  struct FirstSight {
    std::string suggested_name;
    bool modal = false;
    bool over_main_window = false;
  };
  const std::optional<FirstSight>& first_sight() const { return first_sight_; }

 private:
  static gboolean look(gpointer data) {
    auto* self = static_cast<WindowWatcher*>(data);
    unsigned long question = 0;
    bool dialog_shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
      GtkWidget* window = GTK_WIDGET(item->data);
      if (!gtk_widget_get_mapped(window)) continue;
      const char* title = gtk_window_get_title(GTK_WINDOW(window));
      if (title && std::string(title) == kDialogTitle) {
        dialog_shown = true;
        if (!self->first_sight_ && GTK_IS_FILE_CHOOSER(window)) {
          gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(window));
          self->first_sight_ = FirstSight{
              name ? name : "", gtk_window_get_modal(GTK_WINDOW(window)) != FALSE,
              gtk_window_get_transient_for(GTK_WINDOW(window)) == engine().host->window("main")};
          g_free(name);
        }
      }
      if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_window(window)) {
        question = gdk_x11_window_get_xid(gtk_widget_get_window(window));
      }
    }
    g_list_free(windows);
    self->question_ = question;
    self->dialog_shown_ = dialog_shown;
    return G_SOURCE_CONTINUE;
  }

  std::atomic<unsigned long> question_ = 0;
  std::atomic<bool> dialog_shown_ = false;
  std::optional<FirstSight> first_sight_;
  guint source_;
};

// Gives `window` the keyboard focus (there is no window manager to do it) and sends it each step.
Outcome keys(const std::string& window, const std::vector<std::vector<std::string>>& steps) {
  if (Outcome focus = xdotool({"windowfocus", "--sync", window}); !focus.ok) return focus;
  for (const auto& step : steps) {
    if (Outcome sent = xdotool(step); !sent.ok) return sent;
  }
  return {true, ""};
}

// Types `path` over the name that the dialog suggests and confirms it.
Outcome choose(const std::string& window, const std::string& path) {
  return keys(window, {{"key", "--clearmodifiers", "ctrl+a"},
                       {"type", "--delay", "10", "--", path},
                       {"key", "Return"}});
}

// Waits until `done` holds. GTK's name field may offer a completion list while the path is typed,
// and a Return that lands in that list only picks the completion; so while the save dialog is
// still there with nothing else in front of it, Return is pressed again every two seconds.
Outcome settle(const WindowWatcher& watcher, const std::string& dialog,
               const std::function<bool()>& done, const std::string& waiting_for) {
  const auto start = std::chrono::steady_clock::now();
  auto pressed = start;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start > std::chrono::seconds(20))
      return {false, "timed out waiting for " + waiting_for};
    if (now - pressed > std::chrono::seconds(2) && watcher.dialog_shown() && !watcher.question()) {
      keys(dialog, {{"key", "Return"}});  // the dialog may close meanwhile: a failure is fine
      pressed = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {true, ""};
}

// Chooses the existing file `path` in the open save dialog and waits for GTK's question before
// replacing it.
Outcome choose_existing(const WindowWatcher& watcher, const Outcome& dialog,
                        const std::string& path) {
  if (!dialog.ok) return dialog;
  if (Outcome typed = choose(dialog.output, path); !typed.ok) return typed;
  return settle(
      watcher, dialog.output, [&] { return watcher.question() != 0; },
      "GTK's question before replacing the file");
}

// Runs what the user does on a thread of its own while the main thread keeps the loop going: GTK
// asks before replacing a file in a nested main loop, inside which the main thread cannot act.
// The steps are each bounded by xdotool's timeouts.
Outcome as_user(std::function<Outcome()> steps) {
  std::atomic<bool> done = false;
  Outcome outcome;
  std::thread user([&] {
    outcome = steps();
    done = true;
  });
  engine().wait_until([&] { return done.load(); }, 300);
  user.join();
  return outcome;
}

class RealSaveDialog : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine().use_real_dialog(true);
    char pattern[] = "/tmp/qola-real-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    EngineTest::TearDown();
    engine().use_real_dialog(false);
    if (dir_.empty()) return;
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string at(const std::string& name) const { return dir_ + "/" + name; }

  // The page saves the 256 byte values, twice over, under `name`; the answer lands in
  // window.__saved.
  void start_save(const std::string& name) {
    ASSERT_EQ(
        engine().run("const bytes = String.fromCharCode(...Array.from({length: 512}, (_, i) => i % "
                     "256));"
                     "window.__saved = undefined;"
                     "window.__QOLA_HOST__.core.invoke('save_export', {name: " +
                     json(name).dump() +
                     ", dataBase64: btoa(bytes)})"
                     "  .then(answer => { window.__saved = {answer}; },"
                     "        rejected => { window.__saved = {rejected}; });"
                     "return true;"),
        "true");
  }

  static std::string expected_bytes() {
    std::string bytes;
    for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>(i % 256));
    return bytes;
  }

  // The page's answer as JSON once it has come; "" when none came in time.
  std::string saved(double timeout_seconds = 20) {
    std::string answer = "undefined";
    engine().wait_until(
        [&] {
          answer = engine().run("return window.__saved");
          return answer != "undefined";
        },
        timeout_seconds);
    return answer == "undefined" ? "" : answer;
  }

  std::string dir_;
};

TEST_F(RealSaveDialog, SavesToThePathTheUserTypes) {
  WindowWatcher watcher;
  start_save("a/b\\c:d*.bin");
  const std::string path = at("typed name.bin");
  const Outcome user = as_user([&] {
    const Outcome dialog = window_titled(kDialogTitle);
    if (!dialog.ok) return dialog;
    if (Outcome typed = choose(dialog.output, path); !typed.ok) return typed;
    return settle(
        watcher, dialog.output, [&] { return !watcher.dialog_shown(); }, "the dialog to close");
  });
  ASSERT_TRUE(user.ok) << user.output;
  EXPECT_EQ(saved(), R"({"answer":"typed name.bin"})");
  EXPECT_EQ(read_file(path), expected_bytes());
  // The dialog suggested the cleaned-up name and was modal to the window.
  ASSERT_TRUE(watcher.first_sight().has_value());
  EXPECT_EQ(watcher.first_sight()->suggested_name, "c_d_.bin");
  EXPECT_TRUE(watcher.first_sight()->modal);
  EXPECT_TRUE(watcher.first_sight()->over_main_window);
}

TEST_F(RealSaveDialog, AsksBeforeReplacingAFileAndReplacesItWhenTold) {
  WindowWatcher watcher;
  const std::string path = at("existing.bin");
  std::ofstream(path) << "old content";
  start_save("suggested.bin");
  const Outcome user = as_user([&] {
    const Outcome dialog = window_titled(kDialogTitle);
    if (const Outcome asked = choose_existing(watcher, dialog, path); !asked.ok) return asked;
    // "Replace" is the question's default answer.
    if (Outcome replaced = keys(std::to_string(watcher.question()), {{"key", "Return"}});
        !replaced.ok) {
      return replaced;
    }
    return settle(
        watcher, dialog.output, [&] { return !watcher.dialog_shown(); }, "the dialog to close");
  });
  ASSERT_TRUE(user.ok) << user.output;
  EXPECT_EQ(saved(), R"({"answer":"existing.bin"})");
  EXPECT_EQ(read_file(path), expected_bytes());
}

TEST_F(RealSaveDialog, DecliningToReplaceAndThenCancellingLeavesTheFile) {
  WindowWatcher watcher;
  const std::string path = at("existing.bin");
  std::ofstream(path) << "old content";
  start_save("suggested.bin");
  const Outcome user = as_user([&] {
    const Outcome dialog = window_titled(kDialogTitle);
    if (const Outcome asked = choose_existing(watcher, dialog, path); !asked.ok) return asked;
    // Declined: the question goes, the save dialog stays, and the user then cancels it.
    if (Outcome declined = keys(std::to_string(watcher.question()), {{"key", "Escape"}});
        !declined.ok) {
      return declined;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (watcher.question() != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        return Outcome{false, "the question stayed after Escape"};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!watcher.dialog_shown()) return Outcome{false, "the save dialog closed with the question"};
    return keys(dialog.output, {{"key", "Escape"}});
  });
  ASSERT_TRUE(user.ok) << user.output;
  EXPECT_EQ(saved(), R"({"answer":null})");
  EXPECT_EQ(read_file(path), "old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qola::testing
