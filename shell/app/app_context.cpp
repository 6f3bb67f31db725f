/*
 * Builds the host context the program starts from: the configuration, the caller's asset store,
 * the default window icon, the package information, the permission grant and the page-side API
 * script. The two helpers read only embedded data and the configuration. package_info throws
 * std::logic_error when the configured version does not parse as a semantic version, and that
 * exception leaves build_app_context unhandled.
 */
#include "app/app_context.hpp"

#include <stdexcept>

#include "app/config.hpp"
#include "core/embedded_assets.hpp"
#include "core/icon_choice.hpp"
#include "core/version.hpp"
#include "host/window_icon.hpp"

namespace qola::app {

namespace {

// X11 names no large-icon size; the size the system would otherwise give is taken.
std::optional<host::RgbaImage> default_window_icon() {
  // nearest_icon picks the embedded image closest to the default size; an empty icon set gives no
  // icon at all.
  const core::IconImage* icon =
      core::nearest_icon(generated::icon_images(), core::kDefaultIconSize);
  if (!icon) return std::nullopt;
  return host::decode_png_rgba(icon->png);  // a failure leaves the window without an icon
}

// Turns the configured product name and version into package information; the remaining fields are
// fixed texts.
host::PackageInfo package_info(const host::AppConfig& config) {
  const auto version = core::parse_semantic_version(config.version);
  if (!version) throw std::logic_error("the program's version is not a semantic version");
  host::PackageInfo package;
  package.name = std::string(config.product_name);
  package.version = {version->major, version->minor, version->patch};
  package.authors = "Brannok <qola@brannok.invalid>";
  package.description = "QOLA: ORCA input preparation and molecular analysis on the desktop";
  package.package_name = "qola-desktop";
  return package;
}

}  // namespace

host::Context build_app_context(core::AssetStore assets) {
  host::AppConfig config = make_app_config();
  std::optional<host::RgbaImage> icon = default_window_icon();
  // This must run before the return moves `config` away, since it reads config.version and
  // config.product_name.
  host::PackageInfo package = package_info(config);
  return host::Context{
      .config = std::move(config),
      .assets = std::move(assets),
      .default_window_icon = std::move(icon),
      .package = std::move(package),
      .authority = core::application_grant(),
      .page_api_scripts = {std::string(generated::page_api_script())},
  };
}

}  // namespace qola::app
