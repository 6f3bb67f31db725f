// The link command called from the real page: what the page is told and what reaches the (fake)
// system opener. The page's own URL parser serves as the reference for the normalised address.
#include <string>
#include <vector>

#include "engine.hpp"

namespace qola::testing {
namespace {

using LinkFromPage = EngineTest;

// Calls the command with `url_js` (a JavaScript expression) as the address and answers
// {"resolved": <answer>} or {"rejected": <rejection>} as JSON, in the time any page script gets.
std::string open_link(const std::string& url_js) {
  return invoke("'open_external'", "{url: " + url_js + "}", 90);
}

std::string rejected(const std::string& text) {
  return "{\"rejected\":\"" + text + "\"}";
}

constexpr const char* kResolved = "{\"resolved\":null}";

// What the engine's own URL parser makes of the address, as the JSON text of a string.
std::string page_href(const std::string& url_js) {
  return engine().run("return new URL(" + url_js + ").href");
}

TEST_F(LinkFromPage, RefusedAddressesComeBackAsTheirExactText) {
  const std::string invalid = rejected("Invalid link");
  const std::string unsupported = rejected("Only web and email links are supported");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'example.com'", invalid},
      {"'/index.html'", invalid},
      {"''", invalid},
      {"'https://'", invalid},
      {"'https://example.com/' + 'a'.repeat(4077)", invalid},  // 4097 bytes
      {"'https://example.com/' + '\\u20AC'.repeat(2000)", invalid},
      {"'https://\\uD800.example/'", invalid},  // U+FFFD is no part of a host name
      {"'file:///etc/passwd'", unsupported},
      {"'ftp://example.com/'", unsupported},
      {"'data:text/html,<b>x</b>'", unsupported},
      {"'javascript:alert(1)'", unsupported},
      {"'blob:' + location.origin + '/0b8f'", unsupported},
      {"location.href", unsupported},  // the page's own address
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(open_link(url), expected);
  }
  EXPECT_TRUE(engine().opener->opened().empty());
}

TEST_F(LinkFromPage, AnAcceptedAddressReachesTheOpenerOnceNormalised) {
  const std::vector<std::string> addresses = {
      "'  HTTPS://Example.COM  '",
      "'https://exa\\tmple.com/a\\nb c#d'",
      "'https://B\\u00FCcher.example/'",
      "'mailto:someone@example.com?subject=Hi there'",
      "'https://qola.invalid/x'",  // the own origin over https goes out like any other address
      "'https://example.com/' + 'a'.repeat(4076)",  // 4096 bytes
  };
  std::vector<std::string> expected;
  for (const auto& url : addresses) {
    SCOPED_TRACE(url);
    EXPECT_EQ(open_link(url), kResolved);
    expected.push_back(page_href(url));
  }
  std::vector<std::string> opened;
  for (const auto& address : engine().opener->opened()) opened.push_back(js_literal(address));
  EXPECT_EQ(opened, expected);
  EXPECT_EQ(opened.front(), "\"https://example.com/\"");
  EXPECT_EQ(opened[2], "\"https://xn--bcher-kva.example/\"");
}

TEST_F(LinkFromPage, TheOpenersFailureFollowsTheLeadIn) {
  engine().opener->fail_with("No such file or directory (os error 2)");
  EXPECT_EQ(open_link("'https://example.com/'"),
            rejected("Could not open link: No such file or directory (os error 2)"));
  EXPECT_EQ(engine().opener->opened(), std::vector<std::string>{"https://example.com/"});
}

TEST_F(LinkFromPage, AHugeAddressIsRefusedUnopened) {
  EXPECT_EQ(open_link("'https://example.com/' + 'a'.repeat(10 * 1024 * 1024)"),
            rejected("Invalid link"));
  EXPECT_TRUE(engine().opener->opened().empty());
}

TEST_F(LinkFromPage, SurrogatesReachTheParserAsWellFormedText) {
  // A lone surrogate is one U+FFFD, as the page's own parser reads it; a pair is its one
  // character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'https://example.com/\\uD800'", "https://example.com/%EF%BF%BD"},
      {"'https://example.com/?q=\\uDC00x'", "https://example.com/?q=%EF%BF%BDx"},
      {"'https://example.com/#\\uDE00\\uD83D'", "https://example.com/#%EF%BF%BD%EF%BF%BD"},
      {"'https://example.com/\\uD83D\\uDE00'", "https://example.com/%F0%9F%98%80"},
  };
  std::vector<std::string> expected;
  for (const auto& [url, address] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(open_link(url), kResolved);
    EXPECT_EQ(page_href(url), js_literal(address));
    expected.push_back(address);
  }
  EXPECT_EQ(engine().opener->opened(), expected);
}

TEST_F(LinkFromPage, ANameEndingInALoneSurrogateIsNotTheCommand) {
  // Were the name cut at the surrogate, this would be the link command.
  EXPECT_EQ(invoke("'open_external\\uD800'", "{url: 'https://example.com/'}", 90),
            rejected("Command open_external\uFFFD not allowed by ACL"));
  EXPECT_TRUE(engine().opener->opened().empty());
}

}  // namespace
}  // namespace qola::testing
