#pragma once

#include <optional>
#include <string_view>

#include "host/config.hpp"

namespace qola::app {

// What the navigation filter reads of an address that a URL parser has already normalised.
struct ParsedAddress {
  std::string_view scheme;
  std::optional<std::string_view> host;
};

// The navigation filter: the web view's page may only ever show the application's own origin,
// the asset scheme with host "localhost", or that origin's http and https forms (the local asset
// host), which the host shows on its own scheme (it serves nothing over http or https). Port, user
// information, path, query and fragment are not looked at.
bool is_app_url(const ParsedAddress& address);

// The same for an address as the engine hands it over; an address that does not parse is refused.
bool is_app_url(std::string_view address);

// The new-window policy: no page may open a further window, whatever it asks for.
host::NewWindowAnswer deny_new_window(std::string_view requested_address);

}  // namespace qola::app
