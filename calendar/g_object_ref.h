// Ownership of one GObject reference, so each early return releases it.
#pragma once

#include <glib-object.h>

#include <memory>

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds a reference the caller owns (a "transfer full" result).
template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

template <typename T>
GObjectRef<T> adoptRef(T* object) {
  return GObjectRef<T>(object);
}
