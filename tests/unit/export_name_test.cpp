#include "core/export_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/base64.hpp"

namespace qola::core {
namespace {

using namespace std::string_literals;

std::string repeat(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.append(piece);
  return text;
}

struct NameCase {
  std::string name;
  std::string expected;
};

TEST(SanitizeExportName, Cases) {
  const NameCase cases[] = {
      // plain names pass unchanged, non-ASCII included
      {"report.csv", "report.csv"},
      {"Ergebnisse (März) ä€𝄞.json", "Ergebnisse (März) ä€𝄞.json"},
      // folders, with either separator or both; a trailing separator leaves nothing
      {"data/2024/report.csv", "report.csv"},
      {"data\\2024\\report.csv", "report.csv"},
      {"C:\\data/2024\\report.csv", "report.csv"},
      {"/report.csv", "report.csv"},
      {"data/2024/", "QOLA_export"},
      {"data\\", "QOLA_export"},
      {"/", "QOLA_export"},
      // characters file names cannot hold, and control characters
      {"a:b*c?.csv", "a_b_c_.csv"},
      {"x<y>z\"w|v.txt", "x_y_z_w_v.txt"},
      {"line\tone\nline\rtwo.txt", "line_one_line_two.txt"},
      {"nul\0byte.txt"s, "nul_byte.txt"},
      {"del\x7f"
       "c1\u0085\u009f.txt",
       "del_c1__.txt"},
      {"nbsp\u00a0kept.txt", "nbsp\u00a0kept.txt"},
      // reserved device names, in any letter case, with or without extension
      {"con.txt", "QOLA_con.txt"},
      {"Com3", "QOLA_Com3"},
      {"nul ", "QOLA_nul"},
      {"CON", "QOLA_CON"},
      {"prn.tar.gz", "QOLA_prn.tar.gz"},
      {"aUx.", "QOLA_aUx"},
      {"lpt9.log", "QOLA_lpt9.log"},
      {"COM1", "QOLA_COM1"},
      {"folder/NUL.csv", "QOLA_NUL.csv"},
      // not reserved
      {"com0.txt", "com0.txt"},
      {"LPT10", "LPT10"},
      {"console.txt", "console.txt"},
      {"com\u00b9.txt", "com\u00b9.txt"},
      {" con.txt", " con.txt"},
      {".con", ".con"},
      {"con_txt", "con_txt"},
      {"co:", "co_"},
      // nothing usable left
      {"", "QOLA_export"},
      {"...", "QOLA_export"},
      {"   ", "QOLA_export"},
      {". . .", "QOLA_export"},
      {"dir/. .", "QOLA_export"},
      // trailing dots and spaces go, inner ones stay
      {"report. . ", "report"},
      {"a. b. .", "a. b"},
      {" .report", " .report"},
      // ill-formed UTF-8: one U+FFFD per maximal ill-formed subpart
      {"\xff.txt", "\ufffd.txt"},
      {"a\xed\xa0\x80z", "a\ufffd\ufffd\ufffdz"},
      {"a\xe2\x82.txt", "a\ufffd.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_export_name(c.name), c.expected) << "'" << c.name << "'";
  }
}

TEST(SanitizeExportName, KeepsAtMost180Characters) {
  const std::string letters = repeat("a", 200);
  EXPECT_EQ(sanitize_export_name(letters + ".csv"), repeat("a", 180));
  EXPECT_EQ(sanitize_export_name(repeat("a", 176) + ".csv"), repeat("a", 176) + ".csv");
  EXPECT_EQ(sanitize_export_name(repeat("a", 177) + ".csv"), repeat("a", 177) + ".cs");

  // Characters, not bytes: "é" is two bytes and "𝄞" four, each one character.
  EXPECT_EQ(sanitize_export_name(repeat("é", 200) + ".csv"), repeat("é", 180));
  EXPECT_EQ(sanitize_export_name(repeat("a", 179) + "𝄞bc"), repeat("a", 179) + "𝄞");
  // An ill-formed byte counts as one character too.
  EXPECT_EQ(sanitize_export_name(repeat("a", 179) + "\xff" + "bc"), repeat("a", 179) + "\ufffd");

  // The cut comes before trailing dots and spaces are stripped.
  EXPECT_EQ(sanitize_export_name(repeat("a", 178) + ". b.csv"), repeat("a", 178));
  // The folder part does not count.
  EXPECT_EQ(sanitize_export_name(repeat("d", 300) + "/" + repeat("a", 180)), repeat("a", 180));
}

TEST(SanitizeExportName, ReservedPrefixCanMakeItLonger) {
  const std::string name = "con." + repeat("x", 200);
  const std::string expected = "QOLA_con." + repeat("x", 176);
  EXPECT_EQ(sanitize_export_name(name), expected);
  EXPECT_EQ(expected.size(), 185u);
}

struct PathCase {
  std::string path;
  std::string expected;
};

TEST(FinalPathComponent, Cases) {
  const PathCase cases[] = {
      {"/home/user/report.csv", "report.csv"},
      {"/home/user/.hidden", ".hidden"},
      {"/tmp/Übersicht €.json", "Übersicht €.json"},
      {"report.csv", "report.csv"},
      {"/report", "report"},
      {"", ""},
      {"/", ""},
      {"/home/user/", ""},
      {"/home/user/.", ""},
      {"/home/user/..", ""},
      {"/home/user/bad\xff.csv", ""},
      {"/home/\xff/good.csv", "good.csv"},
      {"/home/user/a\\b.csv", "a\\b.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(final_path_component_utf8(c.path), c.expected) << "'" << c.path << "'";
  }
}

TEST(ExportLimits, TextLimitIsThePaddedEncodingOfTheContentLimit) {
  EXPECT_EQ(kMaxExportBytes, 256u * 1024 * 1024);
  EXPECT_EQ(kMaxExportTextBytes, 4 * ((kMaxExportBytes + 2) / 3));
  // A text at the limit can decode to two bytes more than the content limit.
  EXPECT_EQ(base64_decode_capacity(kMaxExportTextBytes), kMaxExportBytes + 2);
}

}  // namespace
}  // namespace qola::core
