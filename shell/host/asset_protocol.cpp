#include "host/asset_protocol.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "core/asset_request.hpp"
#include "core/content_policy.hpp"

namespace qola::host {

void serve_asset_request(const Context& context, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto response = core::resolve_asset_request(context.assets, uri ? uri : "");
  if (!response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                        "The application's interface is missing from this build.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string content_type(response->content_type);
  webkit_uri_scheme_response_set_content_type(answer, content_type.c_str());
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The engine keeps the content type above apart from the header table, so without the header a
  // page's fetch() of its own assets would see no content type (and Blobs with an empty type).
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (response->is_html) {
    const auto& security = context.config.app.security;
    const std::string policy =
        core::effective_policy(security.content_security_policy, security.exempt_directives,
                               context.assets.hashes(response->key));
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace qola::host
