/*
 * Maps a request URL on the application's own origin to an embedded asset and describes the
 * answer. requested_asset_name turns the URL into a decoded name, and candidate_asset_keys expands
 * that name into keys. resolve_asset_request returns the first key the AssetStore holds, with a
 * type from content_type_for and the HTML flag from is_html_key. DocumentPolicies is built once
 * from the same store and keeps one policy for each key ending in ".html".
 */
#include "core/asset_request.hpp"

#include "core/content_policy.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include "core/facts.hpp"

#include <cstdint>

namespace qola::core {

namespace {

constexpr std::string_view kDocumentName = "index.html";

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The extension of the last segment of a name: what follows its last ".".
std::string_view extension_of(std::string_view name) {
  // Only the last segment counts, so "a.b/c" has no extension and "x/y.tar.gz" gives "gz"; a
  // segment ending in "." gives an empty extension.
  const std::size_t slash = name.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = segment.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : segment.substr(dot + 1);
}

}  // namespace

std::optional<std::string> requested_asset_name(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);

  // Only the origin itself, not a longer host such as "qola://localhostx".
  std::string_view path;
  if (url.substr(0, kAppOrigin.size()) == kAppOrigin &&
      (url.size() == kAppOrigin.size() || url[kAppOrigin.size()] == '/')) {
    path = url.substr(kAppOrigin.size());
  }

  // Example: "<origin>/docs/?x=1" is cut to "/docs/", then "/docs", and ends as "docs". A URL
  // outside the origin leaves the path empty and ends as "index.html".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string name = percent_decode(path);
  if (!is_valid_utf8(name)) return std::nullopt;
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  if (name.empty()) name = kDocumentName;
  return name;
}

std::vector<std::string> candidate_asset_keys(std::string_view url) {
  const std::string document_key = "/" + std::string(kDocumentName);
  const std::optional<std::string> name = requested_asset_name(url);
  if (!name) return {document_key};
  // For "docs" this gives "/docs", "/docs.html", "/docs/index.html", "/index.html". The root name
  // lists "/index.html" first and last.
  return {"/" + *name, "/" + *name + ".html", "/" + *name + "/index.html", document_key};
}

bool looks_like_html_document(std::string_view content) {
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  const std::size_t start = content.find_first_not_of(kAsciiWhitespace);
  if (start == std::string_view::npos) return false;
  content.remove_prefix(start);
  constexpr std::string_view kDoctype = "<!doctype";
  // "<!doctype" is nine characters, and at least one more must follow so the next one can be read.
  // "<!DOCTYPE html>" passes on the space; "<!doctypehtml>" fails on "h".
  if (content.size() <= kDoctype.size()) return false;
  if (!equals_ignoring_ascii_case(content.substr(0, kDoctype.size()), kDoctype)) return false;
  const char next = content[kDoctype.size()];
  return is_ascii_whitespace(next) || next == '>';
}

std::string_view content_type_for(std::string_view requested_name, std::string_view content) {
  if (looks_like_html_document(content)) return "text/html";
  const std::string_view extension = extension_of(requested_name);
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {"js", "text/javascript"}, {"css", "text/css"},      {"json", "application/json"},
      {"png", "image/png"},      {"svg", "image/svg+xml"}, {"html", "text/html"},
  };
  // Extensions compare in any ASCII case, so "LOGO.PNG" gives "image/png". An empty or unlisted
  // extension falls through to the byte-stream type.
  for (const Entry& entry : kTypes) {
    if (equals_ignoring_ascii_case(extension, entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

bool is_html_key(std::string_view key) {
  return ends_with(key, ".html");
}

std::optional<AssetResponse> resolve_asset_request(const AssetStore& store, std::string_view url) {
  for (std::string& key : candidate_asset_keys(url)) {
    std::shared_ptr<const std::string> body = store.get(key);
    if (!body) continue;
    const std::optional<std::string> name = requested_asset_name(url);
    AssetResponse response;
    // The type follows the requested name, not the key found. So "/docs" answered by "/docs.html"
    // gets "text/html" only through the doctype test.
    response.content_type = content_type_for(name ? std::string_view(*name) : "", *body);
    response.is_html = is_html_key(key);
    response.key = std::move(key);
    response.body = std::move(body);
    return response;
  }
  return std::nullopt;
}

DocumentPolicies::DocumentPolicies(const AssetStore& store, std::string_view configured,
                                   std::span<const std::string_view> exempt) {
  // Entries keep the store's table order. find compares keys exactly, so it needs the key an
  // AssetResponse reports, not the requested name.
  for (const EmbeddedAsset& asset : store.tables().assets) {
    if (!is_html_key(asset.key)) continue;
    const std::vector<std::string_view> hashes = store.hashes(asset.key);
    entries_.push_back({std::string(asset.key), effective_policy(configured, exempt, hashes)});
  }
}

const std::string* DocumentPolicies::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.key == key) return &entry.policy;
  }
  return nullptr;
}

}  // namespace qola::core
