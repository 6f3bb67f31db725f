#include "host/main_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

#include "host/owned.hpp"

namespace qola::host::detail {

namespace {

struct Posted {
  void (*run)(void*);
  void* data;
  void (*destroy)(void*);
};

gboolean run_once(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  // No exception may cross into GLib: a failure here is a fault of ours, reported and fatal.
  try {
    posted->run(posted->data);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qola: unexpected failure on the main thread: %s\n", error.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return G_SOURCE_REMOVE;
}

void destroy_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  posted->destroy(posted->data);
  delete posted;
}

}  // namespace

void post_raw(void (*run)(void*), void* data, void (*destroy)(void*)) {
  // Always queued, never run on the spot: g_main_context_invoke would run the work on the calling
  // thread whenever it could acquire the context, which is any moment the main loop is not
  // holding it.
  const Owned<GSource, g_source_unref> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_once, new Posted{run, data, destroy}, destroy_posted);
  g_source_attach(source.get(), g_main_context_default());
}

}  // namespace qola::host::detail
