#include "process_memory.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qola::testing {

namespace {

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
  return std::strtol(text.c_str() + at + std::strlen(field), nullptr, 10);
}

}  // namespace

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

void PeakMemory::start() {
  base_kib_.clear();
  peak_kib_.clear();
  for (const auto& [kind, pids] : engine_processes()) {
    for (int pid : pids) {
      // "5" sets the process's peak back to its current resident size.
      std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
      base_kib_[kind] += status_kib(pid, "VmRSS:");
    }
  }
}

void PeakMemory::finish() {
  for (const auto& [kind, pids] : engine_processes()) {
    for (int pid : pids) peak_kib_[kind] += status_kib(pid, "VmHWM:");
  }
}

double PeakMemory::growth_mb(const std::string& kind) const {
  const auto base = base_kib_.find(kind);
  const auto peak = peak_kib_.find(kind);
  if (base == base_kib_.end() || peak == peak_kib_.end()) return -1;
  return static_cast<double>(peak->second - base->second) * 1024.0 / 1e6;
}

}  // namespace qola::testing
