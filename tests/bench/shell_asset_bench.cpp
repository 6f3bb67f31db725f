// The asset server under load, in the real shell over a generated interface document of the
// product's size (7.9 MB in 47,582 lines, made at build time by qola_bench_document and embedded
// with the build's own asset tool); only the save dialog and the opener are replaced.
//
// First load: start_shell, the setup hook (window made, load begun), then the page's
// DOMContentLoaded and the end of the load, each from just before start_shell, with the longest
// main-loop stall between the setup hook and the end of the load. Each first load is a fresh
// process (this program re-executes itself with --first-load); figures are medians.
//
// Concurrent fetches: the page starts `fetches` fetch()es of the document at once, checks each
// answer (status, content type, policy header, length and SHA-256 of the bytes against the
// embedded document) and reports the time from the start to the last complete body. Meanwhile:
// the peak memory growth of the UI process (this one) and of the web process (VmHWM reset through
// /proc/<pid>/clear_refs "5", minus VmRSS then), and the longest gap between the ticks of a
// 5 ms timer at G_PRIORITY_HIGH on the main loop (the loop's longest stall; 5 ms is the floor).
//
// Usage: qola_shell_asset_bench [--fetches N] [--rounds R] [--loads L]
//        (defaults 100, 3 and 5; needs a display)
#include <glib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "child_process.hpp"
#include "core/content_policy.hpp"
#include "files.hpp"
#include "host/platform_services.hpp"
#include "page_driver.hpp"
#include "process_memory.hpp"

namespace qola::bench {
// Generated at build time from the benchmark's document and the bridge.
const qola::core::EmbeddedAssetTables& embedded_assets();
}  // namespace qola::bench

namespace {

using qola::testing::js_literal;

using qola::testing::spin_until;

double now_ms() {
  return static_cast<double>(g_get_monotonic_time()) / 1000.0;
}

class NoDialog final : public qola::host::SaveDialog {
 public:
  void show(qola::host::SaveDialogRequest,
            std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
};

class NoOpener final : public qola::host::SystemOpener {
 public:
  qola::core::Status open(std::string_view) override { return qola::core::ok(); }
};

// The longest gap between two ticks of a high-priority 5 ms timer: how long the main loop was
// kept from dispatching.
class LoopWatch {
 public:
  LoopWatch() {
    restart();
    source_ = g_timeout_add_full(G_PRIORITY_HIGH, 5, &LoopWatch::tick, this, nullptr);
  }
  ~LoopWatch() { g_source_remove(source_); }
  LoopWatch(const LoopWatch&) = delete;
  LoopWatch& operator=(const LoopWatch&) = delete;

  void restart() {
    last_us_ = g_get_monotonic_time();
    longest_us_ = 0;
  }
  double longest_ms() const { return static_cast<double>(longest_us_) / 1000.0; }

 private:
  static gboolean tick(gpointer data) {
    auto* watch = static_cast<LoopWatch*>(data);
    const gint64 now = g_get_monotonic_time();
    watch->longest_us_ = std::max(watch->longest_us_, now - watch->last_us_);
    watch->last_us_ = now;
    return G_SOURCE_CONTINUE;
  }

  guint source_ = 0;
  gint64 last_us_ = 0;
  gint64 longest_us_ = 0;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One figure of every record (first load or round), in their order.
template <class Record>
std::vector<double> column(const std::vector<Record>& records, double Record::*field) {
  std::vector<double> values;
  for (const Record& record : records) values.push_back(record.*field);
  return values;
}

void print_row(const char* label, const std::vector<double>& values, const char* unit) {
  std::printf("  %-58s %7.1f %7.1f %7.1f %s\n", label, median(values),
              *std::min_element(values.begin(), values.end()),
              *std::max_element(values.begin(), values.end()), unit);
}

[[noreturn]] void stage_failed(const std::string& stage, const std::string& why) {
  std::fprintf(stderr, "qola_shell_asset_bench: FAILED at %s: %s\n", stage.c_str(), why.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

struct FirstLoad {
  double start_shell_ms = 0;  // each from just before start_shell
  double setup_ms = 0;
  double dom_content_loaded_ms = 0;
  double loaded_ms = 0;
  double longest_stall_ms = 0;       // from the setup hook to the end of the load
  double decompressed_at_setup = 0;  // assets the store had decompressed when the hook returned
};

struct Shell {
  std::unique_ptr<qola::host::Host> host;
  WebKitWebView* view = nullptr;
  FirstLoad load;
};

// Starts the shell over the benchmark's document and waits until the document has loaded and its
// scripts have run.
Shell start_and_load(LoopWatch& watch) {
  Shell shell;
  const double start = now_ms();
  shell.host = qola::app::start_shell(
      qola::app::CommandServices{std::make_shared<NoDialog>(), std::make_shared<NoOpener>()},
      qola::bench::embedded_assets());
  const double started = now_ms();
  if (auto status = shell.host->run_setup_hook(); !status) {
    stage_failed("the setup hook", status.error());
  }
  const double set_up = now_ms();
  const double decompressed = static_cast<double>(shell.host->context().assets.decompressions());
  shell.view = shell.host->web_view("main");
  // When the page reached DOMContentLoaded (0 until then); shared with the hook, which lives as
  // long as the view.
  const auto ready_at_ms = std::make_shared<double>(0);
  qola::testing::on_dom_content_loaded(webkit_web_view_get_user_content_manager(shell.view),
                                       [ready_at_ms] { *ready_at_ms = now_ms(); });
  watch.restart();
  if (!spin_until([&] { return *ready_at_ms > 0 && !webkit_web_view_is_loading(shell.view); },
                  120)) {
    stage_failed("the first load", "the document did not finish loading within 120 s");
  }
  const double loaded = now_ms();
  shell.load = FirstLoad{.start_shell_ms = started - start,
                         .setup_ms = set_up - start,
                         .dom_content_loaded_ms = *ready_at_ms - start,
                         .loaded_ms = loaded - start,
                         .longest_stall_ms = watch.longest_ms(),
                         .decompressed_at_setup = decompressed};

  const std::string verdict = qola::testing::run_in_page(shell.view, R"JS(
    const expected = window.__benchDocument;
    return [document.readyState, document.contentType, !!expected &&
      document.querySelectorAll('tr').length === expected.rows &&
      window.__benchRows === expected.scriptRows];)JS",
                                                         60);
  if (verdict != "[\"complete\",\"text/html\",true]") {
    stage_failed("the first load",
                 "the page did not hold the whole document with its scripts run: " + verdict);
  }
  return shell;
}

[[noreturn]] void one_first_load() {
  LoopWatch watch;
  const Shell shell = start_and_load(watch);
  const FirstLoad& load = shell.load;
  std::printf("%.3f %.3f %.3f %.3f %.3f %.0f\n", load.start_shell_ms, load.setup_ms,
              load.dom_content_loaded_ms, load.loaded_ms, load.longest_stall_ms,
              load.decompressed_at_setup);
  std::fflush(stdout);
  std::_Exit(0);
}

// One first load in a fresh process of its own (with its own engine processes).
FirstLoad first_load_in_child() {
  const auto child =
      qola::testing::run_in_own_group({qola::testing::own_program_path(), "--first-load"});
  const std::string& out = child.output;
  FirstLoad load;
  if (!child.exited_cleanly ||
      std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf %lf", &load.start_shell_ms, &load.setup_ms,
                  &load.dom_content_loaded_ms, &load.loaded_ms, &load.longest_stall_ms,
                  &load.decompressed_at_setup) != 6) {
    stage_failed("a first load", "the fresh process failed (see above)");
  }
  return load;
}

struct Round {
  // The longest stall in the second before the fetches: what the machine itself adds.
  double idle_stall_ms = 0;
  double all_responses_ms = 0;
  double with_checks_ms = 0;
  double longest_stall_ms = 0;
  double ui_mb = 0;
  double web_mb = 0;
  double network_mb = 0;
};

Round fetch_round(const Shell& shell, LoopWatch& watch, int fetches, const std::string& digest,
                  std::size_t length, const std::string& policy) {
  // Let the engine's processes settle after the previous stage, then watch the idle loop.
  spin_until([] { return false; }, 1.0);
  watch.restart();
  spin_until([] { return false; }, 1.0);
  const double idle_stall_ms = watch.longest_ms();
  auto memory = qola::testing::PeakGrowth::start();
  watch.restart();
  const std::string answer = qola::testing::run_in_page(
      shell.view,
      "const count = " + std::to_string(fetches) + ", expectedDigest = " + js_literal(digest) +
          ", expectedLength = " + std::to_string(length) +
          ", expectedPolicy = " + js_literal(policy) +
          R"JS(;
    const hex = (buffer) =>
      [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const start = performance.now();
    let last = 0, good = 0;
    const problems = [];
    await Promise.all(Array.from({ length: count }, async (_, i) => {
      const response = await fetch('/index.html?fetch=' + i, { cache: 'no-store' });
      const body = await response.arrayBuffer();
      last = Math.max(last, performance.now());
      const facts = [response.status, response.headers.get('content-type'),
        response.headers.get('content-security-policy') === expectedPolicy, body.byteLength,
        hex(await crypto.subtle.digest('SHA-256', body)) === expectedDigest];
      if (facts[0] === 200 && facts[1] === 'text/html' && facts[2] &&
          facts[3] === expectedLength && facts[4]) {
        ++good;
      } else if (problems.length < 3) {
        problems.push(JSON.stringify(facts));
      }
    }));
    return [good, last - start, performance.now() - start, problems.join(' ')];)JS",
      300);
  memory.finish();
  Round round;
  round.idle_stall_ms = idle_stall_ms;
  round.longest_stall_ms = watch.longest_ms();
  int good = -1;
  if (std::sscanf(answer.c_str(), "[%d,%lf,%lf,", &good, &round.all_responses_ms,
                  &round.with_checks_ms) != 3 ||
      good != fetches) {
    stage_failed("the concurrent fetches", "not every answer was the document: " + answer);
  }
  auto growth = [&](const char* kind) {
    const auto figure = memory.of(kind);
    if (!figure.megabytes) stage_failed("the peak memory", figure.problem);
    return *figure.megabytes;
  };
  round.ui_mb = growth("UI");
  round.web_mb = growth("web");
  round.network_mb = growth("network");
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--first-load") == 0) {
    qola::testing::use_private_folders("qola-asset-bench");
    one_first_load();
  }
  int fetches = 100, rounds = 3, loads = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 < argc && option == "--fetches") {
      fetches = std::max(1, std::atoi(argv[++i]));
    } else if (i + 1 < argc && option == "--rounds") {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (i + 1 < argc && option == "--loads") {
      loads = std::max(0, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: qola_shell_asset_bench [--fetches N] [--rounds R] [--loads L]\n");
      return 2;
    }
  }
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "qola_shell_asset_bench needs a display\n");
    return 2;
  }

  std::vector<FirstLoad> first_loads;
  for (int i = 0; i < loads; ++i) {
    first_loads.push_back(first_load_in_child());
    usleep(300000);  // let that start's helpers go
  }

  qola::testing::use_private_folders("qola-asset-bench");
  LoopWatch watch;
  const Shell shell = start_and_load(watch);
  if (first_loads.empty()) first_loads.push_back(shell.load);

  // What every answer must be: the embedded document with the policy of its hashes.
  const auto& context = shell.host->context();
  const auto document = context.assets.get("/index.html");
  if (!document) stage_failed("reading the embedded document", "the store gave nothing");
  const std::string expected_digest = qola::testing::sha256_hex(document->data(), document->size());
  const auto& security = context.config.app.security;
  const std::string policy =
      qola::core::effective_policy(security.content_security_policy, security.exempt_directives,
                                   context.assets.hashes("/index.html"));

  std::vector<Round> results;
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %d of %d: %d concurrent fetches\n", round + 1, rounds, fetches);
    results.push_back(
        fetch_round(shell, watch, fetches, expected_digest, document->size(), policy));
  }

  std::printf("document: %zu bytes\n", document->size());
  std::printf(
      "\nfirst load, from just before start_shell (%zu fresh processes)   median     min"
      "     max\n",
      first_loads.size());
  auto load_row = [&](const char* label, double FirstLoad::*field) {
    print_row(label, column(first_loads, field), "ms");
  };
  load_row("start_shell returned", &FirstLoad::start_shell_ms);
  load_row("setup hook returned (window made, load begun)", &FirstLoad::setup_ms);
  load_row("DOMContentLoaded", &FirstLoad::dom_content_loaded_ms);
  load_row("load finished", &FirstLoad::loaded_ms);
  load_row("longest main-loop stall, setup hook to load finished", &FirstLoad::longest_stall_ms);
  std::printf("  assets decompressed when the setup hook returned: %.0f of %zu (median)\n",
              median(column(first_loads, &FirstLoad::decompressed_at_setup)),
              context.assets.tables().assets.size());

  std::printf(
      "\n%d concurrent fetches of the document (%d rounds)          median     min"
      "     max\n",
      fetches, rounds);
  auto round_row = [&](const char* label, double Round::*field, const char* unit) {
    print_row(label, column(results, field), unit);
  };
  round_row("time to all responses (start to last body)", &Round::all_responses_ms, "ms");
  round_row("  with every answer's digest checked", &Round::with_checks_ms, "ms");
  round_row("longest main-loop stall (5 ms timer, floor 5 ms)", &Round::longest_stall_ms, "ms");
  round_row("  the same over 1 s of the idle loop before (machine noise)", &Round::idle_stall_ms,
            "ms");
  round_row("peak growth, UI process", &Round::ui_mb, "MB");
  round_row("peak growth, web process", &Round::web_mb, "MB");
  round_row("peak growth, network process", &Round::network_mb, "MB");
  std::fflush(stdout);
  std::fflush(stderr);
  // The engine's processes end with this one.
  std::_Exit(0);
}
