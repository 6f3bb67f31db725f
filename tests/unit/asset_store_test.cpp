#include <core/asset_store.hpp>
#include <core/content_policy.hpp>
#include <core/script_elements.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "asset_test_support.hpp"

#ifdef QOLA_HAVE_EMBEDDED_FIXTURE
#include <core/embedded_assets.hpp>

namespace qola::fixture {
const qola::core::EmbeddedAssetTables& embedded_assets();
}
#endif

namespace {

using qola::core::AssetStore;
using qola::core::HashKind;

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

TEST(AssetStore, GetDecompressesWhatWasStored) {
  const std::string big = sample_text(300000);
  const std::string binary("\0\xFF\x01\x80 binary\0", 11);
  qola::test::TableBuilder builder;
  builder.asset("/big.js", big).asset("/binary", binary).asset("/empty.css", "");
  const AssetStore store(builder.tables());

  EXPECT_EQ(store.get("/big.js"), big);
  EXPECT_EQ(store.get("/binary"), binary);
  EXPECT_EQ(store.get("/empty.css"), "");
  // Stored compressed: a text like this shrinks well.
  EXPECT_LT(builder.tables().assets[0].compressed.size(), big.size() / 4);
  // Every call decompresses again and hands out its own copy.
  std::optional<std::string> first = store.get("/big.js");
  first->assign("changed");
  EXPECT_EQ(store.get("/big.js"), big);
}

TEST(AssetStore, UnknownKeysAndBrokenEntries) {
  qola::test::TableBuilder builder;
  builder.asset("/a.js", "a")
      .raw_asset("/wrong-size.js", qola::test::brotli_compress("abc"), 4)
      .raw_asset("/garbage.js", "not brotli at all", 17);
  const AssetStore store(builder.tables());
  EXPECT_TRUE(store.contains("/a.js"));
  EXPECT_FALSE(store.contains("a.js"));
  EXPECT_FALSE(store.contains("/A.js"));
  EXPECT_FALSE(store.get("/missing").has_value());
  EXPECT_FALSE(store.get("").has_value());
  EXPECT_FALSE(store.get("/wrong-size.js").has_value());
  EXPECT_FALSE(store.get("/garbage.js").has_value());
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

TEST(AssetStore, MovesCheaply) {
  qola::test::TableBuilder builder;
  builder.asset("/a.js", "alpha");
  AssetStore store(builder.tables());
  AssetStore moved = std::move(store);
  EXPECT_EQ(moved.get("/a.js"), "alpha");
  static_assert(std::is_nothrow_move_constructible_v<AssetStore>);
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
  EXPECT_EQ(store.get("/index.html"), read_file(kData / "fixture.html"));
  EXPECT_EQ(store.get("/fixture.js"), read_file(kData / "fixture.js"));
  for (const auto& asset : qola::fixture::embedded_assets().assets) {
    // Stored compressed, not as plain text.
    EXPECT_NE(asset.compressed, store.get(asset.key).value()) << asset.key;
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
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qola-asset-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string html = read_file(kData / "fixture.html");
  const std::size_t at = html.find("fixtureQuoted = \"x > y\"");
  ASSERT_NE(at, std::string::npos);
  html[at + std::string_view("fixtureQuoted = \"x > ").size()] = 'z';
  std::ofstream(dir / "changed.html", std::ios::binary) << html;

  auto generate = [&](const std::filesystem::path& document, const std::string& out) {
    const std::string command = std::string("'") + tool + "' --document /index.html='" +
                                document.string() + "' --script /fixture.js='" +
                                (kData / "fixture.js").string() + "' --out '" +
                                (dir / out).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return hash_sources_in(read_file(dir / out));
  };
  const std::vector<std::string> original = generate(kData / "fixture.html", "original.cpp");
  const std::vector<std::string> changed = generate(dir / "changed.html", "changed.cpp");
  std::filesystem::remove_all(dir);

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
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qola-asset-refusal-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path document = dir / "icon.html";
  std::ofstream(document, std::ios::binary)
      << "<!DOCTYPE html>\n<svg viewBox=\"0 0 8 8\">\n<script>alert(1)</script>\n</svg>\n";
  const std::string command = std::string("'") + QOLA_ASSET_TOOL + "' --document /index.html='" +
                              document.string() + "' --out '" + (dir / "out.cpp").string() +
                              "' 2>'" + (dir / "stderr.txt").string() + "'";
  const int status = std::system(command.c_str());
  const std::string stderr_text = read_file(dir / "stderr.txt");
  const bool wrote_source = std::filesystem::exists(dir / "out.cpp");
  std::filesystem::remove_all(dir);

  EXPECT_NE(status, 0) << command;
  EXPECT_NE(stderr_text.find(document.string() +
                             ": A script inside <svg> is not supported (script at line 3, <svg> "
                             "at line 2)"),
            std::string::npos)
      << stderr_text;
  EXPECT_FALSE(wrote_source);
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
  EXPECT_EQ(store.get("/index.html"), document);
  const std::optional<std::string> bridge = store.get("/desktop-bridge.js");
  ASSERT_TRUE(bridge.has_value());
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
