#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/arguments.hpp"
#include "core/expected.hpp"

namespace qola::core {

// The checks of the save command before any dialog is shown, in order: the calling window, the
// text limit (before anything is decoded), strict decoding, the content limit. The text is given
// back as soon as it has been decoded or has failed to decode.
Result<std::vector<std::uint8_t>> decode_export(std::string_view window_label, OwnedText data);

// The same checks in two steps, for a caller that provides the memory the content goes to:
// first those that need only the text's length (the calling window and the text limit), so an
// oversized text costs no buffer; then the decoding into `out`, which must hold at least
// base64_decode_capacity(text.size()) bytes, and the content limit. The second answers the
// content's length. It works through the text in order and, when given `consumed`, tells it how
// many bytes of the text it is done with after every few MB (the text's memory can go early).
std::optional<std::string> check_export_text(std::string_view window_label, std::size_t text_bytes);
Result<std::size_t> decode_export_into(std::string_view text, std::span<std::uint8_t> out,
                                       const std::function<void(std::size_t)>& consumed = {});

// The checks of the link command before anything is started: the calling window and the length
// limit (4096 UTF-8 bytes, before any trimming), WHATWG parsing with no base, and the scheme (http,
// https or mailto). Answers the normalised serialisation, the only form handed to the system.
Result<std::string> normalise_external_link(std::string_view window_label, std::string_view url);

// The first of those checks, which needs only the link's length: the calling window and the
// length limit ("Invalid link").
std::optional<std::string> check_link_length(std::string_view window_label, std::size_t url_bytes);

inline constexpr std::size_t kMaxLinkBytes = 4096;

}  // namespace qola::core
