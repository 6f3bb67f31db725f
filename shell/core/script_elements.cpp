#include "core/script_elements.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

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

// Where a tag ends: just past its ">" (npos when the input ends inside the tag), and whether it
// ends with the self-closing "/>".
struct TagEnd {
  std::size_t next;
  bool self_closing;
};

// From just after a tag's name to just past the ">" that ends the tag, following the tokenizer's
// attribute states: only a quote that opens an attribute value quotes, so a ">" inside a quoted
// value does not end the tag, and a "/" ending an unquoted value is part of the value.
TagEnd skip_attributes(std::string_view html, std::size_t pos) {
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
          return {pos + 1, false};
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
          return {pos + 1, false};
        } else {
          state = State::unquoted;
        }
        break;
      case State::double_quoted:
      case State::single_quoted: {
        const std::size_t close = html.find(state == State::double_quoted ? '"' : '\'', pos);
        if (close == npos) return {npos, false};
        pos = close + 1;
        state = State::after_quoted;
        break;
      }
      case State::unquoted:
        if (is_ascii_whitespace(c)) {
          state = State::before_name;
          ++pos;
        } else if (c == '>') {
          return {pos + 1, false};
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
          return {pos + 1, false};
        } else {
          state = State::before_name;
        }
        break;
      case State::self_closing:
        if (c == '>') return {pos + 1, true};
        state = State::before_name;
        break;
    }
  }
  return {npos, false};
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
      return skip_attributes(html, candidate + 2 + name.size()).next;
    }
    pos = candidate + 2;
  }
}

// A start or end tag as the tokenizer emits it.
struct Tag {
  enum class Kind { start, end, none };
  Kind kind = Kind::none;  // none: the input ends before another complete tag
  std::size_t open = 0;    // the "<"
  std::string_view written_name;
  std::string name;         // in lower case, as the tree builder compares names
  std::size_t next = npos;  // just past the tag's ">"
  bool self_closing = false;
};

std::size_t tag_name_end(std::string_view html, std::size_t pos) {
  while (pos < html.size() && !is_ascii_whitespace(html[pos]) && html[pos] != '/' &&
         html[pos] != '>') {
    ++pos;
  }
  return pos;
}

// The next tag from `pos`, passing over text, comments, doctypes and bogus comments ("<?",
// "<!x", "</ x") as the tokenizer's data state does. In foreign content "<![CDATA[" opens a CDATA
// section that runs to "]]>"; in HTML content it is a bogus comment that ends at the first ">".
Tag next_tag(std::string_view html, std::size_t pos, bool foreign) {
  const std::size_t n = html.size();
  while (pos != npos && pos < n) {
    const std::size_t open = html.find('<', pos);
    if (open == npos || open + 1 >= n) break;
    const char c = html[open + 1];
    if (c == '!') {
      if (html.compare(open + 2, 2, "--") == 0) {
        pos = skip_comment(html, open + 4);
      } else if (foreign && html.compare(open + 2, 7, "[CDATA[") == 0) {
        pos = html.find("]]>", open + 9);
        if (pos != npos) pos += 3;
      } else {
        pos = html.find('>', open + 2);
        if (pos != npos) ++pos;
      }
    } else if (c == '?' || (c == '/' && !(open + 2 < n && is_ascii_alpha(html[open + 2])))) {
      // "<?" and "</" without a letter ("</>" included) open a bogus comment.
      pos = html.find('>', open + 2);
      if (pos != npos) ++pos;
    } else if (c == '/' || is_ascii_alpha(c)) {
      // An end tag's attributes are tokenized like a start tag's, and dropped.
      Tag tag;
      tag.kind = c == '/' ? Tag::Kind::end : Tag::Kind::start;
      tag.open = open;
      const std::size_t name_start = c == '/' ? open + 2 : open + 1;
      const std::size_t name_end = tag_name_end(html, name_start);
      tag.written_name = html.substr(name_start, name_end - name_start);
      tag.name = to_ascii_lower(tag.written_name);
      const TagEnd end = skip_attributes(html, name_end);
      if (end.next == npos) break;
      tag.next = end.next;
      tag.self_closing = end.self_closing;
      return tag;
    } else {
      pos = open + 1;
    }
  }
  return {};
}

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view entry : names) {
    if (entry == name) return true;
  }
  return false;
}

// Start tags that leave foreign content: the tree builder closes the SVG or MathML elements and
// reads the tag as HTML. "font" does so only with some attributes; any "font" counts here.
constexpr std::array<std::string_view, 45> kBreakoutStartTags = {
    "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
    "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
    "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
    "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
    "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var",  "font"};

// Elements whose content the tree builder reads as HTML: SVG's foreignObject, desc and title and
// MathML's annotation-xml (HTML integration points), and MathML's token elements (text integration
// points). Counted whatever namespace they are in, which only ever stops the scan sooner.
constexpr std::array<std::string_view, 9> kIntegrationPoints = {
    "foreignobject", "desc", "title", "annotation-xml", "mi", "mo", "mn", "ms", "mtext"};

// How the scan of an <svg> or <math> element's content ended.
struct ForeignEnd {
  enum class Kind {
    closed,  // the root's end tag closed it: HTML content resumes at `pos`
    script,  // a script start tag at `pos`, inside the element
    lost,    // the tag at `pos` is one the scan does not follow (it may be read as HTML)
    end_of_input
  };
  Kind kind = Kind::end_of_input;
  std::size_t pos = 0;
  std::string_view written_name;  // lost: the tag's name as written
  bool end_tag = false;           // lost: the tag is an end tag
  std::string_view inside;        // lost: the integration point it stands in, if any, as written

  static ForeignEnd at(Kind kind, std::size_t pos) {
    ForeignEnd end;
    end.kind = kind;
    end.pos = pos;
    return end;
  }
};

// Follows the content of an SVG or MathML element (`root` is its start tag) the way the tree
// builder reads foreign content, for as long as every tag in it is read as SVG or MathML: a start
// tag inside an integration point, a tag that breaks out of foreign content or an end tag that
// closes no open element of the root's stops the scan, since from there the tree builder may mix
// HTML in (and with it raw text, which would hide tags from this scan). Until then the tokenizer
// never leaves its data state, so the tags seen here are the tags the engine sees.
ForeignEnd scan_foreign_content(std::string_view html, const Tag& root) {
  // The open elements of the root, the root first. Only foreign elements are ever on it: anything
  // that would open an HTML element stops the scan first.
  struct OpenElement {
    std::string name;  // in lower case
    std::string_view written_name;
  };
  std::vector<OpenElement> open = {{root.name, root.written_name}};
  std::size_t pos = root.next;
  while (true) {
    const Tag tag = next_tag(html, pos, true);
    if (tag.kind == Tag::Kind::none)
      return ForeignEnd::at(ForeignEnd::Kind::end_of_input, html.size());
    ForeignEnd lost = ForeignEnd::at(ForeignEnd::Kind::lost, tag.open);
    lost.written_name = tag.written_name;
    lost.end_tag = tag.kind == Tag::Kind::end;
    if (tag.kind == Tag::Kind::start) {
      if (tag.name == "script") return ForeignEnd::at(ForeignEnd::Kind::script, tag.open);
      if (is_one_of(open.back().name, kIntegrationPoints)) {
        lost.inside = open.back().written_name;
        return lost;
      }
      if (is_one_of(tag.name, kBreakoutStartTags)) return lost;
      // In foreign content any element may close itself with "/>".
      if (!tag.self_closing) open.push_back({tag.name, tag.written_name});
    } else {
      if (tag.name == "br" || tag.name == "p") return lost;
      // An end tag closes the innermost open element of its name and everything inside it; with
      // none open, the tree builder hands it to the HTML rules.
      std::size_t match = open.size();
      while (match > 0 && open[match - 1].name != tag.name) --match;
      if (match == 0) return lost;
      open.resize(match - 1);
      if (open.empty()) return ForeignEnd::at(ForeignEnd::Kind::closed, tag.next);
    }
    pos = tag.next;
  }
}

// The first script start tag from `pos` on, whatever the markup around it: "<script" in any case
// followed by whitespace, "/" or ">". npos when there is none.
std::size_t find_any_script_tag(std::string_view html, std::size_t pos) {
  while ((pos = html.find('<', pos)) != npos) {
    const std::size_t after = pos + 7;
    if (after < html.size() && equals_ignoring_ascii_case(html.substr(pos + 1, 6), "script")) {
      const char next = html[after];
      if (is_ascii_whitespace(next) || next == '/' || next == '>') return pos;
    }
    ++pos;
  }
  return npos;
}

std::size_t line_of(std::string_view html, std::size_t pos) {
  return 1 + static_cast<std::size_t>(std::count(html.begin(), html.begin() + pos, '\n'));
}

std::string content_kind(std::string_view root) {
  return root == "svg" ? "SVG" : "MathML";
}

std::string script_inside_foreign_content(std::string_view html, std::string_view root,
                                          std::size_t root_at, std::size_t script_at) {
  const std::string element = "<" + std::string(root) + ">";
  return "A script inside " + element + " is not supported (script at line " +
         std::to_string(line_of(html, script_at)) + ", " + element + " at line " +
         std::to_string(line_of(html, root_at)) + "): the engine reads a script in " +
         content_kind(root) +
         " content by other rules (CDATA sections, character references, a self-closing tag) than "
         "the build hashes it by, so the content-security policy would block it. Move the script "
         "out of the " +
         element + " element.";
}

std::string script_after_unfollowed_content(std::string_view html, std::string_view root,
                                            std::size_t root_at, const ForeignEnd& lost,
                                            std::size_t script_at) {
  const std::string element = "<" + std::string(root) + ">";
  const std::string tag = (lost.end_tag ? "</" : "<") + std::string(lost.written_name) + ">";
  const std::string where =
      lost.inside.empty() ? std::string() : " inside <" + std::string(lost.inside) + ">";
  return "A script after " + element + " holding " + tag + where +
         " is not supported (script at line " + std::to_string(line_of(html, script_at)) + ", " +
         element + " at line " + std::to_string(line_of(html, root_at)) + ", " + tag + " at line " +
         std::to_string(line_of(html, lost.pos)) + "): the build does not follow HTML mixed into " +
         content_kind(root) +
         " content, so it cannot tell whether the engine reads the script as HTML or as " +
         content_kind(root) + " and cannot hash it. Move the script before the " + element +
         " element, or keep HTML tags out of it.";
}

}  // namespace

Result<std::vector<std::string_view>> find_script_texts(std::string_view html) {
  std::vector<std::string_view> texts;
  const std::size_t n = html.size();
  std::size_t pos = 0;
  while (true) {
    const Tag tag = next_tag(html, pos, false);
    if (tag.kind == Tag::Kind::none) break;
    pos = tag.next;
    if (tag.kind == Tag::Kind::end) continue;
    if (tag.name == "script") {
      const std::size_t end = script_text_end(html, tag.next);
      texts.push_back(html.substr(tag.next, end - tag.next));
      if (end >= n) break;
      pos = skip_attributes(html, end + 8).next;
    } else if (tag.name == "plaintext") {
      break;
    } else if (is_text_only_element(tag.name)) {
      pos = skip_text_only(html, tag.next, tag.name);
    } else if ((tag.name == "svg" || tag.name == "math") && !tag.self_closing) {
      const ForeignEnd end = scan_foreign_content(html, tag);
      if (end.kind == ForeignEnd::Kind::script) {
        return Result<std::vector<std::string_view>>::failure(
            script_inside_foreign_content(html, tag.name, tag.open, end.pos));
      }
      if (end.kind == ForeignEnd::Kind::lost) {
        // Past this point the scan cannot tell HTML from foreign content: only a document with
        // no further script tag at all is safe.
        const std::size_t script = find_any_script_tag(html, end.pos);
        if (script == npos) break;
        return Result<std::vector<std::string_view>>::failure(
            script_after_unfollowed_content(html, tag.name, tag.open, end, script));
      }
      pos = end.pos;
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
