#pragma once

#include <functional>

namespace qola::host {

// Runs `work` on the GTK main thread (the thread of the default main context) as soon as the loop
// gets to it. GTK and the engine's values may only be touched there. Safe to call from any thread.
void post_to_main_thread(std::function<void()> work);

}  // namespace qola::host
