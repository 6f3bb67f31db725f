#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "core/arguments.hpp"
#include "core/expected.hpp"
#include "host/invocation.hpp"
#include "host/platform_services.hpp"
#include "host/runtime.hpp"

namespace qola::app {

// The platform facilities the two commands use; the real ones in the program, fakes in tests.
struct CommandServices {
  std::shared_ptr<host::SaveDialog> dialog;
  std::shared_ptr<host::SystemOpener> opener;
};

// The command handler: recognises the two command names (length and bytes, no normalisation),
// starts the command as one detached task on the runtime and returns true at once, without
// reading an argument. Any other name is left to the host (false), which answers "not found".
bool dispatch_command(host::Invocation& invocation, host::Runtime& runtime,
                      const CommandServices& services);

// The command bodies, after their arguments have been read.
asio::awaitable<core::Result<host::Answer>> save_export(host::CallingWindow window,
                                                        core::OwnedText name,
                                                        core::OwnedText data_base64,
                                                        CommandServices services);
core::Result<host::Answer> open_external(const host::CallingWindow& window, std::string_view url,
                                         host::SystemOpener& opener);

}  // namespace qola::app
