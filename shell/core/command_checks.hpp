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

// Gives memory for an export's content: at least `capacity` writable bytes.
using ExportMemory = std::function<std::span<std::uint8_t>(std::size_t capacity)>;

// The checks of the save command before any dialog is shown, in order: the calling window and the
// text limit (before any memory is taken, so an oversized text costs nothing), strict decoding
// into the memory `allocate` gives, the content limit. The text is given back piece by piece as it
// is decoded, and wholly once it has been decoded or has failed to decode: the text and the
// content are never both whole. Answers the content's length.
Result<std::size_t> decode_export_with(std::string_view window_label, OwnedText data,
                                       const ExportMemory& allocate);

// The same into a vector of its own.
Result<std::vector<std::uint8_t>> decode_export(std::string_view window_label, OwnedText data);

// The two steps of decode_export_with, for the checks made before a long text has arrived: first
// those that need only the text's length (the calling window and the text limit); then the
// decoding into `out`, which must hold at least base64_decode_capacity(text.size()) bytes, and
// the content limit. The second answers the content's length. It works through the text in order
// and, when given `consumed`, tells it how many bytes of the text it is done with after every few
// MB (the text's memory can go early).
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
