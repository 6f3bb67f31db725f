/*
 * Finds this process's WebKit descendants by walking /proc, reads resident sizes, and measures how
 * far peaks grow. PeakGrowth::start clears each engine process's high-water mark and records its
 * VmRSS. finish rescans the processes and reads their VmHWM. of then adds up peak minus base for
 * each kind. It answers a sentence instead when the set of processes changed or any figure is
 * missing, so start must come before finish, and finish before of.
 */
#include "process_memory.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "files.hpp"

namespace qola::testing {

namespace {

std::string proc(int pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// A "<field>: <n> kB" line of /proc/<pid>/status; nullopt when the process or the line is gone.
std::optional<long> status_kib(int pid, const char* field) {
  // An unreadable file reads as empty text, so a process that is gone gives nullopt.
  const std::string text = read_file(proc(pid, "status"));
  const auto at = text.find(field);
  if (at == std::string::npos) return std::nullopt;
  // strtol skips the spaces after the field name and stops at " kB".
  return std::strtol(text.c_str() + at + std::strlen(field), nullptr, 10);
}

}  // namespace

std::optional<long> resident_kib(int pid) {
  return status_kib(pid, "VmRSS:");
}

std::map<std::string, std::vector<int>> engine_processes() {
  std::map<int, int> parent;
  std::map<int, std::string> name;
  if (DIR* folder = opendir("/proc")) {
    while (dirent* entry = readdir(folder)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const std::string stat = read_file(proc(pid, "stat"));
      // The command name in stat is in parentheses and may itself hold ')' or spaces, so fields
      // are read after the last ')'.
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      // After the name come the state letter and then the parent id; a line without both is
      // skipped.
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
      parent[pid] = ppid;
      std::string comm = read_file(proc(pid, "comm"));
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      name[pid] = comm;
    }
    closedir(folder);
  }
  std::map<std::string, std::vector<int>> found;
  const int self = getpid();
  found["UI"].push_back(self);
  for (const auto& [pid, comm] : name) {
    int up = parent[pid];
    // Climbs at most 16 parents, stopping at init (1) or at this process; a pid that was not
    // scanned maps to parent 0 and also stops the climb.
    for (int hops = 0; up > 1 && up != self && hops < 16; ++hops) up = parent[up];
    if (up != self) continue;
    // Thread names are cut at 15 bytes.
    if (comm.rfind("WebKitWebProces", 0) == 0) found["web"].push_back(pid);
    if (comm.rfind("WebKitNetworkPr", 0) == 0) found["network"].push_back(pid);
  }
  return found;
}

PeakGrowth PeakGrowth::start() {
  PeakGrowth growth;
  growth.start_pids_ = engine_processes();
  for (const auto& [kind, pids] : growth.start_pids_) {
    for (int pid : pids) {
      std::ofstream reset(proc(pid, "clear_refs"));
      // Writing 5 to clear_refs resets the high-water mark to the current resident size.
      reset << "5";
      reset.flush();
      const auto rss = resident_kib(pid);
      // A process whose reset or first reading failed is listed and gets no base, which makes of
      // refuse its kind.
      if (!reset || !rss) {
        growth.not_reset_.push_back(pid);
        continue;
      }
      growth.base_kib_[pid] = *rss;
    }
  }
  return growth;
}

void PeakGrowth::finish() {
  end_pids_ = engine_processes();
  for (const auto& [kind, pids] : end_pids_) {
    for (int pid : pids) {
      if (const auto peak = status_kib(pid, "VmHWM:")) peak_kib_[pid] = *peak;
    }
  }
}

PeakGrowth::Figure PeakGrowth::of(const std::string& kind) const {
  const auto started = start_pids_.find(kind);
  const auto ended = end_pids_.find(kind);
  if (started == start_pids_.end() || ended == end_pids_.end()) {
    return {std::nullopt, "no " + kind + " process was found"};
  }
  // Both lists come from name, which is ordered by pid, so equal sets give equal vectors and a
  // replaced process makes them differ.
  if (started->second != ended->second) {
    return {std::nullopt, "the " + kind + " processes changed during the stage"};
  }
  long growth_kib = 0;
  for (int pid : started->second) {
    if (std::find(not_reset_.begin(), not_reset_.end(), pid) != not_reset_.end()) {
      return {std::nullopt,
              "the peak of " + kind + " process " + std::to_string(pid) + " could not be reset"};
    }
    const auto base = base_kib_.find(pid);
    const auto peak = peak_kib_.find(pid);
    if (base == base_kib_.end() || peak == peak_kib_.end()) {
      return {std::nullopt,
              "the peak of " + kind + " process " + std::to_string(pid) + " could not be read"};
    }
    growth_kib += peak->second - base->second;
  }
  // KiB to MB: 2048 KiB of growth is 2,097,152 bytes, answered as 2.097152.
  return {static_cast<double>(growth_kib) * 1024.0 / 1e6, {}};
}

}  // namespace qola::testing
