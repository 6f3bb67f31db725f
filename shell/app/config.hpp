#pragma once

#include <string_view>

#include "host/config.hpp"

namespace qola::app {

// The configuration of this program: constant data, built on the start-up thread.
host::AppConfig make_app_config();

}  // namespace qola::app
