#pragma once

#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace qola::testing {

// What the X server knows of a window. Xvfb has no window manager, so these are the values the
// program asked for, not ones a manager enforced.
struct XWindowFacts {
  std::string title;  // _NET_WM_NAME
  int x = 0, y = 0, width = 0, height = 0;
  std::optional<std::pair<int, int>> min_size;  // WM_NORMAL_HINTS
  std::optional<std::pair<int, int>> max_size;  // WM_NORMAL_HINTS
  std::vector<std::string> states;              // _NET_WM_STATE, as atom names
  std::vector<unsigned long> icon;              // _NET_WM_ICON: width, height, pixels, ...
  int screen_width = 0, screen_height = 0;
};

XWindowFacts x_window_facts(GtkWindow* window);

// The facts of the shell's window `main` once it is mapped; fails the calling test when it never
// is.
XWindowFacts main_window_facts();

}  // namespace qola::testing
