// A whole export in the real shell, from a Blob of random bytes made in the page to the file on
// disk, timed stage by stage, with the peak memory of the three processes; beside it the engine's
// own download of the same Blob as the floor. Only the save dialog is replaced (it answers a fixed
// path at once); the page, bridge, engine, invoke channel, command, decoder and writer are real.
//
// Stages are measured from the outside, so nothing is added to the program:
// - the page wraps FileReader.prototype.readAsDataURL: encoding = its "load" − its call; the
//   bridge posts the message right after that load (one microtask later);
// - an emission hook on the content manager's script-message signal sees the message arrive in
//   the UI process, before the shell's handler: transfer = arrival − end of encoding;
// - the dialog is asked for right after decoding: conversion + decoding = request − arrival;
// - the page sees the answer after the write: write = answer in the page − dialog request;
// - conversion and decoding apart: in the same run the page posts the same text to a handler of
//   the benchmark's own, which times jsc_value_to_string_as_bytes and the shell's strict decoder.
// Peak memory: VmHWM of each process, reset before each stage (/proc/<pid>/clear_refs "5"),
// minus VmRSS at that moment.
//
// Usage: qola_shell_export_bench [MiB ...] [--repeat N] [--folder DIR]   (default 16 64 256)
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "core/base64.hpp"
#include "host/platform_services.hpp"
#include "page_driver.hpp"

namespace {

namespace fs = std::filesystem;

double now_ms() {
  return static_cast<double>(g_get_real_time()) / 1000.0;
}

// ---- the main loop and the page ---------------------------------------------------------------

using qola::testing::spin_until;

std::string run(WebKitWebView* view, const std::string& body, double seconds = 300) {
  return qola::testing::run_in_page(view, body, seconds);
}

// Numbers out of the page's JSON array answer.
std::vector<double> numbers(const std::string& json) {
  std::vector<double> out;
  std::string cleaned = json;
  for (char& c : cleaned) {
    if (c == '[' || c == ']' || c == ',') c = ' ';
  }
  std::istringstream in(cleaned);
  for (double value; in >> value;) out.push_back(value);
  return out;
}

// ---- fakes with clocks --------------------------------------------------------------------------

// Answers every dialog at once with the fixed path, noting when it was asked.
class TimedSaveDialog final : public qola::host::SaveDialog {
 public:
  explicit TimedSaveDialog(std::string path) : path_(std::move(path)) {}
  void show(qola::host::SaveDialogRequest,
            std::function<void(std::optional<std::string>)> done) override {
    requested_ms = now_ms();
    ++count;
    done(path_);
  }
  double requested_ms = 0;
  int count = 0;

 private:
  std::string path_;
};

class NoOpener final : public qola::host::SystemOpener {
 public:
  qola::core::Status open(std::string_view) override { return qola::core::ok(); }
};

// When the page's command message reached the UI process (before any handler of the shell).
double g_arrival_ms = 0;

gboolean on_message_emitted(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  g_arrival_ms = now_ms();
  return TRUE;
}

// The benchmark's own handler: conversion and decoding of the same text, timed apart.
struct Probe {
  double arrival_ms = 0;
  double conversion_ms = 0;
  double decode_ms = 0;
  std::size_t text_bytes = 0;
  bool decoded = false;
  bool done = false;
};
Probe g_probe;

gboolean on_probe(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                  gpointer) {
  g_probe.arrival_ms = now_ms();
  const double start = now_ms();
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  const double converted = now_ms();
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const auto decoded = qola::core::decode_base64_strict(std::string_view(data ? data : "", size));
  const double finished = now_ms();
  g_probe.conversion_ms = converted - start;
  g_probe.decode_ms = finished - converted;
  g_probe.text_bytes = size;
  g_probe.decoded = decoded.has_value();
  g_bytes_unref(bytes);
  static JSCContext* own = jsc_context_new();
  JSCValue* answer = jsc_value_new_null(own);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_probe.done = true;
  return TRUE;
}

// ---- the engine's own download ------------------------------------------------------------------

struct Floor {
  std::string destination;
  double finished_ms = 0;
  bool finished = false;
  bool failed = false;
  std::string error;
};
Floor g_floor;

void on_download_finished(WebKitDownload*, gpointer) {
  g_floor.finished_ms = now_ms();
  g_floor.finished = true;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  g_floor.failed = true;
  g_floor.error = error ? error->message : "unknown";
}

gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
  gchar* uri = g_filename_to_uri(g_floor.destination.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(&on_download_finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(&on_download_failed), nullptr);
}

// ---- processes and memory -----------------------------------------------------------------------

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

long status_kib(int pid, const char* field) {
  const std::string text = read_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = text.find(field);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + std::strlen(field) + 1, nullptr, 10);
}

// The engine's processes are our descendants (with the sandbox through bwrap).
std::map<std::string, std::vector<int>> engine_processes() {
  std::map<int, int> parent;
  std::map<int, std::string> name;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
      parent[pid] = ppid;
      std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      name[pid] = comm;
    }
    closedir(proc);
  }
  std::map<std::string, std::vector<int>> found;
  const int self = getpid();
  found["UI"].push_back(self);
  for (const auto& [pid, comm] : name) {
    int up = parent[pid];
    for (int hops = 0; up > 1 && up != self && hops < 16; ++hops) up = parent[up];
    if (up != self) continue;
    if (comm.rfind("WebKitWebProces", 0) == 0) found["web"].push_back(pid);
    if (comm.rfind("WebKitNetworkPr", 0) == 0) found["network"].push_back(pid);
  }
  return found;
}

const char* const kKinds[] = {"UI", "web", "network"};

struct Memory {
  std::map<std::string, long> base_kib;  // VmRSS summed over the processes of a kind
  std::map<std::string, long> peak_kib;  // VmHWM summed
};

// Resets the peak of every engine process and notes where each starts.
Memory memory_start() {
  Memory memory;
  for (const auto& [kind, pids] : engine_processes()) {
    for (int pid : pids) {
      std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
      memory.base_kib[kind] += status_kib(pid, "VmRSS:");
    }
  }
  return memory;
}

void memory_end(Memory& memory) {
  for (const auto& [kind, pids] : engine_processes()) {
    for (int pid : pids) memory.peak_kib[kind] += status_kib(pid, "VmHWM:");
  }
}

double growth_mb(const Memory& memory, const std::string& kind) {
  const auto base = memory.base_kib.find(kind);
  const auto peak = memory.peak_kib.find(kind);
  if (base == memory.base_kib.end() || peak == memory.peak_kib.end()) return -1;
  return static_cast<double>(peak->second - base->second) * 1024.0 / 1e6;
}

// ---- one size -----------------------------------------------------------------------------------

struct Figures {
  double total = 0, encode = 0, transfer = 0, convert_decode = 0, write = 0;
  double probe_transfer = 0, conversion = 0, decode = 0;
  double floor_download = 0, floor_flush = 0;
  Memory export_memory, floor_memory;
  bool ok = true;
  std::string problem;
};

Figures measure(WebKitWebView* view, TimedSaveDialog& dialog, const fs::path& folder,
                std::size_t mib) {
  Figures figures;
  const std::size_t size = mib * 1024 * 1024;
  const fs::path target = folder / "export.bin";
  fs::remove(target);

  // Random bytes made in the page; only the Blob is kept.
  std::string made = run(view, "window.__marks = []; window.__blob = new Blob([__random(" +
                                   std::to_string(size) + ")]); return __blob.size");
  if (made != std::to_string(size)) {
    figures.ok = false;
    figures.problem = "page could not make the Blob: " + made;
    return figures;
  }
  g_usleep(300 * 1000);

  std::fprintf(stderr, "%zu MiB: export\n", mib);
  figures.export_memory = memory_start();
  const int requests_before = dialog.count;
  const std::string page = run(view, R"JS(
    const start = Date.now();
    const name = await QOLA.downloadBlob(__blob, "export.bin");
    const done = Date.now();
    const mark = __marks[__marks.length - 1];
    return [start, mark.startDate, mark.endDate, done, name === "export.bin" ? 1 : 0];)JS");
  memory_end(figures.export_memory);
  const auto t = numbers(page);
  if (t.size() != 5 || t[4] != 1 || dialog.count != requests_before + 1 || !fs::exists(target) ||
      fs::file_size(target) != size) {
    figures.ok = false;
    figures.problem = "the export did not arrive: " + page;
    return figures;
  }
  figures.total = (t[3] - t[0]) / 1000;
  figures.encode = (t[2] - t[1]) / 1000;
  figures.transfer = (g_arrival_ms - t[2]) / 1000;
  figures.convert_decode = (dialog.requested_ms - g_arrival_ms) / 1000;
  figures.write = (t[3] - dialog.requested_ms) / 1000;
  fs::remove(target);

  std::fprintf(stderr, "%zu MiB: probe\n", mib);
  // Conversion and decoding apart, on the same text sent to the benchmark's own handler.
  g_probe = Probe{};
  const std::string posted = run(view, R"JS(
    const text = await new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(",") + 1));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(__blob);
    });
    const sent = Date.now();
    await window.webkit.messageHandlers.qolaBenchProbe.postMessage(text);
    return [sent];)JS");
  const auto sent = numbers(posted);
  if (!g_probe.done || !g_probe.decoded || sent.size() != 1) {
    figures.ok = false;
    figures.problem = "the probe failed: " + posted;
    return figures;
  }
  figures.probe_transfer = (g_probe.arrival_ms - sent[0]) / 1000;
  figures.conversion = g_probe.conversion_ms / 1000;
  figures.decode = g_probe.decode_ms / 1000;
  g_usleep(300 * 1000);

  // The floor: the engine's own download of the same Blob, then flushed.
  WebKitWebContext* context = webkit_web_view_get_context(view);
  const guint started_id = g_signal_lookup("download-started", WEBKIT_TYPE_WEB_CONTEXT);
  // The shell cancels every download; its handler (connected without data) is held back here.
  const auto shell_handlers =
      static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
  g_signal_handlers_block_matched(context, shell_handlers, started_id, 0, nullptr, nullptr,
                                  nullptr);
  const gulong started =
      g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
  g_floor = Floor{};
  g_floor.destination = (folder / "download.bin").string();
  fs::remove(g_floor.destination);

  std::fprintf(stderr, "%zu MiB: engine download\n", mib);
  figures.floor_memory = memory_start();
  // The engine downloads the page's object URL, as it does for a download anchor it is allowed
  // to follow (the shell's navigation filter refuses blob: addresses, so it is started here).
  const std::string address = run(view, "return window.__url = URL.createObjectURL(__blob)");
  const std::string clicked = "[" + std::to_string(now_ms()) + "]";
  if (address.size() > 2) {
    webkit_web_view_download_uri(view, address.substr(1, address.size() - 2).c_str());
  }
  spin_until([] { return g_floor.finished || g_floor.failed; }, 60);
  const double flush_start = now_ms();
  if (const int fd = open(g_floor.destination.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    fsync(fd);
    close(fd);
  }
  const double flushed = now_ms();
  memory_end(figures.floor_memory);

  g_signal_handler_disconnect(context, started);
  g_signal_handlers_unblock_matched(context, shell_handlers, started_id, 0, nullptr, nullptr,
                                    nullptr);
  const auto click = numbers(clicked);
  std::error_code ignored;
  if (!g_floor.finished || click.size() != 1 ||
      fs::file_size(g_floor.destination, ignored) != size) {
    figures.floor_download = -1;
    figures.problem = "engine download: " + (g_floor.failed ? g_floor.error : "not finished") +
                      ", " + std::to_string(fs::file_size(g_floor.destination, ignored)) +
                      " bytes at " + g_floor.destination;
  } else {
    figures.floor_download = (g_floor.finished_ms - click[0]) / 1000;
    figures.floor_flush = (flushed - flush_start) / 1000;
  }
  fs::remove(g_floor.destination, ignored);
  run(view, "URL.revokeObjectURL(__url); delete window.__blob; return true");
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  int repeat = 1;
  std::string folder_arg;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--folder" && i + 1 < argc) {
      folder_arg = argv[++i];
    } else {
      sizes.push_back(static_cast<std::size_t>(std::atoi(arg.c_str())));
    }
  }
  if (sizes.empty()) sizes = {16, 64, 256};

  char pattern[] = "/tmp/qola-export-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  qola::testing::use_private_folders("qola-export-bench-home");
  const fs::path folder = folder_arg.empty() ? root / "out" : fs::path(folder_arg);
  fs::create_directories(folder);

  auto dialog = std::make_shared<TimedSaveDialog>((folder / "export.bin").string());
  auto host =
      qola::app::start_shell(qola::app::CommandServices{dialog, std::make_shared<NoOpener>()});
  if (auto status = host->run_setup_hook(); !status) {
    std::fprintf(stderr, "setup failed: %s\n", status.error().c_str());
    return 1;
  }
  WebKitWebView* view = host->web_view("main");
  if (!spin_until([&] { return !webkit_web_view_is_loading(view); }, 30) ||
      run(view, "return document.readyState") != "\"complete\"") {
    std::fprintf(stderr, "the interface document did not load\n");
    return 1;
  }

  const guint message_signal =
      g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  g_signal_add_emission_hook(message_signal, g_quark_from_static_string("qolaInvoke"),
                             &on_message_emitted, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qolaBenchProbe",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::qolaBenchProbe",
                   G_CALLBACK(&on_probe), nullptr);

  run(view, R"JS(
    window.__random = (size) => {
      const bytes = new Uint8Array(size);
      for (let at = 0; at < size; at += 65536) {
        crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65536)));
      }
      return bytes;
    };
    const read = FileReader.prototype.readAsDataURL;
    FileReader.prototype.readAsDataURL = function (blob) {
      const mark = { startDate: Date.now() };
      (window.__marks = window.__marks || []).push(mark);
      // Listed after the bridge's onload, so this runs right after it, before its post.
      this.addEventListener("load", () => { mark.endDate = Date.now(); });
      return read.call(this, blob);
    };
    return true;)JS");

  const auto processes = engine_processes();
  std::printf("processes: UI %d, web", getpid());
  for (int pid : processes.count("web") ? processes.at("web") : std::vector<int>{}) {
    std::printf(" %d", pid);
  }
  std::printf(", network");
  for (int pid : processes.count("network") ? processes.at("network") : std::vector<int>{}) {
    std::printf(" %d", pid);
  }
  std::printf("; writing to %s\n", folder.c_str());

  std::vector<std::vector<Figures>> all(sizes.size());
  bool ok = true;
  for (int round = 0; round < repeat; ++round) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      Figures figures = measure(view, *dialog, folder, sizes[i]);
      if (!figures.ok || !figures.problem.empty()) {
        std::fprintf(stderr, "%zu MiB: %s\n", sizes[i], figures.problem.c_str());
      }
      ok = ok && figures.ok;
      all[i].push_back(std::move(figures));
    }
  }

  auto row = [&](const char* label, const std::function<double(const Figures&)>& value,
                 const char* unit) {
    std::printf("%-46s", label);
    for (const auto& runs : all) {
      std::vector<double> values;
      for (const auto& figures : runs) values.push_back(value(figures));
      std::printf(" %10.3f", median(values));
    }
    std::printf("  %s\n", unit);
  };
  std::printf("\n%-46s", repeat > 1 ? "median of runs" : "one run");
  for (std::size_t mib : sizes) std::printf(" %6zu MiB", mib);
  std::printf("\n");
  row(
      "one-text export, page Blob to file on disk", [](auto& f) { return f.total; }, "s");
  row(
      "  page: FileReader.readAsDataURL", [](auto& f) { return f.encode; }, "s");
  row(
      "  engine: transfer to our handler", [](auto& f) { return f.transfer; }, "s");
  row(
      "  ours: conversion + decoding (+dispatch)", [](auto& f) { return f.convert_decode; }, "s");
  row(
      "  ours: write with flush (+answer)", [](auto& f) { return f.write; }, "s");
  row(
      "  probe: engine transfer (second send)", [](auto& f) { return f.probe_transfer; }, "s");
  row(
      "  probe: jsc_value_to_string_as_bytes", [](auto& f) { return f.conversion; }, "s");
  row(
      "  probe: strict Base64 decoding", [](auto& f) { return f.decode; }, "s");
  row(
      "  ours after hand-over (conv+decode+write)",
      [](auto& f) { return f.convert_decode + f.write; }, "s");
  row(
      "engine's own download of the Blob", [](auto& f) { return f.floor_download; }, "s");
  row(
      "  its flush (fsync) afterwards", [](auto& f) { return f.floor_flush; }, "s");
  for (const char* kind : kKinds) {
    const std::string label = std::string("peak growth, export: ") + kind + " process";
    row(
        label.c_str(), [kind](auto& f) { return growth_mb(f.export_memory, kind); }, "MB");
  }
  for (const char* kind : kKinds) {
    const std::string label = std::string("peak growth, engine download: ") + kind;
    row(
        label.c_str(), [kind](auto& f) { return growth_mb(f.floor_memory, kind); }, "MB");
  }
  std::fflush(stdout);

  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (!folder_arg.empty()) fs::remove(folder / "export.bin", ignored);
  std::_Exit(ok ? 0 : 1);
}
