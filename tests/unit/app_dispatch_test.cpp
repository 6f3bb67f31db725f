// The command dispatcher without an engine: which names it takes, that it leaves a call it does not
// take untouched, and that a taken call is answered exactly once from its task. The task reads the
// arguments on the thread that owns GLib's default main context, so the test iterates that context
// while it waits (no display is involved).
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "host/invocation.hpp"
#include "host/runtime.hpp"

namespace qola::app {
namespace {

// What the page would have received.
struct Answers {
  std::mutex mutex;
  std::vector<std::string> received;  // "resolve:<text or null>" or "reject:<text>"

  void add(std::string answer) {
    std::lock_guard lock(mutex);
    received.push_back(std::move(answer));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return received;
  }
};

class RecordingChannel final : public host::Responder::Channel {
 public:
  explicit RecordingChannel(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
  void resolve(host::Answer answer) override {
    answers_->add("resolve:" + (answer.text ? *answer.text : std::string("null")));
  }
  void reject(std::string message) override { answers_->add("reject:" + message); }

 private:
  std::shared_ptr<Answers> answers_;
};

// An argument object of string members only, or a bytes payload.
class FakePayload final : public core::Payload {
 public:
  std::map<std::string, std::string> strings;
  bool bytes = false;

  bool is_bytes() const override { return bytes; }
  bool is_object() const override { return !bytes; }
  core::ArgumentValue member(std::string_view key) const override {
    core::ArgumentValue value{};
    auto found = strings.find(std::string(key));
    if (found == strings.end()) return value;
    value.kind = core::ValueKind::String;
    value.text = core::OwnedText(found->second);
    return value;
  }
};

class FakeArguments final : public host::ArgumentObject {
 public:
  explicit FakeArguments(FakePayload payload) : payload_(std::move(payload)) {}
  const core::Payload& payload() const override {
    read_on.push_back(g_main_context_is_owner(g_main_context_default()) != FALSE);
    return payload_;
  }
  mutable std::vector<bool> read_on;  // whether each read held the default main context

 private:
  FakePayload payload_;
};

class RecordingOpener final : public host::SystemOpener {
 public:
  core::Status open(std::string_view address) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(address);
    return core::ok();
  }
  std::mutex mutex;
  std::vector<std::string> opened;
};

// Never shown in these tests; a dialog request would be a fault.
class NoDialog final : public host::SaveDialog {
 public:
  void show(host::SaveDialogRequest, std::function<void(std::optional<std::string>)>) override {
    ADD_FAILURE() << "a dialog was requested";
  }
};

struct Call {
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  std::shared_ptr<FakeArguments> arguments;
  host::Invocation invocation;

  Call(std::string command, FakePayload payload, std::string window = "main")
      : arguments(std::make_shared<FakeArguments>(std::move(payload))),
        invocation{std::move(command), arguments, host::CallingWindow{std::move(window), nullptr},
                   host::Responder(std::make_unique<RecordingChannel>(answers))} {}
};

FakePayload strings(std::map<std::string, std::string> members) {
  FakePayload payload;
  payload.strings = std::move(members);
  return payload;
}

FakePayload bytes_payload() {
  FakePayload payload;
  payload.bytes = true;
  return payload;
}

// Iterates the default main context (where a task reads its arguments) for a while.
void iterate_for(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
}

// Iterates until `done` holds or ten seconds have passed, then a little longer so that a second
// answer would show.
template <class Done>
void iterate_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  iterate_for(std::chrono::milliseconds(100));
}

class Dispatch : public ::testing::Test {
 protected:
  std::vector<std::string> wait_for_answer(Answers& answers) {
    iterate_until([&] { return !answers.snapshot().empty(); });
    return answers.snapshot();
  }

  host::Runtime runtime{2};
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  CommandServices services{std::make_shared<NoDialog>(), opener};
};

TEST_F(Dispatch, UnknownNamesAreLeftUntouched) {
  for (const char* name : {"save", "", "open", "Save_export", "save_export ", " save_export",
                           "open_externa", "open_external\n", "OPEN_EXTERNAL"}) {
    SCOPED_TRACE(name);
    Call call(name, strings({{"url", "https://example.com/"}}));
    EXPECT_FALSE(dispatch_command(call.invocation, runtime, services));
    // Still the caller's: its name, its arguments and an unused responder.
    EXPECT_EQ(call.invocation.command, name);
    EXPECT_EQ(call.invocation.arguments, call.arguments);
    EXPECT_EQ(call.invocation.window.label, "main");
    iterate_for(std::chrono::milliseconds(30));  // no task may answer behind our back
    EXPECT_TRUE(call.answers->snapshot().empty());
    EXPECT_TRUE(call.arguments->read_on.empty());
    call.invocation.responder.reject("Command " + std::string(name) + " not found");
    EXPECT_EQ(call.answers->snapshot(),
              std::vector<std::string>{"reject:Command " + std::string(name) + " not found"});
  }
  EXPECT_TRUE(opener->opened.empty());
}

TEST_F(Dispatch, OpenExternalRunsAsATaskAndAnswersOnce) {
  Call call("open_external", strings({{"url", "HTTPS://Example.COM/x y"}, {"extra", "1"}}));
  ASSERT_TRUE(dispatch_command(call.invocation, runtime, services));
  EXPECT_EQ(wait_for_answer(*call.answers), std::vector<std::string>{"resolve:null"});
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://example.com/x%20y"});
  // The arguments were read once, by the task.
  EXPECT_EQ(call.arguments->read_on.size(), 1u);
}

TEST_F(Dispatch, CommandFailuresAndArgumentErrorsBecomeRejections) {
  const struct {
    const char* command;
    FakePayload payload;
    const char* window;
    std::string answer;
  } cases[] = {
      {"open_external", strings({{"url", "ftp://example.com/"}}), "main",
       "reject:Only web and email links are supported"},
      {"open_external", strings({{"url", "https://example.com/"}}), "other", "reject:Invalid link"},
      {"open_external", strings({}), "main",
       "reject:invalid args `url` for command `open_external`: command open_external missing "
       "required key url"},
      {"save_export", strings({{"name", "a.txt"}}), "main",
       "reject:invalid args `dataBase64` for command `save_export`: command save_export missing "
       "required key dataBase64"},
      {"save_export", bytes_payload(), "main",
       "reject:invalid args `name` for command `save_export`: command save_export expected a "
       "value for key name but the IPC call used a bytes payload"},
      {"save_export", strings({{"name", "a.txt"}, {"dataBase64", "QQ=="}}), "other",
       "reject:Unknown window"},
      {"save_export", strings({{"name", "a.txt"}, {"dataBase64", "Q"}}), "main",
       "reject:Invalid export data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Call call(c.command, c.payload, c.window);
    ASSERT_TRUE(dispatch_command(call.invocation, runtime, services));
    EXPECT_EQ(wait_for_answer(*call.answers), std::vector<std::string>{c.answer});
  }
  EXPECT_TRUE(opener->opened.empty());
}

// Many calls at once: each gets its own task and its own single answer.
TEST_F(Dispatch, ConcurrentCallsAreAnsweredEachOnce) {
  std::vector<std::unique_ptr<Call>> calls;
  for (int i = 0; i < 50; ++i) {
    calls.push_back(std::make_unique<Call>(
        "open_external", strings({{"url", "https://example.com/" + std::to_string(i)}})));
    ASSERT_TRUE(dispatch_command(calls.back()->invocation, runtime, services));
  }
  iterate_until([&] {
    for (auto& call : calls) {
      if (call->answers->snapshot().empty()) return false;
    }
    return true;
  });
  for (auto& call : calls) {
    EXPECT_EQ(call->answers->snapshot(), std::vector<std::string>{"resolve:null"});
  }
  EXPECT_EQ(opener->opened.size(), 50u);
}

}  // namespace
}  // namespace qola::app
