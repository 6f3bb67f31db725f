/*
 * Checks the arguments of the save and link commands against the calling window. An export is
 * checked by length, decoded piece by piece into memory the caller gives, with progress reported
 * after each piece, and its decoded size is checked last. A link is checked by length, parsed and
 * filtered by scheme, and its serialisation is returned.
 */
#include "core/command_checks.hpp"

#include "core/base64.hpp"
#include "core/export_name.hpp"
#include "core/facts.hpp"
#include "core/url.hpp"

namespace qola::core {

std::optional<std::string> check_export_text(std::string_view window_label,
                                             std::size_t text_bytes) {
  if (window_label != kMainWindowLabel) return "Unknown window";
  if (text_bytes > kMaxExportTextBytes) return "Export is larger than the desktop limit of 256 MiB";
  return std::nullopt;
}

Result<std::size_t> decode_export_into(std::string_view text, std::span<std::uint8_t> out,
                                       const std::function<void(std::size_t)>& consumed) {
  using R = Result<std::size_t>;
  // Whole groups of four, so every piece but the last is a text of its own without padding.
  constexpr std::size_t kPiece = 8 * 1024 * 1024;
  if (text.size() % 4 != 0) return R::failure("Invalid export data");
  std::size_t written = 0;
  std::size_t done = 0;
  // A do-while, so an empty text still makes one pass. The empty piece counts as last, so back()
  // is never called on it; it decodes to zero bytes and reports 0 to consumed.
  do {
    // kPiece is a multiple of four, so a 20 MiB text splits into pieces of 8, 8 and 4 MiB, each a
    // whole number of groups.
    const std::string_view piece = text.substr(done, kPiece);
    const bool last = done + piece.size() == text.size();
    // Padding belongs to the end of the whole text only.
    if (!last && piece.back() == '=') return R::failure("Invalid export data");
    // Each piece writes after the bytes already written. At three bytes per group, all the pieces
    // together need no more than the whole text's capacity.
    const auto size = decode_base64_strict_into(piece, out.subspan(written));
    if (!size) return R::failure("Invalid export data");
    written += *size;
    done += piece.size();
    if (consumed) consumed(done);
  } while (done < text.size());
  if (written > kMaxExportBytes) return R::failure("Export is too large");
  return written;
}

Result<std::size_t> decode_export_with(std::string_view window_label, OwnedText data,
                                       const ExportMemory& allocate) {
  if (auto refusal = check_export_text(window_label, data.view().size())) {
    return Result<std::size_t>::failure(*refusal);
  }
  const std::span<std::uint8_t> out = allocate(base64_decode_capacity(data.view().size()));
  auto size =
      decode_export_into(data.view(), out, [&data](std::size_t done) { data.release_front(done); });
  // Runs on success and on failure, so the text is let go before the result is returned.
  data.reset();
  return size;
}

Result<std::vector<std::uint8_t>> decode_export(std::string_view window_label, OwnedText data) {
  std::vector<std::uint8_t> content;
  // The allocator sizes the vector to full capacity once. On failure the vector is dropped along
  // with its partial content.
  const auto size = decode_export_with(window_label, std::move(data), [&](std::size_t capacity) {
    content.resize(capacity);
    return std::span<std::uint8_t>(content);
  });
  if (!size) return Result<std::vector<std::uint8_t>>::failure(size.error());
  content.resize(size.value());  // only ever shrinks: no reallocation
  return content;
}

std::optional<std::string> check_link_length(std::string_view window_label, std::size_t url_bytes) {
  if (window_label != kMainWindowLabel || url_bytes > kMaxLinkBytes) return "Invalid link";
  return std::nullopt;
}

Result<std::string> normalise_external_link(std::string_view window_label, std::string_view url) {
  using R = Result<std::string>;
  if (auto refusal = check_link_length(window_label, url.size())) return R::failure(*refusal);
  auto parsed = url::parse(url);
  if (!parsed) return R::failure("Invalid link");
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto") {
    return R::failure("Only web and email links are supported");
  }
  return parsed->href();
}

}  // namespace qola::core
