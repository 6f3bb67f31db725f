#pragma once

#include <string>
#include <vector>

namespace qola::testing {

// What a child process wrote to its standard output, and how it ended.
struct ChildOutput {
  bool exited_cleanly = false;  // exited, with code 0
  std::string output;
};

// Runs `argv` (a program path and its arguments, no shell) in a process group of its own, collects
// its standard output, waits for it, and then ends whatever it left in its group (the engine's
// helper processes of a shell it started), so that nothing outlives the run.
// `environment` holds NAME=VALUE entries added to (or replacing those of) this process's own.
ChildOutput run_in_own_group(const std::vector<std::string>& argv,
                             const std::vector<std::string>& environment = {});

// The path of the running program, to start it again in another mode.
std::string own_program_path();

}  // namespace qola::testing
