// Closes the top-level window of a process the way a window manager does: a WM_DELETE_WINDOW
// client message. (Destroying the X window is not a close, and Debian's xdotool cannot send this.)
// Usage: qola_wm_close PID [TIMEOUT_SECONDS]. Waits for the window to be mapped first.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

static long window_pid(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, remaining;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success &&
      data && count == 1) {
    pid = *reinterpret_cast<long*>(data);
  }
  if (data) XFree(data);
  return pid;
}

static Window find_mapped_window(Display* display, Window root, long pid) {
  Window parent, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (window_pid(display, children[i]) == pid &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

// Windows come and go while the tree is walked; a vanished one is simply not the one sought.
static int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PID [TIMEOUT_SECONDS]\n", argv[0]);
    return 2;
  }
  const long pid = std::atol(argv[1]);
  const int timeout = argc > 2 ? std::atoi(argv[2]) : 60;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  const std::time_t deadline = std::time(nullptr) + timeout;
  Window window = 0;
  while (!(window = find_mapped_window(display, DefaultRootWindow(display), pid))) {
    if (std::time(nullptr) > deadline) {
      std::fprintf(stderr, "no mapped window of process %ld\n", pid);
      return 1;
    }
    usleep(100 * 1000);
  }
  // Give the page a moment to load, as a user would before closing.
  usleep(500 * 1000);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
