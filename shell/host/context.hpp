#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/asset_store.hpp"
#include "core/permissions.hpp"
#include "host/config.hpp"

namespace qola::host {

// An RGBA image, 8 bits a channel, rows top-down.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Everything the host is built from. Assembled once on the start-up thread, then moved into the
// host.
struct Context {
  AppConfig config;
  core::AssetStore assets;
  std::optional<RgbaImage> default_window_icon;
  PackageInfo package;
  core::Grant authority;
  // Scripts run at document start in the own origin's top frame. The invoke key's placeholder in
  // them (kInvokeKeyPlaceholder) is replaced by the process's key when a window is made.
  std::vector<std::string> page_api_scripts;
};

}  // namespace qola::host
