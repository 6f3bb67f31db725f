#include "app/shell.hpp"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "app/app_context.hpp"
#include "app/window_policy.hpp"
#include "core/embedded_assets.hpp"
#include "host/save_dialog.hpp"
#include "host/system_error.hpp"
#include "host/system_opener.hpp"

namespace qola::app {

namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(101);
}

// What moves into the start-up thread and what comes back out of it through the join.
struct StartupJob {
  core::AssetStore assets;
  std::optional<host::Context> context;
  std::string panic;
};

void* build_context_on_startup_thread(void* data) {
  auto* job = static_cast<StartupJob*>(data);
  pthread_setname_np(pthread_self(), "app-ctx-builder");  // at most 15 bytes
  try {
    job->context = build_app_context(std::move(job->assets));
  } catch (const std::exception& error) {
    job->panic = error.what();
  } catch (...) {
    job->panic = "unknown failure";
  }
  return nullptr;
}

// Runs build_app_context on a named thread whose 8 MiB stack is reserved address space (glibc
// maps thread stacks lazily), and takes the context back through the join.
host::Context build_context_on_large_stack(core::AssetStore assets) {
  StartupJob job{std::move(assets), std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, build_context_on_startup_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    fail_startup("unable to create thread with 8MiB stack: " + host::os_error_text(error));
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    fail_startup("qola: creating the application context panicked: " + job.panic);
  }
  return std::move(*job.context);
}

// The interface document is decompressed (7.9 MB in the product: some 25 ms, several times that
// on a busy machine) on a thread of its own while the context is built, the display opened and the
// engine's processes started, which takes far longer, so the first request finds it ready: neither
// start-up nor the main loop waits for it, where decompressing it up front would delay the window
// and decompressing it on the first request would hold the main loop for a frame or more. Should
// no thread start, the first request decompresses it.
void decompress_in_background(const core::AssetStore& assets) {
  try {
    std::thread thread(assets.decompress_all_task());
    pthread_setname_np(thread.native_handle(), "asset-unpacker");  // at most 15 bytes
    thread.detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace

core::Status setup_main_window(host::Host& host) {
  const host::WindowEntry& entry = host.context().config.app.windows.front();
  return host.create_window(
      entry, [](std::string_view address) { return is_app_url(address); }, &deny_new_window);
}

CommandServices system_services() {
  return CommandServices{std::make_shared<host::GtkSaveDialog>(),
                         std::make_shared<host::XdgOpener>()};
}

std::unique_ptr<host::Host> start_shell(CommandServices services) {
  return start_shell(std::move(services), generated::embedded_assets());
}

std::unique_ptr<host::Host> start_shell(CommandServices services,
                                        const core::EmbeddedAssetTables& tables) {
  // A write that meets a file-size limit must fail as an error, not kill the program.
  std::signal(SIGXFSZ, SIG_IGN);

  auto builder = host::HostBuilder::create();
  if (!builder) fail_startup("could not start QOLA: " + builder.error());
  builder.value()
      .invoke_handler(std::make_shared<ShellCommands>(std::move(services)))
      .setup(&setup_main_window);

  core::AssetStore assets(tables);
  decompress_in_background(assets);
  host::Context context = build_context_on_large_stack(std::move(assets));

  auto built = std::move(builder.value()).build(std::move(context));
  if (!built) fail_startup("could not start QOLA: " + built.error());
  return std::move(built.value());
}

int run_until_closed(host::Host& host, host::TemporaryFiles& temporaries) {
  auto ended = host.run();
  if (!ended) fail_startup("Failed to setup app: " + ended.error());
  // The window is gone. An export whose file the user has already chosen is still written to the
  // end, or rolled back, before the process goes; a dialog that was still open simply goes with
  // the process.
  if (!host.runtime().wait_for_holds(kExitWaitForWrites)) {
    std::fprintf(stderr, "qola: a file was still being written when QOLA had to end\n");
  }
  temporaries.remove_all();
  return ended.value();
}

int run_or_end_with_101(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    fail_startup(std::string("qola: unexpected failure: ") + error.what());
  } catch (...) {
    fail_startup("qola: unexpected failure");
  }
}

void run_shell() {
  const int code = run_or_end_with_101([] {
    CommandServices services = system_services();
    const auto temporaries = services.temporaries;
    std::unique_ptr<host::Host> host = start_shell(std::move(services));
    return run_until_closed(*host, *temporaries);
  });
  std::fflush(stdout);
  std::fflush(stderr);
  // Nothing of the program runs after this; tasks that still wait (a dialog) end with the process.
  std::_Exit(code);
}

}  // namespace qola::app
