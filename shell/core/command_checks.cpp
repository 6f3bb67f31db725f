#include "core/command_checks.hpp"

#include "core/base64.hpp"
#include "core/export_name.hpp"
#include "core/url.hpp"

namespace qola::core {

namespace {
constexpr std::string_view kMainWindow = "main";
}

Result<std::vector<std::uint8_t>> decode_export(std::string_view window_label, OwnedText data) {
  using R = Result<std::vector<std::uint8_t>>;
  if (window_label != kMainWindow) return R::failure("Unknown window");
  if (data.view().size() > kMaxExportTextBytes) {
    return R::failure("Export is larger than the desktop limit of 256 MiB");
  }
  auto content = decode_base64_strict(data.view());
  data.reset();
  if (!content) return R::failure("Invalid export data");
  if (content->size() > kMaxExportBytes) return R::failure("Export is too large");
  return std::move(*content);
}

Result<std::string> normalise_external_link(std::string_view window_label, std::string_view url) {
  using R = Result<std::string>;
  if (window_label != kMainWindow || url.size() > kMaxLinkBytes) return R::failure("Invalid link");
  auto parsed = url::parse(url);
  if (!parsed) return R::failure("Invalid link");
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto") {
    return R::failure("Only web and email links are supported");
  }
  return parsed->href();
}

}  // namespace qola::core
