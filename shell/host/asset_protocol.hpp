#pragma once

#include "host/context.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace qola::host {

// Answers one request for the application's own origin from the embedded assets. HTML answers
// carry the effective content-security policy. Main thread.
void serve_asset_request(const Context& context, WebKitURISchemeRequest* request);

}  // namespace qola::host
