#pragma once

// Builds asset tables in memory the way the build step does, for tests of the store and of the
// request mapping.

#include <core/asset_store.hpp>

#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace qola::test {

inline std::string brotli_compress(std::string_view plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  std::string out(size, '\0');
  const bool ok = BrotliEncoderCompress(11, 24, BROTLI_DEFAULT_MODE, plain.size(),
                                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) return {};
  out.resize(size);
  return out;
}

// Owns the bytes the tables point into; keep it alive as long as a store made from it.
class TableBuilder {
 public:
  TableBuilder& asset(std::string key, std::string_view plain) {
    keys_.push_back(std::move(key));
    data_.push_back(brotli_compress(plain));
    assets_.push_back({keys_.back(), data_.back(), plain.size()});
    return *this;
  }
  // An asset whose recorded size does not match its bytes, as a broken build would leave it.
  TableBuilder& raw_asset(std::string key, std::string compressed, std::size_t plain_size) {
    keys_.push_back(std::move(key));
    data_.push_back(std::move(compressed));
    assets_.push_back({keys_.back(), data_.back(), plain_size});
    return *this;
  }
  TableBuilder& global_hash(std::string source, core::HashKind kind = core::HashKind::script) {
    keys_.push_back(std::move(source));
    global_.push_back({kind, keys_.back()});
    return *this;
  }
  TableBuilder& document(std::string key, const std::vector<std::string>& sources,
                         core::HashKind kind = core::HashKind::script) {
    keys_.push_back(std::move(key));
    const std::string_view document_key = keys_.back();
    lists_.emplace_back();
    for (const std::string& source : sources) {
      keys_.push_back(source);
      lists_.back().push_back({kind, keys_.back()});
    }
    documents_.push_back({document_key, lists_.back()});
    return *this;
  }
  core::EmbeddedAssetTables tables() const { return {assets_, global_, documents_, {}}; }

 private:
  // Deques keep the addresses of their elements when they grow.
  std::deque<std::string> keys_;
  std::deque<std::string> data_;
  std::deque<std::vector<core::HashSource>> lists_;
  std::vector<core::EmbeddedAsset> assets_;
  std::vector<core::HashSource> global_;
  std::vector<core::DocumentHashes> documents_;
};

}  // namespace qola::test
