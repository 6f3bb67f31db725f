#pragma once

#include <string>

#include "host/platform_services.hpp"

namespace qola::host {

// Starts the freedesktop opener (xdg-open) for the address: an argument vector and never a shell,
// standard streams on /dev/null, a session of its own, not waited for. The child is reaped by the
// main loop when it ends, so no zombie stays behind.
class XdgOpener final : public SystemOpener {
 public:
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  core::Status open(std::string_view address) override;

 private:
  std::string program_;
};

}  // namespace qola::host
