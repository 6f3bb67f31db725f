#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace qola::host {

struct SaveDialogRequest {
  std::string title;
  std::string initial_name;
  void* owner = nullptr;  // GtkWindow to be modal to; null for a dialog without owner
};

// The system's save-file dialog. `show` is called on the main thread and returns at once; `done`
// is called later, on the main thread, with the chosen path or nullopt when the user chose none.
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  virtual void show(SaveDialogRequest request,
                    std::function<void(std::optional<std::string>)> done) = 0;
};

// Hands an address to the user's default handler for its scheme, in a detached launch. Called on a
// runtime thread. Success means only that the launch was started.
class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  virtual core::Status open(std::string_view address) = 0;
};

}  // namespace qola::host
