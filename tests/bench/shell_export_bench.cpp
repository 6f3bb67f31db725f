// A whole export in the real shell, from a Blob of random bytes made in the page to the file on
// disk, timed stage by stage, with the peak memory of the three processes; beside it the engine's
// own download of the same Blob as the floor. Only the save dialog is replaced (it answers a fixed
// path at once); the page, bridge, API script, engine, invoke channel, command, decoder and
// writer are the program's own.
//
// Everything is seen from the outside, so the program is measured as it is built:
// - In the page, a script of the benchmark's own runs at document start before the API script
//   (it is added to the view's content manager first). It gives the invoke handler a postMessage
//   of its own, which the API script then takes: for every message, how long the page was held
//   inside postMessage (the engine copies the message there) and when its reply reached the page.
//   It wraps FileReader.readAsDataURL as the bridge uses it: the call, the load, and the end of the
//   bridge's load handler, right after which the bridge calls invoke ("the call"). A setTimeout(0)
//   ticker shows the page's longest task.
// - In the UI process, an emission hook on the script-message signal sees every invoke message
//   arrive, before the shell's handler; the shell's replies, its conversions of texts to UTF-8
//   and its large buffers are seen where it asks the engine and the system for them (see "What
//   the shell hands the engine and the system"); a G_PRIORITY_HIGH timer every 5 ms shows the
//   longest main-loop stall; the fake dialog notes when it is asked, which is right after
//   decoding. The last message to arrive before the dialog request is the one that completed the
//   call; the content buffer is mapped when decoding starts and the text's unmapped when it ends.
// - Peak memory of each process: VmHWM reset before the stage (clear_refs "5").
// Page and UI times are both wall-clock times of this machine.
//
// Every stage is checked: the page's answer, the file's size and SHA-256, that every message was
// seen and answered, that every figure is possible. A failed stage prints FAILED with its reason
// instead of figures, and the run ends with exit code 1. A missed goal is a result (exit code 0).
//
// Usage: qola_shell_export_bench [MiB ...] [--repeat N] [--folder DIR] [--raw]
//   (default 16 64 256; --raw adds one tab-separated line per figure and run, for medians taken
//   over several runs of the program)
#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "files.hpp"
#include "host/invoke_channel.hpp"
#include "host/owned.hpp"
#include "host/platform_services.hpp"
#include "page_driver.hpp"
#include "process_memory.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qola::host::adopt;
using qola::host::GObjectPtr;

double now_ms() {
  return static_cast<double>(g_get_real_time()) / 1000.0;
}

// ---- the page's side ----------------------------------------------------------------------------

// Runs at document start, before the API script takes the invoke handler's postMessage. "@H@"
// stands for the handler's name. Times are wall-clock milliseconds.
constexpr char kPageInstrument[] = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers["@H@"];
  if (!handler || window.__qolaBench) return;
  const wall = () => performance.timeOrigin + performance.now();
  const bench = { reads: [], posts: [], ticks: [], ticking: false };

  // Every message of the invoke handler: [postMessage called, returned, reply seen by the page].
  const post = handler.postMessage;
  handler.postMessage = function postMessage(message) {
    const entry = [wall(), 0, 0];
    bench.posts.push(entry);
    let reply;
    try {
      reply = post.call(this, message);
    } finally {
      entry[1] = wall();
    }
    // Listed before the API script's own await, so this runs first when the reply comes.
    reply.then(() => { entry[2] = wall(); }, () => { entry[2] = wall(); });
    return reply;
  };

  // The bridge's reading: [readAsDataURL called, load, the bridge's load handler done]. The bridge
  // sets onload before it calls readAsDataURL; its handler takes the result, then the bridge
  // calls invoke one microtask later.
  const read = FileReader.prototype.readAsDataURL;
  FileReader.prototype.readAsDataURL = function readAsDataURL(blob) {
    const mark = [wall(), 0, 0];
    bench.reads.push(mark);
    const onload = this.onload;
    this.onload = function (event) {
      mark[1] = wall();
      try {
        if (typeof onload === "function") return onload.call(this, event);
      } finally {
        mark[2] = wall();
      }
    };
    return read.call(this, blob);
  };

  const tick = () => {
    if (!bench.ticking) return;
    bench.ticks.push(wall());
    setTimeout(tick, 0);
  };
  bench.begin = () => {
    bench.reads = [];
    bench.posts = [];
    bench.ticks = [];
    bench.ticking = true;
    tick();
  };
  bench.end = () => {
    bench.ticking = false;
    bench.ticks.push(wall());
    return { reads: bench.reads, posts: bench.posts, ticks: bench.ticks };
  };
  Object.defineProperty(window, "__qolaBench", { value: bench });
})();)JS";

std::string page_instrument() {
  std::string script = kPageInstrument;
  script.replace(script.find("@H@"), 3, qola::host::kInvokeHandlerName);
  return script;
}

// Helpers of the page, defined once the document has loaded.
constexpr char kPageHelpers[] = R"JS(
  window.__random = (size) => {
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += 65536) {
      crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65536)));
    }
    return bytes;
  };
  window.__hex = (buffer) =>
    [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
  return typeof window.__qolaBench === "object" && typeof QOLA.downloadBlob === "function";)JS";

std::string in_page(WebKitWebView* view, const std::string& body, double seconds) {
  return qola::testing::run_in_page(view, body, seconds);
}

// ---- the UI process's side ----------------------------------------------------------------------

// What the UI process saw during one stage, all on the main thread.
struct UiTrace {
  std::vector<double> arrivals;  // invoke messages, before any handler of the shell
  std::vector<double> replies;   // the shell handing a reply to the engine
  std::vector<double> ticks;     // the main-loop timer
  std::vector<std::pair<double, double>> conversions;  // a JavaScript text made UTF-8
  double dialog_ms = 0;
  std::size_t arrivals_at_dialog = 0;
  int dialogs = 0;

  void clear() { *this = UiTrace{}; }
};

// Large writable anonymous mappings of the UI process and when they went, from any thread: the
// shell's text and content buffers among them.
class MapLog {
 public:
  static constexpr std::size_t kLarge = 8 * 1024 * 1024;
  struct Entry {
    const void* address = nullptr;
    std::size_t bytes = 0;
    double mapped = 0, unmap_start = 0, unmap_end = 0;
  };

  void mapped(const void* address, std::size_t bytes, double at) {
    std::lock_guard hold(lock_);
    entries_.push_back({address, bytes, at});
  }
  void unmapped(const void* address, double start, double end) {
    std::lock_guard hold(lock_);
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
      if (entry->address == address && entry->unmap_start == 0) {
        entry->unmap_start = start;
        entry->unmap_end = end;
        return;
      }
    }
  }
  std::vector<Entry> take() {
    std::lock_guard hold(lock_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex lock_;
  std::vector<Entry> entries_;
};

gboolean on_invoke_message(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
  static_cast<UiTrace*>(data)->arrivals.push_back(now_ms());
  return TRUE;
}

gboolean on_tick(gpointer data) {
  static_cast<UiTrace*>(data)->ticks.push_back(now_ms());
  return G_SOURCE_CONTINUE;
}

// Answers every dialog at once with the fixed path, noting when it was asked.
class TimedSaveDialog final : public qola::host::SaveDialog {
 public:
  TimedSaveDialog(std::string path, UiTrace& trace) : path_(std::move(path)), trace_(trace) {}
  void show(qola::host::SaveDialogRequest,
            std::function<void(std::optional<std::string>)> done) override {
    trace_.dialog_ms = now_ms();
    trace_.arrivals_at_dialog = trace_.arrivals.size();
    ++trace_.dialogs;
    done(path_);
  }

 private:
  std::string path_;
  UiTrace& trace_;
};

class NoOpener final : public qola::host::SystemOpener {
 public:
  qola::core::Status open(std::string_view) override { return qola::core::ok(); }
};

// Where the engine and system functions defined below note what they see. The only state outside
// main: those functions carry no data of ours.
std::atomic<UiTrace*> hooked_trace{nullptr};
std::atomic<MapLog*> hooked_maps{nullptr};

template <class Function>
Function library_function(const char* name) {
  auto function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  if (!function) {
    std::fprintf(stderr, "FAILED: the engine's %s was not found\n", name);
    std::_Exit(1);
  }
  return function;
}

}  // namespace

// ---- What the shell hands the engine and the system ---------------------------------------------
// The shell makes its content manager and adds its API script itself, answers messages through the
// engine's reply object, has the engine make texts UTF-8 and maps its large buffers. This program
// defines those functions itself; the linker binds the shell's calls to these, and each passes the
// call on to the library's own. The main thread's functions note into the trace; the mappings,
// made on any thread, into their own log.

// Before the first script of every content manager, the benchmark's page instrument.
extern "C" void webkit_user_content_manager_add_script(WebKitUserContentManager* manager,
                                                       WebKitUserScript* script) {
  using AddScript = void (*)(WebKitUserContentManager*, WebKitUserScript*);
  static const auto add = library_function<AddScript>("webkit_user_content_manager_add_script");
  constexpr char kMarked[] = "qola-bench-instrumented";
  if (!g_object_get_data(G_OBJECT(manager), kMarked)) {
    g_object_set_data(G_OBJECT(manager), kMarked, GINT_TO_POINTER(1));
    qola::host::Owned<WebKitUserScript, webkit_user_script_unref> instrument(
        webkit_user_script_new(page_instrument().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    add(manager, instrument.get());
  }
  add(manager, script);
}

// Notes when the shell's work on a message is done and its reply goes to the engine.
extern "C" void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply,
                                                         JSCValue* value) {
  using ReturnValue = void (*)(WebKitScriptMessageReply*, JSCValue*);
  static const auto give =
      library_function<ReturnValue>("webkit_script_message_reply_return_value");
  if (UiTrace* trace = hooked_trace.load()) trace->replies.push_back(now_ms());
  give(reply, value);
}

// Times the conversion of each received text (a slice, or the whole text in one message).
extern "C" GBytes* jsc_value_to_string_as_bytes(JSCValue* value) {
  using ToBytes = GBytes* (*)(JSCValue*);
  static const auto convert = library_function<ToBytes>("jsc_value_to_string_as_bytes");
  const double start = now_ms();
  GBytes* bytes = convert(value);
  if (UiTrace* trace = hooked_trace.load()) trace->conversions.emplace_back(start, now_ms());
  return bytes;
}

extern "C" void* mmap(void* address, size_t bytes, int protection, int flags, int fd,
                      off_t offset) __THROW {
  using Map = void* (*)(void*, size_t, int, int, int, off_t);
  static const auto map = library_function<Map>("mmap");
  void* mapped = map(address, bytes, protection, flags, fd, offset);
  if (bytes >= MapLog::kLarge && mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) &&
      (protection & PROT_WRITE)) {
    if (MapLog* log = hooked_maps.load()) log->mapped(mapped, bytes, now_ms());
  }
  return mapped;
}

extern "C" int munmap(void* address, size_t bytes) __THROW {
  using Unmap = int (*)(void*, size_t);
  static const auto unmap = library_function<Unmap>("munmap");
  if (bytes < MapLog::kLarge) return unmap(address, bytes);
  const double start = now_ms();
  const int result = unmap(address, bytes);
  if (MapLog* log = hooked_maps.load()) log->unmapped(address, start, now_ms());
  return result;
}

namespace {

// ---- figures ------------------------------------------------------------------------------------

// One size in one round: its figures by key, or why a stage failed.
struct Run {
  std::size_t mib = 0;
  std::map<std::string, double> value;
  std::set<std::string> not_applicable;  // figures that this call has none of
  std::vector<std::string> failures;
  std::vector<std::string> notes;

  void fail(const std::string& stage, const std::string& why) {
    failures.push_back(stage + ": " + why);
  }
  // A figure that must be a finite, non-negative number. `slack` (in the figure's unit) is how
  // far below zero the clocks' resolution may take a figure whose true value is close to zero:
  // the page's clock gives whole milliseconds.
  void put(const std::string& key, double figure, double slack = 0) {
    if (figure < 0 && figure >= -slack) figure = 0;
    if (!std::isfinite(figure) || figure < 0) {
      fail("figures", key + " came out impossible (" + std::to_string(figure) + ")");
      return;
    }
    value[key] = figure;
  }
};

struct Gap {
  double from = 0, to = 0;
  double length() const { return to - from; }
};

// The longest gap between ticks within [from, to] (the first, when several are as long), cut to
// that window; nullopt when the ticks do not reach across the window (the ticker was not running).
std::optional<Gap> longest_gap(std::vector<double> ticks, double from, double to) {
  std::sort(ticks.begin(), ticks.end());
  const auto first_after = std::upper_bound(ticks.begin(), ticks.end(), from);
  if (first_after == ticks.begin() || ticks.back() < to) return std::nullopt;
  Gap longest{from, from};
  for (auto at = first_after - 1; at + 1 != ticks.end() && *at < to; ++at) {
    const Gap gap{std::max(*at, from), std::min(*(at + 1), to)};
    if (gap.length() > longest.length()) longest = gap;
  }
  return longest;
}

struct Stamps {
  double start = 0, end = 0, reply = 0;
};

// The page's record of one export, read from its JSON answer.
struct PageRecord {
  std::vector<std::array<double, 3>> reads;
  std::vector<Stamps> posts;
  std::vector<double> ticks;
};

std::optional<PageRecord> page_record(const std::string& answer) {
  const json parsed = json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  try {
    PageRecord record;
    for (const auto& read : parsed.at("reads")) {
      record.reads.push_back(
          {read.at(0).get<double>(), read.at(1).get<double>(), read.at(2).get<double>()});
    }
    for (const auto& post : parsed.at("posts")) {
      record.posts.push_back(
          {post.at(0).get<double>(), post.at(1).get<double>(), post.at(2).get<double>()});
    }
    record.ticks = parsed.at("ticks").get<std::vector<double>>();
    return record;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string shortened(const std::string& text) {
  return text.size() > 300 ? text.substr(0, 300) + "..." : text;
}

void put_memory(Run& run, const std::string& prefix, const qola::testing::PeakGrowth& growth) {
  for (const char* kind : {"UI", "web", "network"}) {
    const auto figure = growth.of(kind);
    // Memory may shrink below where it started; that is a figure, not a failure.
    if (figure.megabytes) {
      run.value[prefix + kind] = *figure.megabytes;
    } else {
      run.fail(prefix + kind, figure.problem);
    }
  }
}

// Checks the file at `path` against the page's bytes.
std::optional<std::string> wrong_file(const fs::path& path, std::size_t size,
                                      const std::string& digest) {
  std::error_code error;
  const auto found = fs::file_size(path, error);
  if (error) return "no file at " + path.string();
  if (found != size) {
    return "the file has " + std::to_string(found) + " bytes instead of " + std::to_string(size);
  }
  if (qola::testing::sha256_of_file(path) != digest) {
    return "the file's bytes differ from the page's (SHA-256)";
  }
  return std::nullopt;
}

// ---- one size -----------------------------------------------------------------------------------

struct Bench {
  WebKitWebView* view = nullptr;
  UiTrace* trace = nullptr;
  MapLog* maps = nullptr;
  fs::path folder;
};

// The export through the bridge, the API script, the channel and the command.
void measure_export(const Bench& bench, Run& run, std::size_t size, const std::string& digest) {
  const fs::path target = bench.folder / "export.bin";
  std::error_code ignored;
  fs::remove(target, ignored);
  UiTrace& trace = *bench.trace;

  std::fprintf(stderr, "%zu MiB: export\n", run.mib);
  trace.clear();
  bench.maps->take();
  auto memory = qola::testing::PeakGrowth::start();
  const std::string answer = in_page(bench.view, R"JS(
    window.__qolaBench.begin();
    let name;
    try {
      name = await QOLA.downloadBlob(__blob, "export.bin");
    } finally {
      window.__qolaBench.ticking = false;
    }
    const record = window.__qolaBench.end();
    if (name !== "export.bin") {
      const box = document.getElementById("qola-desktop-notice");
      throw new Error("the bridge answered " + JSON.stringify(name) +
                      (box ? " (" + box.textContent + ")" : ""));
    }
    return record;)JS",
                                     600);
  memory.finish();
  // The page's answer can come between two ticks of the main-loop timer: one more tick closes
  // the window.
  const std::size_t ticked = trace.ticks.size();
  qola::testing::spin_until([&] { return trace.ticks.size() > ticked + 1; }, 5);
  const UiTrace seen = trace;  // the trace goes on growing with the main-loop timer
  const std::vector<MapLog::Entry> maps = bench.maps->take();

  const auto record = page_record(answer);
  if (!record) return run.fail("export", "the page answered " + shortened(answer));
  if (record->reads.size() != 1) {
    return run.fail("export", "the bridge read the Blob " + std::to_string(record->reads.size()) +
                                  " times instead of once");
  }
  const auto& read = record->reads.front();
  const auto& posts = record->posts;
  const std::size_t messages = posts.size();
  if (messages == 0) return run.fail("export", "the page posted no message to the invoke handler");
  for (const Stamps& post : posts) {
    if (post.reply <= 0) return run.fail("export", "a message of the call was never answered");
  }
  if (seen.dialogs != 1) {
    return run.fail("export", "the dialog was asked " + std::to_string(seen.dialogs) + " times");
  }
  if (seen.arrivals.size() != messages || seen.arrivals_at_dialog != messages) {
    return run.fail(
        "export", "the page posted " + std::to_string(messages) + " messages, the UI process saw " +
                      std::to_string(seen.arrivals_at_dialog) + " before the dialog and " +
                      std::to_string(seen.arrivals.size()) + " in all");
  }
  if (seen.replies.size() != messages) {
    return run.fail("export", "the shell answered " + std::to_string(seen.replies.size()) + " of " +
                                  std::to_string(messages) + " messages");
  }
  if (auto wrong = wrong_file(target, size, digest)) return run.fail("export", *wrong);
  fs::remove(target, ignored);

  const double call = read[2];
  const double answered = posts.back().reply;
  const double last_arrival = seen.arrivals.back();
  // Page and UI clocks are the same wall clock; the page's gives whole milliseconds.
  constexpr double kAcross = 0.002;  // s
  run.put("read", (read[1] - read[0]) / 1000);
  run.put("result", (call - read[1]) / 1000);
  run.put("call_dialog", (seen.dialog_ms - call) / 1000, kAcross);
  run.put("call_file", (answered - call) / 1000);
  run.put("call_last", (last_arrival - call) / 1000, kAcross);
  run.put("native_after_last", (seen.dialog_ms - last_arrival) / 1000);
  run.put("write", (answered - seen.dialog_ms) / 1000, kAcross);
  run.put("total", (answered - read[0]) / 1000);
  run.put("messages", static_cast<double>(messages));
  if (run.value.count("call_dialog") && run.value.count("read") && run.value["read"] > 0) {
    run.put("dialog_vs_read", run.value["call_dialog"] / run.value["read"]);
  }

  // Each message's way, every part timed on one clock: the page held in postMessage, our handling
  // in the UI process (arrival -> reply), and how many messages were under way at once (the API
  // script keeps more than one in flight, so the page's waits overlap and are not summed per
  // message). The last reply is the call's answer.
  double blocked = 0, blocked_most = 0, ours = 0, ours_most = 0;
  std::size_t in_flight_most = 0;
  std::vector<double> handling;  // ours, message by message
  for (std::size_t i = 0; i < messages; ++i) {
    blocked += posts[i].end - posts[i].start;
    blocked_most = std::max(blocked_most, posts[i].end - posts[i].start);
    std::size_t under_way = 0;
    for (std::size_t j = 0; j <= i; ++j) under_way += posts[j].reply > posts[i].start ? 1 : 0;
    in_flight_most = std::max(in_flight_most, under_way);
    if (i + 1 == messages) break;
    handling.push_back(seen.replies[i] - seen.arrivals[i]);
    ours += handling.back();
    ours_most = std::max(ours_most, handling.back());
  }
  run.put("page_blocked", blocked / 1000);
  if (messages > 1) {
    // From the first message to the answer, the time the page was not inside postMessage.
    run.put("waiting", (posts.back().reply - posts.front().start - blocked) / 1000);
    run.put("ours", ours / 1000);
    run.put("ours_most", ours_most);
    run.put("in_flight_most", static_cast<double>(in_flight_most));
  } else {
    // One message carried the whole call: its reply is the answer.
    run.not_applicable.insert({"waiting", "ours", "ours_most", "in_flight_most"});
  }
  run.put("freeze_invoke", blocked_most);

  // The shell making received texts UTF-8, in all and the longest once.
  double converting = 0, converting_most = 0;
  for (const auto& [start, end] : seen.conversions) {
    if (start < call || end > answered) continue;
    converting += end - start;
    converting_most = std::max(converting_most, end - start);
  }
  run.put("ours_convert", converting / 1000);
  run.put("ours_convert_most", converting_most);

  // After the last message, the way to the dialog through the shell's two large buffers: the
  // content's is mapped when decoding starts, the text's unmapped right after it ends.
  const std::size_t text_bytes = (size + 2) / 3 * 4;
  auto whole_pages = [](std::size_t bytes) { return (bytes + 4095) / 4096 * 4096; };
  const MapLog::Entry* text_map = nullptr;
  const MapLog::Entry* content_map = nullptr;
  for (const MapLog::Entry& entry : maps) {
    if (!text_map && entry.bytes == whole_pages(text_bytes) && entry.mapped >= call &&
        entry.mapped <= last_arrival) {
      text_map = &entry;
    }
    if (!content_map && entry.bytes == whole_pages(text_bytes / 4 * 3) &&
        entry.mapped >= last_arrival) {
      content_map = &entry;
    }
  }
  const bool seen_buffers = text_map && content_map && text_map->unmap_start > 0 &&
                            content_map->mapped <= text_map->unmap_start &&
                            text_map->unmap_end <= seen.dialog_ms;
  if (seen_buffers) {
    run.put("after_dispatch", (content_map->mapped - last_arrival) / 1000);
    run.put("after_decode", (text_map->unmap_start - content_map->mapped) / 1000);
    run.put("after_release", (text_map->unmap_end - text_map->unmap_start) / 1000);
    run.put("after_to_dialog", (seen.dialog_ms - text_map->unmap_end) / 1000);
  } else {
    // A shell that keeps its texts elsewhere (the heap) shows none of this.
    for (const char* key : {"after_dispatch", "after_decode", "after_release", "after_to_dialog"}) {
      run.not_applicable.insert(key);
    }
  }

  const auto page_call = longest_gap(record->ticks, call, answered);
  const auto page_read = longest_gap(record->ticks, read[0], call);
  const auto stall = longest_gap(seen.ticks, call, answered);
  if (!page_call || !page_read) {
    const auto& ticks = record->ticks;
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  " (ticks %zu, first %+.3f ms and last %+.3f ms from the read's call, call %+.3f, "
                  "answer %+.3f)",
                  ticks.size(), ticks.empty() ? 0 : ticks.front() - read[0],
                  ticks.empty() ? 0 : ticks.back() - read[0], call - read[0], answered - read[0]);
    return run.fail("export", std::string("the page's ticker did not run") + detail);
  }
  if (!stall) {
    char why[200];
    std::snprintf(why, sizeof why,
                  "the main-loop timer did not run across the call (%zu ticks, %.1f ms before "
                  "the call to %.1f ms after the answer)",
                  seen.ticks.size(), seen.ticks.empty() ? 0 : call - seen.ticks.front(),
                  seen.ticks.empty() ? 0 : seen.ticks.back() - answered);
    return run.fail("export", why);
  }
  run.put("page_task_call", page_call->length());
  run.put("page_task_read", page_read->length());
  run.put("stall", stall->length());
  put_memory(run, "mem_", memory);

  // Where the longest stall of the main loop was and how much of it was our handling of
  // messages; the rest is the engine's work on the main thread (or the machine's other load).
  const double stall_from = stall->from, stall_to = stall->to;
  double ours_inside = 0;
  std::size_t arrived_inside = 0;
  for (std::size_t i = 0; i < messages; ++i) {
    if (seen.arrivals[i] >= stall_from && seen.arrivals[i] < stall_to) ++arrived_inside;
    if (i + 1 == messages) break;
    ours_inside +=
        std::max(0.0, std::min(seen.replies[i], stall_to) - std::max(seen.arrivals[i], stall_from));
  }
  std::sort(handling.begin(), handling.end());
  char note[600];
  std::snprintf(note, sizeof note,
                "%zu MiB: %zu messages, our handling of one %.1f ms (median), %.1f ms (most); "
                "longest main-loop stall %.0f ms at +%.3f s after the call, %zu messages "
                "arrived in it, our handling %.0f ms of it; last message +%.3f s, dialog +%.3f s, "
                "answer +%.3f s",
                run.mib, messages, handling.empty() ? 0.0 : handling[handling.size() / 2],
                ours_most, stall_to - stall_from, (stall_from - call) / 1000, arrived_inside,
                ours_inside, (last_arrival - call) / 1000, (seen.dialog_ms - call) / 1000,
                (answered - call) / 1000);
  run.notes.push_back(note);
}

struct Download {
  std::string destination;
  double finished_ms = 0;
  bool finished = false;
  std::string error;
};

void on_download_finished(WebKitDownload*, gpointer data) {
  auto* download = static_cast<Download*>(data);
  download->finished_ms = now_ms();
  download->finished = true;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  static_cast<Download*>(data)->error = error && error->message ? error->message : "failed";
}

gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer data) {
  qola::host::CharsPtr uri(
      g_filename_to_uri(static_cast<Download*>(data)->destination.c_str(), nullptr, nullptr));
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), data);
  g_signal_connect(download, "finished", G_CALLBACK(&on_download_finished), data);
  g_signal_connect(download, "failed", G_CALLBACK(&on_download_failed), data);
}

// The floor: the engine's own download of the same Blob, then flushed.
void measure_floor(const Bench& bench, Run& run, std::size_t size, const std::string& digest) {
  WebKitWebContext* context = webkit_web_view_get_context(bench.view);
  const guint started_id = g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT);
  // The shell cancels every download; its handler (connected without data) is held back here.
  const auto shell_handlers =
      static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
  g_signal_handlers_block_matched(context, shell_handlers, started_id, 0, nullptr, nullptr,
                                  nullptr);
  Download download;
  download.destination = (bench.folder / "download.bin").string();
  std::error_code ignored;
  fs::remove(download.destination, ignored);
  const gulong started =
      g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), &download);

  std::fprintf(stderr, "%zu MiB: engine download\n", run.mib);
  const std::string address =
      in_page(bench.view, "return window.__url = URL.createObjectURL(__blob)", 60);
  auto memory = qola::testing::PeakGrowth::start();
  const double requested = now_ms();
  GObjectPtr<WebKitDownload> running;
  if (address.size() > 2 && address.front() == '"') {
    // The engine downloads the page's object URL as it does for a download anchor it may follow
    // (the shell's navigation filter refuses blob: addresses, so it is started from here).
    running = adopt(
        webkit_web_view_download_uri(bench.view, address.substr(1, address.size() - 2).c_str()));
  }
  const bool ended =
      running &&
      qola::testing::spin_until([&] { return download.finished || !download.error.empty(); }, 300);
  const double flush_start = now_ms();
  if (const int fd = open(download.destination.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    fsync(fd);
    close(fd);
  }
  const double flushed = now_ms();
  memory.finish();
  if (running && !ended) webkit_download_cancel(running.get());
  g_signal_handler_disconnect(context, started);
  g_signal_handlers_unblock_matched(context, shell_handlers, started_id, 0, nullptr, nullptr,
                                    nullptr);
  in_page(bench.view, "URL.revokeObjectURL(window.__url); return true", 60);

  if (!running) {
    run.fail("engine download", "no object URL for the Blob: " + shortened(address));
  } else if (!download.error.empty()) {
    run.fail("engine download", "the engine reported: " + download.error);
  } else if (!ended) {
    run.fail("engine download", "not finished after 300 s");
  } else if (auto wrong = wrong_file(download.destination, size, digest)) {
    const char* destination = webkit_download_get_destination(running.get());
    std::string found;
    for (const auto& entry : fs::directory_iterator(bench.folder, ignored)) {
      found += " " + entry.path().filename().string();
    }
    run.fail("engine download",
             *wrong + " (the engine reports " +
                 std::to_string(webkit_download_get_received_data_length(running.get())) +
                 " bytes received for " + (destination ? destination : "no destination") +
                 "; in the folder:" + (found.empty() ? " nothing" : found) + ")");
  } else {
    run.put("floor_download", (download.finished_ms - requested) / 1000);
    run.put("floor_flush", (flushed - flush_start) / 1000);
    run.put("floor", (flushed - requested) / 1000);
    put_memory(run, "floor_mem_", memory);
  }
  fs::remove(download.destination, ignored);
}

Run measure(const Bench& bench, std::size_t mib) {
  Run run;
  run.mib = mib;
  const std::size_t size = mib * 1024 * 1024;
  // Random bytes made in the page, with their digest; only the Blob is kept.
  const std::string make = "const bytes = __random(" + std::to_string(size) + ");" + R"JS(
    const digest = __hex(await crypto.subtle.digest("SHA-256", bytes));
    window.__blob = new Blob([bytes]);
    return [__blob.size, digest];)JS";
  const std::string made = in_page(bench.view, make, 300);
  const json blob = json::parse(made, nullptr, false);
  if (!blob.is_array() || blob.size() != 2 || blob[0] != size || !blob[1].is_string()) {
    run.fail("making the Blob", "the page answered " + shortened(made));
    return run;
  }
  const std::string digest = blob[1].get<std::string>();
  g_usleep(300 * 1000);

  measure_export(bench, run, size, digest);
  if (run.failures.empty()) measure_floor(bench, run, size, digest);
  in_page(bench.view, "delete window.__blob; return true", 60);

  // Each time of the export beside the floor.
  if (run.value.count("floor") && run.value["floor"] > 0) {
    for (const char* key :
         {"total", "read", "call_dialog", "call_file", "call_last", "native_after_last", "write"}) {
      if (run.value.count(key)) {
        run.value[std::string("x_") + key] = run.value[key] / run.value["floor"];
      }
    }
  }
  return run;
}

// ---- the report ---------------------------------------------------------------------------------

struct Row {
  const char* key;
  const char* label;
  const char* unit;
  bool beside_floor;  // printed with its ratio to the floor
};

const Row kRows[] = {
    {"total", "export: page's read call -> answer in the page", "s", true},
    {"read", "  page: readAsDataURL (call -> load)", "s", true},
    {"result", "  page: bridge takes the result (load -> call)", "s", false},
    {"call_dialog", "  call -> dialog", "s", true},
    {"call_file", "  call -> file (answer in the page)", "s", true},
    {"call_last", "    call -> last message in the UI process", "s", true},
    {"native_after_last", "    ours after the last message -> dialog", "s", true},
    {"after_dispatch", "      last message -> content buffer mapped", "s", false},
    {"after_decode", "      decoding (content mapped -> text unmapped)", "s", false},
    {"after_release", "      unmapping the text", "s", false},
    {"after_to_dialog", "      text unmapped -> dialog", "s", false},
    {"write", "    dialog -> answer (write, flush, reply)", "s", true},
    {"messages", "messages of the call", "", false},
    {"page_blocked", "  page held in postMessage, all messages", "s", false},
    {"waiting", "  page outside postMessage, first message -> answer", "s", false},
    {"in_flight_most", "  messages under way at once, most", "", false},
    {"ours", "  ours: arrival -> reply, all but the last", "s", false},
    {"ours_most", "    ours: slowest message", "ms", false},
    {"ours_convert", "    ours: texts made UTF-8 (engine), all", "s", false},
    {"ours_convert_most", "    ours: texts made UTF-8, longest", "ms", false},
    {"freeze_invoke", "page freeze inside invoke (longest postMessage)", "ms", false},
    {"page_task_call", "page's longest task during the call (ticker)", "ms", false},
    {"page_task_read", "page's longest task while reading (ticker)", "ms", false},
    {"stall", "longest main-loop stall during the call", "ms", false},
    {"mem_UI", "peak growth, export: UI process", "MB", false},
    {"mem_web", "peak growth, export: web process", "MB", false},
    {"mem_network", "peak growth, export: network process", "MB", false},
    {"floor", "floor: engine's own download + fsync", "s", false},
    {"floor_download", "  download until finished", "s", false},
    {"floor_flush", "  fsync afterwards", "s", false},
    {"floor_mem_UI", "peak growth, engine download: UI", "MB", false},
    {"floor_mem_web", "peak growth, engine download: web", "MB", false},
    {"floor_mem_network", "peak growth, engine download: network", "MB", false},
};

// The median of one figure over the rounds of one size; nullopt when any round lacks it.
std::optional<double> median(const std::vector<Run>& runs, const std::string& key) {
  std::vector<double> values;
  for (const Run& run : runs) {
    const auto found = run.value.find(key);
    if (found == run.value.end()) return std::nullopt;
    values.push_back(found->second);
  }
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void print_table(const std::vector<std::size_t>& sizes, const std::vector<std::vector<Run>>& all,
                 int repeat) {
  std::printf("\n%-50s", repeat > 1 ? "median of rounds" : "one round");
  for (std::size_t mib : sizes) std::printf(" %10zu MiB %7s", mib, "x floor");
  std::printf("\n");
  for (const Row& row : kRows) {
    std::printf("%-50s", row.label);
    for (const auto& runs : all) {
      const auto value = median(runs, row.key);
      const auto ratio = median(runs, std::string("x_") + row.key);
      const bool none = std::all_of(runs.begin(), runs.end(), [&](const Run& run) {
        return run.failures.empty() && run.not_applicable.count(row.key);
      });
      if (none) {
        std::printf(" %14s %7s", "n/a", "");
      } else if (!value) {
        std::printf(" %14s %7s", "FAILED", "");
      } else if (row.beside_floor && ratio) {
        std::printf(" %11.3f %-2s %6.1fx", *value, row.unit, *ratio);
      } else if (*row.unit == 0) {
        std::printf(" %11.0f %-2s %7s", *value, row.unit, "");
      } else {
        std::printf(" %11.3f %-2s %7s", *value, row.unit, "");
      }
    }
    std::printf("\n");
  }
}

void print_goal(const char* label, std::optional<double> value, double limit, const char* unit,
                const std::string& detail = {}) {
  if (!value) {
    std::printf("  %-56s FAILED (not measured)\n", label);
    return;
  }
  std::printf("  %-56s %9.3f %-2s <= %7.3f  %s%s\n", label, *value, unit, limit,
              *value <= limit ? "PASS" : "MISS", detail.c_str());
}

void print_goals(const std::vector<std::size_t>& sizes, const std::vector<std::vector<Run>>& all) {
  std::printf("\ngoals\n");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t mib = sizes[i];
    const auto& runs = all[i];
    std::printf(" %zu MiB\n", mib);
    if (mib == 256) {
      const auto read = median(runs, "read");
      char detail[120] = "";
      if (read) std::snprintf(detail, sizeof detail, "  (readAsDataURL %.3f s)", *read);
      print_goal("call -> dialog, as a share of readAsDataURL", median(runs, "dialog_vs_read"), 0.8,
                 "x", detail);
      print_goal("ours after the last message -> dialog", median(runs, "native_after_last"), 1.0,
                 "s");
    }
    print_goal("longest main-loop stall during the call", median(runs, "stall"), 50, "ms");
    print_goal("page freeze inside invoke", median(runs, "freeze_invoke"), 50, "ms");
    // The text (padded Base64 of the bytes) and the content, each held once.
    const double bytes = static_cast<double>(mib) * 1024 * 1024;
    const double text_and_content = (std::ceil(bytes / 3) * 4 + bytes) / 1e6;
    print_goal("UI peak growth, at most the text and the content once", median(runs, "mem_UI"),
               text_and_content, "MB");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  int repeat = 1;
  bool raw = false;
  std::string folder_arg;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--folder" && i + 1 < argc) {
      folder_arg = argv[++i];
    } else if (arg == "--raw") {
      raw = true;
    } else if (const int mib = std::atoi(arg.c_str()); mib > 0) {
      sizes.push_back(static_cast<std::size_t>(mib));
    } else {
      std::fprintf(stderr, "usage: %s [MiB ...] [--repeat N] [--folder DIR] [--raw]\n", argv[0]);
      return 2;
    }
  }
  if (sizes.empty()) sizes = {16, 64, 256};

  char pattern[] = "/tmp/qola-export-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  const std::string home = qola::testing::use_private_folders("qola-export-bench-home");
  Bench bench;
  bench.folder = folder_arg.empty() ? root / "out" : fs::path(folder_arg);
  fs::create_directories(bench.folder);
  UiTrace trace;
  bench.trace = &trace;
  MapLog maps;
  bench.maps = &maps;
  hooked_trace.store(&trace);
  hooked_maps.store(&maps);
  // Ends the run: the files it wrote and the engine's private folders go with it.
  auto finish = [&](bool ok) {
    std::fflush(stdout);
    hooked_trace.store(nullptr);
    hooked_maps.store(nullptr);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (!home.empty()) fs::remove_all(home, ignored);
    if (!folder_arg.empty()) fs::remove(bench.folder / "export.bin", ignored);
    std::_Exit(ok ? 0 : 1);
  };

  auto dialog = std::make_shared<TimedSaveDialog>((bench.folder / "export.bin").string(), trace);
  auto host =
      qola::app::start_shell(qola::app::CommandServices{dialog, std::make_shared<NoOpener>()});
  if (auto status = host->run_setup_hook(); !status) {
    std::fprintf(stderr, "FAILED: setup: %s\n", status.error().c_str());
    finish(false);
  }
  bench.view = host->web_view("main");
  if (!qola::testing::spin_until([&] { return !webkit_web_view_is_loading(bench.view); }, 60) ||
      in_page(bench.view, "return document.readyState", 60) != "\"complete\"") {
    std::fprintf(stderr, "FAILED: the interface document did not load\n");
    finish(false);
  }
  if (const std::string ready = in_page(bench.view, kPageHelpers, 60); ready != "true") {
    std::fprintf(stderr,
                 "FAILED: the benchmark's page instrument is not in place before the API script "
                 "(%s)\n",
                 ready.c_str());
    finish(false);
  }

  const guint message_signal =
      g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  g_signal_add_emission_hook(message_signal, g_quark_from_string(qola::host::kInvokeHandlerName),
                             &on_invoke_message, &trace, nullptr);
  g_timeout_add_full(G_PRIORITY_HIGH, 5, &on_tick, &trace, nullptr);

  const auto processes = qola::testing::engine_processes();
  std::printf("processes:");
  for (const auto& [kind, pids] : processes) {
    std::printf(" %s", kind.c_str());
    for (int pid : pids) std::printf(" %d", pid);
    std::printf(";");
  }
  std::printf(" writing to %s\nload average at the start: %s\n", bench.folder.c_str(),
              load_average().c_str());

  std::vector<std::vector<Run>> all(sizes.size());
  bool ok = true;
  for (int round = 0; round < repeat; ++round) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      Run run = measure(bench, sizes[i]);
      for (const std::string& failure : run.failures) {
        std::fprintf(stderr, "FAILED: %zu MiB: %s\n", sizes[i], failure.c_str());
        std::printf("FAILED: %zu MiB: %s\n", sizes[i], failure.c_str());
      }
      ok = ok && run.failures.empty();
      all[i].push_back(std::move(run));
    }
  }

  print_table(sizes, all, repeat);
  print_goals(sizes, all);
  std::printf("\nload average at the end: %s\n", load_average().c_str());
  std::printf("notes\n");
  for (const auto& runs : all) {
    for (const Run& run : runs) {
      for (const std::string& note : run.notes) std::printf("  %s\n", note.c_str());
    }
  }
  if (raw) {
    for (int round = 0; round < repeat; ++round) {
      for (const auto& runs : all) {
        const Run& run = runs[round];
        for (const auto& [key, value] : run.value) {
          std::printf("raw\t%zu\t%s\t%.6f\n", run.mib, key.c_str(), value);
        }
        if (!run.failures.empty()) std::printf("raw\t%zu\tFAILED\t1\n", run.mib);
      }
    }
  }
  if (!ok) std::printf("\nFAILED: a stage failed; its figures are not shown.\n");
  finish(ok);
}
