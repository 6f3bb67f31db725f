#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/asset_store.hpp"

namespace qola::core {

// The asset name a request URL asks for, without a leading "/": the path after the application's
// own origin with query and fragment dropped, one trailing "/" removed, percent-decoded, one
// leading "/" removed, and "index.html" when nothing is left. A URL that does not begin with the
// origin (followed by "/" or nothing) asks for the root. Nothing when the decoded path is not
// valid UTF-8: such a path can name no asset, so the request falls back to the document.
std::optional<std::string> requested_asset_name(std::string_view url);

// The asset keys to try for a request URL, in order: the name, the name with ".html", the name
// with "/index.html", then "/index.html"; each with a leading "/". Only "/index.html" when the
// name is not valid UTF-8.
std::vector<std::string> candidate_asset_keys(std::string_view url);

// The content type of an answer: "text/html" when the content begins with a document-type
// declaration (after an optional byte-order mark and whitespace), whatever was asked for;
// otherwise by the extension of the requested name.
std::string_view content_type_for(std::string_view requested_name, std::string_view content);

// Whether the bytes begin like an HTML document: optional UTF-8 byte-order mark, optional
// whitespace, then "<!doctype" in any case followed by whitespace or ">".
bool looks_like_html_document(std::string_view content);

// Whether answers for an asset carry the content-security policy: its key ends with ".html".
bool is_html_key(std::string_view key);

struct AssetResponse {
  std::string key;                          // the key that was found
  std::shared_ptr<const std::string> body;  // the asset's plain bytes, shared with the store
  std::string_view content_type;            // a static string
  bool is_html = false;                     // is_html_key(key): the answer carries the policy
};

// The answer to a request for the application's own origin: the first candidate key that the
// store holds. Nothing only when not even "/index.html" is present (a broken build).
std::optional<AssetResponse> resolve_asset_request(const AssetStore& store, std::string_view url);

// The effective content-security policy of every HTML asset of a store, computed once when this is
// made: it depends only on the document's key (its script hashes) and the configured policy, never
// on the request.
class DocumentPolicies {
 public:
  DocumentPolicies(const AssetStore& store, std::string_view configured,
                   std::span<const std::string_view> exempt);

  // The policy header of the HTML asset `key`; null for a key that names no HTML asset.
  const std::string* find(std::string_view key) const;

 private:
  struct Entry {
    std::string key;
    std::string policy;
  };
  std::vector<Entry> entries_;
};

}  // namespace qola::core
