// Our own cases for the URL parser: what the conformance data does not stress (bytes that
// are not UTF-8, NUL characters, very long inputs, number overflow) and the record's fields.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/url.hpp"

namespace {

namespace url = qola::core::url;
using namespace std::string_literals;

static_assert(noexcept(url::parse(std::string_view{})), "parse must never throw");

struct Case {
  std::string input;
  std::string href;  // empty: the input must be refused
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.input);
}

class UrlTable : public ::testing::TestWithParam<Case> {};

TEST_P(UrlTable, GivesTheExpectedHrefAndParsesItsOwnHrefBackUnchanged) {
  const Case& c = GetParam();
  const std::optional<url::Url> parsed = url::parse(c.input);
  if (c.href.empty()) {
    EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
    return;
  }
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->href(), c.href);
  const std::optional<url::Url> again = url::parse(parsed->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), c.href);
}

INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, UrlTable,
    ::testing::Values(
        // Each maximal invalid subsequence is one U+FFFD, as a browser decodes it.
        Case{"http://a/\xFF", "http://a/%EF%BF%BD"},
        Case{"http://a/\xE2\x82x", "http://a/%EF%BF%BDx"},         // truncated sequence
        Case{"http://a/\xC0\xAF", "http://a/%EF%BF%BD%EF%BF%BD"},  // overlong '/'
        Case{"http://a/\xED\xA0\x80", "http://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
        Case{"http://a/#\xF4\x90\x80\x80",
             "http://a/#%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // beyond U+10FFFF
        Case{"http://a/?\xF0\x9F\x98", "http://a/?%EF%BF%BD"},   // cut off at the end
        Case{"sc://\xFF/", "sc://%EF%BF%BD/"},                   // opaque host keeps it
        Case{"mailto:\xFE", "mailto:%EF%BF%BD"},                 // opaque path too
        Case{"http://\xFF/", ""},                                // IDNA refuses U+FFFD
        Case{"http://%FF/", ""},                                 // also once percent-decoded
        Case{"h\xFFttp://a/", ""},                               // not a scheme
        Case{"http://a/\xC3\xA9", "http://a/%C3%A9"}));          // valid UTF-8 stays itself

INSTANTIATE_TEST_SUITE_P(
    NulCharacters, UrlTable,
    ::testing::Values(
        Case{"\0http://a/\0"s, "http://a/"},  // stripped as C0 controls at the ends
        Case{"http://a/b\0c"s, "http://a/b%00c"}, Case{"http://a/?\0x"s, "http://a/?%00x"},
        Case{"http://a/#\0x"s, "http://a/#%00x"}, Case{"http://u\0:p\0@a/"s, "http://u%00:p%00@a/"},
        Case{"mailto:a\0b"s, "mailto:a%00b"}, Case{"http://a\0b/"s, ""},  // forbidden in a host
        Case{"http://a%00b/"s, ""}, Case{"sc://a\0b/"s, ""}, Case{"ht\0tp://a/"s, ""}));

INSTANTIATE_TEST_SUITE_P(NumbersThatOverflow, UrlTable,
                         ::testing::Values(
                             // 2^64 + 1 and 2^32 + 1 must not wrap around to a small valid address.
                             Case{"http://18446744073709551617/", ""},
                             Case{"http://4294967297/", ""}, Case{"http://0x100000001/", ""},
                             Case{"http://0x00000000000000000000000000001/", "http://0.0.0.1/"},
                             Case{"http://4294967295/", "http://255.255.255.255/"},
                             // 2^32 + 81 must not wrap to port 81.
                             Case{"http://a:4294967377/", ""}, Case{"http://a:65536/", ""},
                             Case{"http://a:65535/", "http://a:65535/"},
                             Case{"http://a:0000000000000000000080/", "http://a/"}));

INSTANTIATE_TEST_SUITE_P(
    IdnaErrorsBrowsersIgnore, UrlTable,
    ::testing::Values(
        // Hyphen placement, empty labels and lengths are no errors for browsers, though ICU
        // reports them; these hosts go through ICU because they are not ASCII.
        Case{"http://-\xC3\xA9-.com/", "http://xn-----bja.com/"},
        Case{"http://ab--\xC3\xA9.com/", "http://xn--ab---epa.com/"},
        Case{"http://\xC3\xA9..com/", "http://xn--9ca..com/"},
        Case{"http://\xC3\xA9" + std::string(70, 'a') + ".com/",
             "http://xn--" + std::string(70, 'a') + "-9cg.com/"},
        // ...but an undecodable Punycode label is.
        Case{"http://xn--/", ""}, Case{"http://xn--a.com/", ""}));

TEST(UrlParse, FillsEachFieldOfTheRecord) {
  const auto parsed =
      url::parse("HTTPS://us%65r:p@ss@\xE4\xBE\x8B\xE3\x81\x88.JP:8080/a/./b/../c?q=1#f");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->username, "us%65r");
  EXPECT_EQ(parsed->password, "p%40ss");
  EXPECT_EQ(parsed->host, "xn--r8jz45g.jp");
  EXPECT_EQ(parsed->port, 8080);
  EXPECT_FALSE(parsed->has_opaque_path);
  EXPECT_EQ(parsed->path, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(parsed->query, "q=1");
  EXPECT_EQ(parsed->fragment, "f");
  EXPECT_TRUE(parsed->is_special());
  EXPECT_EQ(parsed->href(), "https://us%65r:p%40ss@xn--r8jz45g.jp:8080/a/c?q=1#f");
}

TEST(UrlParse, TellsAbsentPartsFromEmptyOnes) {
  const auto opaque = url::parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->host.has_value());
  EXPECT_EQ(opaque->host_or_empty(), "");
  EXPECT_TRUE(opaque->has_opaque_path);
  EXPECT_EQ(opaque->path, (std::vector<std::string>{"someone@example.com"}));
  EXPECT_FALSE(opaque->query.has_value());
  EXPECT_FALSE(opaque->is_special());

  const auto empty_parts = url::parse("http://a:80/?#");
  ASSERT_TRUE(empty_parts.has_value());
  EXPECT_FALSE(empty_parts->port.has_value());  // the default port is dropped
  EXPECT_EQ(empty_parts->query, "");
  EXPECT_EQ(empty_parts->fragment, "");
  EXPECT_EQ(empty_parts->href(), "http://a/?#");

  const auto file = url::parse("file:///C|/x");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->host, "");
  EXPECT_EQ(file->href(), "file:///C:/x");
}

TEST(UrlParse, RefusesRelativeReferencesAndEmptyInput) {
  for (const char* input : {"", "   ", "/path", "//host/", "?q", "#f", "example.com", "http"}) {
    EXPECT_FALSE(url::parse(input).has_value()) << input;
  }
}

TEST(UrlParse, HandlesVeryLongInputs) {
  const std::string segment(1 << 20, 'a');
  const auto long_path = url::parse("http://example.com/" + segment + "?" + segment);
  ASSERT_TRUE(long_path.has_value());
  EXPECT_EQ(long_path->href(), "http://example.com/" + segment + "?" + segment);

  // Many segments, half of them climbing back up: only the first "x" survives.
  std::string climbing = "http://example.com/x";
  for (int i = 0; i < 100000; ++i) climbing += "/y/..";
  const auto dots = url::parse(climbing);
  ASSERT_TRUE(dots.has_value());
  EXPECT_EQ(dots->href(), "http://example.com/x/");

  // Browsers do not enforce DNS lengths, so a 1 MiB host name is still a host.
  const auto long_host = url::parse("http://" + segment + ".com/");
  ASSERT_TRUE(long_host.has_value());
  EXPECT_EQ(long_host->host, segment + ".com");

  std::string long_idn;
  for (int i = 0; i < 20000; ++i) long_idn += "\xC3\xA9.";
  const auto idn = url::parse("http://" + long_idn + "/");
  ASSERT_TRUE(idn.has_value());
  EXPECT_EQ(idn->host->size(), 20000u * 8);  // "xn--9ca." each

  // Only controls and spaces: stripped down to nothing, which is no URL.
  EXPECT_FALSE(url::parse(std::string(1 << 20, ' ')).has_value());
  EXPECT_FALSE(url::parse("http://" + std::string(100000, '@') + "/").has_value());
  EXPECT_FALSE(url::parse("http://[" + std::string(100000, ':') + "]/").has_value());
}

}  // namespace
