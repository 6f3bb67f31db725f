#include "core/script_elements.hpp"

#include "core/text.hpp"

#include <array>
#include <cstddef>

namespace qola::core {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The tokenizer's whitespace is ASCII whitespace: a CR never reaches it (input preprocessing turns
// it into LF), so counting it as whitespace here changes nothing.

// Whether an end tag "</name" that ends an element whose text is not markup starts at `pos`: the
// name in any case, then whitespace, "/" or ">" (a longer name is another element, and input that
// ends inside the name ends no element).
bool is_closing_tag_at(std::string_view html, std::size_t pos, std::string_view name) {
  if (html.size() - pos < name.size() + 3) return false;
  if (html[pos] != '<' || html[pos + 1] != '/') return false;
  if (!equals_ignoring_ascii_case(html.substr(pos + 2, name.size()), name)) return false;
  const char next = html[pos + 2 + name.size()];
  return is_ascii_whitespace(next) || next == '/' || next == '>';
}

// From just after a tag's name to just past the ">" that ends the tag, following the tokenizer's
// attribute states: only a quote that opens an attribute value quotes, so a ">" inside a quoted
// value does not end the tag. npos when the input ends inside the tag.
std::size_t skip_attributes(std::string_view html, std::size_t pos) {
  enum class State {
    before_name,
    name,
    after_name,
    before_value,
    double_quoted,
    single_quoted,
    unquoted,
    after_quoted,
    self_closing
  };
  State state = State::before_name;
  while (pos < html.size()) {
    const char c = html[pos];
    switch (state) {
      case State::before_name:
        if (is_ascii_whitespace(c)) {
          ++pos;
        } else if (c == '/' || c == '>') {
          state = State::after_name;
        } else {
          // Even "=" here starts an attribute name rather than a value.
          state = State::name;
          ++pos;
        }
        break;
      case State::name:
        if (is_ascii_whitespace(c) || c == '/' || c == '>') {
          state = State::after_name;
        } else if (c == '=') {
          state = State::before_value;
          ++pos;
        } else {
          ++pos;
        }
        break;
      case State::after_name:
        if (is_ascii_whitespace(c)) {
          ++pos;
        } else if (c == '/') {
          state = State::self_closing;
          ++pos;
        } else if (c == '=') {
          state = State::before_value;
          ++pos;
        } else if (c == '>') {
          return pos + 1;
        } else {
          state = State::name;
        }
        break;
      case State::before_value:
        if (is_ascii_whitespace(c)) {
          ++pos;
        } else if (c == '"') {
          state = State::double_quoted;
          ++pos;
        } else if (c == '\'') {
          state = State::single_quoted;
          ++pos;
        } else if (c == '>') {
          return pos + 1;
        } else {
          state = State::unquoted;
        }
        break;
      case State::double_quoted:
      case State::single_quoted: {
        const std::size_t close = html.find(state == State::double_quoted ? '"' : '\'', pos);
        if (close == npos) return npos;
        pos = close + 1;
        state = State::after_quoted;
        break;
      }
      case State::unquoted:
        if (is_ascii_whitespace(c)) {
          state = State::before_name;
          ++pos;
        } else if (c == '>') {
          return pos + 1;
        } else {
          ++pos;
        }
        break;
      case State::after_quoted:
        if (is_ascii_whitespace(c)) {
          state = State::before_name;
          ++pos;
        } else if (c == '/') {
          state = State::self_closing;
          ++pos;
        } else if (c == '>') {
          return pos + 1;
        } else {
          state = State::before_name;
        }
        break;
      case State::self_closing:
        if (c == '>') return pos + 1;
        state = State::before_name;
        break;
    }
  }
  return npos;
}

// From just after "<!--" to just past the comment's end: "-->" or "--!>" after any run of dashes,
// or the abrupt "<!-->" and "<!--->". npos when the comment runs to the end of the input.
std::size_t skip_comment(std::string_view html, std::size_t pos) {
  if (pos < html.size() && html[pos] == '>') return pos + 1;
  if (pos + 1 < html.size() && html[pos] == '-' && html[pos + 1] == '>') return pos + 2;
  while (true) {
    const std::size_t dashes = html.find("--", pos);
    if (dashes == npos) return npos;
    std::size_t after = dashes + 2;
    while (after < html.size() && html[after] == '-') ++after;
    if (after >= html.size()) return npos;
    if (html[after] == '>') return after + 1;
    if (html[after] == '!' && after + 1 < html.size() && html[after + 1] == '>') return after + 2;
    pos = after;
  }
}

// Length of the run of ASCII letters at `pos`.
std::size_t letters_at(std::string_view html, std::size_t pos) {
  std::size_t end = pos;
  while (end < html.size() && is_ascii_alpha(html[end])) ++end;
  return end - pos;
}

// Where the text of a script element that starts at `pos` ends: the position of the "<" of the
// "</script" that closes it, or the end of the input. Follows the tokenizer's script data states,
// including the escaped ("<!--") and double-escaped ("<!-- <script>") sections.
std::size_t script_text_end(std::string_view html, std::size_t pos) {
  enum class State { data, escaped, escaped_dash, escaped_dash_dash, double_escaped };
  State state = State::data;
  // Dashes seen in a row inside the double-escaped section (a "-->" leaves it).
  std::size_t double_dashes = 0;
  const std::size_t n = html.size();
  while (pos < n) {
    const char c = html[pos];
    switch (state) {
      case State::data:
        if (c != '<') {
          ++pos;
        } else if (is_closing_tag_at(html, pos, "script")) {
          return pos;
        } else if (html.compare(pos, 4, "<!--") == 0) {
          state = State::escaped_dash_dash;
          pos += 4;
        } else {
          ++pos;
        }
        break;
      case State::escaped:
      case State::escaped_dash:
      case State::escaped_dash_dash:
        if (c == '-') {
          state = state == State::escaped ? State::escaped_dash : State::escaped_dash_dash;
          ++pos;
        } else if (c == '>' && state == State::escaped_dash_dash) {
          state = State::data;
          ++pos;
        } else if (c == '<') {
          if (is_closing_tag_at(html, pos, "script")) return pos;
          const std::size_t letters = letters_at(html, pos + 1);
          state = State::escaped;
          if (letters == 0) {
            ++pos;
            break;
          }
          const std::size_t after = pos + 1 + letters;
          if (after >= n) return n;
          const char next = html[after];
          if (is_ascii_whitespace(next) || next == '/' || next == '>') {
            if (equals_ignoring_ascii_case(html.substr(pos + 1, letters), "script")) {
              state = State::double_escaped;
              double_dashes = 0;
            }
            pos = after + 1;
          } else {
            pos = after;
          }
        } else {
          state = State::escaped;
          ++pos;
        }
        break;
      case State::double_escaped:
        if (c == '-') {
          ++double_dashes;
          ++pos;
        } else if (c == '>' && double_dashes >= 2) {
          state = State::data;
          ++pos;
        } else if (c == '<' && pos + 1 < n && html[pos + 1] == '/') {
          // "</script" followed by whitespace, "/" or ">" only leaves the double-escaped section.
          double_dashes = 0;
          const std::size_t letters = letters_at(html, pos + 2);
          const std::size_t after = pos + 2 + letters;
          if (after >= n) return n;
          const char next = html[after];
          if (is_ascii_whitespace(next) || next == '/' || next == '>') {
            if (equals_ignoring_ascii_case(html.substr(pos + 2, letters), "script")) {
              state = State::escaped;
            }
            pos = after + 1;
          } else {
            pos = after;
          }
        } else {
          double_dashes = 0;
          ++pos;
        }
        break;
    }
  }
  return n;
}

// Elements whose text the tokenizer does not read as markup (RAWTEXT and RCDATA), in lower case.
constexpr std::array<std::string_view, 8> kTextOnlyElements = {
    "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"};

bool is_text_only_element(std::string_view lower_name) {
  for (std::string_view name : kTextOnlyElements) {
    if (name == lower_name) return true;
  }
  return false;
}

// Position just past the closing tag of a text-only element whose text starts at `pos`, or npos
// when it is never closed.
std::size_t skip_text_only(std::string_view html, std::size_t pos, std::string_view name) {
  while (true) {
    const std::size_t candidate = html.find("</", pos);
    if (candidate == npos) return npos;
    if (is_closing_tag_at(html, candidate, name)) {
      return skip_attributes(html, candidate + 2 + name.size());
    }
    pos = candidate + 2;
  }
}

}  // namespace

std::vector<std::string_view> find_script_texts(std::string_view html) {
  std::vector<std::string_view> texts;
  const std::size_t n = html.size();
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t open = html.find('<', pos);
    if (open == npos || open + 1 >= n) break;
    const char c = html[open + 1];
    if (c == '!') {
      // A comment, or a doctype or bogus comment (CDATA sections exist only in foreign content),
      // which end at the first ">".
      if (html.compare(open + 2, 2, "--") == 0) {
        pos = skip_comment(html, open + 4);
      } else {
        pos = html.find('>', open + 2);
        if (pos != npos) ++pos;
      }
    } else if (c == '?') {
      pos = html.find('>', open + 2);
      if (pos != npos) ++pos;
    } else if (c == '/') {
      if (open + 2 >= n) break;
      if (is_ascii_alpha(html[open + 2])) {
        // An end tag: its name, then attributes tokenized like a start tag's.
        std::size_t name_end = open + 2;
        while (name_end < n && !is_ascii_whitespace(html[name_end]) && html[name_end] != '/' &&
               html[name_end] != '>') {
          ++name_end;
        }
        pos = skip_attributes(html, name_end);
      } else if (html[open + 2] == '>') {
        pos = open + 3;
      } else {
        pos = html.find('>', open + 2);
        if (pos != npos) ++pos;
      }
    } else if (is_ascii_alpha(c)) {
      std::size_t name_end = open + 1;
      while (name_end < n && !is_ascii_whitespace(html[name_end]) && html[name_end] != '/' &&
             html[name_end] != '>') {
        ++name_end;
      }
      const std::string name = to_ascii_lower(html.substr(open + 1, name_end - open - 1));
      const std::size_t content = skip_attributes(html, name_end);
      if (content == npos) break;
      if (name == "script") {
        const std::size_t end = script_text_end(html, content);
        texts.push_back(html.substr(content, end - content));
        if (end >= n) break;
        pos = skip_attributes(html, end + 8);
      } else if (name == "plaintext") {
        break;
      } else if (is_text_only_element(name)) {
        pos = skip_text_only(html, content, name);
      } else {
        pos = content;
      }
    } else {
      pos = open + 1;
    }
    if (pos == npos) break;
  }
  return texts;
}

std::string script_text_as_parsed(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      text.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c == '\0') {
      text.append("\xEF\xBF\xBD");
    } else {
      text.push_back(c);
    }
  }
  return text;
}

}  // namespace qola::core
