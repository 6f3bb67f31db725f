#include "core/asset_store.hpp"

#include <brotli/decode.h>

#include <cstdint>

namespace qola::core {

const EmbeddedAsset* AssetStore::find(std::string_view key) const {
  // A handful of assets: a linear scan beats building an index.
  for (const EmbeddedAsset& asset : tables_.assets) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

std::optional<std::string> AssetStore::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (asset == nullptr) return std::nullopt;
  std::string plain(asset->plain_size, '\0');
  std::size_t decoded_size = plain.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      asset->compressed.size(), reinterpret_cast<const std::uint8_t*>(asset->compressed.data()),
      &decoded_size, reinterpret_cast<std::uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset->plain_size) {
    return std::nullopt;
  }
  return plain;
}

std::vector<std::string_view> AssetStore::hashes(std::string_view document_key) const {
  std::vector<std::string_view> sources;
  if (find(document_key) == nullptr) return sources;
  for (const HashSource& hash : tables_.global_hashes) {
    if (hash.kind == HashKind::script) sources.push_back(hash.source);
  }
  for (const DocumentHashes& document : tables_.document_hashes) {
    if (document.document_key != document_key) continue;
    for (const HashSource& hash : document.hashes) {
      if (hash.kind == HashKind::script) sources.push_back(hash.source);
    }
  }
  return sources;
}

std::span<const unsigned char> find_blob(const EmbeddedAssetTables& tables, std::string_view key) {
  for (const EmbeddedBlob& blob : tables.blobs) {
    if (blob.key == key) return blob.bytes;
  }
  return {};
}

}  // namespace qola::core
