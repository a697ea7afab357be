/*
 * Runs tray tests against a private D-Bus daemon: it starts the daemon, opens connections to it,
 * and plays the status-notifier watcher that tray items register with, then calls the most
 * recently registered item and its menu the way a panel would. Every blocking helper (call_method,
 * spin_until, the wait_* methods) iterates the thread-default GLib main context, so watcher
 * callbacks such as registrations and vanished names run on the calling thread only while a wait
 * is in progress. TrayHost::Impl owns the watcher export, the bus-name ownership and the ordered
 * list of items. Replies are turned into JSON by variant_to_json so tests can compare them as
 * plain data.
 */
#include "tests/tray/tray_host.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <utility>

#include "platform/tray/dbus_export.h"

namespace ws::test {
namespace {

// The same string serves two roles: WATCHER_NAME is the bus name claimed in start(), and
// WATCHER_INTERFACE is the interface the export serves and the watcher's signals carry.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
// The object path assumed when an item registers with a bus name instead of a path.
constexpr const char* DEFAULT_ITEM_PATH = "/StatusNotifierItem";

// Parsed once in start(); the method and property names in METHODS and PROPERTIES are the ones
// declared here, and the signals are the ones emit() and set_host send.
constexpr const char* WATCHER_XML = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg name="service" type="s"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg name="service" type="s"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
)XML";

// Shared between call_method and on_call_done; done turns true only after reply has been filled.
struct PendingCall {
  bool done = false;
  CallReply reply;
};

// On success reply.value takes the result tuple; on failure it is reset to null. The remote error
// name is read before stripping because stripping removes it from the message. An error raised
// locally, with no remote name, leaves error_name empty.
void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  g_autoptr(GError) error = nullptr;
  pending->reply.value.reset(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
  if (error != nullptr) {
    g_autofree gchar* remote = g_dbus_error_get_remote_error(error);
    pending->reply.error_name = remote ? remote : "";
    g_dbus_error_strip_remote_error(error);
    pending->reply.error_message = error->message;
  }
  pending->done = true;
}

// Drops `args`, a floating value that no call took.
void drop_floating(GVariant* args) {
  // Sinking takes ownership of the floating reference, and the autoptr releases it at scope end; a
  // null args does nothing.
  g_autoptr(GVariant) sunk = args != nullptr ? g_variant_ref_sink(args) : nullptr;
}

// Formats as "name: message", so a local error with no name gives ": message".
Error reply_error(const CallReply& reply) {
  return Error{reply.error_name + ": " + reply.error_message};
}

}  // namespace

// done() is checked before any dispatch, so a condition that is already true returns at once. The
// deadline is in microseconds: 500 ms gives now + 500000. The value returned is the last check,
// which can be true even if the deadline passed during the final iteration.
bool spin_until(const std::function<bool()>& done, int timeout_ms) {
  g_autoptr(GMainContext) context = g_main_context_ref_thread_default();
  const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  bool ok = done();
  while (!ok && g_get_monotonic_time() < deadline) {
    // Never sleep past the deadline: a timeout source wakes the loop.
    g_autoptr(GSource) tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    // Blocks until some source is ready; the 10 ms tick guarantees that happens even when the bus
    // is silent.
    g_main_context_iteration(context, TRUE);
    // Removes the tick if it never fired, so sources don't pile up across iterations.
    g_source_destroy(tick);
    ok = done();
  }
  return ok;
}

// Runs every source that is already ready, without blocking, and stops at the first iteration that
// dispatches nothing.
void dispatch_pending() {
  g_autoptr(GMainContext) context = g_main_context_ref_thread_default();
  while (g_main_context_iteration(context, FALSE)) {
  }
}

// A reply from the bus daemon itself shows the connection works; dispatch_pending then runs any
// callbacks that were queued alongside it.
bool bus_round_trip(GDBusConnection* connection) {
  CallReply reply = call_method(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetId", nullptr);
  dispatch_pending();
  return reply.ok();
}

// args, if floating, is consumed by the call. The result has a null value and a filled error_name
// when the call failed or timed out.
CallReply call_method(GDBusConnection* connection, const std::string& bus_name,
                      const std::string& path, const std::string& interface,
                      const std::string& method, GVariant* args, int timeout_ms) {
  // Heap-held: if the wait gives up, the late reply still has somewhere to go.
  auto* pending = new PendingCall;
  g_dbus_connection_call(connection, bus_name.c_str(), path.c_str(), interface.c_str(),
                         method.c_str(), args, nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr,
                         &on_call_done, pending);
  // The wait allows a second more than the call's own timeout, so GDBus normally reports its own
  // timeout through on_call_done; the made-up Timeout reply below covers only the case where no
  // callback ran at all.
  spin_until([pending] { return pending->done; }, timeout_ms + 1000);
  if (!pending->done) {
    CallReply timed_out;
    timed_out.error_name = "org.freedesktop.DBus.Error.Timeout";
    timed_out.error_message = "no reply";
    return timed_out;  // `pending` stays behind for the late reply
  }
  // The reply is moved out before the record is freed.
  CallReply reply = std::move(pending->reply);
  delete pending;
  return reply;
}

// Maps a GVariant to JSON by class: numbers and booleans as values, strings, object paths and
// signatures as strings, boxed and maybe values unwrapped (Nothing becomes null), byte arrays as
// hex, dictionaries as objects, and other arrays, tuples and dict entries as arrays. A reply tuple
// such as (a{sv}) therefore comes out as a one-element array.
nlohmann::json variant_to_json(GVariant* value) {
  using nlohmann::json;
  const GVariantType* type = g_variant_get_type(value);
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BOOLEAN:
      return static_cast<bool>(g_variant_get_boolean(value));
    case G_VARIANT_CLASS_BYTE:
      return g_variant_get_byte(value);
    case G_VARIANT_CLASS_INT16:
      return g_variant_get_int16(value);
    case G_VARIANT_CLASS_UINT16:
      return g_variant_get_uint16(value);
    case G_VARIANT_CLASS_INT32:
      return g_variant_get_int32(value);
    case G_VARIANT_CLASS_UINT32:
      return g_variant_get_uint32(value);
    case G_VARIANT_CLASS_INT64:
      return g_variant_get_int64(value);
    case G_VARIANT_CLASS_UINT64:
      return g_variant_get_uint64(value);
    case G_VARIANT_CLASS_HANDLE:
      return g_variant_get_handle(value);
    case G_VARIANT_CLASS_DOUBLE:
      return g_variant_get_double(value);
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE:
      return g_variant_get_string(value, nullptr);
    case G_VARIANT_CLASS_VARIANT: {
      g_autoptr(GVariant) inner = g_variant_get_variant(value);
      return variant_to_json(inner);
    }
    case G_VARIANT_CLASS_MAYBE: {
      g_autoptr(GVariant) inner = g_variant_get_maybe(value);
      if (inner == nullptr) return nullptr;
      return variant_to_json(inner);
    }
    case G_VARIANT_CLASS_ARRAY: {
      // Byte arrays become lowercase hex, two digits per byte: bytes 0x0a 0xff give "0aff", and an
      // empty array gives "".
      if (g_variant_type_equal(type, G_VARIANT_TYPE_BYTESTRING)) {
        gsize size = 0;
        const auto* bytes = static_cast<const guint8*>(g_variant_get_fixed_array(value, &size, 1));
        std::string hex;
        hex.reserve(size * 2);
        // Two hex digits plus the terminating NUL.
        char digits[3];
        for (gsize i = 0; i < size; ++i) {
          std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
          hex += digits;
        }
        return hex;
      }
      const bool dict = g_variant_type_is_dict_entry(g_variant_type_element(type));
      json out = dict ? json::object() : json::array();
      const gsize n = g_variant_n_children(value);
      for (gsize i = 0; i < n; ++i) {
        g_autoptr(GVariant) child = g_variant_get_child_value(value, i);
        if (dict) {
          g_autoptr(GVariant) key = g_variant_get_child_value(child, 0);
          g_autoptr(GVariant) item = g_variant_get_child_value(child, 1);
          json key_json = variant_to_json(key);
          // String keys are used as they are; other keys use their JSON text, so integer key 3
          // becomes "3". A repeated key keeps the last value.
          out[key_json.is_string() ? key_json.get<std::string>() : key_json.dump()] =
              variant_to_json(item);
        } else {
          out.push_back(variant_to_json(child));
        }
      }
      return out;
    }
    case G_VARIANT_CLASS_TUPLE:
    case G_VARIANT_CLASS_DICT_ENTRY: {
      json out = json::array();
      const gsize n = g_variant_n_children(value);
      for (gsize i = 0; i < n; ++i) {
        g_autoptr(GVariant) child = g_variant_get_child_value(value, i);
        out.push_back(variant_to_json(child));
      }
      return out;
    }
  }
  return nullptr;
}

// A doubled underscore becomes one underscore and a single underscore is dropped: "_File__x" gives
// "File_x", and a trailing "_" vanishes.
std::string unescape_menu_label(const std::string& label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '_') {
      out += label[i];
    } else if (i + 1 < label.size() && label[i + 1] == '_') {
      out += '_';
      ++i;
    }
  }
  return out;
}

Result<ConnectionPtr> connect_to_bus(const std::string& address) {
  g_autoptr(GError) error = nullptr;
  // With the message-bus flag the synchronous setup also completes the bus handshake, so a
  // returned connection has already had an answer from the daemon; start() relies on this to know
  // the daemon's main loop is running.
  ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  // Without this, closing the connection would end the test process.
  if (connection == nullptr) return Error{error->message};
  // A test that closes its connection must not take the process with it.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

// ---- PrivateSessionBus ----

Result<std::unique_ptr<PrivateSessionBus>> PrivateSessionBus::start() {
  g_autoptr(GError) error = nullptr;
  // --print-address=1 makes the daemon write its address as the first line of its standard output,
  // which is the pipe read below.
  g_autoptr(GSubprocess) process =
      g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session",
                       "--nofork", "--print-address=1", nullptr);
  if (process == nullptr) return Error{std::string("cannot start dbus-daemon: ") + error->message};
  g_autofree gchar* line = nullptr;
  {
    g_autoptr(GDataInputStream) lines =
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
    // Blocks until the daemon prints a line or closes its output.
    line = g_data_input_stream_read_line_utf8(lines, nullptr, nullptr, &error);
  }
  // No line or an empty one means the daemon failed to start; it is killed and reaped so no child
  // process is left behind.
  if (line == nullptr || *line == '\0') {
    Error failure{std::string("dbus-daemon printed no address") +
                  (error ? std::string(": ") + error->message : "")};
    g_subprocess_force_exit(process);
    g_subprocess_wait(process, nullptr, nullptr);
    return failure;
  }
  // The daemon prints its address before it takes SIGTERM as a request to
  // clean up; until then the signal kills it and its socket stays in /tmp.
  // It answers a client only from its main loop, which starts after that.
  if (Result<ConnectionPtr> ready = connect_to_bus(line); !ready) {
    // The daemon is killed and reaped here too, since it cannot be asked to clean up yet.
    g_subprocess_force_exit(process);
    g_subprocess_wait(process, nullptr, nullptr);
    return Error{"the test bus does not answer: " + ready.error().message};
  }
  // On success the probe connection from the check above is dropped; only its success mattered.
  return std::unique_ptr<PrivateSessionBus>(
      new PrivateSessionBus(ObjectPtr<GSubprocess>(g_steal_pointer(&process)), line));
}

PrivateSessionBus::~PrivateSessionBus() {
  // Asked, not killed, the daemon removes its socket from /tmp.
  g_subprocess_send_signal(process_.get(), SIGTERM);
  // Waiting reaps the daemon, so it has gone before the object does.
  g_subprocess_wait(process_.get(), nullptr, nullptr);
}

// Each call opens a separate connection with its own unique name, so a test can put the item and
// the host on different connections.
Result<ConnectionPtr> PrivateSessionBus::connect() const {
  Result<ConnectionPtr> connection = connect_to_bus(address_);
  if (!connection) return Error{"cannot connect to the test bus: " + connection.error().message};
  return connection;
}

// ---- TrayHost ----

class TrayHost::Impl {
 public:
  // key() joins bus name and path, e.g. ":1.5" and "/StatusNotifierItem" give
  // ":1.5/StatusNotifierItem"; it is what the registration signals and
  // RegisteredStatusNotifierItems carry and what duplicate registrations are compared by. watch
  // lives as long as the Item, and erasing the Item ends it.
  struct Item {
    std::string bus_name;
    std::string path;
    BusHandle watch;
    std::string key() const { return bus_name + path; }
  };

  // host_registered is the value IsStatusNotifierHostRegistered reports until set_host changes it.
  Impl(GDBusConnection* connection, bool host_registered);

  // Returns false if the interface can't be parsed or exported. Claiming the name is asynchronous:
  // owned_ changes only when the callbacks run during a later dispatch, and with DO_NOT_QUEUE a
  // name that is already owned is lost rather than waited for. The callbacks hold this, so the
  // Impl must stay at its address, which its unique_ptr ensures.
  bool start() {
    // Parsed once and kept for the life of the process; the XML is ours.
    static GDBusInterfaceInfo* const interface = parse_interface(WATCHER_XML, WATCHER_INTERFACE);
    if (interface == nullptr || !watcher_export_.start(connection_.get(), WATCHER_PATH, interface))
      return false;
    name_owner_ = BusHandle::owned_name(g_bus_own_name_on_connection(
        connection_.get(), WATCHER_NAME, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<Impl*>(self)->owned_ = true;
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<Impl*>(self)->owned_ = false;
        },
        this, nullptr));
    return true;
  }

  // Does nothing when the state doesn't change, so repeated calls send no signals. Otherwise it
  // sends both the watcher signal and a PropertiesChanged for the one property, so a listener on
  // either one sees the change.
  void set_host(bool registered) {
    if (host_ == registered) return;
    host_ = registered;
    emit(registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
    g_auto(GVariantBuilder) changed = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered",
                          g_variant_new_boolean(registered));
    g_dbus_connection_emit_signal(
        connection_.get(), nullptr, WATCHER_PATH, PROPERTIES_INTERFACE, "PropertiesChanged",
        g_variant_new("(sa{sv}as)", WATCHER_INTERFACE, &changed, nullptr), nullptr);
  }

  // Items are kept in registration order, so back() is the most recent; null when none is
  // registered.
  const Item* latest() const { return items_.empty() ? nullptr : &items_.back(); }

  // Declared in the order of set-up; they are given up in reverse.
  ObjectPtr<GDBusConnection> connection_;
  // Serves WATCHER_PATH with the method and property tables bound to this Impl.
  DBusExport<Impl> watcher_export_;
  BusHandle name_owner_;
  std::vector<Item> items_;
  // What IsStatusNotifierHostRegistered reports; set by the constructor and set_host.
  bool host_;
  // Written only by the name-ownership callbacks in start().
  bool owned_ = false;
  // Mutable so the const property getter can count reads; a test uses it to see whether an item
  // asked about the host.
  mutable int host_reads_ = 0;

 private:
  static const DBusMethod<Impl> METHODS[];
  static const DBusProperty<Impl> PROPERTIES[];

  // No destination is given, so the signal is broadcast from WATCHER_PATH; a floating args is
  // consumed, and nullptr means a signal without arguments.
  void emit(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(connection_.get(), nullptr, WATCHER_PATH, WATCHER_INTERFACE,
                                  signal, args, nullptr);
  }

  // A service that starts with '/' is a path on the sender's connection: "/tray/item" from ":1.7"
  // gives bus name ":1.7". Anything else is a bus name with DEFAULT_ITEM_PATH. An empty service
  // takes the bus-name branch and fails validation.
  void register_item(GVariant* params, GDBusMethodInvocation* invocation) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    Item item;
    // A service that is a path lives on the caller's connection.
    if (service[0] == '/') {
      item.bus_name = g_dbus_method_invocation_get_sender(invocation);
      item.path = service;
    } else {
      item.bus_name = service;
      item.path = DEFAULT_ITEM_PATH;
    }
    if (!g_dbus_is_name(item.bus_name.c_str()) || !g_variant_is_object_path(item.path.c_str())) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "Not a bus name or object path: %s", service);
      return;
    }
    // The caller is answered before the duplicate check, so registering the same item again
    // succeeds without a second entry or signal.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string key = item.key();
    for (const Item& known : items_)
      if (known.key() == key) return;
    // If the name already has no owner, the vanished callback runs on a later dispatch and removes
    // the item just added.
    item.watch = BusHandle::watched_name(g_bus_watch_name_on_connection(
        connection_.get(), item.bus_name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        &Impl::on_item_vanished, this, nullptr));
    items_.push_back(std::move(item));
    emit("StatusNotifierItemRegistered", g_variant_new("(s)", key.c_str()));
  }

  // The argument is ignored: any caller sets the host to registered. Over the bus it can only
  // become true; only set_host_registered turns it off.
  void register_host(GVariant*, GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    set_host(true);
  }

  // Removes every item on the vanished name, so a connection that registered two paths loses both,
  // with one Unregistered signal for each.
  static void on_item_vanished(GDBusConnection*, const gchar* name, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    for (auto it = self->items_.begin(); it != self->items_.end();) {
      if (it->bus_name != name) {
        ++it;
        continue;
      }
      std::string key = it->key();
      it = self->items_.erase(it);  // ends the watch
      self->emit("StatusNotifierItemUnregistered", g_variant_new("(s)", key.c_str()));
    }
  }
};

const DBusMethod<TrayHost::Impl> TrayHost::Impl::METHODS[] = {
    {"RegisterStatusNotifierItem", &Impl::register_item},
    {"RegisterStatusNotifierHost", &Impl::register_host},
};

// ProtocolVersion is always 0; RegisteredStatusNotifierItems lists item keys in registration
// order.
const DBusProperty<TrayHost::Impl> TrayHost::Impl::PROPERTIES[] = {
    {"IsStatusNotifierHostRegistered",
     [](const Impl& host) {
       ++host.host_reads_;
       return g_variant_new_boolean(host.host_);
     }},
    {"ProtocolVersion", [](const Impl&) { return g_variant_new_int32(0); }},
    {"RegisteredStatusNotifierItems",
     [](const Impl& host) {
       g_auto(GVariantBuilder) builder = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE_STRING_ARRAY);
       for (const Item& item : host.items_)
         g_variant_builder_add(&builder, "s", item.key().c_str());
       return g_variant_builder_end(&builder);
     }},
};

TrayHost::Impl::Impl(GDBusConnection* connection, bool host_registered)
    : connection_(share_object(connection)),
      watcher_export_(*this, METHODS, PROPERTIES),
      host_(host_registered) {}

// Null when start() fails. Ownership of the watcher name may still be pending on return;
// wait_owned waits for it.
std::unique_ptr<TrayHost> TrayHost::create(GDBusConnection* connection, bool host_registered) {
  auto impl = std::make_unique<Impl>(connection, host_registered);
  if (!impl->start()) return nullptr;
  return std::unique_ptr<TrayHost>(new TrayHost(std::move(impl)));
}

TrayHost::TrayHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayHost::~TrayHost() = default;

// Spins the main context so the ownership callback can run; owns_watcher reads the flag without
// spinning.
bool TrayHost::wait_owned(int timeout_ms) {
  return spin_until([this] { return impl_->owned_; }, timeout_ms);
}

bool TrayHost::owns_watcher() const { return impl_->owned_; }

std::vector<std::string> TrayHost::registered_items() const {
  std::vector<std::string> out;
  for (const Impl::Item& item : impl_->items_) out.push_back(item.key());
  return out;
}

// True as soon as any item is known, so a test that waits for a second item needs its own
// condition.
bool TrayHost::wait_registered(int timeout_ms) {
  return spin_until([this] { return !impl_->items_.empty(); }, timeout_ms);
}

int TrayHost::host_reads() const { return impl_->host_reads_; }

void TrayHost::set_host_registered(bool registered) { impl_->set_host(registered); }

// args is always consumed: by the call, or by drop_floating when there is no item, so the caller
// never owns it afterwards.
CallReply TrayHost::call_item(const std::string& method, GVariant* args) {
  const Impl::Item* item = impl_->latest();
  if (item == nullptr) {
    drop_floating(args);
    return CallReply{nullptr, "org.freedesktop.DBus.Error.Failed", "no item registered"};
  }
  return call_method(impl_->connection_.get(), item->bus_name, item->path, ITEM_INTERFACE, method,
                     args);
}

// Takes two calls: a Properties.Get of the item's Menu property, then method on that path. A Menu
// value that is not an object path falls back to "/". If the first step fails, args is dropped and
// that failure is returned.
CallReply TrayHost::call_menu(const std::string& method, GVariant* args) {
  const Impl::Item* item = impl_->latest();
  CallReply menu =
      item == nullptr
          ? CallReply{nullptr, "org.freedesktop.DBus.Error.Failed", "no item registered"}
          : call_method(impl_->connection_.get(), item->bus_name, item->path, PROPERTIES_INTERFACE,
                        "Get", g_variant_new("(ss)", ITEM_INTERFACE, "Menu"));
  if (!menu.ok()) {
    drop_floating(args);
    return menu;
  }
  g_autoptr(GVariant) path = nullptr;
  g_variant_get(menu.value.get(), "(v)", &path);
  std::string menu_path = g_variant_is_of_type(path, G_VARIANT_TYPE_OBJECT_PATH)
                              ? g_variant_get_string(path, nullptr)
                              : "/";
  return call_method(impl_->connection_.get(), item->bus_name, menu_path, MENU_INTERFACE, method,
                     args);
}

// The GetAll reply (a{sv}) becomes a one-element JSON array; [0] takes the property object.
Result<nlohmann::json> TrayHost::props() {
  const Impl::Item* item = impl_->latest();
  if (item == nullptr) return Error{"no item registered"};
  CallReply reply =
      call_method(impl_->connection_.get(), item->bus_name, item->path, PROPERTIES_INTERFACE,
                  "GetAll", g_variant_new("(s)", ITEM_INTERFACE));
  if (!reply.ok()) return reply_error(reply);
  return variant_to_json(reply.value.get())[0];
}

namespace {
// Turns a (ia{sv}av) node into {"id", "properties", "children"}; each child is boxed in a variant,
// is unwrapped, and is skipped unless it has the node type.
nlohmann::json layout_node_json(GVariant* node) {
  nlohmann::json out;
  gint32 id = 0;
  g_autoptr(GVariant) props = nullptr;
  g_autoptr(GVariant) children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  out["id"] = id;
  out["properties"] = variant_to_json(props);
  out["children"] = nlohmann::json::array();
  const gsize n = g_variant_n_children(children);
  for (gsize i = 0; i < n; ++i) {
    g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
    g_autoptr(GVariant) child = g_variant_get_variant(boxed);
    if (g_variant_is_of_type(child, G_VARIANT_TYPE("(ia{sv}av)")))
      out["children"].push_back(layout_node_json(child));
  }
  return out;
}
}  // namespace

// Asks for the tree from id 0 with depth -1 and an empty list of property names, and adds the
// reply's revision to the root object.
Result<nlohmann::json> TrayHost::layout() {
  CallReply reply =
      call_menu("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply.ok()) return reply_error(reply);
  // Checked before g_variant_get, which expects its format string to match the value.
  if (!g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(u(ia{sv}av))")))
    return Error{"GetLayout answered with the wrong type"};
  guint32 revision = 0;
  g_autoptr(GVariant) root = nullptr;
  g_variant_get(reply.value.get(), "(u@(ia{sv}av))", &revision, &root);
  nlohmann::json out = layout_node_json(root);
  out["revision"] = revision;
  return out;
}

Status TrayHost::activate(int x, int y) {
  CallReply reply = call_item("Activate", g_variant_new("(ii)", x, y));
  if (!reply.ok()) return reply_error(reply);
  return {};
}

Status TrayHost::context_menu(int x, int y) {
  CallReply reply = call_item("ContextMenu", g_variant_new("(ii)", x, y));
  if (!reply.ok()) return reply_error(reply);
  return {};
}

Status TrayHost::event(int id, const std::string& event_id) {
  CallReply reply =
      call_menu("Event", g_variant_new("(isvu)", id, event_id.c_str(), g_variant_new_string(""),
                                       static_cast<guint32>(g_get_monotonic_time() / 1000)));
  if (!reply.ok()) return reply_error(reply);
  return {};
}

// Digits only and fewer than nine characters count as an id, so std::stoi cannot overflow: "12"
// sends to id 12 without reading the menu, while "12a" or "1234567890" is searched as a label. The
// search looks only at top-level entries, compares unescaped labels ("_Quit" matches "Quit"), and
// takes the first match. Returns the id the event went to.
Result<int> TrayHost::click(const std::string& label_or_id) {
  int id = -1;
  const bool numeric = !label_or_id.empty() &&
                       label_or_id.find_first_not_of("0123456789") == std::string::npos &&
                       label_or_id.size() < 9;
  if (numeric) {
    id = std::stoi(label_or_id);
  } else {
    Result<nlohmann::json> menu = layout();
    if (!menu) return menu.error();
    for (const nlohmann::json& child : menu.value()["children"]) {
      const nlohmann::json& props = child["properties"];
      if (props.contains("label") && props["label"].is_string() &&
          unescape_menu_label(props["label"].get<std::string>()) == label_or_id) {
        id = child["id"].get<int>();
        break;
      }
    }
    if (id < 0) return Error{"no menu entry labelled " + label_or_id};
  }
  Status sent = event(id, "clicked");
  if (!sent) return sent.error();
  return id;
}

}  // namespace ws::test
