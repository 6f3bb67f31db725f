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
    // The engine's values may only be read on the main thread; the task waits for that without
    // holding a runtime thread.
    auto arguments =
        co_await host::Runtime::on_main_thread([object = invocation.arguments, command, name] {
          const std::span<const std::string_view> keys =
              command == Command::SaveExport
                  ? std::span<const std::string_view>(core::kSaveExportKeys)
                  : std::span<const std::string_view>(core::kOpenExternalKeys);
          return core::read_string_arguments(name, keys, object->payload());
        });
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
  const auto chosen = co_await host::Runtime::wait_for<std::optional<std::string>>(
      [dialog = services.dialog,
       request = std::move(request)](std::function<void(std::optional<std::string>)> done) {
        host::post_to_main_thread([dialog, request, done]() { dialog->show(request, done); });
      });
  if (!chosen) co_return host::Answer{std::nullopt};

  const auto written = co_await host::Runtime::on_own_thread(
      [path = *chosen, content] { return host::write_file_replacing(path, *content); },
      core::failed("the file could not be written because no thread could be started for it"));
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
