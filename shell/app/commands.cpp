/*
 * Carries the page's two shell commands, save_export and open_external, from the host's invocation
 * to exactly one answer or rejection. dispatch_command matches the name on the main thread, takes
 * a dialog turn for saves, and spawns run_command as a detached coroutine. run_command reads the
 * string arguments and calls the command body. save_export decodes the Base64 into a large buffer,
 * shows the save dialog on the main thread, holds process exit from the moment a path is chosen,
 * and writes the file on a thread of its own. ShellCommands exposes the same name matching and key
 * lists to the host for calls whose long texts arrive later.
 */
#include "app/commands.hpp"

#include <cstring>
#include <exception>

#include "core/command_checks.hpp"
#include "core/export_name.hpp"
#include "host/file_writer.hpp"
#include "host/large_buffer.hpp"

namespace qola::app {

namespace {

enum class Command { SaveExport, OpenExternal };

using Answered = core::Result<host::Answer>;

// An exact byte comparison: "Save_Export" or "save_export " is not a command.
bool names(std::string_view sent, std::string_view command) {
  return sent.size() == command.size() &&
         std::memcmp(sent.data(), command.data(), sent.size()) == 0;
}

// An unrecognised name gives nullopt, which makes dispatch_command return false and leaves the
// call to the host.
std::optional<Command> command_named(std::string_view sent) {
  if (names(sent, core::kOpenExternalCommand)) return Command::OpenExternal;
  if (names(sent, core::kSaveExportCommand)) return Command::SaveExport;
  return std::nullopt;
}

// The returned key order fixes the indices used later: values[0] is "name" and values[1] is
// "dataBase64" for a save, and values[0] is "url" for a link.
std::span<const std::string_view> keys_of(Command command) {
  if (command == Command::SaveExport) return core::kSaveExportKeys;
  return core::kOpenExternalKeys;
}

std::string_view name_of(Command command) {
  return command == Command::SaveExport ? core::kSaveExportCommand : core::kOpenExternalCommand;
}

// One command call from its arguments to its single answer.
asio::awaitable<void> run_command(Command command, host::Invocation invocation,
                                  CommandServices services, host::DialogTurns::Turn turn,
                                  host::Runtime* runtime) {
  // The try covers argument reading and both bodies, so every path through here answers or rejects
  // the page exactly once.
  try {
    auto arguments = core::read_string_arguments(name_of(command), keys_of(command),
                                                 invocation.arguments->payload());
    // The argument object is dropped as soon as the texts have been taken out of it, before the
    // long save begins.
    invocation.arguments.reset();
    if (!arguments) {
      invocation.responder.reject(arguments.error());
      co_return;
    }
    auto& values = arguments.value();
    // The texts are moved into save_export, which keeps them in its coroutine frame across its
    // waits.
    if (command == Command::SaveExport) {
      invocation.responder.answer(co_await save_export(invocation.window, std::move(values[0]),
                                                       std::move(values[1]), &turn,
                                                       services.temporaries.get(), runtime));
    } else {
      // open_external runs synchronously, so a link call answers without suspending.
      invocation.responder.answer(
          open_external(invocation.window, values[0].view(), *services.opener));
    }
  } catch (const std::exception& error) {
    // Nothing is thrown on purpose; a fault still answers the page once.
    invocation.responder.reject(std::string("The command failed unexpectedly: ") + error.what());
  }
}

// The user's answer to the save dialog. From the moment a file is chosen, the end of the process
// waits for it to be written: a user who closes the window right after choosing the file must
// not lose the export.
struct Choice {
  // Empty when the user cancelled the dialog.
  std::optional<std::string> path;
  // An exit hold, set only when a path was chosen and released in save_export once the write has
  // finished.
  host::InFlight::Token hold;
};

}  // namespace

bool dispatch_command(host::Invocation& invocation, host::Runtime& runtime,
                      const CommandServices& services) {
  const auto command = command_named(invocation.command);
  if (!command) return false;
  // An open_external call keeps this default turn; only a save takes one.
  host::DialogTurns::Turn turn;
  // The turn is taken here, synchronously on the main thread, so dialogs follow the order the
  // calls arrived in rather than the order the coroutines happen to run.
  if (*command == Command::SaveExport) turn = services.dialogs->take_turn();
  // After this the caller's invocation is moved-from; returning true tells the host the call is
  // handled.
  runtime.spawn(run_command(*command, std::move(invocation), services, std::move(turn), &runtime));
  return true;
}

asio::awaitable<Answered> save_export(host::CallingWindow window, core::OwnedText name,
                                      core::OwnedText data_base64, host::DialogTurns::Turn* turn,
                                      host::TemporaryFiles* temporaries, host::Runtime* runtime) {
  // The decoder decides the capacity and asks for the buffer through the callback, so the bytes
  // are written straight into it.
  host::LargeBuffer content;
  const auto size = core::decode_export_with(window.label, std::move(data_base64),
                                             [&content](std::size_t capacity) {
                                               content = host::LargeBuffer(capacity);
                                               return content.writable();
                                             });
  // A text that does not decode is rejected before any dialog appears.
  if (!size) co_return Answered::failure(size.error());
  // The decoded byte count, which may be less than the capacity that was asked for.
  content.set_size(size.value());

  host::SaveDialogRequest request{"Save QOLA export", core::sanitize_export_name(name.view()),
                                  window.native_window};
  // Only the sanitised copy of the name in the request is needed from here on.
  name.reset();
  // These are locals of the coroutine: the waits below receive only their addresses.
  const host::Runtime::MainThreadWork<Choice> show = [turn, &request,
                                                      runtime](std::function<void(Choice)> done) {
    // This callback runs when the user answers the dialog; the hold is taken inside it, before
    // done, so no moment passes between choosing a file and exit waiting for it.
    turn->show(std::move(request), [done, runtime](std::optional<std::string> path) {
      host::InFlight::Token hold;
      if (path) hold = runtime->hold_exit();
      done(Choice{std::move(path), std::move(hold)});
    });
  };
  // `show` lives in the coroutine frame, so the address passed here stays valid while the
  // coroutine is suspended.
  Choice chosen = co_await host::Runtime::on_main_thread(&show);
  // Cancelling is a successful answer with no value, not an error.
  if (!chosen.path) co_return host::Answer{std::nullopt};

  // The captures by reference hold because the coroutine stays suspended at the co_await below
  // until the write returns.
  const std::function<core::Status()> write = [&chosen, &content, temporaries] {
    return host::write_file_replacing(*chosen.path, content.bytes(), temporaries);
  };
  const core::Status no_thread =
      core::failed("the file could not be written because no thread could be started for it");
  // `no_thread` is the status reported when no thread could be started for the write.
  const core::Status written = co_await host::Runtime::on_own_thread(&write, &no_thread);
  // The hold is released on success and on failure alike, as soon as the write has ended.
  chosen.hold = {};
  if (!written) co_return Answered::failure("Could not save export: " + written.error());
  // The page receives only the file name, for example "/tmp/run.out" gives "run.out".
  co_return host::Answer{core::final_path_component_utf8(*chosen.path)};
}

Answered open_external(const host::CallingWindow& window, std::string_view url,
                       host::SystemOpener& opener) {
  // The window label is passed along with the URL; a rejected link's error text reaches the page
  // unchanged.
  const auto address = core::normalise_external_link(window.label, url);
  if (!address) return Answered::failure(address.error());
  if (auto launched = opener.open(address.value()); !launched) {
    return Answered::failure("Could not open link: " + launched.error());
  }
  return host::Answer{std::nullopt};
}

std::span<const std::string_view> ShellCommands::keys_read(std::string_view command) const {
  const auto known = command_named(command);
  // An unknown command reads no keys.
  if (!known) return {};
  return keys_of(*known);
}

std::optional<std::string> ShellCommands::check_announced(
    const host::Invocation& preview, const host::AnnouncedTexts& announced) const {
  const auto command = command_named(preview.command);
  if (!command) return std::nullopt;
  // This reads the preview's arguments with the same rules as run_command, so a malformed call
  // fails here with the same message.
  auto arguments = core::read_string_arguments(name_of(*command), keys_of(*command),
                                               preview.arguments->payload());
  if (!arguments) return arguments.error();
  // A long text is as long as announced; the others are at hand.
  auto length_of = [&](std::size_t index) {
    const auto found = announced.find(keys_of(*command)[index]);
    return found != announced.end() ? found->second : arguments.value()[index].view().size();
  };
  if (*command == Command::SaveExport) {
    // Index 1 is "dataBase64", whose length is checked against the export limits.
    return core::check_export_text(preview.window.label, length_of(1));
  }
  // Index 0 is "url".
  return core::check_link_length(preview.window.label, length_of(0));
}

bool ShellCommands::dispatch(host::Invocation& invocation, host::Runtime& runtime) {
  return dispatch_command(invocation, runtime, services_);
}

}  // namespace qola::app
