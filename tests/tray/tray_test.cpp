// The tray item against a real tray host over a private dbus-daemon.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/glib/glib_ownership.h"
#include "platform/tray/status_notifier_item.h"
#include "tests/tray/tray_host.h"

namespace {

using nlohmann::json;
using ws::IconImage;
using ws::StatusNotifierItem;
using ws::TrayCallbacks;
using ws::TrayItemSpec;
using ws::TrayMenuEntry;
using ws::test::bus_round_trip;
using ws::test::CallReply;
using ws::test::ConnectionPtr;
using ws::test::PrivateSessionBus;
using ws::test::spin_until;
using ws::test::TrayHost;

// Error name the item is expected to give for each malformed or out-of-range call in the tests
// below.
constexpr const char* INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";

// Four distinct pixels, so any byte or pixel order mix-up shows.
IconImage known_icon() {
  // Four pixels of four bytes each, 16 bytes for a 2 by 2 image; the last two fields are the width
  // and height.
  return IconImage{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  //
                    0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00},
                   2,
                   2};
}
// The pixmap bytes of known_icon() as the host reads them back, in the lowercase hex that
// variant_to_json gives an "ay". Each four-byte pixel is rotated so its last byte comes first: 11
// 22 33 44 comes back as 44112233.
constexpr const char* KNOWN_ICON_ARGB = "4411223388556677cc99aabb00ddeeff";

// Held in a function-local static so tests can compare host answers against the same entries the
// item was built from. Entries get dbusmenu ids 1 to 7 in this order, so the separator is id 6 and
// the last entry is id 7.
const std::vector<TrayMenuEntry>& product_menu() {
  static const std::vector<TrayMenuEntry> menu = {
      {"show", "显示主窗口", false, true},
      {"home", "回到控制台首页", false, true},
      {"check_update", "检查客户端更新", false, true},
      {"download_center", "打开官方下载中心", false, true},
      {"reload", "刷新当前页面", false, true},
      {"", "", true, true},
      {"quit", "退出客户端", false, true},
  };
  return menu;
}

// The icon is a parameter so ItemProperties can build items with no icon or with a malformed one;
// every other field stays the same.
TrayItemSpec product_spec(std::optional<IconImage> icon = known_icon()) {
  return TrayItemSpec{"zuv-tray", "Orvane服务端", std::move(icon), product_menu(), false};
}

// Each test gets two fresh connections to one dbus-daemon shared by the whole suite. The item and
// the host sit on different connections, so every call between them crosses the bus.
class TrayTest : public ::testing::Test {
 protected:
  // Starting one daemon per suite rather than per test keeps the tests fast. The unique_ptr is
  // released into a raw static because a static member cannot be set from a fixture instance.
  static void SetUpTestSuite() {
    auto bus = PrivateSessionBus::start();
    // If this fails, bus_ stays null and every SetUp below fails its own assertion instead of
    // dereferencing null.
    ASSERT_TRUE(bus.ok()) << bus.error().message;
    bus_ = std::move(bus).value().release();
  }
  // Deleting the bus ends the daemon; PrivateSessionBusTest below checks that its socket goes with
  // it.
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }

  // Fixture members start empty each test, so both connections are made anew here.
  void SetUp() override {
    ASSERT_NE(bus_, nullptr);
    // The item and the host connect separately; HostForgetsItemsThatLeaveTheBus relies on one item
    // per connection.
    for (ConnectionPtr* connection : {&item_bus_, &host_bus_}) {
      // A failed connect stops SetUp before the pointer is assigned, so TearDown skips the null
      // one.
      auto made = bus_->connect();
      ASSERT_TRUE(made.ok()) << made.error().message;
      *connection = std::move(made).value();
    }
  }

  // The item goes first, then the host, and only then the connections, so neither object outlives
  // the connection it uses. dispatch_pending runs whatever the closes made ready while the fixture
  // members still exist.
  void TearDown() override {
    item_.reset();
    host_.reset();
    for (ConnectionPtr* connection : {&item_bus_, &host_bus_})
      if (*connection) g_dbus_connection_close_sync(connection->get(), nullptr, nullptr);
    ws::test::dispatch_pending();
  }

  // The callbacks capture this and append to the fixture's vectors, so a test asserts on what the
  // item reported.
  void make_item(TrayItemSpec spec = product_spec(), bool with_context_menu = false) {
    TrayCallbacks callbacks;
    callbacks.activate = [this](int x, int y) { activations_.emplace_back(x, y); };
    callbacks.menu_chosen = [this](const std::string& id) { chosen_.push_back(id); };
    // ContextMenu has a callback only when asked for; ClicksReachTheCallbacks checks that without
    // one the call is still answered.
    if (with_context_menu)
      callbacks.context_menu = [this](int x, int y) { context_menus_.emplace_back(x, y); };
    // ASSERT in a void helper returns only from the helper, leaving item_ empty when creation
    // fails.
    auto item = StatusNotifierItem::create(item_bus_.get(), std::move(spec), std::move(callbacks));
    ASSERT_TRUE(item.ok()) << item.error().message;
    item_ = std::move(item).value();
  }

  // host_registered sets what the watcher first answers to IsStatusNotifierHostRegistered; false
  // lets a test show an item that sees a watcher but no host.
  void make_host(bool host_registered = true) {
    host_ = TrayHost::create(host_bus_.get(), host_registered);
    ASSERT_TRUE(host_ && host_->wait_owned());
  }

  // Both an item and a host, the item registered.
  void make_pair(TrayItemSpec spec = product_spec(), bool with_context_menu = false) {
    make_host();
    make_item(std::move(spec), with_context_menu);
    ASSERT_TRUE(host_->wait_registered());
  }

  // The dbusmenu object's own properties, read over host_bus_ directly since TrayHost has no
  // helper for them.
  json menu_props() {
    CallReply reply =
        ws::test::call_method(host_bus_.get(), item_->bus_name(), StatusNotifierItem::MENU_PATH,
                              "org.freedesktop.DBus.Properties", "GetAll",
                              g_variant_new("(s)", "com.canonical.dbusmenu"));
    EXPECT_TRUE(reply.ok()) << reply.error_message;
    // GetAll answers a one-element tuple, so [0] is the property dictionary. On failure the result
    // is null JSON, which makes the caller's comparison fail rather than throw.
    return reply.ok() ? ws::test::variant_to_json(reply.value.get())[0] : json();
  }

  // Shared by all TrayTest tests; owned here between SetUpTestSuite and TearDownTestSuite.
  static inline PrivateSessionBus* bus_ = nullptr;
  ConnectionPtr item_bus_, host_bus_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<TrayHost> host_;
  std::vector<std::pair<int, int>> activations_, context_menus_;
  std::vector<std::string> chosen_;
};

TEST_F(TrayTest, RegistersWithWatcherAndFollowsHost) {
  make_pair();
  // rfind(prefix, 0) == 0 means the name starts with the prefix: the fixed name, this process id,
  // then a dash.
  const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(item_->bus_name().rfind(prefix, 0), 0u) << item_->bus_name();
  // The host records each item as bus name plus object path, so exactly one entry is expected
  // here.
  EXPECT_EQ(host_->registered_items(),
            std::vector<std::string>{item_->bus_name() + "/StatusNotifierItem"});
  EXPECT_TRUE(spin_until([&] { return item_->host_registered(); }));

  host_->set_host_registered(false);
  EXPECT_TRUE(spin_until([&] { return !item_->host_registered(); }));
  host_->set_host_registered(true);
  EXPECT_TRUE(spin_until([&] { return item_->host_registered(); }));

  // Destroying the host releases the watcher's name, and the item must treat that as losing its
  // host.
  host_.reset();  // the watcher leaves the bus
  EXPECT_TRUE(spin_until([&] { return !item_->host_registered(); }));
}

TEST_F(TrayTest, RegistersWhenWatcherAppearsLater) {
  make_item();
  // The item has had the bus's answer that no watcher is there.
  ASSERT_TRUE(bus_round_trip(item_bus_.get()));
  // With no watcher on the bus the item cannot have been told of a host.
  EXPECT_FALSE(item_->host_registered());

  make_host(/*host_registered=*/false);
  ASSERT_TRUE(host_->wait_registered());
  // Once registered, the item asks the watcher whether a host is there; the
  // answer reaches the bus before the host's next call does, and the item
  // before the item's next call is answered.
  const int reads = host_->host_reads();
  // Waits until the item's query has reached the watcher, so the answer the two round trips below
  // flush is the one sent while host_registered was false.
  ASSERT_TRUE(spin_until([&] { return host_->host_reads() > reads; }));
  ASSERT_TRUE(bus_round_trip(host_bus_.get()));
  ASSERT_TRUE(bus_round_trip(item_bus_.get()));
  EXPECT_FALSE(item_->host_registered()) << "a watcher without a host is no host";
  host_->set_host_registered(true);
  EXPECT_TRUE(spin_until([&] { return item_->host_registered(); }));

  // A watcher that restarts hears from the item again.
  host_.reset();
  make_host();
  ASSERT_TRUE(host_->wait_registered());
  EXPECT_TRUE(spin_until([&] { return item_->host_registered(); }));
}

TEST_F(TrayTest, HostForgetsItemsThatLeaveTheBus) {
  make_pair();
  // Both items export /StatusNotifierItem, so they need separate connections.
  auto second_bus = bus_->connect();  // one item a connection: both export the same path
  ASSERT_TRUE(second_bus.ok()) << second_bus.error().message;
  auto second =
      StatusNotifierItem::create(second_bus.value().get(), product_spec(), TrayCallbacks{});
  ASSERT_TRUE(second.ok()) << second.error().message;
  const std::vector<std::string> second_only{second.value()->bus_name() + "/StatusNotifierItem"};
  // Both items registered; registered_items lists them oldest first.
  ASSERT_TRUE(spin_until([&] { return host_->registered_items().size() == 2; }));

  // The older item leaves first, so the host's record of the newer one moves.
  item_.reset();
  EXPECT_TRUE(spin_until([&] { return host_->registered_items() == second_only; }));
  second.value().reset();
  EXPECT_TRUE(spin_until([&] { return host_->registered_items().empty(); }));
  // TearDown closes only the fixture's connections, so this one is closed here.
  g_dbus_connection_close_sync(second_bus.value().get(), nullptr, nullptr);
}

TEST_F(TrayTest, ItemProperties) {
  struct Case {
    const char* name;
    std::optional<IconImage> icon;
    json pixmaps;
  };
  // Three bytes cannot fill a 2 by 2 image, which needs 16, so that case expects no pixmap at all,
  // the same as no icon.
  const Case cases[] = {
      {"2x2 icon", known_icon(), json::array({json::array({2, 2, KNOWN_ICON_ARGB})})},
      {"no icon", std::nullopt, json::array()},
      {"icon with too few bytes", IconImage{{1, 2, 3}, 2, 2}, json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair per case on the same connections; the resets at the end of the loop free the bus
    // name and the watcher for the next case.
    make_pair(product_spec(c.icon));
    auto props = host_->props();
    ASSERT_TRUE(props.ok()) << props.error().message;
    const json& p = props.value();
    EXPECT_EQ(p["Category"], "ApplicationStatus");
    EXPECT_EQ(p["Id"], "zuv-tray");
    EXPECT_EQ(p["Title"], "Orvane服务端");
    EXPECT_EQ(p["Status"], "Active");
    EXPECT_EQ(p["IconName"], "");
    EXPECT_EQ(p["IconPixmap"], c.pixmaps);
    // The tooltip tuple holds an icon name, the same pixmaps as IconPixmap, the title as its text,
    // and an empty description.
    EXPECT_EQ(p["ToolTip"], json::array({"", c.pixmaps, "Orvane服务端", ""}));
    EXPECT_EQ(p["ItemIsMenu"], false);
    EXPECT_EQ(p["Menu"], "/MenuBar");
    EXPECT_EQ(p["WindowId"], 0);
    item_.reset();
    host_.reset();
  }
}

TEST_F(TrayTest, MenuLayoutHasTheProductEntries) {
  make_pair();
  EXPECT_EQ(menu_props(), (json{{"Version", 3},
                                {"TextDirection", "ltr"},
                                {"Status", "normal"},
                                {"IconThemePath", json::array()}}));

  // The full layout nests every entry under root id 0; each entry has an empty child list.
  auto layout = host_->layout();
  ASSERT_TRUE(layout.ok()) << layout.error().message;
  const json& root = layout.value();
  EXPECT_EQ(root["id"], 0);
  EXPECT_EQ(root["properties"], (json{{"children-display", "submenu"}}));
  const json& children = root["children"];
  ASSERT_EQ(children.size(), 7u);
  const char* labels[] = {"显示主窗口",   "回到控制台首页", "检查客户端更新", "打开官方下载中心",
                          "刷新当前页面", nullptr,          "退出客户端"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(children[i]["id"], i + 1);
    EXPECT_EQ(children[i]["children"], json::array());
    // A separator entry carries no label or enabled property, only its type and visibility.
    json expected = labels[i] ? json{{"label", labels[i]}, {"enabled", true}, {"visible", true}}
                              : json{{"type", "separator"}, {"visible", true}};
    EXPECT_EQ(children[i]["properties"], expected);
  }

  // Partial reads as hosts make them.
  CallReply one = host_->call_menu(
      "GetLayout",
      g_variant_new("(ii^as)", 3, 0, std::vector<const char*>{"label", nullptr}.data()));
  ASSERT_TRUE(one.ok()) << one.error_message;
  EXPECT_EQ(ws::test::variant_to_json(one.value.get())[1],
            json::array({3, {{"label", "检查客户端更新"}}, json::array()}));
  CallReply group = host_->call_menu(
      "GetGroupProperties",
      g_variant_new("(@ai^as)",
                    g_variant_new_fixed_array(G_VARIANT_TYPE_INT32,
                                              std::vector<gint32>{2, 99, 7}.data(), 3, 4),
                    std::vector<const char*>{"label", nullptr}.data()));
  ASSERT_TRUE(group.ok()) << group.error_message;
  EXPECT_EQ(ws::test::variant_to_json(group.value.get())[0],
            json::array({json::array({2, {{"label", "回到控制台首页"}}}),
                         json::array({7, {{"label", "退出客户端"}}})}));
  CallReply prop = host_->call_menu("GetProperty", g_variant_new("(is)", 4, "label"));
  ASSERT_TRUE(prop.ok()) << prop.error_message;
  EXPECT_EQ(ws::test::variant_to_json(prop.value.get())[0], "打开官方下载中心");
  // The answer false means the host need not fetch the layout again before showing the menu.
  CallReply about = host_->call_menu("AboutToShow", g_variant_new("(i)", 0));
  ASSERT_TRUE(about.ok()) << about.error_message;
  EXPECT_EQ(ws::test::variant_to_json(about.value.get())[0], false);
}

TEST_F(TrayTest, ClicksReachTheCallbacks) {
  make_pair();
  // Activate's x and y reach the activate callback unchanged.
  ASSERT_TRUE(host_->activate(10, 20).ok());
  EXPECT_TRUE(spin_until([&] { return !activations_.empty(); }));
  EXPECT_EQ(activations_, (std::vector<std::pair<int, int>>{{10, 20}}));
  // Without a pop-up callback ContextMenu is answered and does nothing.
  EXPECT_TRUE(host_->context_menu(1, 2).ok());

  // Clicking by label goes through click's label match, so each non-separator entry must reach
  // menu_chosen with its own id.
  for (const TrayMenuEntry& entry : product_menu()) {
    if (entry.separator) continue;
    SCOPED_TRACE(entry.id);
    chosen_.clear();
    auto clicked = host_->click(entry.label);
    ASSERT_TRUE(clicked.ok()) << clicked.error().message;
    EXPECT_EQ(chosen_, std::vector<std::string>{entry.id});
  }

  // Only "clicked" on a real entry chooses anything.
  chosen_.clear();
  // hovered and opened are not clicks; ids 6 and 0 are the separator and the root, neither a
  // choosable entry. All four calls still succeed.
  EXPECT_TRUE(host_->event(1, "hovered").ok());
  EXPECT_TRUE(host_->event(1, "opened").ok());
  EXPECT_TRUE(host_->event(6, "clicked").ok());  // the separator
  EXPECT_TRUE(host_->event(0, "clicked").ok());  // the root
  EXPECT_EQ(chosen_, std::vector<std::string>{});

  // A group with one unknown id: the known event still counts, the unknown is reported.
  g_auto(GVariantBuilder) events = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("a(isvu)"));
  // Id 99 is unknown and id 2 is the second entry, so the group chooses "home" and the reply lists
  // 99 as its unknown id.
  g_variant_builder_add(&events, "(isvu)", 99, "clicked", g_variant_new_string(""), 0u);
  g_variant_builder_add(&events, "(isvu)", 2, "clicked", g_variant_new_string(""), 0u);
  CallReply group = host_->call_menu("EventGroup", g_variant_new("(a(isvu))", &events));
  ASSERT_TRUE(group.ok()) << group.error_message;
  EXPECT_EQ(ws::test::variant_to_json(group.value.get()), json::array({json::array({99})}));
  EXPECT_EQ(chosen_, std::vector<std::string>{"home"});
}

TEST_F(TrayTest, PopupRequestsGoToTheContextMenuCallback) {
  struct Case {
    bool menu_on_left_click;
    const char* method;
    bool expect_activate;
  };
  // ContextMenu always goes to the context-menu callback; Activate goes there too only when the
  // spec asks for the menu on a left click, and otherwise to activate.
  const Case cases[] = {
      {false, "ContextMenu", false},
      {true, "Activate", false},
      {false, "Activate", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.menu_on_left_click ? " menu-on-left" : ""));
    TrayItemSpec spec = product_spec();
    spec.menu_on_left_click = c.menu_on_left_click;
    make_pair(std::move(spec), /*with_context_menu=*/true);
    activations_.clear();
    context_menus_.clear();
    // The item calls back right after it answers, on this thread: before
    // the answer can be dispatched here.
    ASSERT_TRUE(host_->call_item(c.method, g_variant_new("(ii)", 5, 6)).ok());
    // The callback vectors are checked straight after call_item returns, with no spin, because the
    // item has already called back by then.
    auto& expected = c.expect_activate ? activations_ : context_menus_;
    auto& other = c.expect_activate ? context_menus_ : activations_;
    EXPECT_EQ(expected, (std::vector<std::pair<int, int>>{{5, 6}}));
    EXPECT_TRUE(other.empty());
    auto props = host_->props();
    ASSERT_TRUE(props.ok());
    // ItemIsMenu mirrors menu_on_left_click, so a host knows whether a left click opens the menu.
    EXPECT_EQ(props.value()["ItemIsMenu"], c.menu_on_left_click);
    item_.reset();
    host_.reset();
  }
}

TEST_F(TrayTest, BadInputGetsADBusError) {
  make_pair();
  struct Case {
    const char* name;
    bool menu;  // dbusmenu, else the item
    const char* method;
    GVariant* args;
    const char* error;
  };
  // An EventGroup whose only id is unknown must fail, unlike the mixed group in
  // ClicksReachTheCallbacks that succeeds and reports the unknown id.
  auto no_group = [] {
    g_auto(GVariantBuilder) events = G_VARIANT_BUILDER_INIT(G_VARIANT_TYPE("a(isvu)"));
    g_variant_builder_add(&events, "(isvu)", 50, "clicked", g_variant_new_string(""), 0u);
    return g_variant_new("(a(isvu))", &events);
  };
  // Every args variant is built here and consumed by its call in the loop; nullptr sends a call
  // with no arguments.
  Case cases[] = {
      {"event for an unknown id", true, "Event",
       g_variant_new("(isvu)", 99, "clicked", g_variant_new_string(""), 0u), INVALID_ARGS},
      {"event for a negative id", true, "Event",
       g_variant_new("(isvu)", -1, "clicked", g_variant_new_int32(0), 0u), INVALID_ARGS},
      {"event with the wrong signature", true, "Event", g_variant_new("(is)", 1, "clicked"),
       INVALID_ARGS},
      {"event with no arguments", true, "Event", nullptr, INVALID_ARGS},
      {"event group of unknown ids", true, "EventGroup", no_group(), INVALID_ARGS},
      {"layout of an unknown parent", true, "GetLayout",
       g_variant_new("(ii@as)", 42, -1, g_variant_new_strv(nullptr, 0)), INVALID_ARGS},
      {"unknown property", true, "GetProperty", g_variant_new("(is)", 1, "nonsense"), INVALID_ARGS},
      {"about to show an unknown id", true, "AboutToShow", g_variant_new("(i)", 8), INVALID_ARGS},
      {"unknown menu method", true, "Explode", nullptr, "org.freedesktop.DBus.Error.UnknownMethod"},
      {"activate with a text", false, "Activate", g_variant_new("(s)", "10,20"), INVALID_ARGS},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallReply reply =
        c.menu ? host_->call_menu(c.method, c.args) : host_->call_item(c.method, c.args);
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.error_name, c.error) << reply.error_message;
  }
  // No failed call may reach a callback.
  EXPECT_TRUE(chosen_.empty());
  EXPECT_TRUE(activations_.empty());
  // Still serving.
  auto layout = host_->layout();
  ASSERT_TRUE(layout.ok()) << layout.error().message;
  EXPECT_EQ(layout.value()["children"].size(), 7u);
}

TEST_F(TrayTest, TooltipChangeIsSignalled) {
  make_pair();
  int signals = 0;
  // Subscribes to NewToolTip from the item's name and path, counting signals in `signals`.
  ws::BusHandle subscription = ws::BusHandle::signal_subscription(
      host_bus_.get(),
      g_dbus_connection_signal_subscribe(
          host_bus_.get(), item_->bus_name().c_str(), "org.kde.StatusNotifierItem", "NewToolTip",
          "/StatusNotifierItem", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             gpointer count) { ++*static_cast<int*>(count); },
          &signals, nullptr));
  // Without this round trip the item could emit before the bus has the match rule, and the signal
  // would never arrive.
  ASSERT_TRUE(bus_round_trip(host_bus_.get()));  // the bus has the match rule
  item_->set_tooltip("Orvane服务端 (更新)");
  EXPECT_TRUE(spin_until([&] { return signals > 0; }));
  auto props = host_->props();
  ASSERT_TRUE(props.ok());
  // set_tooltip changes the tooltip text and, as asserted next, the Title as well.
  EXPECT_EQ(props.value()["ToolTip"][2], "Orvane服务端 (更新)");
  EXPECT_EQ(props.value()["Title"], "Orvane服务端 (更新)");
}

// ---- the tray-host tool, as the end-to-end harness drives it ----

class ToolProcess {
 public:
  // Runs the tray-host tool at TRAY_HOST_TOOL with pipes on its standard input and output;
  // process_ stays null if spawning fails.
  explicit ToolProcess(const std::string& address)
      : process_(g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                  nullptr, TRAY_HOST_TOOL, "--address", address.c_str(), nullptr)) {
    if (process_ != nullptr)
      out_.reset(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
  }
  // Kills and reaps the tool if the test ends without finish().
  ~ToolProcess() {
    if (process_ != nullptr) {
      g_subprocess_force_exit(process_.get());
      g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
  }
  bool started() const { return process_ != nullptr; }

  // Sends a command and reads its one-line answer, serving the item meanwhile.
  json ask(const std::string& command) {
    std::string line = command + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_.get()), line.data(), line.size(),
                              nullptr, nullptr, nullptr);
    return read();
  }

  json read() {
    struct Pending {
      bool done = false;
      std::string line;
    };
    // Heap-held: a read still pending at the time-out must not write to a dead frame.
    auto* pending = new Pending;
    g_data_input_stream_read_line_async(
        out_.get(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          g_autofree gchar* text = g_data_input_stream_read_line_finish_utf8(
              G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
          if (text != nullptr) p->line = text;
          p->done = true;
        },
        pending);
    // A time-out gives null JSON, so the caller's assertions fail instead of hanging.
    if (!spin_until([&] { return pending->done; }, 30000)) return json();
    // Parsing without exceptions turns an empty or malformed line, such as end of output, into a
    // discarded value that compares unequal to anything expected.
    json answer = json::parse(pending->line, nullptr, false);
    delete pending;
    return answer;
  }

  // Closes standard input and gives the exit status.
  int finish() {
    // Closing the pipe is end of input for the tool, which ends its loop and exits with 0.
    g_output_stream_close(g_subprocess_get_stdin_pipe(process_.get()), nullptr, nullptr);
    g_subprocess_wait(process_.get(), nullptr, nullptr);
    return g_subprocess_get_exit_status(process_.get());
  }

 private:
  ws::ObjectPtr<GSubprocess> process_;
  ws::ObjectPtr<GDataInputStream> out_;
};

TEST_F(TrayTest, TrayHostToolAnswersCommands) {
  // The item starts before the tool, so the tool's watcher appears later and the item must
  // register with it on its own.
  make_item();
  ToolProcess tool(bus_->address());
  ASSERT_TRUE(tool.started());
  EXPECT_EQ(tool.read()["ready"], true);

  json registered = tool.ask("wait-registered");
  EXPECT_EQ(registered["ok"], true);
  EXPECT_EQ(registered["items"], json::array({item_->bus_name() + "/StatusNotifierItem"}));
  EXPECT_TRUE(spin_until([&] { return item_->host_registered(); }));

  json props = tool.ask("props");
  EXPECT_EQ(props["props"]["Id"], "zuv-tray");
  EXPECT_EQ(props["props"]["IconPixmap"][0][2], KNOWN_ICON_ARGB);

  json layout = tool.ask("layout");
  ASSERT_EQ(layout["layout"]["children"].size(), 7u);
  EXPECT_EQ(layout["layout"]["children"][6]["properties"]["label"], "退出客户端");

  // Id 7 is the last entry, "quit"; "click 1" is all digits, so it picks entry 1, "show", by id.
  EXPECT_EQ(tool.ask("click 退出客户端"), (json{{"ok", true}, {"id", 7}}));
  EXPECT_EQ(tool.ask("click 1"), (json{{"ok", true}, {"id", 1}}));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"quit", "show"}));
  EXPECT_EQ(tool.ask("activate 3 4"), (json{{"ok", true}}));
  EXPECT_EQ(activations_, (std::vector<std::pair<int, int>>{{3, 4}}));
  EXPECT_EQ(tool.ask("context 5 6"), (json{{"ok", true}}));

  // A label no entry has, an id that does not exist, and an unknown command: each answers ok
  // false.
  EXPECT_EQ(tool.ask("click 不存在")["ok"], false);
  EXPECT_EQ(tool.ask("click 99")["ok"], false);
  EXPECT_EQ(tool.ask("frobnicate")["ok"], false);
  EXPECT_EQ(tool.finish(), 0);
}

// Tests run many times on one machine: a bus that ends must take its socket
// with it, even one ended the moment it started. Ending it early is a race
// that a single round loses only now and then, so the test runs many.
TEST(PrivateSessionBusTest, LeavesNoSocketBehind) {
  for (int round = 0; round < 30; ++round) {
    std::string socket;
    {
      auto bus = PrivateSessionBus::start();
      ASSERT_TRUE(bus.ok()) << bus.error().message;
      const std::string& address = bus.value()->address();
      // The socket is taken from the address: for "unix:path=/tmp/s,guid=g" it is "/tmp/s". If no
      // comma follows, find gives npos and substr takes the rest.
      const auto path = address.find("path=");
      ASSERT_NE(path, std::string::npos) << address;
      socket = address.substr(path + 5, address.find(',', path) - path - 5);
      EXPECT_TRUE(std::filesystem::exists(socket)) << socket;
    }
    // The bus and its daemon are gone at the end of the block, so the socket must be gone too.
    ASSERT_FALSE(std::filesystem::exists(socket)) << socket << " (round " << round << ")";
  }
}

}  // namespace
