/*
 * Starts a program directly with execve, with no shell, in a new process group. Its environment is
 * this process's own with the given entries overlaid. Its standard output is captured through a
 * pipe until end of file. After the child is reaped, whatever is left in its group is killed.
 * own_program_path reads /proc/self/exe so a test can start itself again.
 */
#include "child_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace qola::testing {

ChildOutput run_in_own_group(const std::vector<std::string>& argv,
                             const std::vector<std::string>& environment) {
  ChildOutput result;
  int pipe_fds[2];
  // An empty argv or a failed pipe answers the default result: no output and exited_cleanly false.
  if (argv.empty() || pipe(pipe_fds) != 0) return result;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // This process's environment, with the given entries in place of any of the same name.
  std::vector<char*> env;
  for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view own(*entry);
    bool replaced = false;
    for (const auto& added : environment) {
      // The prefix keeps its '=', so "HOME=/x" replaces "HOME=/old" but leaves "HOMEDIR=/y" alone.
      const auto name = added.substr(0, added.find('=') + 1);
      replaced = replaced || own.substr(0, name.size()) == name;
    }
    if (!replaced) env.push_back(*entry);
  }
  env.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // The child leads its own group, so kill(-child) below also reaches every descendant that
    // stayed in it.
    setpgid(0, 0);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execve(args[0], args.data(), env.data());
    // execve does no PATH search, so args[0] must be a path; when it fails the child exits 127,
    // which does not count as clean.
    _exit(127);
  }
  // The parent drops its write end so that read sees end of file once every writer in the child's
  // tree has closed.
  close(pipe_fds[1]);
  if (child < 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  kill(-child, SIGKILL);
  result.exited_cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

std::string own_program_path() {
  char path[4096];
  // readlink writes no terminator and answers -1 on failure, which becomes an empty string.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace qola::testing
