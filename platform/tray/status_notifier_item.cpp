/*
 * Serves the tray item itself over D-Bus and ties its parts together. create() checks the
 * connection, builds an Impl and starts it: first the item object at ITEM_PATH, then the menu at
 * MENU_PATH, then the watcher registration. Property reads are answered from the Impl's
 * TrayItemSpec each time they are asked for, so set_tooltip and set_icon only store the new value
 * and emit signals without arguments. Method calls from the host arrive through the METHODS table
 * and reach the TrayCallbacks after the call has been answered.
 */
#include "platform/tray/status_notifier_item.h"

#include <climits>
#include <utility>

#include "platform/glib/glib_ownership.h"
#include "platform/tray/dbus_export.h"
#include "platform/tray/dbus_menu.h"
#include "platform/tray/watcher_registration.h"

namespace ws {
namespace {

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";

// The names of the methods and properties declared here are the ones the METHODS and PROPERTIES
// tables below must list.
constexpr const char* ITEM_XML = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>
)XML";

bool icon_is_valid(const IconImage& icon) {
  // Each side must fit in a gint32, because pixmaps() casts width and height to gint32 for the
  // a(iiay) entry.
  if (icon.width == 0 || icon.height == 0 || icon.width > INT32_MAX || icon.height > INT32_MAX)
    return false;
  const std::uint64_t pixels = std::uint64_t{icon.width} * icon.height;
  // The data must be exactly four bytes per pixel: a 2 x 3 icon needs 24 bytes, and 23 or 25 are
  // refused. The first test keeps pixels * 4 from being compared when pixels is already larger
  // than the buffer allows.
  return pixels <= icon.rgba.size() / 4 && icon.rgba.size() == pixels * 4;
}

}  // namespace

// Returns an empty vector for an icon that fails icon_is_valid, which pixmaps() then leaves out.
std::vector<std::uint8_t> icon_to_argb32(const IconImage& icon) {
  std::vector<std::uint8_t> out;
  if (!icon_is_valid(icon)) return out;
  out.resize(icon.rgba.size());
  // Each four-byte pixel is reordered from R, G, B, A to A, R, G, B: bytes 255, 0, 0, 128 become
  // 128, 255, 0, 0.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 3];      // alpha
    out[i + 1] = icon.rgba[i];      // red
    out[i + 2] = icon.rgba[i + 1];  // green
    out[i + 3] = icon.rgba[i + 2];  // blue
  }
  return out;
}

// The item itself (org.kde.StatusNotifierItem at ITEM_PATH), with its menu
// server and its registration with the watcher.
class StatusNotifierItem::Impl {
 public:
  Impl(GDBusConnection* connection, TrayItemSpec spec, TrayCallbacks callbacks);

  // The watcher is started last, so the item and the menu are already exported when the name is
  // claimed and the item is registered. On an error create() drops this Impl, and its members are
  // given up with it.
  Status start() {
    // Parsed once and kept for the life of the process; the XML is ours.
    static GDBusInterfaceInfo* const interface = parse_interface(ITEM_XML, ITEM_INTERFACE);
    if (interface == nullptr) return Error{"tray: introspection data does not parse"};
    if (Status exported = item_export_.start(connection_.get(), ITEM_PATH, interface); !exported)
      return Error{"tray: cannot export the item: " + exported.error().message};
    if (Status exported = menu_.start(connection_.get(), MENU_PATH); !exported)
      return Error{"tray: cannot export the menu: " + exported.error().message};
    watcher_.start();
    return {};
  }

  bool host_registered() const { return watcher_.host_registered(); }
  const std::string& bus_name() const { return watcher_.bus_name(); }

  // The tooltip text serves both as Title and as the ToolTip title, so both signals are sent.
  void set_tooltip(std::string text) {
    spec_.tooltip = std::move(text);
    emit_signal("NewTitle");
    emit_signal("NewToolTip");
  }

  // The pixmaps appear in IconPixmap and in the ToolTip structure, so a new icon changes both.
  void set_icon(std::optional<IconImage> icon) {
    spec_.icon = std::move(icon);
    emit_signal("NewIcon");
    emit_signal("NewToolTip");
  }

 private:
  static const DBusMethod<Impl> METHODS[];
  static const DBusProperty<Impl> PROPERTIES[];

  // A null destination broadcasts the signal; it carries no arguments, so hosts read the changed
  // properties again.
  void emit_signal(const char* name) {
    g_dbus_connection_emit_signal(connection_.get(), nullptr, ITEM_PATH, ITEM_INTERFACE, name,
                                  nullptr, nullptr);
  }

  // Builds an a(iiay) array with at most one entry; with no icon, or one that fails conversion,
  // the array is empty.
  GVariant* pixmaps() const {
    g_auto(GVariantBuilder) builder = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("a(iiay)"));
    if (spec_.icon) {
      std::vector<std::uint8_t> argb = icon_to_argb32(*spec_.icon);
      if (!argb.empty()) {
        // g_variant_new_fixed_array copies the bytes, so the local argb vector may go when this
        // returns.
        g_variant_builder_add(
            &builder, "(ii@ay)", static_cast<gint32>(spec_.icon->width),
            static_cast<gint32>(spec_.icon->height),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
      }
    }
    return g_variant_builder_end(&builder);
  }

  void activate(GVariant* params, GDBusMethodInvocation* invocation) {
    // With menu_on_left_click set, a left click is handled as a request for the menu and reaches
    // callbacks_.context_menu.
    pointer_request(params, invocation, spec_.menu_on_left_click);
  }

  void context_menu(GVariant* params, GDBusMethodInvocation* invocation) {
    pointer_request(params, invocation, true);
  }

  // SecondaryActivate (middle click) and Scroll mean nothing to this item.
  void ignore(GVariant*, GDBusMethodInvocation* invocation) {
    // These methods have no out arguments, so the reply is empty.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // A click at x, y that asks for the menu or activates the item.
  void pointer_request(GVariant* params, GDBusMethodInvocation* invocation, bool wants_menu) {
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // Answer first, and call a copy: a callback may end the program or drop this item.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Either callback may be unset; then the click is answered and nothing else happens.
    auto callback = wants_menu ? callbacks_.context_menu : callbacks_.activate;
    if (callback) callback(x, y);
  }

  ObjectPtr<GDBusConnection> connection_;
  TrayItemSpec spec_;
  TrayCallbacks callbacks_;
  // Declared in the order of set-up; they are given up in reverse.
  DBusExport<Impl> item_export_;
  // Constructed from spec_.menu, which works only because spec_ is declared, and so initialized,
  // before menu_.
  MenuServer menu_;
  WatcherRegistration watcher_;
};

// Each name here is a method declared in ITEM_XML.
const DBusMethod<StatusNotifierItem::Impl> StatusNotifierItem::Impl::METHODS[] = {
    {"Activate", &Impl::activate},
    {"SecondaryActivate", &Impl::ignore},
    {"ContextMenu", &Impl::context_menu},
    {"Scroll", &Impl::ignore},
};

// Category, Status, WindowId and IconName are fixed; the other properties are read from spec_ at
// the time of each request.
const DBusProperty<StatusNotifierItem::Impl> StatusNotifierItem::Impl::PROPERTIES[] = {
    {"Category", [](const Impl&) { return g_variant_new_string("ApplicationStatus"); }},
    {"Id", [](const Impl& item) { return g_variant_new_string(item.spec_.id.c_str()); }},
    {"Title", [](const Impl& item) { return g_variant_new_string(item.spec_.tooltip.c_str()); }},
    {"Status", [](const Impl&) { return g_variant_new_string("Active"); }},
    {"WindowId", [](const Impl&) { return g_variant_new_int32(0); }},
    {"IconName", [](const Impl&) { return g_variant_new_string(""); }},
    {"IconPixmap", [](const Impl& item) { return item.pixmaps(); }},
    {"ToolTip",
     [](const Impl& item) {
       // The fields are icon name, icon pixmaps, title and description; only the pixmaps and the
       // title are filled.
       return g_variant_new("(s@a(iiay)ss)", "", item.pixmaps(), item.spec_.tooltip.c_str(), "");
     }},
    {"ItemIsMenu",
     [](const Impl& item) { return g_variant_new_boolean(item.spec_.menu_on_left_click); }},
    {"Menu", [](const Impl&) { return g_variant_new_object_path(MENU_PATH); }},
};

// The menu server gets its own copy of callbacks_.menu_chosen, so the Impl keeps its callbacks
// intact.
StatusNotifierItem::Impl::Impl(GDBusConnection* connection, TrayItemSpec spec,
                               TrayCallbacks callbacks)
    : connection_(share_object(connection)),
      spec_(std::move(spec)),
      callbacks_(std::move(callbacks)),
      item_export_(*this, METHODS, PROPERTIES),
      // The entries live in the menu server from here on.
      menu_(std::exchange(spec_.menu, {}), callbacks_.menu_chosen),
      watcher_(connection) {}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* connection,
                                                                       TrayItemSpec spec,
                                                                       TrayCallbacks callbacks) {
  // A null or closed connection is refused before anything is exported or claimed.
  if (connection == nullptr || g_dbus_connection_is_closed(connection))
    return Error{"tray: no open D-Bus connection"};
  auto impl = std::make_unique<Impl>(connection, std::move(spec), std::move(callbacks));
  Status started = impl->start();
  if (!started) return started.error();
  // The constructor is private, so the object is built with new here instead of std::make_unique.
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifierItem::~StatusNotifierItem() = default;

bool StatusNotifierItem::host_registered() const { return impl_->host_registered(); }
const std::string& StatusNotifierItem::bus_name() const { return impl_->bus_name(); }
void StatusNotifierItem::set_tooltip(std::string text) { impl_->set_tooltip(std::move(text)); }
void StatusNotifierItem::set_icon(std::optional<IconImage> icon) {
  impl_->set_icon(std::move(icon));
}

}  // namespace ws
