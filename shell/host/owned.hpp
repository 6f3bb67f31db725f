// Owning holders for GLib, GObject and WebKit references.
//
// Every reference the host takes is held by one of these, so it is released exactly once, also on
// early returns, and never by hand:
//   auto bytes = Owned<GBytes, g_bytes_unref>(g_bytes_new(...));     // a "transfer full" result
//   auto view = adopt(WEBKIT_WEB_VIEW(g_object_new(...)));            // a new GObject
//   auto kept = retain(jsc_value_get_context(value));                 // keep a "transfer none" one
#pragma once

#include <glib-object.h>

#include <memory>

namespace qola::host {

// Calls `Release` on a non-null pointer.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* pointer) const noexcept {
    if (pointer) Release(pointer);
  }
};

// Sole owner of one reference to a `T`, given back with `Release`.
template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

// Any GObject (web views, JSC values, settings, streams ...).
template <class T>
using GObjectPtr = Owned<T, g_object_unref>;

// Takes over a reference the caller already owns.
template <class T>
GObjectPtr<T> adopt(T* object) noexcept {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own to an object that someone else owns.
template <class T>
GObjectPtr<T> retain(T* object) noexcept {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using BytesPtr = Owned<GBytes, g_bytes_unref>;
using CharsPtr = Owned<gchar, g_free>;
using StrvPtr = Owned<gchar*, g_strfreev>;
using ErrorPtr = Owned<GError, g_error_free>;

}  // namespace qola::host
