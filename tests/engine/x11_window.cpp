/*
 * Reads back what the X server holds for a GTK window into an XWindowFacts. x_window_facts syncs
 * with the server, then takes the name, the position in root coordinates and the size, the size
 * hints, the state atoms and the icon, copying each property out through property().
 * main_window_facts waits for the shell's main window to be mapped before doing the same.
 */
#include "x11_window.hpp"

#include <gtest/gtest.h>

// Before Xlib, which defines `Status` as a macro.
#include "engine.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace qola::testing {

namespace {

std::vector<unsigned char> property(Display* display, Window window, const char* name, Atom type,
                                    int* format_out, unsigned long* count_out) {
  Atom atom = XInternAtom(display, name, False);
  Atom actual_type;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> bytes;
  if (XGetWindowProperty(display, window, atom, 0, 1 << 24, False, type, &actual_type, &format,
                         &count, &remaining, &data) == Success &&
      data) {
    // Xlib returns format-32 properties as arrays of long, 8 bytes each on a 64-bit build, so that
    // is the unit; format 8 gives 1 byte and 16 gives 2.
    const std::size_t unit = format == 32 ? sizeof(long) : format / 8;
    bytes.assign(data, data + count * unit);
    XFree(data);
  }
  *format_out = format;
  *count_out = count;
  return bytes;
}

}  // namespace

XWindowFacts x_window_facts(GtkWindow* window) {
  XWindowFacts facts;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
  const Window xid = GDK_WINDOW_XID(gdk_window);
  // Flushes GTK's queued requests so the server already holds the latest properties.
  XSync(display, False);

  int format = 0;
  unsigned long count = 0;
  auto name = property(display, xid, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False),
                       &format, &count);
  facts.title.assign(name.begin(), name.end());

  XWindowAttributes attributes;
  XGetWindowAttributes(display, xid, &attributes);
  Window child;
  // Relative to the root window, so x and y are the place on the screen.
  XTranslateCoordinates(display, xid, attributes.root, 0, 0, &facts.x, &facts.y, &child);
  facts.width = attributes.width;
  facts.height = attributes.height;
  facts.screen_width = WidthOfScreen(attributes.screen);
  facts.screen_height = HeightOfScreen(attributes.screen);

  XSizeHints hints;
  long supplied = 0;
  if (XGetWMNormalHints(display, xid, &hints, &supplied)) {
    if (hints.flags & PMinSize) facts.min_size = std::make_pair(hints.min_width, hints.min_height);
    if (hints.flags & PMaxSize) facts.max_size = std::make_pair(hints.max_width, hints.max_height);
  }

  auto states = property(display, xid, "_NET_WM_STATE", XA_ATOM, &format, &count);
  // count and format come from the call just above, since each property call overwrites them.
  const auto* atoms = reinterpret_cast<const Atom*>(states.data());
  for (unsigned long i = 0; i < count; ++i) {
    if (char* atom_name = XGetAtomName(display, atoms[i])) {
      facts.states.emplace_back(atom_name);
      XFree(atom_name);
    }
  }

  auto icon = property(display, xid, "_NET_WM_ICON", XA_CARDINAL, &format, &count);
  // Also stored as longs, so read in place as unsigned long.
  const auto* values = reinterpret_cast<const unsigned long*>(icon.data());
  facts.icon.assign(values, values + count);
  return facts;
}

XWindowFacts main_window_facts() {
  auto& shell = engine();
  GtkWindow* window = shell.host->window("main");
  EXPECT_NE(window, nullptr);
  // With no window the test has already failed; empty facts are returned.
  if (!window) return {};
  EXPECT_TRUE(shell.wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  shell.pump(0.2);
  return x_window_facts(window);
}

}  // namespace qola::testing
