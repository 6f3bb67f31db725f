// The URL state machine, percent-encoding and serialisation. The parser works on code points
// (decoded from UTF-8 up front) because the authority and host states step back by code points.
#include "core/url.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qola::core::url {
namespace {

// Marks the position past the last code point. 0xFFFFFFFF is no Unicode code point, so it cannot
// equal a decoded input character.
constexpr char32_t kEof = 0xFFFFFFFF;

// Which ASCII code points each component percent-encodes; everything outside U+0020..U+007E is
// always encoded. Each set contains the one before it, as the Standard defines them.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

constexpr bool in_set(char32_t c, EncodeSet set) {
  // Every code point below space or above '~' is encoded in every set, including all non-ASCII.
  // For example, 'é' (U+00E9) goes out as its UTF-8 bytes "%C3%A9".
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_set(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::kUserinfo:
      // The range '['..'^' covers '[', '\\', ']' and '^'.
      return in_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  // Reached only for a value outside the enumerators; it then encodes.
  return true;
}

// '%' is in no set, so a percent sign the input already holds passes through unchanged.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (in_set(c, set)) {
    percent_encode_code_point(out, c);
  } else {
    out += static_cast<char>(c);
  }
}

// The port state compares against this and drops an explicit port equal to the scheme's default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Input '%' survives encoding unchanged, so a typed "%2e" or "%2E" reaches the path state as text
// and counts as a dot.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// "C:" or "c|": drive letters keep their place in file URLs.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The code-point form checks the file host buffer before it is narrowed to bytes.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// A file path whose only segment is a drive such as "C:" keeps it, so ".." never climbs above the
// drive.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::u32string preprocess(std::string_view input) {
  std::u32string decoded = decode_utf8(input);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Only absolute URLs are accepted; any input that would need a base URL yields nullopt.
std::optional<Url> run_parser(std::string_view text) {
  const std::u32string input = preprocess(text);
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  Url url;
  bool special = false;
  State state = State::kSchemeStart;
  std::u32string buffer;    // scheme, authority, host and port text
  std::string path_buffer;  // the current path segment, already percent-encoded
  // Set at the first '@' of the authority; each later '@' is kept in the credentials as "%40".
  bool at_sign_seen = false;
  // Tracks an open '[' so a ':' inside an IPv6 literal does not start the port.
  bool inside_brackets = false;
  // After the first ':' of the credentials, every code point goes to the password, and later ':'
  // are percent-encoded.
  bool password_token_seen = false;

  // Peeks one code point past p without consuming it.
  auto remaining_starts_with = [&](std::ptrdiff_t p, char32_t c) {
    return p + 1 < n && input[static_cast<std::size_t>(p + 1)] == c;
  };

  // Each pass reads one code point. A state that wants the next state to see the same code point
  // does --p before the loop's ++p. The pass with p == n reads kEof, and it repeats while states
  // keep stepping back.
  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = p < n ? input[static_cast<std::size_t>(p)] : kEof;
    switch (state) {
      case State::kSchemeStart:
        if (!is_ascii_alpha(c)) return std::nullopt;  // relative reference: there is no base
        buffer += ascii_lower(c);
        state = State::kScheme;
        break;

      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          // Every buffered code point was checked to be ASCII, so narrowing to char is exact.
          for (const char32_t s : buffer) url.scheme += static_cast<char>(s);
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            // For example, "mailto:x@y" keeps "x@y" as its single path string.
            url.has_opaque_path = true;
            url.path.assign(1, std::string{});
            state = State::kOpaquePath;
          }
        } else {
          return std::nullopt;  // no scheme and no base
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        // "//" is consumed; otherwise c is re-read. The next state skips any run of '/' and '\\',
        // so "http:/\\/a" still reaches host "a".
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (const char32_t b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, b,
                           EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;  // credentials but no host
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += c;
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = detail::parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = detail::parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            // The bound check after every digit keeps the value within 32 bits: at most 65535 * 10
            // + 9. "99999" fails, and "a:/" with no digits keeps no port.
            std::uint32_t port = 0;
            for (const char32_t d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        // A file URL always gets a host, empty unless the authority names one.
        url.host = std::string{};
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // The drive check guarantees both code points are ASCII, so narrowing them to char is
          // exact.
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" names a drive, not a host: the letter starts the path.
            for (const char32_t b : buffer) path_buffer += static_cast<char>(b);
            buffer.clear();
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host = std::string{};
            state = State::kPathStart;
          } else {
            auto host = detail::parse_host(buffer, !special);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += c;
        }
        break;

      case State::kPathStart:
        if (special) {
          state = State::kPath;
          // For special schemes, the first slash or backslash of the path is consumed here;
          // anything else is re-read by the path state.
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot_segment(path_buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(path_buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(path_buffer)) {
              path_buffer[1] = ':';
            }
            url.path.push_back(std::move(path_buffer));
          }
          path_buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          }
        } else {
          percent_encode(path_buffer, c, EncodeSet::kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would otherwise be lost on a round trip.
          if (remaining_starts_with(p, '?') || remaining_starts_with(p, '#')) {
            // For example, "x:a ?q" gives path "a%20" and query "q".
            url.path[0] += "%20";
          } else {
            url.path[0] += ' ';
          }
        } else if (c != kEof) {
          // Opaque paths encode only controls and non-ASCII.
          percent_encode(url.path[0], c, EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          // Special schemes additionally encode the apostrophe in the query.
          percent_encode(*url.query, c, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) percent_encode(*url.fragment, c, EncodeSet::kFragment);
        break;
    }
    // The loop ends after a pass at or past the end that did not step back.
    if (p >= n) break;
  }

  // Input that ends inside the scheme ("http") has no ':' and so is no absolute URL.
  if (state == State::kSchemeStart || state == State::kScheme) return std::nullopt;
  return url;
}

}  // namespace

bool Url::is_special() const noexcept {
  return is_special_scheme(scheme);
}

// Credentials appear only when one of them is non-empty; a password alone still writes the ':'
// after an empty username.
std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  }
  if (has_opaque_path) {
    // An opaque path lives entirely in path[0] and gets no leading '/'.
    if (!path.empty()) out += path[0];
  } else {
    // Without a host, a path starting with an empty segment would read back as an authority.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const std::string& segment : path) {
      out += '/';
      out += segment;
    }
  }
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// Wraps run_parser so callers get nullopt instead of an exception when allocation fails.
std::optional<Url> parse(std::string_view input) noexcept {
  try {
    return run_parser(input);
  } catch (...) {
    // Only allocation can throw here; a URL we could not hold in memory is no URL to us.
    return std::nullopt;
  }
}

}  // namespace qola::core::url
