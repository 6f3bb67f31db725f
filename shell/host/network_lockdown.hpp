#pragma once

typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace qola::host {

// Leaves the engine no way onto the network. The web process runs in the engine's sandbox without
// a network of its own, so every connection a page can cause (loads, connection hints, sockets,
// beacons, form posts) is opened by the network process that serves `data_manager`; this sends all
// of them to a proxy that refuses at once. The page's own scheme, blob: and data: addresses never
// reach that process and keep working. Call it before the first page loads.
void close_network(WebKitWebsiteDataManager* data_manager);

}  // namespace qola::host
