// Long texts through the invoke channel: the page's API script sends a text longer than the slice
// size as ordered slices of one call, and the host puts them together before the command sees the
// call. The checks that need only the text's length come before anything is sent; slices that do
// not fit the call end it; a call whose page goes is dropped with everything it held.
#include <glib.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine.hpp"
#include "files.hpp"
#include "host/invoke_protocol.hpp"
#include "scratch_folder.hpp"

namespace qola::testing {
namespace {

using nlohmann::json;
using InvokeSlices = EngineTest;

constexpr std::size_t kSlice = host::kInvokeSliceUnits;

// Counts the messages that reach the invoke handler: an emission hook runs before the host's own
// handler, whatever the host then does with the message.
class MessageCount {
 public:
  MessageCount()
      : signal_(g_signal_lookup("script-message-with-reply-received",
                                WEBKIT_TYPE_USER_CONTENT_MANAGER)),
        hook_(g_signal_add_emission_hook(signal_, g_quark_from_string(host::kInvokeHandlerName),
                                         &MessageCount::count, &count_, nullptr)) {}
  ~MessageCount() { g_signal_remove_emission_hook(signal_, hook_); }
  int value() const { return count_; }

 private:
  static gboolean count(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
    ++*static_cast<int*>(data);
    return TRUE;
  }
  int count_ = 0;
  guint signal_;
  gulong hook_;
};

// The page saves random content whose Base64 text is `text_units` long, with `name_js` (a
// JavaScript expression) as the name.
json save_through_the_page(std::size_t text_units, const std::string& name_js) {
  return save_random_bytes(text_units / 4 * 3, name_js, 120);
}

// Exactly the slice size goes as one message; one group more, and 64 MiB, go in slices; the
// bytes on disk are the page's bytes.
TEST_F(InvokeSlices, TextsAroundTheSliceSizeArriveWhole) {
  ScratchFolder folder("qola-slices");
  const struct {
    std::size_t units;
    int messages;  // the opening message and one per slice
  } cases[] = {
      {kSlice, 1},
      {kSlice + 4, 3},
      {64u << 20, 1 + static_cast<int>((64u << 20) / kSlice)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    const std::string path = folder.at("out-" + std::to_string(c.units) + ".bin");
    engine().dialog->scripted.push_back(path);
    MessageCount messages;
    const json result = save_through_the_page(c.units, "'export.bin'");
    ASSERT_TRUE(result.contains("answer")) << result.dump();
    EXPECT_EQ(result["length"], c.units);
    EXPECT_EQ(result["answer"], "out-" + std::to_string(c.units) + ".bin");
    EXPECT_EQ(messages.value(), c.messages);
    EXPECT_EQ(std::filesystem::file_size(path), c.units / 4 * 3);
    EXPECT_EQ(sha256_of_file(path), result["digest"]);
  }
  EXPECT_EQ(engine().host->long_calls_under_way(), 0u);
}

// Several long texts of one call arrive in the order the command reads them, and a surrogate pair
// that would straddle two slices is never cut in half.
TEST_F(InvokeSlices, EveryLongTextOfACallArrivesWhole) {
  ScratchFolder folder("qola-slices");
  engine().dialog->scripted.push_back(folder.at("chosen.bin"));
  MessageCount messages;
  // The name is longer than a slice; its final component, the file name the dialog is given,
  // holds a surrogate pair right across the first slice boundary.
  const json result = save_through_the_page(
      kSlice + 4, "'x'.repeat(" + std::to_string(kSlice - 3) + ") + '/a\\u{1F600}b.txt'");
  ASSERT_TRUE(result.contains("answer")) << result.dump();
  EXPECT_EQ(result["answer"], "chosen.bin");
  // The opening message, the name in two slices (the pair moves the first boundary back by one
  // unit), the text in two.
  EXPECT_EQ(messages.value(), 5);
  ASSERT_EQ(engine().dialog->requests.size(), 1u);
  EXPECT_EQ(engine().dialog->requests[0].initial_name, "a\U0001F600b.txt");
  EXPECT_EQ(sha256_of_file(folder.at("chosen.bin")), result["digest"]);
}

// What a call announces is checked before any slice is sent: a refusal costs one message, with
// the text the whole call would have got.
TEST_F(InvokeSlices, ARefusedOpeningEndsTheCallWithItsText) {
  const std::string key = js_literal(invoke_key());
  const std::string two_slices = std::to_string(2 * kSlice);
  const struct {
    std::string message;
    std::string outcome;
  } cases[] = {
      {"{key: " + key + ", cmd: 'save', args: {}, long: {dataBase64: " + two_slices + "}}",
       "refused Command save not allowed by ACL"},
      {"{key: " + key + ", cmd: 'save_export', args: {name: 5}, long: {dataBase64: " + two_slices +
           "}}",
       "refused invalid args `name` for command `save_export`: invalid type: integer `5`, "
       "expected a string"},
      {"{key: " + key + ", cmd: 'save_export', args: {name: 'a'}, long: {dataBase64: 357913945}}",
       "refused Export is larger than the desktop limit of 256 MiB"},
      {"{key: " + key + ", cmd: 'save_export', args: {}, long: {name: " + two_slices + "}}",
       "refused invalid args `dataBase64` for command `save_export`: command save_export missing "
       "required key dataBase64"},
      {"{key: " + key + ", cmd: 'open_external', args: {}, long: {url: " + two_slices + "}}",
       "refused Invalid link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    MessageCount messages;
    EXPECT_EQ(post_each({c.message}), std::vector<std::string>{json(c.outcome).dump()});
    EXPECT_EQ(messages.value(), 1);
  }
  EXPECT_EQ(engine().host->long_calls_under_way(), 0u);
  expect_no_command_reached();

  // A long text that the command does not read is never asked for: the call goes on at once.
  engine().dialog->scripted.push_back(std::nullopt);
  EXPECT_EQ(post_each({"{key: " + key +
                       ", cmd: 'save_export', args: {name: 'a.txt', dataBase64: 'QQ=='}, long: "
                       "{extra: " +
                       two_slices + "}}"}),
            std::vector<std::string>{json("answered null").dump()});
  EXPECT_EQ(engine().dialog->requests.size(), 1u);
}

// Slices that do not fit the call under way end it with a clear refusal; slices without the key,
// or for no call under way, are dropped and nothing of them is kept.
TEST_F(InvokeSlices, SlicesThatDoNotFitAreRefused) {
  const std::string key = js_literal(invoke_key());
  const std::string open =
      "{key: " + key + ", cmd: 'save_export', args: {name: 'a'}, long: {dataBase64: 8}}";
  auto opened_id = [&] {
    const std::string outcome = post_each({open}).front();
    const json reply = json::parse(json::parse(outcome).get<std::string>().substr(5));
    EXPECT_EQ(reply["send"], json({"dataBase64"}));
    return reply["id"].get<std::uint64_t>();
  };
  auto slice = [&](std::uint64_t id, const std::string& rest) {
    return "{key: " + key + ", id: " + std::to_string(id) + ", " + rest + "}";
  };
  const std::string out_of_order =
      json("refused The call was cut short: its parts arrived out of order.").dump();
  const std::string mismatch =
      json("refused The call was cut short: a part of it did not match what it announced.").dump();
  const struct {
    std::string rest;
    std::string outcome;
  } cases[] = {
      {"name: 'dataBase64', at: 4, text: 'QUJD'", out_of_order},
      {"name: 'name', at: 0, text: 'QUJD'", out_of_order},
      {"name: 'dataBase64', at: 0, text: 42", out_of_order},
      {"name: 'dataBase64', at: 0, text: ''", mismatch},
      {"name: 'dataBase64', at: 0, text: 'QUJDQUJDQ'", mismatch},  // one unit over
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    const std::uint64_t id = opened_id();
    EXPECT_EQ(engine().host->long_calls_under_way(), 1u);
    EXPECT_EQ(post_each({slice(id, c.rest)}), std::vector<std::string>{c.outcome});
    EXPECT_EQ(engine().host->long_calls_under_way(), 0u);
    // The call is over: its next slice belongs to no call.
    EXPECT_EQ(post_each({slice(id, "name: 'dataBase64', at: 0, text: 'QUJDQUJD'")}),
              std::vector<std::string>{
                  json("refused This part of a call belongs to no call under way.").dump()});
  }

  // Without the key a slice is dropped unanswered, and the call it names goes on.
  const std::uint64_t id = opened_id();
  EXPECT_EQ(post_each({"{key: 'x'.repeat(20), id: " + std::to_string(id) +
                       ", name: 'dataBase64', at: 0, text: 'QUJDQUJD'}"}),
            std::vector<std::string>{json("undefined").dump()});
  engine().dialog->scripted.push_back(std::nullopt);
  EXPECT_EQ(post_each({slice(id, "name: 'dataBase64', at: 0, text: 'QUJD'"),
                       slice(id, "name: 'dataBase64', at: 4, text: 'QUJD'")}),
            (std::vector<std::string>{json("more").dump(), json("answered null").dump()}));
  EXPECT_EQ(engine().dialog->requests.size(), 1u);
  EXPECT_EQ(engine().host->long_calls_under_way(), 0u);
}

// A page that goes while it is sending takes its unfinished calls with it; other calls under way
// at the same time are answered, and the channel works as before afterwards.
TEST_F(InvokeSlices, ACallWhosePageGoesIsDroppedWithItsMemory) {
  const std::string key = js_literal(invoke_key());
  const std::string total = std::to_string(64 * kSlice);
  const std::string outcome =
      post_each({"{key: " + key +
                 ", cmd: 'save_export', args: {name: 'a'}, long: {dataBase64: " + total + "}}"})
          .front();
  const auto id = json::parse(json::parse(outcome).get<std::string>().substr(5))["id"];
  EXPECT_EQ(post_each({"{key: " + key + ", id: " + id.dump() +
                       ", name: 'dataBase64', at: 0, text: 'QUJD'.repeat(" +
                       std::to_string(kSlice / 4) + ")}"}),
            std::vector<std::string>{json("more").dump()});
  EXPECT_EQ(engine().host->long_calls_under_way(), 1u);
  EXPECT_EQ(engine().host->calls_in_flight().count(), 1u);

  // Meanwhile, short calls and another long one are each answered.
  engine().dialog->scripted.push_back(std::nullopt);
  EXPECT_EQ(engine().run(R"JS(
      const host = window.__QOLA_HOST__.core;
      const calls = [];
      for (let i = 0; i < 50; ++i) {
        calls.push(host.invoke("open_external", { url: "https://example.com/" + i }));
      }
      calls.push(host.invoke("save_export", { name: "b", dataBase64: "QUJD".repeat()JS" +
                             std::to_string(kSlice / 2) + R"JS() }));
      const settled = await Promise.allSettled(calls);
      return settled.filter((s) => s.status === "fulfilled" && s.value === null).length;)JS",
                         60),
            "51");
  EXPECT_EQ(engine().host->long_calls_under_way(), 1u);

  webkit_web_view_reload(engine().view());
  ASSERT_TRUE(engine().wait_until([] { return engine().host->long_calls_under_way() == 0; }));
  ASSERT_TRUE(engine().wait_for_load());
  EXPECT_TRUE(engine().wait_until([] { return engine().host->calls_in_flight().count() == 0; }));
  EXPECT_EQ(engine().dialog->requests.size(), 1u);  // the other long call's, none for this one

  // The new page's calls, long ones included, go through.
  engine().dialog->scripted.push_back(std::nullopt);
  EXPECT_EQ(invoke("'save_export'",
                   "{name: 'c', dataBase64: 'QUJD'.repeat(" + std::to_string(kSlice / 2) + ")}"),
            "{\"resolved\":null}");
}

// The number of long calls under way at once is bounded; a call over the bound is refused at its
// opening, and a place comes free when a call ends.
TEST_F(InvokeSlices, LongCallsUnderWayAreBounded) {
  const std::string key = js_literal(invoke_key());
  const std::string open =
      "{key: " + key +
      ", cmd: 'save_export', args: {name: 'a'}, long: {dataBase64: " + std::to_string(2 * kSlice) +
      "}}";
  std::vector<std::string> opened;
  for (int i = 0; i < 4; ++i) opened.push_back(post_each({open}).front());
  for (const auto& outcome : opened) EXPECT_EQ(outcome.rfind("\"send ", 0), 0u) << outcome;
  EXPECT_EQ(post_each({open}),
            std::vector<std::string>{json("refused Too many large calls are under way at once; "
                                          "try again when one has finished.")
                                         .dump()});
  EXPECT_EQ(engine().host->long_calls_under_way(), 4u);

  webkit_web_view_reload(engine().view());
  ASSERT_TRUE(engine().wait_until([] { return engine().host->long_calls_under_way() == 0; }));
  ASSERT_TRUE(engine().wait_for_load());
  expect_no_command_reached();
}

}  // namespace
}  // namespace qola::testing
