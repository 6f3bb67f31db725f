#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace qola::core {

// The text of every script element of an HTML document, in document order, as views into `html`:
// exactly the bytes between the start tag's ">" and the "</script" that ends the element. Elements
// without content (a script that only loads a file) appear as empty views; callers that hash
// scripts skip those.
//
// The scan follows the tokenizer of the HTML Standard where it matters for finding scripts:
// - tag names in any case; a start tag ends at the first ">" outside a quoted attribute value
//   (single or double quotes; unquoted values end at whitespace or ">");
// - "<scriptx" or "<script-x" is another element;
// - comments, doctypes, bogus comments ("<?", "<!x") and end tags are skipped as the tokenizer
//   skips them;
// - inside a script, the first "</script" followed by whitespace, "/" or ">" ends the element,
//   except inside the legacy "<!-- <script> ... </script> -->" double-escaped section, where the
//   tokenizer does not end it either;
// - the text of raw-text and escapable raw-text elements (style, textarea, title, xmp, iframe,
//   noembed, noframes, noscript with scripting on) and everything after <plaintext> is not
//   markup, so a "<script" there starts no script.
// A script left open at the end of input runs to the end (the engine never executes it; hashing
// it costs nothing).
//
// SVG and MathML content (inside <svg> or <math>, in any case, unless the tag closes itself) is
// not HTML: a script there is read with CDATA sections, decoded character references and "/>",
// so a hash of its raw text would not match the engine's. Such a document is refused with a
// sentence that names the element and the lines:
// - a script start tag inside the element is refused;
// - the element's content is followed as SVG or MathML (CDATA sections, "/>" on any element, end
//   tags closing the innermost open element of their name) up to the end tag that closes it. A
//   tag that may mix HTML in (any start tag inside foreignObject, desc, title, annotation-xml, mi,
//   mo, mn, ms or mtext; a start tag that leaves foreign content such as <div> or <p>; an end tag
//   that closes nothing open in it) ends what the scan can follow, and any "<script" tag after
//   it, anywhere in the rest of the document, is refused.
Result<std::vector<std::string_view>> find_script_texts(std::string_view html);

// The text as the document's script element holds it after parsing: the parser turns CR LF and a
// lone CR into LF and a NUL into U+FFFD before the policy hashes the text, so a hash taken over
// this matches the one the engine computes.
std::string script_text_as_parsed(std::string_view raw);

}  // namespace qola::core
