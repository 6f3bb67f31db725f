#pragma once

#include <string_view>

#include "host/config.hpp"

namespace qola::app {

// The label of the program's one window. The grant and both commands' window checks name it too.
inline constexpr std::string_view kMainWindowLabel = "main";

// The configuration of this program: constant data, built on the start-up thread.
host::AppConfig make_app_config();

}  // namespace qola::app
