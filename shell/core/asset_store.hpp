#pragma once

#include <cstddef>
#include <optional>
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

// Read-only view over the generated tables. It owns nothing but a copy of the spans, so it is cheap
// to move and needs no locking.
class AssetStore {
 public:
  explicit AssetStore(const EmbeddedAssetTables& tables) : tables_(tables) {}

  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // The asset's plain bytes, decompressed anew on every call (nothing is cached, so the store stays
  // immutable and small), or nothing when the key is absent. Stored bytes that do not decompress to
  // exactly the recorded size also yield nothing: the tables are fixed at build time, so that can
  // only mean a broken build.
  std::optional<std::string> get(std::string_view key) const;

  // The script hash sources for an HTML document: the global list (scripts served beside the
  // document) first, then the list of that document (global only for an asset without a list of
  // its own). Empty for a key that names no asset.
  // Style hashes are not returned: style-src is never given hashes (they would switch off its
  // 'unsafe-inline'), and the build step generates none.
  std::vector<std::string_view> hashes(std::string_view document_key) const;

  const EmbeddedAssetTables& tables() const { return tables_; }

 private:
  const EmbeddedAsset* find(std::string_view key) const;

  EmbeddedAssetTables tables_;
};

// The raw bytes stored under a blob key, or an empty span when absent.
std::span<const unsigned char> find_blob(const EmbeddedAssetTables& tables, std::string_view key);

}  // namespace qola::core
