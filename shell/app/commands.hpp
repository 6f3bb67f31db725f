#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/arguments.hpp"
#include "core/expected.hpp"
#include "host/dialog_turns.hpp"
#include "host/file_writer.hpp"
#include "host/invocation.hpp"
#include "host/platform_services.hpp"
#include "host/runtime.hpp"

namespace qola::app {

// The platform facilities the two commands use; the real ones in the program, fakes in tests.
// The save dialog is shown one call at a time, in the order the calls arrive.
struct CommandServices {
  CommandServices(std::shared_ptr<host::SaveDialog> dialog,
                  std::shared_ptr<host::SystemOpener> opener)
      : dialogs(std::make_shared<host::DialogTurns>(std::move(dialog))),
        opener(std::move(opener)) {}

  std::shared_ptr<host::DialogTurns> dialogs;
  std::shared_ptr<host::SystemOpener> opener;
  // The temporary files of saves being written, for the end of the process (see run_shell).
  std::shared_ptr<host::TemporaryFiles> temporaries = std::make_shared<host::TemporaryFiles>();
};

// The command handler: recognises the two command names (length and bytes, no normalisation),
// starts the command as one detached task on the runtime and returns true at once, without
// reading an argument. Any other name is left to the host (false), which answers "not found".
// A save takes its turn for the dialog here, so dialogs come in the order of the calls. Called on
// the main thread.
bool dispatch_command(host::Invocation& invocation, host::Runtime& runtime,
                      const CommandServices& services);

// The command bodies, after their arguments have been read.
asio::awaitable<core::Result<host::Answer>> save_export(
    host::CallingWindow window, core::OwnedText name, core::OwnedText data_base64,
    host::DialogTurns::Turn* turn, host::TemporaryFiles* temporaries, host::Runtime* runtime);
core::Result<host::Answer> open_external(const host::CallingWindow& window, std::string_view url,
                                         host::SystemOpener& opener);

// What the host asks of the application about a call: the keys each command reads, the checks
// of a call whose long texts are still to come, and the dispatch itself.
class ShellCommands final : public host::CommandHandler {
 public:
  explicit ShellCommands(CommandServices services) : services_(std::move(services)) {}

  std::span<const std::string_view> keys_read(std::string_view command) const override;
  std::optional<std::string> check_announced(const host::Invocation& preview,
                                             const host::AnnouncedTexts& announced) const override;
  bool dispatch(host::Invocation& invocation, host::Runtime& runtime) override;

 private:
  CommandServices services_;
};

}  // namespace qola::app
