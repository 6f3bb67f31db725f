#pragma once

#include <chrono>
#include <functional>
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

// Runs the window event loop of a started host until the last window has closed and answers the
// loop's exit code. Then the exports whose files the user has already chosen are written to the
// end (bounded by kExitWaitForWrites); what a write still running by then has made in a temporary
// file is removed, so nothing is left behind. A failing setup hook ends the process with 101.
int run_until_closed(host::Host& host, host::TemporaryFiles& temporaries);

// How long the end of the process waits for exports still being written. A 256 MiB export takes
// well under a second on a local disk and about a minute on a slow USB stick (4-5 MB/s); a disk
// that takes longer is taken as stuck, and the user's window is long gone by then.
inline constexpr std::chrono::seconds kExitWaitForWrites{60};

// Runs `body` and answers what it answers; an exception that escapes it (a fault anywhere on the
// main thread, the setup hook included) ends the process with 101 and its text on standard error,
// as every start-up failure does.
int run_or_end_with_101(const std::function<int()>& body);

// The program: start-up, then the window event loop until the last window has closed; the process
// ends with the loop's exit code, or 101 on any start-up failure. Never returns.
[[noreturn]] void run_shell();

}  // namespace qola::app
