#include "host/system_opener.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "host/system_error.hpp"

extern char** environ;

namespace qola::host {

namespace {

void reap(GPid pid, gint, gpointer) {
  g_spawn_close_pid(pid);
}

}  // namespace

core::Status XdgOpener::open(std::string_view address) {
  std::string target(address);
  char* argv[] = {program_.data(), target.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int stream = 0; stream <= 2; ++stream) {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                     stream == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the launched handler must not share our terminal or die with us.
  // It also starts with every signal unblocked and at its default action: the calling thread may
  // block signals, and this program ignores SIGPIPE (GIO) and SIGXFSZ, which an exec would pass on
  // to the user's browser.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return core::failed(os_error_text(error));
  g_child_watch_add(pid, reap, nullptr);
  return core::ok();
}

}  // namespace qola::host
