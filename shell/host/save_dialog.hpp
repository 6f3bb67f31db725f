#pragma once

#include "host/platform_services.hpp"

namespace qola::host {

// GTK's native save chooser: modal to its owner, no filters, and it asks before replacing an
// existing file (GTK 3 does not unless told).
class GtkSaveDialog final : public SaveDialog {
 public:
  void show(SaveDialogRequest request,
            std::function<void(std::optional<std::string>)> done) override;
};

}  // namespace qola::host
