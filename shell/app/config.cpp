/*
 * Builds the program's fixed host configuration: one main window entry with its label, start page,
 * title, sizes and centring, plus the product identity, the content security policy with its
 * exempt directives, the frontend directory and the bundle icon list. Every value comes from
 * constants, so each call builds the same configuration.
 */
#include "app/config.hpp"

#include "core/content_policy.hpp"
#include "core/facts.hpp"

namespace qola::app {

host::AppConfig make_app_config() {
  host::WindowEntry main;
  main.label = core::kMainWindowLabel;
  main.address = "index.html";
  main.title = "QOLA \u2014 Brannok";
  main.inner_size = {1440, 960};
  main.min_inner_size = {860, 600};
  main.centred = true;

  host::AppConfig config;
  config.product_name = core::kProductName;
  config.version = core::kVersion;
  config.identifier = core::kIdentifier;
  // The only window entry; setup_main_window creates the window from windows.front().
  config.app.windows = {main};
  config.app.security.content_security_policy = core::configured_content_policy();
  const auto exempt = core::exempt_directives();
  // The exempt directives are copied element by element into the configuration's own container.
  config.app.security.exempt_directives = {exempt.begin(), exempt.end()};
  config.build.frontend_dist = "../frontend";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.ico", "icons/icon.icns"};
  return config;
}

}  // namespace qola::app
