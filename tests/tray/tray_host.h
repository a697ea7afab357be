// A tray host for tests: owns org.kde.StatusNotifierWatcher on a bus, takes
// item registrations, and reads and drives the registered tray item the way a
// desktop panel does (item properties, dbusmenu layout, clicks).
//
// Everything runs on the thread-default main context of the calling thread.
// Calls to the item never block that context, so the item may live on the
// same thread (and connection or not) as the host.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/glib/glib_ownership.h"

namespace ws::test {

using ConnectionPtr = ObjectPtr<GDBusConnection>;

// A method reply: the value, or the D-Bus error name and message.
struct CallReply {
  VariantPtr value;
  std::string error_name;
  std::string error_message;
  bool ok() const { return value != nullptr; }
};

// Iterates the thread-default main context until done() or the time is up.
bool spin_until(const std::function<bool()>& done, int timeout_ms = 5000);
// Runs what is ready on the thread-default main context, and what that makes
// ready, until nothing is.
void dispatch_pending();

// A barrier on one connection: waits for the bus's answer to a call made now.
// The bus has then taken every message the connection sent before (match
// rules, replies), and this thread has dispatched every message the bus sent
// the connection before its answer, and what those made ready.
bool bus_round_trip(GDBusConnection* connection);

// A method call that keeps the thread-default main context running while it
// waits. `args` may be floating; it is consumed.
CallReply call_method(GDBusConnection* connection, const std::string& bus_name,
                      const std::string& path, const std::string& interface,
                      const std::string& method, GVariant* args, int timeout_ms = 5000);

// GVariant as JSON: numbers, booleans and texts as such, "ay" as a lowercase
// hex text, dictionaries as objects, tuples and other arrays as arrays,
// variants as their content.
nlohmann::json variant_to_json(GVariant* value);

// A dbusmenu label as shown: "__" is a literal "_", a single "_" marks the
// mnemonic and is dropped.
std::string unescape_menu_label(const std::string& label);

// A new connection to the message bus at `address`. Closing it never ends
// the process.
Result<ConnectionPtr> connect_to_bus(const std::string& address);

// A dbus-daemon of its own, ended when this object goes.
class PrivateSessionBus {
 public:
  static Result<std::unique_ptr<PrivateSessionBus>> start();
  ~PrivateSessionBus();
  const std::string& address() const { return address_; }
  // A new connection to this bus.
  Result<ConnectionPtr> connect() const;

 private:
  PrivateSessionBus(ObjectPtr<GSubprocess> process, std::string address)
      : process_(std::move(process)), address_(std::move(address)) {}
  ObjectPtr<GSubprocess> process_;
  std::string address_;
};

class TrayHost {
 public:
  // Claims the watcher's name on `connection`; wait_owned() says when it has it.
  // `host_registered` is what IsStatusNotifierHostRegistered answers at first.
  static std::unique_ptr<TrayHost> create(GDBusConnection* connection, bool host_registered = true);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool wait_owned(int timeout_ms = 5000);
  bool owns_watcher() const;
  // Registered items as "<bus name><object path>", oldest first.
  std::vector<std::string> registered_items() const;
  bool wait_registered(int timeout_ms = 5000);
  // How often an item has read IsStatusNotifierHostRegistered so far.
  int host_reads() const;
  // Tells items (by signal and property change) that a host came or went.
  void set_host_registered(bool registered);

  // The calls below go to the item registered last.
  CallReply call_item(const std::string& method, GVariant* args);
  CallReply call_menu(const std::string& method, GVariant* args);
  // All item properties (GetAll) as JSON.
  Result<nlohmann::json> props();
  // The whole menu: {"revision": u, "id": 0, "properties": {...}, "children": [...]}.
  Result<nlohmann::json> layout();
  Status activate(int x, int y);
  Status context_menu(int x, int y);
  Status event(int id, const std::string& event_id);
  // Clicks the entry whose shown label is `label_or_id`, or whose dbusmenu id it
  // is when it is all digits; gives the id clicked.
  Result<int> click(const std::string& label_or_id);

  class Impl;

 private:
  explicit TrayHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ws::test
