#include <core/asset_store.hpp>
#include <core/content_policy.hpp>
#include <core/script_elements.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "asset_test_support.hpp"
#include "scratch_folder.hpp"

#ifdef QOLA_HAVE_EMBEDDED_FIXTURE
#include <core/embedded_assets.hpp>

namespace qola::fixture {
const qola::core::EmbeddedAssetTables& embedded_assets();
}
#endif

namespace {

using qola::core::AssetStore;
using qola::core::HashKind;
using qola::testing::ScratchFolder;

// A deterministic text with some repetition, like a script.
std::string sample_text(std::size_t size) {
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += "const value" + std::to_string(state % 997) + " = molecule.atoms[" +
            std::to_string(state % 31) + "];\n";
  }
  text.resize(size);
  return text;
}

// The asset's text, or nothing; for comparing with what was stored.
std::optional<std::string> text_of(const AssetStore& store, std::string_view key) {
  const std::shared_ptr<const std::string> plain = store.get(key);
  if (!plain) return std::nullopt;
  return *plain;
}

TEST(AssetStore, GetDecompressesWhatWasStored) {
  const std::string big = sample_text(300000);
  const std::string binary("\0\xFF\x01\x80 binary\0", 11);
  qola::test::TableBuilder builder;
  builder.asset("/big.js", big).asset("/binary", binary).asset("/empty.css", "");
  const AssetStore store(builder.tables());

  EXPECT_EQ(text_of(store, "/big.js"), big);
  EXPECT_EQ(text_of(store, "/binary"), binary);
  EXPECT_EQ(text_of(store, "/empty.css"), "");
  // Stored compressed: a text like this shrinks well.
  EXPECT_LT(builder.tables().assets[0].compressed.size(), big.size() / 4);
}

TEST(AssetStore, EachAssetIsDecompressedOnceAndShared) {
  const std::string big = sample_text(300000);
  qola::test::TableBuilder builder;
  builder.asset("/big.js", big).asset("/small.css", "p {}");
  const AssetStore store(builder.tables());
  // Nothing is decompressed before it is asked for, nor for a key that names no asset.
  EXPECT_FALSE(store.get("/missing.js"));
  EXPECT_EQ(store.decompressions(), 0u);

  const std::shared_ptr<const std::string> first = store.get("/big.js");
  ASSERT_TRUE(first);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store.get("/big.js").get(), first.get());
  EXPECT_EQ(store.decompressions(), 1u);
  EXPECT_EQ(*first, big);

  const std::shared_ptr<const std::string> small = store.get("/small.css");
  EXPECT_NE(small.get(), first.get());
  EXPECT_EQ(store.get("/small.css").get(), small.get());
  EXPECT_EQ(store.decompressions(), 2u);
}

TEST(AssetStore, BytesHandedOutOutliveTheStore) {
  std::shared_ptr<const std::string> kept;
  {
    qola::test::TableBuilder builder;
    builder.asset("/a.js", "alpha");
    const AssetStore store(builder.tables());
    kept = store.get("/a.js");
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "alpha");
}

// Threads that ask for the same asset at the same moment wait for one decompression and all get
// the same bytes; another asset asked for meanwhile is decompressed once as well.
TEST(AssetStore, ConcurrentFirstGetsDecompressOnce) {
  const std::string big = sample_text(600000);
  qola::test::TableBuilder builder;
  builder.asset("/big.js", big).asset("/other.js", "other");
  const AssetStore store(builder.tables());

  constexpr int kThreads = 8;
  auto key_of = [](int thread) { return thread % 4 == 3 ? "/other.js" : "/big.js"; };
  struct Seen {
    const std::string* first = nullptr;
    int differing = 0;  // later gets that gave another object
  };
  std::vector<Seen> seen(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < 50; ++round) {
        const std::shared_ptr<const std::string> plain = store.get(key_of(i));
        if (round == 0) {
          seen[i].first = plain.get();
        } else if (plain.get() != seen[i].first) {
          ++seen[i].differing;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(store.decompressions(), 2u);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_NE(seen[i].first, nullptr) << i;
    EXPECT_EQ(seen[i].first, store.get(key_of(i)).get()) << i;
    EXPECT_EQ(seen[i].differing, 0) << i;
  }
  EXPECT_EQ(text_of(store, "/big.js"), big);
  EXPECT_EQ(store.decompressions(), 2u);
}

// The task decompresses on a thread of its own into the store's own entries: the store, moved
// meanwhile, hands out what the task made, and nothing is decompressed twice, whoever comes first.
TEST(AssetStore, DecompressAllTaskFillsTheStore) {
  const std::string big = sample_text(600000);
  qola::test::TableBuilder builder;
  builder.asset("/big.js", big)
      .asset("/small.css", "p {}")
      .raw_asset("/broken.js", "not brotli at all", 17);
  AssetStore store(builder.tables());
  std::thread background(store.decompress_all_task());
  const AssetStore moved = std::move(store);
  const std::shared_ptr<const std::string> asked = moved.get("/big.js");
  background.join();

  EXPECT_EQ(moved.decompressions(), 3u);
  EXPECT_EQ(moved.get("/big.js").get(), asked.get());
  EXPECT_EQ(text_of(moved, "/big.js"), big);
  EXPECT_EQ(text_of(moved, "/small.css"), "p {}");
  EXPECT_FALSE(moved.get("/broken.js"));
  EXPECT_EQ(moved.decompressions(), 3u);
}

// A task that starts late, after its store is gone, still works on what it shares (the tables
// outlive both); AddressSanitizer would see a use of freed memory.
TEST(AssetStore, DecompressAllTaskOutlivesTheStore) {
  qola::test::TableBuilder builder;
  builder.asset("/a.js", "alpha");
  std::function<void()> task;
  {
    const AssetStore store(builder.tables());
    task = store.decompress_all_task();
  }
  task();
  // A moved-from store has nothing to decompress.
  AssetStore store(builder.tables());
  const AssetStore moved = std::move(store);
  store.decompress_all_task()();  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.decompressions(), 0u);
}

TEST(AssetStore, UnknownKeysAndBrokenEntries) {
  qola::test::TableBuilder builder;
  builder.asset("/a.js", "a")
      .raw_asset("/wrong-size.js", qola::test::brotli_compress("abc"), 4)
      .raw_asset("/short.js", qola::test::brotli_compress("abcd"), 3)
      .raw_asset("/garbage.js", "not brotli at all", 17);
  const AssetStore store(builder.tables());
  EXPECT_TRUE(store.contains("/a.js"));
  EXPECT_FALSE(store.contains("a.js"));
  EXPECT_FALSE(store.contains("/A.js"));
  EXPECT_FALSE(store.get("/missing"));
  EXPECT_FALSE(store.get(""));
  // A broken entry yields nothing, also when asked again, and is not decompressed again.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(store.get("/wrong-size.js")) << round;
    EXPECT_FALSE(store.get("/short.js")) << round;
    EXPECT_FALSE(store.get("/garbage.js")) << round;
  }
  EXPECT_EQ(store.decompressions(), 3u);
  EXPECT_EQ(text_of(store, "/a.js"), "a");
}

TEST(AssetStore, HashesGlobalFirstThenTheDocumentsInOrder) {
  qola::test::TableBuilder builder;
  builder.asset("/index.html", "<!DOCTYPE html>")
      .asset("/other.html", "<!DOCTYPE html>")
      .asset("/bare.html", "<!DOCTYPE html>")
      .global_hash("'g1'")
      .global_hash("'g2'")
      .global_hash("'style-never'", HashKind::style)
      .document("/index.html", {"'d1'", "'d2'", "'d3'"})
      .document("/other.html", {"'o1'"})
      .document("/index.html", {"'s1'"}, HashKind::style);
  const AssetStore store(builder.tables());
  EXPECT_EQ(store.hashes("/index.html"),
            (std::vector<std::string_view>{"'g1'", "'g2'", "'d1'", "'d2'", "'d3'"}));
  EXPECT_EQ(store.hashes("/other.html"), (std::vector<std::string_view>{"'g1'", "'g2'", "'o1'"}));
  EXPECT_EQ(store.hashes("/bare.html"), (std::vector<std::string_view>{"'g1'", "'g2'"}));
  EXPECT_TRUE(store.hashes("/unknown.html").empty());
}

// Moving keeps what was decompressed; the moved-from store holds nothing.
TEST(AssetStore, MovesCheaply) {
  qola::test::TableBuilder builder;
  builder.asset("/a.js", "alpha");
  AssetStore store(builder.tables());
  const std::string* before = store.get("/a.js").get();
  AssetStore moved = std::move(store);
  EXPECT_EQ(moved.get("/a.js").get(), before);
  EXPECT_EQ(moved.decompressions(), 1u);
  EXPECT_EQ(text_of(moved, "/a.js"), "alpha");
  EXPECT_FALSE(store.contains("/a.js"));  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(store.get("/a.js"));       // NOLINT(bugprone-use-after-move)
  static_assert(std::is_nothrow_move_constructible_v<AssetStore>);
  static_assert(std::is_nothrow_move_assignable_v<AssetStore>);
}

#ifdef QOLA_HAVE_EMBEDDED_FIXTURE

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::filesystem::path kData = QOLA_TEST_DATA_DIR;

// The sources of "'sha256-...'" in the order they appear in a generated source.
std::vector<std::string> hash_sources_in(const std::string& generated) {
  std::vector<std::string> sources;
  std::size_t pos = 0;
  while ((pos = generated.find("'sha256-", pos)) != std::string::npos) {
    const std::size_t end = generated.find('\'', pos + 1);
    sources.push_back(generated.substr(pos, end - pos + 1));
    pos = end + 1;
  }
  return sources;
}

TEST(EmbeddedFixture, StoresTheFilesAsTheyAre) {
  const AssetStore store(qola::fixture::embedded_assets());
  EXPECT_EQ(text_of(store, "/index.html"), read_file(kData / "fixture.html"));
  EXPECT_EQ(text_of(store, "/fixture.js"), read_file(kData / "fixture.js"));
  for (const auto& asset : qola::fixture::embedded_assets().assets) {
    // Stored compressed, not as plain text.
    ASSERT_TRUE(store.get(asset.key)) << asset.key;
    EXPECT_NE(asset.compressed, *store.get(asset.key)) << asset.key;
  }
}

TEST(EmbeddedFixture, PolicyHeaderIsExactlyTheExpectedText) {
  // The expected text was made without our code: each script element's text cut out of
  // fixture.html by hand and hashed with `openssl dgst -sha256 -binary | base64`.
  std::string expected = read_file(kData / "fixture_expected_policy.txt");
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
    expected.pop_back();
  }
  const AssetStore store(qola::fixture::embedded_assets());
  const std::vector<std::string_view> hashes = store.hashes("/index.html");
  // The script file, then four of the six script elements: the one that only loads a file is
  // empty, and the "<script>" in the title, the comment and the style is no element.
  ASSERT_EQ(hashes.size(), 5u);
  for (std::string_view hash : hashes) EXPECT_EQ(hash.size(), 53u) << hash;
  const std::string policy = qola::core::effective_policy(qola::core::configured_content_policy(),
                                                          qola::core::exempt_directives(), hashes);
  EXPECT_EQ(policy, expected);
  EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline'; "), std::string::npos);
  EXPECT_EQ(policy.find("nonce"), std::string::npos);
}

TEST(EmbeddedFixture, ChangingOneCharacterChangesExactlyThatHash) {
  const char* const tool = QOLA_ASSET_TOOL;
  const ScratchFolder scratch("qola-asset-test");
  std::string html = read_file(kData / "fixture.html");
  const std::size_t at = html.find("fixtureQuoted = \"x > y\"");
  ASSERT_NE(at, std::string::npos);
  html[at + std::string_view("fixtureQuoted = \"x > ").size()] = 'z';
  std::ofstream(scratch.at("changed.html"), std::ios::binary) << html;

  auto generate = [&](const std::filesystem::path& document, const std::string& out) {
    const std::string command = std::string("'") + tool + "' --document /index.html='" +
                                document.string() + "' --script /fixture.js='" +
                                (kData / "fixture.js").string() + "' --out '" + scratch.at(out) +
                                "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return hash_sources_in(read_file(scratch.at(out)));
  };
  const std::vector<std::string> original = generate(kData / "fixture.html", "original.cpp");
  const std::vector<std::string> changed = generate(scratch.at("changed.html"), "changed.cpp");

  // The global script's hash, then the four elements; only the second element differs.
  ASSERT_EQ(original.size(), 5u);
  ASSERT_EQ(changed.size(), 5u);
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (i == 2) {
      EXPECT_NE(original[i], changed[i]);
    } else {
      EXPECT_EQ(original[i], changed[i]) << i;
    }
  }
  // And the tool agrees with the compiled-in tables.
  const AssetStore store(qola::fixture::embedded_assets());
  const std::vector<std::string_view> compiled = store.hashes("/index.html");
  EXPECT_EQ(std::vector<std::string>(compiled.begin(), compiled.end()), original);
}

// A document the finder refuses stops the build: the tool fails with the finder's sentence,
// prefixed by the file, and writes no source.
TEST(EmbeddedFixture, ToolRefusesAScriptInsideSvg) {
  const ScratchFolder scratch("qola-asset-refusal");
  const std::string document = scratch.at("icon.html");
  std::ofstream(document, std::ios::binary)
      << "<!DOCTYPE html>\n<svg viewBox=\"0 0 8 8\">\n<script>alert(1)</script>\n</svg>\n";
  const std::string command = std::string("'") + QOLA_ASSET_TOOL + "' --document /index.html='" +
                              document + "' --out '" + scratch.at("out.cpp") + "' 2>'" +
                              scratch.at("stderr.txt") + "'";
  const int status = std::system(command.c_str());
  const std::string stderr_text = read_file(scratch.at("stderr.txt"));

  EXPECT_NE(status, 0) << command;
  EXPECT_NE(stderr_text.find(document +
                             ": A script inside <svg> is not supported (script at line 3, <svg> "
                             "at line 2)"),
            std::string::npos)
      << stderr_text;
  EXPECT_FALSE(std::filesystem::exists(scratch.at("out.cpp")));
}

TEST(EmbeddedAssets, ScriptSrcOfTheShippedDocument) {
  const std::string document = read_file(QOLA_FRONTEND_DOCUMENT);
  ASSERT_FALSE(document.empty());
  std::size_t with_content = 0;
  const auto texts = qola::core::find_script_texts(document);
  ASSERT_TRUE(texts) << texts.error();
  for (std::string_view text : texts.value()) {
    if (!text.empty()) ++with_content;
  }

  const AssetStore store(qola::generated::embedded_assets());
  EXPECT_EQ(text_of(store, "/index.html"), document);
  const std::shared_ptr<const std::string> bridge = store.get("/desktop-bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->find("@QOLA_LOCAL_ASSET_HOST@"), std::string::npos);

  const std::string policy =
      qola::core::effective_policy(qola::core::configured_content_policy(),
                                   qola::core::exempt_directives(), store.hashes("/index.html"));
  const std::size_t start = policy.find("script-src ");
  ASSERT_NE(start, std::string::npos);
  const std::string directive = policy.substr(start, policy.find(';', start) - start);
  std::size_t sources = 0;
  for (std::size_t pos = 0; (pos = directive.find(' ', pos)) != std::string::npos; ++pos) {
    ++sources;
  }
  // 'self', 'unsafe-eval', the bridge's hash, then one per script element with content.
  EXPECT_EQ(sources, 2 + 1 + with_content) << directive;
  EXPECT_EQ(
      directive.substr(0, std::string_view("script-src 'self' 'unsafe-eval' 'sha256-").size()),
      "script-src 'self' 'unsafe-eval' 'sha256-");
}

#endif  // QOLA_HAVE_EMBEDDED_FIXTURE

}  // namespace
