#pragma once

#include <span>
#include <string_view>

#include "core/asset_store.hpp"
#include "core/icon_choice.hpp"

// Defined by sources that the build generates from frontend/, bridge/ and icons/ (the library
// qola_embedded_assets); the pure core never links them.
namespace qola::generated {

// The interface document and the bridge, Brotli-compressed, with their script hashes, and the icon
// images as raw blobs.
const qola::core::EmbeddedAssetTables& embedded_assets();

// The application's icon at 16, 32, 48, 64, 128 and 256 pixels, PNG-compressed.
std::span<const qola::core::IconImage> icon_images();

// The host's page-side API script, with the process's invoke key still to be filled in.
std::string_view page_api_script();

}  // namespace qola::generated
