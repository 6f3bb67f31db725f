/*
 * Holds the generated tables and turns their Brotli-compressed assets into shared plain strings on
 * demand. get finds an asset by a linear scan and turns its table position into an index into the
 * shared Decompressed state, which decompresses each entry under its own once flag.
 * decompress_all_task captures the same state and a copy of the table spans, so another thread can
 * fill every entry. hashes and find_blob read the tables only.
 */
#include "core/asset_store.hpp"

#include <brotli/decode.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace qola::core {

namespace {

// The asset's plain bytes, or null when the stored bytes do not decompress to exactly the recorded
// size.
std::shared_ptr<const std::string> decompress(const EmbeddedAsset& asset) {
  // The buffer starts at the recorded size. decoded_size passes that capacity in and receives the
  // count written, so a failed decode and a short output both give null.
  auto plain = std::make_shared<std::string>(asset.plain_size, '\0');
  std::size_t decoded_size = plain->size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.compressed.size(), reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
      &decoded_size, reinterpret_cast<std::uint8_t*>(plain->data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.plain_size) return nullptr;
  return plain;
}

}  // namespace

struct AssetStore::Decompressed {
  struct Entry {
    std::once_flag once;
    // Written once under `once`, read only after it.
    std::shared_ptr<const std::string> plain;
  };

  explicit Decompressed(std::size_t count) : entries(new Entry[count]) {}

  // The plain bytes of the tables' asset at `index`, decompressed on the first call.
  const std::shared_ptr<const std::string>& plain(const EmbeddedAssetTables& tables,
                                                  std::size_t index) {
    Entry& entry = entries[index];
    std::call_once(entry.once, [&] {
      entry.plain = decompress(tables.assets[index]);
      // The count is taken inside the once-block, so failed decompressions count too and no entry
      // counts twice.
      count.fetch_add(1, std::memory_order_relaxed);
    });
    return entry.plain;
  }

  std::unique_ptr<Entry[]> entries;
  std::atomic<std::size_t> count{0};
};

AssetStore::AssetStore(const EmbeddedAssetTables& tables)
    : tables_(tables), decompressed_(std::make_shared<Decompressed>(tables.assets.size())) {}

AssetStore::~AssetStore() = default;

// The moved-from store keeps empty spans and a null decompressed_. get on it still returns null,
// because find returns before decompressed_ is touched.
AssetStore::AssetStore(AssetStore&& other) noexcept
    : tables_(std::exchange(other.tables_, {})), decompressed_(std::move(other.decompressed_)) {}

AssetStore& AssetStore::operator=(AssetStore&& other) noexcept {
  tables_ = std::exchange(other.tables_, {});
  decompressed_ = std::move(other.decompressed_);
  return *this;
}

const EmbeddedAsset* AssetStore::find(std::string_view key) const {
  // A handful of assets: a linear scan beats building an index.
  for (const EmbeddedAsset& asset : tables_.assets) {
    if (asset.key == key) return &asset;
  }
  return nullptr;
}

std::shared_ptr<const std::string> AssetStore::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (asset == nullptr) return nullptr;
  // The pointer difference is the asset's position in tables_.assets, which indexes the entries
  // array built with that same size.
  return decompressed_->plain(tables_, static_cast<std::size_t>(asset - tables_.assets.data()));
}

std::function<void()> AssetStore::decompress_all_task() const {
  return [tables = tables_, decompressed = decompressed_] {
    // Null only for a task taken from a moved-from store; such a task has nothing to fill.
    if (!decompressed) return;
    for (std::size_t index = 0; index < tables.assets.size(); ++index) {
      decompressed->plain(tables, index);
    }
  };
}

std::size_t AssetStore::decompressions() const {
  return decompressed_ ? decompressed_->count.load(std::memory_order_relaxed) : 0;
}

std::vector<std::string_view> AssetStore::hashes(std::string_view document_key) const {
  std::vector<std::string_view> sources;
  // Global script hashes come first, then the script hashes of every DocumentHashes entry whose
  // key matches. Style hashes are skipped in both lists.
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
