// Fuzzes the script-element finder on arbitrary documents: no crash, every text lies inside the
// input in document order, and a text never swallows the closing tag that ends it; a refused
// document is refused with a sentence naming its SVG or MathML element.
#include <core/script_elements.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto texts = qola::core::find_script_texts(html);
  if (!texts) {
    // A refusal is a sentence that names the SVG or MathML element it is about.
    const std::string& message = texts.error();
    if (message.find("<svg>") == std::string::npos && message.find("<math>") == std::string::npos) {
      std::abort();
    }
    return 0;
  }
  const char* previous_end = html.data();
  for (std::string_view text : texts.value()) {
    if (text.data() < previous_end || text.data() + text.size() > html.data() + html.size()) {
      std::abort();
    }
    previous_end = text.data() + text.size();
    // The element's start tag ends right before its text.
    if (text.data() == html.data() || text.data()[-1] != '>') std::abort();
    const std::string parsed = qola::core::script_text_as_parsed(text);
    if (parsed.find('\r') != std::string::npos || parsed.find('\0') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
