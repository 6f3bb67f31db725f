// A parser for URLs as browsers understand them (the WHATWG URL Standard's basic URL parser with no
// base URL and UTF-8 as the query encoding), and the matching serialisation.
//
// Browsers, not RFC 3986, decide what a link in the interface document means, so the navigation
// filter and the commands must read URLs the same way the engine does: hosts go through IDNA
// (UTS #46, via ICU), IPv4 hosts accept every number form a browser accepts, backslashes count as
// slashes in special schemes, and so on. Pure logic: no GTK, no GLib.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qola::core::url {

// A parsed URL. Every text field is already in its serialised, percent-encoded form, so joining
// the fields as href() does gives back the canonical text.
struct Url {
  std::string scheme;  // lower case, without the ':'
  std::string username;
  std::string password;
  // The serialised host: an ASCII domain, dotted IPv4, IPv6 in brackets, an opaque host, or the
  // empty string (file URLs, "sc://"). No value when the URL has no authority at all ("mailto:x").
  std::optional<std::string> host;
  // No value when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port;
  // True for URLs such as "mailto:a@b" whose path is one opaque text, held in path[0].
  bool has_opaque_path = false;
  // The path segments, each percent-encoded; "http://a/b/" has {"b", ""}.
  std::vector<std::string> path;
  std::optional<std::string> query;     // without the leading '?'
  std::optional<std::string> fragment;  // without the leading '#'

  // The canonical text of the URL (the Standard's URL serializer, fragment included).
  std::string href() const;
  // The host, or an empty view when the URL has none; handy for comparisons.
  std::string_view host_or_empty() const noexcept { return host ? *host : std::string_view{}; }
  // True for the schemes the Standard treats specially: ftp, file, http, https, ws, wss.
  bool is_special() const noexcept;
};

// Parses an absolute URL. Answers no value when the text is not a valid absolute URL (a relative
// reference, a bad host, a port over 65535, ...). Any byte sequence is accepted as input: bytes
// that are not valid UTF-8 are read as U+FFFD, as a browser decoding the text would. Never throws
// (running out of memory is reported as a failure too).
std::optional<Url> parse(std::string_view input) noexcept;

// Internal helpers shared by the url*.cpp files; not part of the interface.
namespace detail {

// The host parser: answers the serialised host, or no value on failure. `is_opaque` is true for
// non-special schemes, whose hosts are kept as percent-encoded text instead of going through IDNA.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace detail

}  // namespace qola::core::url
