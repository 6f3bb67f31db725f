/*
 * Builds the configured content-security policy once and rewrites it for each HTML response.
 * effective_policy splits the configured text at ";", trims each directive and drops empty ones.
 * It passes every directive through unchanged except a non-exempt script-src, which it rebuilds
 * through with_hashes when hashes are given. with_hashes re-spaces that directive with split_words
 * and appends 'self' when missing, then the hashes.
 */
#include "core/content_policy.hpp"

#include "core/text.hpp"

#include "core/facts.hpp"

#include <array>
#include <vector>

namespace qola::core {

namespace {

// Returns views into `text`, so the words live only as long as the caller's directive; runs of
// whitespace collapse, e.g. "script-src  'self'" gives two words.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = text.find_first_not_of(kAsciiWhitespace, pos);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(kAsciiWhitespace, start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

bool is_exempt(std::string_view name, std::span<const std::string_view> exempt) {
  for (std::string_view entry : exempt) {
    if (equals_ignoring_ascii_case(name, trim_ascii_whitespace(entry))) return true;
  }
  return false;
}

// A directive that receives the hashes, rebuilt as its name and sources separated by single
// spaces.
std::string with_hashes(std::string_view directive, std::span<const std::string_view> hashes) {
  const std::vector<std::string_view> words = split_words(directive);
  std::string out;
  bool has_self = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Index 0 is the directive name, so only the sources after it are tested for the 'self'
    // keyword.
    if (i > 0) {
      out += ' ';
      if (equals_ignoring_ascii_case(words[i], "'self'")) has_self = true;
    }
    out += words[i];
  }
  // The document's own scripts (the bridge) are loaded from the origin, so a policy narrowed to
  // hashes alone would block them.
  if (!has_self) out += " 'self'";
  // Hashes follow 'self' in the caller's order, e.g. "script-src 'unsafe-eval'" with one hash h
  // becomes "script-src 'unsafe-eval' 'self' h".
  for (std::string_view hash : hashes) {
    out += ' ';
    out += hash;
  }
  return out;
}

}  // namespace

const std::string& configured_content_policy() {
  // The lambda runs once, on the first call; C++ initialises the static only once even when first
  // calls race.
  static const std::string policy = [] {
    std::string text =
        "default-src 'self'; "
        "script-src 'self' 'unsafe-eval'; "
        "style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; "
        "font-src 'self' data:; "
        "connect-src 'self' ipc: ";
    text += kIpcEndpointHttp;
    text += ' ';
    text += kIpcEndpointHttps;
    text +=
        " blob: data:; "
        "worker-src 'self' blob:; "
        "object-src 'none'; "
        "base-uri 'none'; "
        "frame-src 'none'";
    return text;
  }();
  return policy;
}

std::span<const std::string_view> exempt_directives() {
  static constexpr std::array<std::string_view, 1> kExempt = {"style-src"};
  return kExempt;
}

std::string effective_policy(std::string_view configured, std::span<const std::string_view> exempt,
                             std::span<const std::string_view> hashes) {
  std::string out;
  std::size_t pos = 0;
  // The `<=` lets the piece after the last ";" (or the whole text when there is none) be handled;
  // pos = end + 1 then passes the size and ends the loop, and an empty configured text gives an
  // empty result.
  while (pos <= configured.size()) {
    std::size_t end = configured.find(';', pos);
    if (end == std::string_view::npos) end = configured.size();
    const std::string_view directive = trim_ascii_whitespace(configured.substr(pos, end - pos));
    pos = end + 1;
    // Empty pieces, e.g. from a trailing ";" or ";;", are skipped so no empty directive is joined.
    if (directive.empty()) continue;
    // name_end is npos for a directive without sources, and substr then takes the whole directive
    // as its name.
    const std::size_t name_end = directive.find_first_of(kAsciiWhitespace);
    const std::string_view name = directive.substr(0, name_end);
    if (!out.empty()) out += "; ";
    // Without hashes a script-src keeps its configured spacing; only the rebuilt form is
    // normalised to single spaces.
    if (!hashes.empty() && equals_ignoring_ascii_case(name, "script-src") &&
        !is_exempt(name, exempt)) {
      out += with_hashes(directive, hashes);
    } else {
      out += directive;
    }
  }
  return out;
}

}  // namespace qola::core
