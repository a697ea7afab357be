// Ownership of GLib things that outlive one block: GObjects, GVariants and
// other counted GLib records held by an object, data handed to a signal
// connection, and the ids GDBus hands out for claimed and watched bus names,
// signal subscriptions and exported objects. Inside one block, g_autoptr,
// g_autofree and g_auto own them instead.
//
// The release functions below are the only ones written by hand; everything
// else gives its references up through these owners.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace ws {

// A unique_ptr deleter that calls one of GLib's release functions.
template <auto RELEASE>
struct GLibRelease {
  template <typename T>
  void operator()(T* pointer) const {
    RELEASE(pointer);
  }
};

// Owns one reference to (or the whole of) a GLib record, given up with RELEASE.
template <typename T, auto RELEASE>
using GLibPtr = std::unique_ptr<T, GLibRelease<RELEASE>>;

template <typename T>
using ObjectPtr = GLibPtr<T, g_object_unref>;
using VariantPtr = GLibPtr<GVariant, g_variant_unref>;

// A reference of our own to `object`.
template <typename T>
ObjectPtr<T> share_object(T* object) {
  return ObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Connects `handler` to `signal` of `instance` with `data` as its user data,
// owned by the connection: released when the handler is disconnected or the
// instance is finalised.
template <typename T>
gulong connect_owning(gpointer instance, const char* signal, GCallback handler,
                      std::unique_ptr<T> data) {
  return g_signal_connect_data(
      instance, signal, handler, data.release(),
      [](gpointer owned, GClosure*) { delete static_cast<T*>(owned); }, G_CONNECT_DEFAULT);
}

template <typename T>
gulong connect_owning(gpointer instance, const char* signal, GCallback handler,
                      ObjectPtr<T> object) {
  return g_signal_connect_data(
      instance, signal, handler, object.release(),
      [](gpointer owned, GClosure*) { g_object_unref(owned); }, G_CONNECT_DEFAULT);
}

// Attaches `data` to `object` under `key`, owned by the object: released when
// the key is set again or the object is finalised.
template <typename T>
void attach_owned(GObject* object, const char* key, std::unique_ptr<T> data) {
  g_object_set_data_full(object, key, data.release(),
                         [](gpointer owned) { delete static_cast<T*>(owned); });
}

// A bus name claimed or watched, a signal subscription or an exported object,
// given up when this goes. An id of 0 (a failed call) holds nothing.
class BusHandle {
 public:
  BusHandle() = default;
  static BusHandle owned_name(guint id) {
    return BusHandle(nullptr, id, [](GDBusConnection*, guint name) { g_bus_unown_name(name); });
  }
  static BusHandle watched_name(guint id) {
    return BusHandle(nullptr, id, [](GDBusConnection*, guint watch) { g_bus_unwatch_name(watch); });
  }
  static BusHandle signal_subscription(GDBusConnection* connection, guint id) {
    return BusHandle(connection, id, &g_dbus_connection_signal_unsubscribe);
  }
  static BusHandle exported_object(GDBusConnection* connection, guint id) {
    return BusHandle(connection, id, [](GDBusConnection* on, guint registration) {
      g_dbus_connection_unregister_object(on, registration);
    });
  }

  BusHandle(BusHandle&& other) noexcept
      : connection_(std::move(other.connection_)),
        id_(std::exchange(other.id_, 0)),
        release_(other.release_) {}
  BusHandle& operator=(BusHandle&& other) noexcept {
    if (this != &other) {
      reset();
      connection_ = std::move(other.connection_);
      id_ = std::exchange(other.id_, 0);
      release_ = other.release_;
    }
    return *this;
  }
  ~BusHandle() { reset(); }

  explicit operator bool() const { return id_ != 0; }
  void reset() {
    if (id_ != 0) release_(connection_.get(), std::exchange(id_, 0));
    connection_.reset();
  }

 private:
  using Release = void (*)(GDBusConnection* connection, guint id);
  BusHandle(GDBusConnection* connection, guint id, Release release)
      : connection_(connection != nullptr && id != 0 ? share_object(connection) : nullptr),
        id_(id),
        release_(release) {}

  ObjectPtr<GDBusConnection> connection_;
  guint id_ = 0;
  Release release_ = nullptr;
};

}  // namespace ws
