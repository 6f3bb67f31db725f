// The suggested export name, whatever the page sends: never empty, at most 185 characters,
// well-formed UTF-8, free of separators, forbidden and control characters, no reserved device
// name, no trailing dot or space; and cleaning a clean name of up to 180 characters changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/export_name.hpp"
#include "core/utf8.hpp"

namespace {

bool is_forbidden(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'<' || c == U'>' || c == U':' ||
         c == U'"' || c == U'/' || c == U'\\' || c == U'|' || c == U'?' || c == U'*';
}

bool is_reserved(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 &&
         (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qola::core;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string name = sanitize_export_name(input);
  if (name.empty() || !is_valid_utf8(name)) __builtin_trap();
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < name.size(); ++characters) {
    const Utf8Step step = decode_utf8_at(name, pos);
    if (!step.well_formed || is_forbidden(step.scalar)) __builtin_trap();
    pos += step.length;
  }
  if (characters > kMaxExportNameCharacters + 5) __builtin_trap();
  if (name.back() == '.' || name.back() == ' ') __builtin_trap();
  if (is_reserved(std::string_view(name).substr(0, name.find('.')))) __builtin_trap();
  if (characters <= kMaxExportNameCharacters && sanitize_export_name(name) != name) {
    __builtin_trap();
  }

  const std::string component = final_path_component_utf8(input);
  if (!is_valid_utf8(component) || component.find('/') != std::string::npos) __builtin_trap();
  if (!component.empty() && input.substr(input.size() - component.size()) != component) {
    __builtin_trap();
  }
  return 0;
}
