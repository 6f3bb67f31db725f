#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qola::core {

// One asset as the build step stores it: the key is the asset's path with a leading "/", the bytes
// are Brotli-compressed and plain_size is the length they decompress to.
struct EmbeddedAsset {
  std::string_view key;
  std::string_view compressed;
  std::size_t plain_size;
};

enum class HashKind { script, style };

// One policy source computed when the program is built, e.g. "'sha256-...='" (53 characters).
struct HashSource {
  HashKind kind;
  std::string_view source;
};

// The hashes of the script elements of one HTML document, in document order.
struct DocumentHashes {
  std::string_view document_key;
  std::span<const HashSource> hashes;
};

// Raw bytes carried beside the assets (the icon images); never compressed, never served.
struct EmbeddedBlob {
  std::string_view key;
  std::span<const unsigned char> bytes;
};

// Everything the build step generates. The spans point into static storage of the generated
// source, so a table is valid for the life of the process.
struct EmbeddedAssetTables {
  std::span<const EmbeddedAsset> assets;
  std::span<const HashSource> global_hashes;
  std::span<const DocumentHashes> document_hashes;
  std::span<const EmbeddedBlob> blobs;
};

// The generated tables with each asset's plain bytes, decompressed at most once: on the first get()
// of that asset, from whichever thread asks first, while other threads asking for it wait. Every
// later get() hands out the same immutable bytes, shared with the caller, so serving an asset
// many times at once costs one copy of it for the life of the store.
class AssetStore {
 public:
  explicit AssetStore(const EmbeddedAssetTables& tables);
  ~AssetStore();
  // Moving takes the decompressed bytes along; the moved-from store holds no assets.
  AssetStore(AssetStore&& other) noexcept;
  AssetStore& operator=(AssetStore&& other) noexcept;
  AssetStore(const AssetStore&) = delete;
  AssetStore& operator=(const AssetStore&) = delete;

  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // The asset's plain bytes, or nothing (null) when the key is absent. Stored bytes that do not
  // decompress to exactly the recorded size also yield nothing, on every call: the tables are
  // fixed at build time, so that can only mean a broken build. Safe from any thread.
  std::shared_ptr<const std::string> get(std::string_view key) const;

  // How many times the store has decompressed an asset (broken ones included): at most once per
  // asset over the life of the store.
  std::size_t decompressions() const;

  // Work that decompresses every asset not decompressed yet, for a thread of its own started before
  // the assets are first asked for, so that the decompression overlaps other work. It shares the
  // store's decompressed bytes, so it may still run while the store is moved or after it is gone;
  // the tables must live as long (the generated ones live as long as the process).
  std::function<void()> decompress_all_task() const;

  // The script hash sources for an HTML document: the global list (scripts served beside the
  // document) first, then the list of that document (global only for an asset without a list of
  // its own). Empty for a key that names no asset.
  // Style hashes are not returned: style-src is never given hashes (they would switch off its
  // 'unsafe-inline'), and the build step generates none.
  std::vector<std::string_view> hashes(std::string_view document_key) const;

  const EmbeddedAssetTables& tables() const { return tables_; }

 private:
  struct Decompressed;

  const EmbeddedAsset* find(std::string_view key) const;

  EmbeddedAssetTables tables_;
  // One entry per asset of the tables, in their order; shared with decompress_all_task().
  std::shared_ptr<Decompressed> decompressed_;
};

// The raw bytes stored under a blob key, or an empty span when absent.
std::span<const unsigned char> find_blob(const EmbeddedAssetTables& tables, std::string_view key);

}  // namespace qola::core
