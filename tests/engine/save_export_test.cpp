// The save command from the page's call to the bytes on disk, with the real engine and shell and a
// fake dialog that answers as the test says.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine.hpp"
#include "files.hpp"
#include "scratch_folder.hpp"

namespace qola::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls save_export with literal arguments; answers {answer} or {rejected}.
json save_text(const std::string& name, const std::string& data_base64) {
  // The name and data go in through json(...).dump(), so quotes, backslashes or control characters
  // in them arrive as one string literal rather than as script; the script turns a resolved call
  // into {answer} and a thrown one into {rejected}.
  const std::string result = engine().run(
      "try { return {answer: await window.__QOLA_HOST__.core.invoke('save_export', {name: " +
      json(name).dump() + ", dataBase64: " + json(data_base64).dump() +
      "})}; } catch (rejected) { return {rejected}; }");
  // A result that is not JSON is wrapped as {script: ...}, so a broken script fails the caller's
  // comparison and shows its text instead of throwing from parse.
  if (!json::accept(result)) return json{{"script", result}};
  return json::parse(result);
}

class SaveExport : public EngineTest {
 protected:
  std::string at(const std::string& name) const { return scratch_.at(name); }
  std::vector<std::string> entries() const { return scratch_.entries(); }

  // Declared before dir_, so the folder exists when dir_ binds to its path, since members are
  // built in declaration order.
  ScratchFolder scratch_{"qola-save"};
  const std::string& dir_ = scratch_.path();
};

TEST_F(SaveExport, TheFileHoldsExactlyThePagesBytes) {
  // Empty, one byte and 1 << 20 = 1048576 bytes, each saved under its own chosen name such as
  // chosen-1048576.bin.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    const std::string chosen = "chosen-" + std::to_string(size) + ".bin";
    engine().dialog->scripted.push_back(at(chosen));
    const json result = save_random_bytes(size, "'export.bin'", 60);
    ASSERT_TRUE(result.contains("answer")) << result.dump();
    // The answer is the final file name alone, not the full path the dialog returned.
    EXPECT_EQ(result["answer"], chosen);
    ASSERT_TRUE(fs::exists(at(chosen)));
    EXPECT_EQ(fs::file_size(at(chosen)), size);
    // The file's SHA-256 must match the digest reported with the result, so the content is the
    // page's byte for byte and not only the right length.
    EXPECT_EQ(sha256_of_file(at(chosen)), result["digest"]);
  }
  EXPECT_EQ(engine().dialog->requests.size(), 3u);
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"chosen-0.bin", "chosen-1.bin", "chosen-1048576.bin"}));
}

TEST_F(SaveExport, TheDialogGetsTheTitleTheCleanNameAndTheWindow) {
  engine().dialog->scripted.push_back(at("out.csv"));
  // Trace: a/b\c:d*.csv loses everything up to the last slash or backslash, leaving c:d*.csv, and
  // ':' and '*' each become '_', giving c_d_.csv; the data decodes to QOLA.
  const json result = save_text("a/b\\c:d*.csv", "UU9MQQ==");
  EXPECT_EQ(result, json({{"answer", "out.csv"}}));
  ASSERT_EQ(engine().dialog->requests.size(), 1u);
  const auto& request = engine().dialog->requests.front();
  EXPECT_EQ(request.title, "Save QOLA export");
  EXPECT_EQ(request.initial_name, "c_d_.csv");
  ASSERT_NE(request.owner, nullptr);
  EXPECT_EQ(request.owner, static_cast<void*>(engine().host->window("main")));
  EXPECT_EQ(read_file(at("out.csv")), "QOLA");
}

TEST_F(SaveExport, CancellingAnswersNullAndWritesNothing) {
  // An empty scripted answer stands for the user cancelling the dialog.
  engine().dialog->scripted.push_back(std::nullopt);
  const json result = save_text("report.csv", "UU9MQQ==");
  EXPECT_EQ(result, json::parse(R"({"answer": null})"));
  EXPECT_EQ(engine().dialog->requests.size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SaveExport, InvalidDataIsRefusedBeforeAnyDialog) {
  // Each is refused: a length that is not a multiple of four, a trailing newline, the URL-safe
  // letters '-' and '_', and leftover bits that are not zero in AR==.
  for (const char* data : {"AQ=", "AQ==\n", "-_8A", "AR=="}) {
    SCOPED_TRACE(data);
    EXPECT_EQ(save_text("x.bin", data), json({{"rejected", "Invalid export data"}}));
  }
  // Gives any late dialog request time to appear, so an empty list means none was made.
  engine().pump(0.2);
  EXPECT_TRUE(engine().dialog->requests.empty());
}

TEST_F(SaveExport, AFailedWriteIsRejectedWithTheSystemsWords) {
  // A plain file used as the parent directory makes the write fail with ENOTDIR, whose system text
  // the rejection carries.
  write_file(at("plain"), "old content");
  engine().dialog->scripted.push_back(at("plain/x.bin"));
  const json result = save_text("x.bin", "UU9MQQ==");
  EXPECT_EQ(result, json({{"rejected", "Could not save export: Not a directory (os error 20)"}}));
  EXPECT_EQ(read_file(at("plain")), "old content");
  EXPECT_EQ(entries(), std::vector<std::string>{"plain"});
}

// Holds the file-size limit of the whole test process low for one scope. The shell ignores
// SIGXFSZ, so a write over the limit fails with an error instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    const rlimit low{bytes, previous_.rlim_max};
    applied_ = setrlimit(RLIMIT_FSIZE, &low) == 0;
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &previous_); }
  bool applied() const { return applied_; }

 private:
  rlimit previous_{};
  bool applied_ = false;
};

TEST_F(SaveExport, AWriteThatFailsPartWayLeavesTheOldFileAsItWas) {
  // 10000 bytes of old content, then a 1 MiB save into the same file under a 64 KiB limit, so the
  // write fails after part of it could have gone out.
  const std::string old_content(10'000, 'o');
  write_file(at("kept.bin"), old_content);
  engine().dialog->scripted.push_back(at("kept.bin"));
  json result;
  {
    FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.applied());
    // The limit ends with this scope, before the checks read files back.
    result = save_random_bytes(1 << 20, "'kept.bin'", 60);
  }
  EXPECT_EQ(result["rejected"], "Could not save export: File too large (os error 27)")
      << result.dump();
  EXPECT_EQ(read_file(at("kept.bin")), old_content);
  // Only the old file remains, so no partial or side file may be left behind.
  EXPECT_EQ(entries(), std::vector<std::string>{"kept.bin"});
}

TEST_F(SaveExport, AFinalNameThatIsNotUtf8IsAnsweredAsEmptyText) {
  // A lone 0xff byte is not valid UTF-8; the file is still written under that name, but the name
  // in the answer is empty.
  const std::string chosen = at("\xff.bin");
  engine().dialog->scripted.push_back(chosen);
  EXPECT_EQ(save_text("x.bin", "UU9MQQ=="), json({{"answer", ""}}));
  EXPECT_EQ(read_file(chosen), "QOLA");
}

// Calls made together each run, but the native side shows one save dialog at a time: the next
// opens when the one before has been answered, in the order of the calls, and each call gets its
// own answer.
TEST_F(SaveExport, CallsMadeTogetherShowOneDialogAtATime) {
  auto& dialog = *engine().dialog;
  // Starts three saves without awaiting them and keeps their Promise.all on window; each save
  // turns success into {answer} and failure into {rejected}.
  ASSERT_EQ(engine().run(R"(
    window.__order = [];
    const save = (name, content) =>
        window.__QOLA_HOST__.core.invoke('save_export', {name, dataBase64: btoa(content)})
            .then(answer => { window.__order.push(name); return {answer}; },
                  rejected => ({rejected}));
    window.__all = Promise.all([save('one.txt', 'first content'),
                                save('two.txt', 'second content'),
                                save('three.txt', 'third content')]);
    return true;)"),
            "true");
  const std::vector<std::string> names = {"one.txt", "two.txt", "three.txt"};
  for (std::size_t turn = 0; turn < names.size(); ++turn) {
    ASSERT_TRUE(engine().wait_until([&] { return dialog.open.size() == 1; })) << "turn " << turn;
    // Pumping after one dialog shows gives a second one the chance to open early, so the next
    // check catches two at once.
    engine().pump(0.3);
    ASSERT_EQ(dialog.open.size(), 1u) << "two dialogs open at once";
    ASSERT_EQ(dialog.requests.size(), turn + 1);
    const std::string name = dialog.requests[turn].initial_name;
    EXPECT_EQ(name, names[turn]);
    // The second call, two.txt, is cancelled and the others answered with for-<name>, so each
    // answer in the list below can be matched to its own call.
    dialog.answer(turn == 1 ? std::nullopt : std::optional<std::string>(at("for-" + name)));
  }

  const json answers = json::parse(engine().run("return await window.__all"));
  EXPECT_EQ(answers, json::parse(R"([{"answer": "for-one.txt"}, {"answer": null},
                                     {"answer": "for-three.txt"}])"));
  EXPECT_EQ(read_file(at("for-one.txt")), "first content");
  EXPECT_EQ(read_file(at("for-three.txt")), "third content");
  EXPECT_EQ(entries(), (std::vector<std::string>{"for-one.txt", "for-three.txt"}));
}

}  // namespace
}  // namespace qola::testing
