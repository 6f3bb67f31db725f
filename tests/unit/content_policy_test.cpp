#include <core/content_policy.hpp>
#include "core/facts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

using qola::core::configured_content_policy;
using qola::core::effective_policy;
using qola::core::exempt_directives;

constexpr std::array<std::string_view, 2> kHashes = {
    "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='",
    "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"};

TEST(ContentPolicy, ConfiguredTextIsTheTenDirectivesInOrder) {
  EXPECT_EQ(qola::core::kIpcEndpointHttp, "http://ipc.qola.invalid");
  EXPECT_EQ(qola::core::kIpcEndpointHttps, "https://ipc.qola.invalid");
  EXPECT_EQ(configured_content_policy(),
            "default-src 'self'; script-src 'self' 'unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.qola.invalid https://ipc.qola.invalid blob: data:; "
            "worker-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-src 'none'");
}

TEST(ContentPolicy, OnlyStyleSrcIsExempt) {
  ASSERT_EQ(exempt_directives().size(), 1u);
  EXPECT_EQ(exempt_directives()[0], "style-src");
}

TEST(ContentPolicy, HashesGoAfterTheScriptSources) {
  EXPECT_EQ(effective_policy(configured_content_policy(), exempt_directives(), kHashes),
            "default-src 'self'; script-src 'self' 'unsafe-eval' " + std::string(kHashes[0]) + " " +
                std::string(kHashes[1]) +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                "font-src 'self' data:; "
                "connect-src 'self' ipc: http://ipc.qola.invalid https://ipc.qola.invalid blob: "
                "data:; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
                "frame-src 'none'");
}

TEST(ContentPolicy, NoHashesLeavesThePolicyAsConfigured) {
  EXPECT_EQ(effective_policy(configured_content_policy(), exempt_directives(), {}),
            configured_content_policy());
}

struct PolicyCase {
  const char* name;
  std::string_view configured;
  std::span<const std::string_view> exempt;
  std::string_view expected;
};

constexpr std::array<std::string_view, 1> kStyleExempt = {"style-src"};
constexpr std::array<std::string_view, 2> kScriptExempt = {"style-src", " Script-Src "};
constexpr std::array<std::string_view, 1> kOneHash = {"'sha256-H='"};

TEST(ContentPolicy, TableOfPolicies) {
  const PolicyCase cases[] = {
      {"self added when missing", "script-src 'unsafe-eval'", kStyleExempt,
       "script-src 'unsafe-eval' 'self' 'sha256-H='"},
      {"self in any case is kept once", "script-src 'SELF'", kStyleExempt,
       "script-src 'SELF' 'sha256-H='"},
      {"directive name in any case", "Script-Src 'self'", kStyleExempt,
       "Script-Src 'self' 'sha256-H='"},
      {"exempt script-src untouched", "script-src 'self'", kScriptExempt, "script-src 'self'"},
      {"style-src never gets hashes even when not exempt",
       "style-src 'self' 'unsafe-inline'",
       {},
       "style-src 'self' 'unsafe-inline'"},
      {"trimmed and empty directives dropped", " default-src  'self' ;; script-src  'self'  ;",
       kStyleExempt, "default-src  'self'; script-src 'self' 'sha256-H='"},
      {"no script-src: nothing added", "default-src 'self'", kStyleExempt, "default-src 'self'"},
      {"bare script-src", "script-src", kStyleExempt, "script-src 'self' 'sha256-H='"},
      {"similar names are other directives", "script-src-elem 'self'; xscript-src a", kStyleExempt,
       "script-src-elem 'self'; xscript-src a"},
      {"configured order kept", "b x; script-src 'self'; a y", kStyleExempt,
       "b x; script-src 'self' 'sha256-H='; a y"},
      {"empty policy", "", kStyleExempt, ""},
  };
  for (const PolicyCase& c : cases) {
    EXPECT_EQ(effective_policy(c.configured, c.exempt, kOneHash), c.expected) << c.name;
  }
}

TEST(ContentPolicy, NoNonceIsEverAdded) {
  const std::string policy =
      effective_policy(configured_content_policy(), exempt_directives(), kHashes);
  EXPECT_EQ(policy.find("nonce"), std::string::npos);
}

}  // namespace
