#include "host/asset_protocol.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>

namespace qola::host {

namespace {

using SharedText = std::shared_ptr<const std::string>;

// A GBytes over the text's own storage that keeps the text alive for as long as the GBytes lives,
// however long the engine holds a stream over it.
BytesPtr wrap_shared(SharedText text) {
  auto* owner = new SharedText(std::move(text));
  return BytesPtr(g_bytes_new_with_free_func(
      (*owner)->data(), (*owner)->size(),
      [](gpointer data) { delete static_cast<SharedText*>(data); }, owner));
}

}  // namespace

AssetServer::AssetServer(const Context& context)
    : context_(context),
      policies_(context.assets, context.config.app.security.content_security_policy,
                context.config.app.security.exempt_directives) {}

AssetServer::~AssetServer() {
  if (start_source_ != 0) g_source_remove(start_source_);
  for (GInputStream* stream : in_flight_) {
    g_object_weak_unref(G_OBJECT(stream), &AssetServer::on_stream_finalized, this);
  }
}

GBytes* AssetServer::bytes_of(const std::string& key, SharedText plain) {
  for (const Held& held : held_) {
    if (held.key == key) return held.bytes.get();
  }
  held_.push_back({key, wrap_shared(std::move(plain))});
  return held_.back().bytes.get();
}

void AssetServer::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto response = core::resolve_asset_request(context_.assets, uri ? uri : "");
  if (!response) {
    ErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                       "The application's interface is missing from this build."));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }

  GBytes* bytes = bytes_of(response->key, std::move(response->body));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto answer = adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  const std::string content_type(response->content_type);
  webkit_uri_scheme_response_set_content_type(answer.get(), content_type.c_str());
  webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // ENGINE WORKAROUND (WebKitGTK 2.50.6): the engine keeps the content type set above apart from
  // the response's header table, so a page's fetch() of its own assets would see no Content-Type
  // header (and its Blobs an empty type). The header is therefore sent as well. Remove when a
  // fetch() of an asset answered without the header still reports its type (the AssetServer
  // engine tests read the header and a Blob's type).
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (response->is_html) {
    if (const std::string* policy = policies_.find(response->key)) {
      soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers

  if (in_flight_.size() < kAssetTransfersAtOnce && waiting_.empty()) {
    start(request, answer.get(), stream.get());
  } else {
    waiting_.push_back({retain(request), std::move(answer), stream.get()});
  }
}

void AssetServer::start(WebKitURISchemeRequest* request, WebKitURISchemeResponse* answer,
                        GInputStream* stream) {
  g_object_weak_ref(G_OBJECT(stream), &AssetServer::on_stream_finalized, this);
  in_flight_.push_back(stream);
  most_at_once_ = std::max(most_at_once_, in_flight_.size());
  webkit_uri_scheme_request_finish_with_response(request, answer);
}

void AssetServer::on_stream_finalized(gpointer data, GObject* stream) {
  auto* server = static_cast<AssetServer*>(data);
  std::erase(server->in_flight_, reinterpret_cast<GInputStream*>(stream));
  // The engine lets go of a stream in the middle of its own work: the next answer starts from
  // the main loop instead.
  if (!server->waiting_.empty() && server->start_source_ == 0) {
    server->start_source_ =
        g_idle_add_full(G_PRIORITY_DEFAULT, &AssetServer::start_waiting, server, nullptr);
  }
}

int AssetServer::start_waiting(gpointer data) {
  auto* server = static_cast<AssetServer*>(data);
  server->start_source_ = 0;
  while (server->in_flight_.size() < kAssetTransfersAtOnce && !server->waiting_.empty()) {
    Waiting next = std::move(server->waiting_.front());
    server->waiting_.pop_front();
    server->start(next.request.get(), next.answer.get(), next.stream);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace qola::host
