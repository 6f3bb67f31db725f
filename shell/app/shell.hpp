#pragma once

#include <memory>

#include "app/commands.hpp"
#include "core/asset_store.hpp"
#include "host/host.hpp"

namespace qola::app {

// The setup hook: creates the window `main` from the configuration's only window entry, with the
// navigation filter and the new-window policy. The host's error is returned unchanged.
core::Status setup_main_window(host::Host& host);

// The system's own save dialog and opener.
CommandServices system_services();

// Start-up up to a host that is ready to run: the host builder with its invoke key, the command
// handler and the setup hook, the assets decompressed on a thread of their own meanwhile, the
// application context built on the start-up thread, the host.
// Every failure is written to standard error and ends the process with code 101. Test programs
// call this with fakes for the dialog and the opener and drive the loop themselves.
std::unique_ptr<host::Host> start_shell(CommandServices services);

// The same over other asset tables than the embedded ones (a benchmark's generated document). The
// tables must stay valid for the life of the process, as the generated ones do.
std::unique_ptr<host::Host> start_shell(CommandServices services,
                                        const core::EmbeddedAssetTables& tables);

// The program: start-up, then the window event loop until the last window has closed; the process
// ends with the loop's exit code, or 101 on any start-up failure. Never returns.
[[noreturn]] void run_shell();

}  // namespace qola::app
