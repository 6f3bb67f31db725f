// The asset benchmarks' interface document; see bench_document.hpp.
#include "bench_document.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kDocumentBytes = 7'930'715;
constexpr std::size_t kDocumentLines = 47'582;
constexpr int kSections = 8;
// One line in this many of a section is a table row; the rest are lines of its script.
constexpr std::size_t kTableShare = 5;

class Random {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::size_t below(std::size_t n) { return next() % n; }
  // A signed decimal with four places, as coordinates are printed.
  std::string coordinate() {
    const long value = static_cast<long>(below(200000)) - 100000;
    char text[16];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(value) / 10000.0);
    return text;
  }

 private:
  std::uint32_t state_ = 0x51A7E5u;
};

constexpr std::array kElements = {"H", "C", "N", "O", "S", "P", "F", "Cl", "Br", "Fe", "Cu", "Zn"};
constexpr std::array kMethods = {"B3LYP", "PBE0", "wB97X-D3", "r2SCAN-3c", "HF", "MP2", "CCSD(T)"};
constexpr std::array kBases = {"def2-SVP", "def2-TZVP", "def2-QZVP",
                               "cc-pVDZ",  "cc-pVTZ",   "6-31G*"};

// One table cell or one array element of atom data.
std::string unit(Random& random, bool script) {
  std::string value;
  switch (random.below(5)) {
    case 0:
      value = std::to_string(random.below(100000));
      break;
    case 1:
      value = std::string("\"") + kElements[random.below(kElements.size())] + "\"";
      break;
    case 2:
      value = std::string("\"") + kMethods[random.below(kMethods.size())] + "/" +
              kBases[random.below(kBases.size())] + "\"";
      break;
    default:
      value = random.coordinate();
      break;
  }
  if (script) return value + ", ";
  if (value.front() == '"') value = value.substr(1, value.size() - 2);
  return "<td>" + value + "</td>";
}

// A line of the given length (without its LF): whole units between the opening and the closing
// text, then spaces, which neither the HTML nor the script reads as content.
std::string filler_line(Random& random, bool script, std::size_t length) {
  const std::string open = script ? "rows.push([" : "<tr>";
  const std::string close = script ? "]);" : "</tr>";
  std::string line = open;
  while (true) {
    const std::string next = unit(random, script);
    if (line.size() + next.size() + close.size() > length) break;
    line += next;
  }
  line += close;
  if (line.size() < length) line.append(length - line.size(), ' ');
  return line;
}

struct Line {
  std::string text;  // empty for a filler line, filled in once the budget is known
  bool script = false;
  bool filler = false;
};

}  // namespace

std::optional<std::string> make_bench_document() {
  const std::vector<std::string> head = {
      "<!DOCTYPE html>",
      "<html lang=\"en\">",
      "<head>",
      "<meta charset=\"utf-8\">",
      "<title>QOLA asset benchmark</title>",
      "<script src=\"desktop-bridge.js\" defer></script>",
      "</head>",
      "<body>",
  };
  const std::vector<std::string> script_open = {"<script>", "(() => {", "  \"use strict\";",
                                                "  const rows = [];"};
  const std::vector<std::string> script_close = {
      "  window.__benchRows = (window.__benchRows || 0) + rows.length;", "})();", "</script>"};
  const std::size_t fixed_lines =
      head.size() + kSections * (2 + script_open.size() + script_close.size()) + 3;
  const std::size_t filler_lines = kDocumentLines - fixed_lines;
  const std::size_t per_section = filler_lines / kSections;

  // The layout first: fixed lines as they are, filler lines as places to fill.
  std::vector<Line> lines;
  for (const auto& text : head) lines.push_back({text});
  std::size_t rows = 0, script_rows = 0;
  for (int section = 0; section < kSections; ++section) {
    const std::size_t count =
        section + 1 == kSections ? filler_lines - per_section * (kSections - 1) : per_section;
    const std::size_t in_table = count / kTableShare;
    const std::size_t in_script = count - in_table;
    // Hidden: the data is there to be parsed, not laid out.
    lines.push_back({"<table hidden>"});
    for (std::size_t i = 0; i < in_table; ++i) lines.push_back({"", false, true});
    lines.push_back({"</table>"});
    for (const auto& text : script_open) lines.push_back({text});
    for (std::size_t i = 0; i < in_script; ++i) lines.push_back({"", true, true});
    for (const auto& text : script_close) lines.push_back({text});
    rows += in_table;
    script_rows += in_script;
  }
  lines.push_back({"<script>window.__benchDocument = { rows: " + std::to_string(rows) +
                   ", scriptRows: " + std::to_string(script_rows) + " };</script>"});
  lines.push_back({"</body>"});
  lines.push_back({"</html>"});
  if (lines.size() != kDocumentLines) {
    std::fprintf(stderr, "bench document: laid out %zu lines instead of %zu\n", lines.size(),
                 kDocumentLines);
    return std::nullopt;
  }

  // Then the filler lines share what the fixed lines leave, the last one taking the remainder.
  std::size_t fixed_bytes = 0;
  for (const Line& line : lines) {
    if (!line.filler) fixed_bytes += line.text.size() + 1;
  }
  std::size_t bytes_left = kDocumentBytes - fixed_bytes;
  std::size_t fillers_left = filler_lines;
  Random random;
  std::string document;
  document.reserve(kDocumentBytes);
  for (Line& line : lines) {
    if (line.filler) {
      const std::size_t share = fillers_left == 1 ? bytes_left : bytes_left / fillers_left;
      line.text = filler_line(random, line.script, share - 1);
      bytes_left -= share;
      --fillers_left;
    }
    document += line.text;
    document += '\n';
  }
  if (document.size() != kDocumentBytes) {
    std::fprintf(stderr, "bench document: made %zu bytes instead of %zu\n", document.size(),
                 kDocumentBytes);
    return std::nullopt;
  }
  return document;
}
