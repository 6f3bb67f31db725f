#pragma once

#include <map>
#include <string>
#include <vector>

namespace qola::testing {

// The engine's processes of this program, by kind: "UI" (this process), "web" and "network" (our
// descendants; with the sandbox they sit under bwrap).
std::map<std::string, std::vector<int>> engine_processes();

// Peak memory of the engine's processes over one stage: start() resets the peak (VmHWM) of each
// process and notes its resident size (VmRSS); finish() reads the peaks. Growth is the peak minus
// the size at the start, summed over the processes of a kind.
class PeakMemory {
 public:
  void start();
  void finish();
  // Megabytes (10^6 bytes); negative when no process of that kind was seen.
  double growth_mb(const std::string& kind) const;

 private:
  std::map<std::string, long> base_kib_;
  std::map<std::string, long> peak_kib_;
};

}  // namespace qola::testing
