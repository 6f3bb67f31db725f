#pragma once

#include "core/asset_store.hpp"
#include "host/context.hpp"

namespace qola::app {

// Assembles everything the host is built from, in this order: configuration, asset store, default
// window icon, package information, permission authority, page-side API script. Runs on the
// start-up thread. A fault here (there is no expected failure) is thrown and ends start-up.
host::Context build_app_context(core::AssetStore assets);

}  // namespace qola::app
