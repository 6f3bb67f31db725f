#include "host/main_thread.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace qola::host {

namespace {

gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  // No exception may cross into GLib: a failure here is a fault of ours, reported and fatal.
  try {
    (*work)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qola: unexpected failure on the main thread: %s\n", error.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void post_to_main_thread(std::function<void()> work) {
  // Always queued, never run on the spot: g_main_context_invoke would run the work on the calling
  // thread whenever it could acquire the context, which is any moment the main loop is not
  // holding it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), destroy_work);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace qola::host
