// Ownership of GLib things that outlive one block: GObjects and GVariants
// held by an object, and the ids GDBus hands out for claimed and watched bus
// names, signal subscriptions and exported objects. Inside one block,
// g_autoptr, g_autofree and g_auto own them instead.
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

template <typename T>
using ObjectPtr = std::unique_ptr<T, GLibRelease<g_object_unref>>;
using VariantPtr = std::unique_ptr<GVariant, GLibRelease<g_variant_unref>>;

// A reference of our own to `object`.
template <typename T>
ObjectPtr<T> share_object(T* object) {
  return ObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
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
