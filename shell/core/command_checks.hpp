#pragma once

#include <cstdint>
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

// The checks of the link command before anything is started: the calling window and the length
// limit (4096 UTF-8 bytes, before any trimming), WHATWG parsing with no base, and the scheme (http,
// https or mailto). Answers the normalised serialisation, the only form handed to the system.
Result<std::string> normalise_external_link(std::string_view window_label, std::string_view url);

inline constexpr std::size_t kMaxLinkBytes = 4096;

}  // namespace qola::core
