#pragma once

#include <type_traits>
#include <utility>

namespace qola::host {

namespace detail {
// Queues run(data) on the main thread; destroy(data) follows it, also when the loop never gets
// there. A failure escaping run() is reported and ends the process: it must not cross into GLib.
void post_raw(void (*run)(void*), void* data, void (*destroy)(void*));
}  // namespace detail

// Runs `work` on the GTK main thread (the thread of the default main context) as soon as the loop
// gets to it. GTK and the engine's values may only be touched there. Safe to call from any thread;
// `work` may be move-only (it can carry ownership over to the main thread).
template <class F>
void post_to_main_thread(F&& work) {
  using Work = std::decay_t<F>;
  detail::post_raw([](void* data) { (*static_cast<Work*>(data))(); },
                   new Work(std::forward<F>(work)),
                   [](void* data) { delete static_cast<Work*>(data); });
}

}  // namespace qola::host
