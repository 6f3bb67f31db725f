// The checks of the link command: which window may ask, how long an address may be, which
// addresses are refused, and the normalised text that is the only thing handed to the system.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/command_checks.hpp"

namespace qola::core {
namespace {

using namespace std::string_literals;

constexpr const char* kInvalid = "Invalid link";
constexpr const char* kUnsupported = "Only web and email links are supported";

struct LinkCase {
  std::string label;  // what the case shows, for the test's name in failures
  std::string window;
  std::string url;
  std::string serialised;  // what is handed on; empty when the link is refused
  std::string refusal;     // the refusal text; empty when the link is accepted
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.label;
}

LinkCase accepts(std::string label, std::string url, std::string serialised) {
  return {std::move(label), "main", std::move(url), std::move(serialised), ""};
}

LinkCase refuses(std::string label, std::string url, std::string refusal,
                 std::string window = "main") {
  return {std::move(label), std::move(window), std::move(url), "", std::move(refusal)};
}

// An https address of exactly `bytes` UTF-8 bytes, its path padded with `fill` (one character of
// `fill.size()` bytes repeated; the prefix must leave a multiple of it).
std::string address_of(std::size_t bytes, const std::string& fill = "a") {
  std::string url = "https://example.com/";
  while (url.size() < bytes) url += fill;
  return url;
}

class ExternalLink : public ::testing::TestWithParam<LinkCase> {};

std::string case_name(const ::testing::TestParamInfo<LinkCase>& info) {
  std::string name = info.param.label;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

TEST_P(ExternalLink, IsRefusedOrHandedOnInItsNormalisedForm) {
  const LinkCase& c = GetParam();
  const auto result = normalise_external_link(c.window, c.url);
  if (c.refusal.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result.value(), c.serialised);
  } else {
    ASSERT_FALSE(result.has_value()) << "accepted as " << result.value();
    EXPECT_EQ(result.error(), c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Length, ExternalLink,
    ::testing::Values(
        accepts("exactly the limit", address_of(4096), address_of(4096)),
        refuses("one byte over the limit", address_of(4097), kInvalid),
        // Bytes count, not characters: 2,000 characters of three bytes each are 6,000 bytes.
        refuses(
            "2000 three-byte characters",
            "https://example.com/" +
                [] {
                  std::string path;
                  for (int i = 0; i < 2000; ++i) path += "\u20AC";
                  return path;
                }(),
            kInvalid),
        // Under the limit before parsing, far over it once percent-encoded: the limit is on the
        // text the page sent, so this passes.
        accepts(
            "under the limit until percent-encoded", address_of(4094, "\u20AC"),
            "https://example.com/" +
                [] {
                  std::string path;
                  for (int i = 0; i < 1358; ++i) path += "%E2%82%AC";
                  return path;
                }()),
        // Spaces are trimmed only after the length test, so they count towards the limit.
        accepts("spaces inside the limit", " " + address_of(4094) + " ", address_of(4094)),
        refuses("spaces pushing it over the limit", " " + address_of(4095) + " ", kInvalid)),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Normalisation, ExternalLink,
    ::testing::Values(
        accepts("plain https", "https://example.com/a?b=c#d", "https://example.com/a?b=c#d"),
        accepts("spaces around", "  https://example.com/a  ", "https://example.com/a"),
        accepts("C0 controls around", "\x01\x1F https://example.com/a \x00"s,
                "https://example.com/a"),
        accepts("capital scheme and host", "HTTPS://EXAMPLE.COM", "https://example.com/"),
        accepts("path keeps its case", "HTTP://Example.COM/Path/X", "http://example.com/Path/X"),
        accepts("empty path becomes /", "http://example.com?q", "http://example.com/?q"),
        accepts("default port dropped", "https://example.com:443/a", "https://example.com/a"),
        accepts("other port kept", "http://example.com:8080", "http://example.com:8080/"),
        accepts("tab and newlines inside", "ht\ttps://exa\nmple.com/a\r\nb",
                "https://example.com/ab"),
        accepts("space inside the path", "https://example.com/a b", "https://example.com/a%20b"),
        accepts("IDN host", "https://b\u00FCcher.example/", "https://xn--bcher-kva.example/"),
        accepts("IDN host in capitals", "https://B\u00DCCHER.Example/",
                "https://xn--bcher-kva.example/"),
        accepts("IDN host of another script", "https://\u4F8B\u3048.\u30C6\u30B9\u30C8/",
                "https://xn--r8jz45g.xn--zckzah/"),
        accepts("backslashes as slashes", "https:\\\\example.com\\a", "https://example.com/a"),
        accepts("user info kept", "https://user:pw@example.com/", "https://user:pw@example.com/"),
        accepts("mailto", "mailto:someone@example.com", "mailto:someone@example.com"),
        accepts("mailto with capitals and a query", "MAILTO:Someone@Example.com?subject=Hi there",
                "mailto:Someone@Example.com?subject=Hi%20there"),
        // The own origin over http(s) is served by nothing inside the window, so it goes out like
        // any other address.
        accepts("own origin over https", "https://qola.invalid/x", "https://qola.invalid/x"),
        accepts("own origin over http", "http://QOLA.invalid", "http://qola.invalid/")),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    NotAbsolute, ExternalLink,
    ::testing::Values(refuses("bare host name", "example.com", kInvalid),
                      refuses("host and path", "example.com/index.html", kInvalid),
                      refuses("absolute path", "/index.html", kInvalid),
                      refuses("relative path", "index.html", kInvalid),
                      refuses("scheme-relative", "//example.com/", kInvalid),
                      refuses("fragment only", "#top", kInvalid), refuses("empty", "", kInvalid),
                      refuses("spaces only", "   ", kInvalid),
                      refuses("http without host", "https://", kInvalid),
                      refuses("bad host", "https://exa mple.com/", kInvalid),
                      refuses("port out of range", "https://example.com:65536/", kInvalid),
                      refuses("IDN that does not convert", "https://xn--a.example/", kInvalid)),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    OtherSchemes, ExternalLink,
    ::testing::Values(refuses("file", "file:///etc/passwd", kUnsupported),
                      refuses("file in capitals", "FILE:///etc/passwd", kUnsupported),
                      refuses("ftp", "ftp://example.com/", kUnsupported),
                      refuses("data", "data:text/html,<b>x</b>", kUnsupported),
                      refuses("blob", "blob:https://example.com/0b8f", kUnsupported),
                      refuses("javascript", "JavaScript:alert(1)", kUnsupported),
                      refuses("the own scheme", "qola://localhost/index.html", kUnsupported),
                      refuses("ws", "ws://example.com/", kUnsupported),
                      refuses("about", "about:blank", kUnsupported),
                      refuses("tel", "tel:+3212345678", kUnsupported),
                      refuses("lookalike scheme", "https2://example.com/", kUnsupported),
                      refuses("scheme hidden by a tab", "fi\tle:///etc/passwd", kUnsupported)),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Window, ExternalLink,
    ::testing::Values(refuses("another window", "https://example.com/", kInvalid, "other"),
                      refuses("capital Main", "https://example.com/", kInvalid, "Main"),
                      refuses("trailing space", "https://example.com/", kInvalid, "main "),
                      refuses("empty label", "https://example.com/", kInvalid, ""),
                      // Both tests share one message, so an unsupported scheme from another
                      // window says "Invalid link" too.
                      refuses("another window, other scheme", "file:///x", kInvalid, "other")),
    case_name);

}  // namespace
}  // namespace qola::core
