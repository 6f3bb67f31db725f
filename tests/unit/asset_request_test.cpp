/*
 * Tests the mapping from a request URL to a stored asset. requested_asset_name turns a URL on the
 * app origin into a percent-decoded name, or into no name when the bytes are not valid UTF-8.
 * candidate_asset_keys turns that name into store keys to try in order, ending with the document.
 * content_type_for picks a type from the body first and the extension second, and
 * resolve_asset_request combines these against an AssetStore. DocumentPolicies builds one policy
 * text per HTML asset from the tables that TableBuilder makes in memory.
 */
#include <core/asset_request.hpp>
#include "core/facts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "asset_test_support.hpp"

namespace {

using qola::core::AssetStore;
using qola::core::candidate_asset_keys;
using qola::core::content_type_for;
using qola::core::looks_like_html_document;
using qola::core::requested_asset_name;
using qola::core::resolve_asset_request;

// Any URL whose origin is not exactly this text is answered as the root in the cases below,
// including a longer host name or the same host with a port.
TEST(AssetRequest, OriginIsTheOneOfTheHostNames) {
  EXPECT_EQ(qola::core::kAppOrigin, "qola://localhost");
}

// An empty name means the URL yields no name at all, not the name "index.html".
struct NameCase {
  const char* url;
  std::optional<std::string> name;
};

// The steps, as the cases show them: cut the path at the first "?" or "#", drop one trailing "/",
// percent-decode, then drop one leading "/". An empty result becomes "index.html". For "/docs//"
// this gives "/docs/", then "/docs/" again after decoding, then "docs/".
TEST(AssetRequest, RequestedNameFollowsTheSteps) {
  const NameCase cases[] = {
      {"qola://localhost/", "index.html"},
      {"qola://localhost", "index.html"},
      {"qola://localhost//", "index.html"},
      {"qola://localhost?x=1", "index.html"},
      {"qola://localhost#top", "index.html"},
      {"qola://localhost/index", "index"},
      {"qola://localhost/index.html", "index.html"},
      {"qola://localhost/desktop-bridge.js?x", "desktop-bridge.js"},
      {"qola://localhost/desktop-bridge.js#f", "desktop-bridge.js"},
      {"qola://localhost/desktop-bridge.js/", "desktop-bridge.js"},
      {"qola://localhost/desktop%2Dbridge.js", "desktop-bridge.js"},
      {"qola://localhost/a#b?c", "a"},
      {"qola://localhost/a?b#c", "a"},
      {"qola://localhost/docs/", "docs"},
      {"qola://localhost/docs//", "docs/"},  // only one trailing "/" goes
      {"qola://localhost/%2Fa", "/a"},       // one leading "/" goes, after decoding
      {"qola://localhost/a%2F", "a/"},       // the trailing "/" went before decoding
      {"qola://localhost/%41%62", "Ab"},
      {"qola://localhost/%zz%4", "%zz%4"},            // an invalid escape stays literal
      {"qola://localhost/%C3%A4.js", "\xC3\xA4.js"},  // UTF-8
      {"qola://localhost/%FF", std::nullopt},         // not UTF-8: no name at all
      {"qola://localhost/%C0%AF", std::nullopt},      // overlong form
      {"qola://localhost/%ED%A0%80", std::nullopt},   // surrogate
      {"qola://localhost/favicon.ico", "favicon.ico"},
      // Not the origin: counts as the root.
      {"qola://localhostx/desktop-bridge.js", "index.html"},
      {"qola://localhostx/", "index.html"},
      {"qola://localhost:80/desktop-bridge.js", "index.html"},
      {"https://example.com/desktop-bridge.js", "index.html"},
      {"desktop-bridge.js", "index.html"},
      {"", "index.html"},
  };
  // The URL is streamed into each failure message so the failing case can be told apart from the
  // others.
  for (const NameCase& c : cases) {
    EXPECT_EQ(requested_asset_name(c.url), c.name) << c.url;
  }
}

// Each name is tried as it is, then with ".html", then with "/index.html", then as the document.
// The root keeps a repeated "/index.html", and a name that is not UTF-8 goes straight to the
// document.
TEST(AssetRequest, CandidatesAreTriedInOrder) {
  EXPECT_EQ(candidate_asset_keys("qola://localhost/docs/"),
            (std::vector<std::string>{"/docs", "/docs.html", "/docs/index.html", "/index.html"}));
  EXPECT_EQ(candidate_asset_keys("qola://localhost/"),
            (std::vector<std::string>{"/index.html", "/index.html.html", "/index.html/index.html",
                                      "/index.html"}));
  EXPECT_EQ(candidate_asset_keys("qola://localhost/%FF"),
            (std::vector<std::string>{"/index.html"}));
}

// Only an optional byte-order mark and whitespace may come before the doctype, which is matched
// case-insensitively. It must be followed by whitespace or ">", so "<!DOCTYPEhtml>" and a bare
// "<!DOCTYPE" at the end of the text both fail.
TEST(AssetRequest, HtmlIsRecognisedByItsDoctype) {
  EXPECT_TRUE(looks_like_html_document("<!DOCTYPE html>"));
  EXPECT_TRUE(looks_like_html_document("<!doctype html>"));
  EXPECT_TRUE(looks_like_html_document("\xEF\xBB\xBF \n\t<!DocType html>"));
  EXPECT_TRUE(looks_like_html_document("<!DOCTYPE>"));
  EXPECT_FALSE(looks_like_html_document("<html>"));
  EXPECT_FALSE(looks_like_html_document("x<!DOCTYPE html>"));
  EXPECT_FALSE(looks_like_html_document("<!DOCTYPEhtml>"));
  EXPECT_FALSE(looks_like_html_document("<!DOCTYPE"));
  EXPECT_FALSE(looks_like_html_document(""));
}

// The extension is taken from the last path segment and compared case-insensitively, so
// "dir.js/file" has none. An unknown or missing extension gives octet-stream.
TEST(AssetRequest, ContentTypeFromContentThenExtension) {
  const std::string_view js = "export {};";
  EXPECT_EQ(content_type_for("desktop-bridge.js", js), "text/javascript");
  EXPECT_EQ(content_type_for("a/B.JS", js), "text/javascript");
  EXPECT_EQ(content_type_for("s.css", js), "text/css");
  EXPECT_EQ(content_type_for("d.json", js), "application/json");
  EXPECT_EQ(content_type_for("i.png", js), "image/png");
  EXPECT_EQ(content_type_for("i.svg", js), "image/svg+xml");
  EXPECT_EQ(content_type_for("p.html", js), "text/html");
  EXPECT_EQ(content_type_for("favicon.ico", js), "application/octet-stream");
  EXPECT_EQ(content_type_for("dir.js/file", js), "application/octet-stream");
  EXPECT_EQ(content_type_for("noextension", js), "application/octet-stream");
  // The document answers any path and is always served as HTML.
  EXPECT_EQ(content_type_for("favicon.ico", "<!DOCTYPE html><p>"), "text/html");
  EXPECT_EQ(content_type_for("desktop-bridge.js", "<!DOCTYPE html><p>"), "text/html");
}

// The fixture has only "/docs/index.html" for docs, so a request for "docs" has to reach it
// through the third candidate.
class ResolveTest : public testing::Test {
 protected:
  ResolveTest() {
    builder_.asset("/index.html", kDocument)
        .asset("/desktop-bridge.js", kBridge)
        .asset("/docs/index.html", "<!doctype html><p>docs</p>");
  }
  static constexpr std::string_view kDocument = "<!DOCTYPE html>\n<title>QOLA</title>\n";
  static constexpr std::string_view kBridge = "(() => { \"use strict\"; })();\n";
  qola::test::TableBuilder builder_;
};

struct ResolveCase {
  const char* url;
  const char* key;
  const char* content_type;
  bool is_html;
};

TEST_F(ResolveTest, EveryRequestYieldsAnAsset) {
  const AssetStore store(builder_.tables());
  const ResolveCase cases[] = {
      {"qola://localhost/", "/index.html", "text/html", true},
      {"qola://localhost/index", "/index.html", "text/html", true},
      {"qola://localhost/index.html", "/index.html", "text/html", true},
      {"qola://localhost/desktop-bridge.js?x", "/desktop-bridge.js", "text/javascript", false},
      {"qola://localhost/desktop-bridge.js#f", "/desktop-bridge.js", "text/javascript", false},
      {"qola://localhost/desktop-bridge.js/", "/desktop-bridge.js", "text/javascript", false},
      {"qola://localhost/desktop%2Dbridge.js", "/desktop-bridge.js", "text/javascript", false},
      {"qola://localhost/docs", "/docs/index.html", "text/html", true},
      {"qola://localhost/favicon.ico", "/index.html", "text/html", true},
      {"qola://localhost/no/such/page.js", "/index.html", "text/html", true},
      {"qola://localhost/%FF", "/index.html", "text/html", true},
      {"qola://localhostx/desktop-bridge.js", "/index.html", "text/html", true},
      {"https://example.com/desktop-bridge.js", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
  };
  for (const ResolveCase& c : cases) {
    const auto response = resolve_asset_request(store, c.url);
    // ASSERT stops this test at the first missing response, because the checks that follow
    // dereference it.
    ASSERT_TRUE(response.has_value()) << c.url;
    EXPECT_EQ(response->key, c.key) << c.url;
    EXPECT_EQ(response->content_type, c.content_type) << c.url;
    EXPECT_EQ(response->is_html, c.is_html) << c.url;
    // The store's own bytes, shared rather than copied.
    EXPECT_EQ(response->body.get(), store.get(c.key).get()) << c.url;
  }
}

// Without "/index.html" the fallback has nothing to return, so the root yields no response, while
// a key that exists is still found directly.
TEST_F(ResolveTest, NothingWithoutTheDocument) {
  qola::test::TableBuilder only_bridge;
  only_bridge.asset("/desktop-bridge.js", kBridge);
  const AssetStore store(only_bridge.tables());
  EXPECT_FALSE(resolve_asset_request(store, "qola://localhost/").has_value());
  EXPECT_TRUE(resolve_asset_request(store, "qola://localhost/desktop-bridge.js").has_value());
}

// Each HTML asset's policy is made once, from the configured text and that document's hashes;
// the answer for a key is always the same text object.
TEST(DocumentPolicies, OnePolicyPerHtmlAsset) {
  qola::test::TableBuilder builder;
  builder.asset("/index.html", "<!DOCTYPE html>")
      .asset("/docs/index.html", "<!DOCTYPE html>")
      .asset("/desktop-bridge.js", "0;")
      .global_hash("'g1'")
      .document("/index.html", {"'d1'", "'d2'"})
      .document("/docs/index.html", {"'o1'"});
  const AssetStore store(builder.tables());
  const std::string_view exempt[] = {"style-src"};
  // The " ;style-src" spacing in the configured text tests that directives come out joined by ";
  // ". "style-src" is listed as exempt.
  const qola::core::DocumentPolicies policies(
      store, "default-src 'self'; script-src 'unsafe-eval' ;style-src 'unsafe-inline'", exempt);

  struct Case {
    const char* key;
    const char* policy;  // nullptr: no policy
  };
  // In "script-src", 'self' is appended after the configured sources, then the global hashes, then
  // the document's own hashes in table order. The other directives come through unchanged.
  // Non-HTML assets, unknown keys and keys without the leading "/" have no policy.
  const Case cases[] = {
      {"/index.html",
       "default-src 'self'; script-src 'unsafe-eval' 'self' 'g1' 'd1' 'd2'; "
       "style-src 'unsafe-inline'"},
      {"/docs/index.html",
       "default-src 'self'; script-src 'unsafe-eval' 'self' 'g1' 'o1'; style-src 'unsafe-inline'"},
      {"/desktop-bridge.js", nullptr},
      {"/missing.html", nullptr},
      {"index.html", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const std::string* policy = policies.find(c.key);
    if (c.policy == nullptr) {
      EXPECT_EQ(policy, nullptr) << c.key;
      continue;
    }
    ASSERT_NE(policy, nullptr) << c.key;
    EXPECT_EQ(*policy, c.policy) << c.key;
    // Asking again returns the same pointer, so each policy is built once and then handed out, not
    // rebuilt per call.
    EXPECT_EQ(policies.find(c.key), policy) << c.key;
  }
}

}  // namespace
