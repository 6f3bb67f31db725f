#include "app/commands.hpp"

#include <cstring>
#include <exception>

#include "core/command_checks.hpp"
#include "core/export_name.hpp"
#include "host/file_writer.hpp"

namespace qola::app {

namespace {

enum class Command { SaveExport, OpenExternal };

using Answered = core::Result<host::Answer>;

bool names(std::string_view sent, std::string_view command) {
  return sent.size() == command.size() &&
         std::memcmp(sent.data(), command.data(), sent.size()) == 0;
}

// One command call from its arguments to its single answer.
asio::awaitable<void> run_command(Command command, host::Invocation invocation,
                                  CommandServices services) {
  const std::string_view name =
      command == Command::SaveExport ? core::kSaveExportCommand : core::kOpenExternalCommand;
  try {
    const std::span<const std::string_view> keys =
        command == Command::SaveExport ? std::span<const std::string_view>(core::kSaveExportKeys)
                                       : std::span<const std::string_view>(core::kOpenExternalKeys);
    auto arguments = core::read_string_arguments(name, keys, invocation.arguments->payload());
    invocation.arguments.reset();
    if (!arguments) {
      invocation.responder.reject(arguments.error());
      co_return;
    }
    auto& values = arguments.value();
    if (command == Command::SaveExport) {
      invocation.responder.answer(co_await save_export(invocation.window, std::move(values[0]),
                                                       std::move(values[1]), services));
    } else {
      invocation.responder.answer(
          open_external(invocation.window, values[0].view(), *services.opener));
    }
  } catch (const std::exception& error) {
    // Nothing is thrown on purpose; a fault still answers the page once.
    invocation.responder.reject(std::string("The command failed unexpectedly: ") + error.what());
  }
}

}  // namespace

bool dispatch_command(host::Invocation& invocation, host::Runtime& runtime,
                      const CommandServices& services) {
  Command command;
  if (names(invocation.command, core::kOpenExternalCommand)) {
    command = Command::OpenExternal;
  } else if (names(invocation.command, core::kSaveExportCommand)) {
    command = Command::SaveExport;
  } else {
    return false;
  }
  runtime.spawn(run_command(command, std::move(invocation), services));
  return true;
}

asio::awaitable<Answered> save_export(host::CallingWindow window, core::OwnedText name,
                                      core::OwnedText data_base64, CommandServices services) {
  auto decoded = core::decode_export(window.label, std::move(data_base64));
  if (!decoded) co_return Answered::failure(decoded.error());
  auto content = std::make_shared<const std::vector<std::uint8_t>>(std::move(decoded.value()));

  host::SaveDialogRequest request{"Save QOLA export", core::sanitize_export_name(name.view()),
                                  window.native_window};
  name.reset();
  // These are locals of the coroutine: the waits below receive only their addresses.
  const host::Runtime::Start<std::optional<std::string>> show =
      [dialog = services.dialog, &request](std::function<void(std::optional<std::string>)> done) {
        host::post_to_main_thread([dialog, request, done] { dialog->show(request, done); });
      };
  const std::optional<std::string> chosen = co_await host::Runtime::wait_for(&show);
  if (!chosen) co_return host::Answer{std::nullopt};

  const std::function<core::Status()> write = [&chosen, &content] {
    return host::write_file_replacing(*chosen, *content);
  };
  const core::Status no_thread =
      core::failed("the file could not be written because no thread could be started for it");
  const core::Status written = co_await host::Runtime::on_own_thread(&write, &no_thread);
  if (!written) co_return Answered::failure("Could not save export: " + written.error());
  co_return host::Answer{core::final_path_component_utf8(*chosen)};
}

Answered open_external(const host::CallingWindow& window, std::string_view url,
                       host::SystemOpener& opener) {
  const auto address = core::normalise_external_link(window.label, url);
  if (!address) return Answered::failure(address.error());
  if (auto launched = opener.open(address.value()); !launched) {
    return Answered::failure("Could not open link: " + launched.error());
  }
  return host::Answer{std::nullopt};
}

}  // namespace qola::app
