// Start-up time: exec to the page's DOMContentLoaded, for the shell and for a bare WebKitGTK
// program that serves the same document the same way (qola_bare_webkit). Each start is a fresh
// process: this program re-executes itself with --one-start to run the shell once, and the time is
// taken from just before fork to the moment the child sees the event (the child prints
// CLOCK_MONOTONIC, which is system-wide). Runs alternate between the two programs so that drift
// of the machine hits both alike.
//
// Usage: qola_shell_startup_bench [runs]   (default 9; needs a display)
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "child_process.hpp"
#include "core/content_policy.hpp"
#include "core/embedded_assets.hpp"
#include "page_driver.hpp"

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void report_ready() {
  std::printf("%lld\n", monotonic_ns());
  std::fflush(stdout);
  std::_Exit(0);
}

// One measured start of the shell, as the program starts it, with the system's own services. The
// benchmark's observer is added to the view's content manager after the window is set up and
// before the loop runs, so it is in place before the document is parsed.
[[noreturn]] void one_shell_start() {
  auto host = qola::app::start_shell(qola::app::system_services());
  if (auto status = host->run_setup_hook(); !status) {
    std::fprintf(stderr, "setup failed: %s\n", status.error().c_str());
    std::_Exit(1);
  }
  WebKitUserContentManager* content =
      webkit_web_view_get_user_content_manager(host->web_view("main"));
  qola::testing::on_dom_content_loaded(content, report_ready);
  gtk_main();
  std::_Exit(1);
}

// Starts `argv` in a process group of its own and answers exec → DOMContentLoaded in
// milliseconds, or a negative number when the child reported nothing.
double measure(const std::vector<std::string>& argv) {
  const long long start = monotonic_ns();
  const long long seen = std::atoll(qola::testing::run_in_own_group(argv).output.c_str());
  if (seen <= 0) return -1;
  return static_cast<double>(seen - start) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--one-start") one_shell_start();

  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "the start-up benchmark needs a display\n");
    return 2;
  }
  // Private home and XDG folders, shared by all runs of both programs (as a user's would be).
  qola::testing::use_private_folders("qola-startup-bench");

  // The bare program serves the same bytes with the same policy header.
  qola::core::AssetStore store(qola::generated::embedded_assets());
  const auto& security = qola::core::configured_content_policy();
  const std::string policy = qola::core::effective_policy(security, qola::core::exempt_directives(),
                                                          store.hashes("/index.html"));
  const std::vector<std::string> shell = {qola::testing::own_program_path(), "--one-start"};
  const std::vector<std::string> bare = {QOLA_BARE_WEBKIT, QOLA_BENCH_DOCUMENT, QOLA_BENCH_BRIDGE,
                                         policy};

  // One start of each first, so that both meet warm file caches and an existing data folder.
  if (measure(shell) < 0 || measure(bare) < 0) {
    std::fprintf(stderr, "a start reported no DOMContentLoaded\n");
    return 1;
  }
  std::vector<double> shell_ms, bare_ms;
  for (int i = 0; i < runs; ++i) {
    for (int which = 0; which < 2; ++which) {
      const bool shell_first = i % 2 == 0;
      const bool is_shell = (which == 0) == shell_first;
      usleep(300000);  // let the previous start's helpers go
      const double ms = measure(is_shell ? shell : bare);
      if (ms < 0) {
        std::fprintf(stderr, "a start reported no DOMContentLoaded\n");
        return 1;
      }
      (is_shell ? shell_ms : bare_ms).push_back(ms);
    }
  }
  auto print = [](const char* name, const std::vector<double>& values) {
    std::printf("%-12s median %7.1f ms   min %7.1f   max %7.1f   runs", name, median(values),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
    for (double v : values) std::printf(" %.0f", v);
    std::printf("\n");
  };
  std::printf("exec -> DOMContentLoaded, %d runs each\n", runs);
  print("shell", shell_ms);
  print("bare webkit", bare_ms);
  const double ratio = median(shell_ms) / median(bare_ms);
  std::printf("shell / bare = %.3f (the shell adds %+.1f %%; goal at most +10 %%)\n", ratio,
              (ratio - 1) * 100);
  return 0;
}
