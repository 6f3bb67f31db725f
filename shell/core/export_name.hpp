// Limits of an export and the clean-up of the file name that the page suggests for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qola::core {

// The longest Base64 text accepted for an export: 4 * ceil(kMaxExportBytes / 3), the padded
// encoding of exactly 256 MiB. Tested before decoding, so an oversized text costs no buffer.
inline constexpr std::size_t kMaxExportTextBytes = 357'913'944;
// The most content an export may hold (256 MiB). A text within the text limit can still decode
// to two bytes more, so the decoded length is tested as well.
inline constexpr std::size_t kMaxExportBytes = 268'435'456;

// The most characters (Unicode scalar values) kept of a suggested name before trailing dots and
// spaces are stripped; the reserved-name prefix can make the result 5 longer.
inline constexpr std::size_t kMaxExportNameCharacters = 180;

// What the save dialog suggests when nothing usable is left of the page's name.
inline constexpr std::string_view kDefaultExportName = "QOLA_export";

// Turns the page's suggested name into a file name that every platform's file system accepts:
//   1. keep only what follows the last "/" or "\" (empty when the name ends with one);
//   2. replace by "_" every control character (U+0000-U+001F, U+007F-U+009F) and each of
//      < > : " / \ | ? *  (everything else, non-ASCII included, passes unchanged);
//   3. keep at most the first 180 characters;
//   4. nothing left: "QOLA_export";
//   5. strip trailing "." and " "; nothing left: "QOLA_export";
//   6./7. if the stem (the text before the first ".", compared in ASCII upper case) is a reserved
//      device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), prefix "QOLA_";
//   8. otherwise the text of step 5.
// Characters are Unicode scalar values of the UTF-8 input. Input that is not well-formed UTF-8 is
// read as a browser would read it: each maximal ill-formed subpart counts as one character and is
// written as U+FFFD, so the result is always well-formed UTF-8.
std::string sanitize_export_name(std::string_view name);

// The final component of a path: the text after the last "/", or the whole path when it has no
// "/". Answers "" when there is no final name (the path is empty, ends with "/", or ends in "." or
// "..") or that name is not well-formed UTF-8.
std::string final_path_component_utf8(std::string_view path);

}  // namespace qola::core
