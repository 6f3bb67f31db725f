#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qola::testing {

// The processes of this program's engine, by kind: "UI" (this process), "web" and "network" (its
// descendants, through bwrap when the sandbox is on), each with its process ids.
std::map<std::string, std::vector<int>> engine_processes();

// The resident size (VmRSS) of process `pid` in KiB; nullopt when the process is gone.
std::optional<long> resident_kib(int pid);

// How far each kind of process grew at its peak over a stretch of work: the kernel's high-water
// mark (VmHWM) is reset when the stretch starts (/proc/<pid>/clear_refs "5") and read when it ends,
// less the resident size at the start.
class PeakGrowth {
 public:
  // Resets the peak of every engine process and notes where each starts.
  static PeakGrowth start();
  // Reads the peaks. The figures are void when a peak could not be reset or read, or when the
  // processes of a kind changed during the stretch (one crashed and was replaced).
  void finish();

  // Growth of all processes of `kind` together, in MB (10^6 bytes); a failure as a sentence.
  struct Figure {
    std::optional<double> megabytes;
    std::string problem;
  };
  Figure of(const std::string& kind) const;

 private:
  std::map<int, long> base_kib_;  // VmRSS at the start, by process
  std::map<int, long> peak_kib_;  // VmHWM at the end
  std::map<std::string, std::vector<int>> start_pids_, end_pids_;
  std::vector<int> not_reset_;
};

}  // namespace qola::testing
