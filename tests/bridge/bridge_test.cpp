// The command bridge, the opener's commands and its link-click script on the
// real web engine: the test application (bridge_test_app.cpp) with the
// compiled-in access tables, on an X server with a window manager and a
// private session bus. Opened addresses are recorded by a default handler
// registered in the application's own XDG folders.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "tests/gtk/desktop_fixture.h"

// Last, and without the macros that clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status
#undef None
#undef Bool

namespace ws::test {
namespace {

using json = nlohmann::json;

// The service's page as far as these tests go: a remote page with a "_blank"
// link and the same click recorder as the shell page; framed, it calls a
// command and tells its parent the answer.
const char* REMOTE_PAGE = R"(<!doctype html><meta charset="utf-8"><title>remote</title>
<script>
window.lastClick = null;
window.addEventListener('click', function (e) {
  window.lastClick = {prevented: e.defaultPrevented};
  e.preventDefault();
});
if (window.parent !== window) {
  fetch('shell-ipc://localhost/app/name', {method: 'POST', body: '{}'})
    .then(function (r) { return r.json().then(function (b) { return [r.status, b]; }); })
    .then(function (answer) { parent.postMessage(JSON.stringify(answer), '*'); },
          function (e) { parent.postMessage(JSON.stringify(['failed', String(e)]), '*'); });
}
</script>
<a id="blank" target="_blank" href="https://example.invalid/remote-blank">blank</a>)";

std::string acl_refusal(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

json refused(const std::string& key) { return json::array({403, {{"error", acl_refusal(key)}}}); }

// A file manager on the session bus that records ShowItems calls.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& bus_address) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) throw std::runtime_error(error->message);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface></node>)",
                                                       nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          gchar* text = g_variant_print(parameters, FALSE);
          static_cast<FakeFileManager*>(self)->calls.push_back(std::string(method) + text);
          g_free(text);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (owned == nullptr) throw std::runtime_error(error->message);
    g_variant_unref(owned);
  }
  ~FakeFileManager() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  std::vector<std::string> calls;

 private:
  GDBusConnection* connection_ = nullptr;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A default handler for every scheme the opener may open, and for
    // folders, that records each argument on a line of its own.
    write_file(home.file("handler.sh"),
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record() + "'; done\n",
               true);
    const char* types[] = {"x-scheme-handler/http", "x-scheme-handler/https",
                           "x-scheme-handler/mailto", "x-scheme-handler/tel", "inode/directory"};
    std::string mime_types, defaults = "[Default Applications]\n";
    for (const char* type : types) {
      mime_types += std::string(type) + ";";
      defaults += std::string(type) + "=test-handler.desktop\n";
    }
    write_file(home.file("data/applications/test-handler.desktop"),
               "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" +
                   home.file("handler.sh") + " %u\nMimeType=" + mime_types + "\n");
    write_file(home.file("config/mimeapps.list"), defaults);
  }

  void start(std::vector<std::string> flags = {}) {
    std::vector<std::string> argv{TEST_APP};
    argv.insert(argv.end(), flags.begin(), flags.end());
    app = std::make_unique<Child>(argv, test_app_environment(desktop, home), home.file("app.err"));
    ASSERT_TRUE(app->wait_line("ready")) << stderr_text();
    ASSERT_TRUE(app->wait_line("loaded shell://shell.localhost/index.html", 60000))
        << stderr_text();
  }

  void load(const std::string& url) {
    app->send("navigate " + url);
    ASSERT_TRUE(app->wait_line("loaded " + url, 60000)) << stderr_text();
  }

  // Runs `body` as an async function in window "main"; gives what it returns.
  json js(const std::string& body) {
    app->send("js " + body);
    auto line = app->wait_line("js-", 30000);
    if (!line || !line->starts_with("js-result ")) {
      ADD_FAILURE() << "script failed: " << line.value_or("(no answer)") << "\n" << body;
      return nullptr;
    }
    return json::parse(line->substr(10));
  }

  // A call as a page script makes it: [status, answer]; ["failed", why]
  // when the fetch itself fails. `init` is extra fetch options.
  json call(const std::string& address, const std::string& body_text = "{}",
            const std::string& init = "{}") {
    std::string url =
        address.starts_with("shell-ipc:") ? address : "shell-ipc://localhost/" + address;
    return js("try { const r = await fetch(" + json(url).dump() +
              ", Object.assign({method: 'POST', body: " + json(body_text).dump() + "}, " + init +
              ")); const t = await r.text(); let b = t; try { b = JSON.parse(t); } catch (e) {} "
              "return [r.status, b]; } catch (e) { return ['failed', String(e)]; }");
  }

  // A call with arguments {} made with an XMLHttpRequest that sets
  // `headers`, [name, value] pairs, in turn: [status, answer].
  json xhr(const std::string& address, const json& headers = json::array()) {
    return js("const x = new XMLHttpRequest(); x.open('POST', " + json(address).dump() +
              "); for (const [n, v] of " + headers.dump() +
              ") x.setRequestHeader(n, v); await new Promise(done => { x.onloadend = done; "
              "x.send('{}'); }); if (x.status === 0) return ['failed']; "
              "return [x.status, JSON.parse(x.responseText)];");
  }

  // Clicks element `id` as a user would; whether the link-click script
  // cancelled the click.
  json click(const std::string& id, const std::string& init = "{}") {
    json last = js("document.getElementById(" + json(id).dump() +
                   ").dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, "
                   "cancelable: true, composed: true, button: 0}, " +
                   init + "))); return window.lastClick;");
    return last.is_object() ? last["prevented"] : last;
  }

  // A real left click on element `id`, through the X server; whether the
  // link-click script cancelled it.
  json real_click(const std::string& id) {
    std::optional<XWindow> window;
    eventually(
        [&] { return (window = desktop.x().find_window(app->pid(), "Bridge test")).has_value(); });
    if (!window) {
      ADD_FAILURE() << "no window";
      return nullptr;
    }
    json centre =
        js("window.lastClick = null; const r = document.getElementById(" + json(id).dump() +
           ").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), "
           "Math.round(r.top + r.height / 2)];");
    auto frame = desktop.x().geometry(*window);
    Display* display = desktop.x().get();
    XTestFakeMotionEvent(display, -1, frame.x + centre[0].get<int>(),
                         frame.y + centre[1].get<int>(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    json last;
    eventually([&] { return (last = js("return window.lastClick;")).is_object(); });
    return last.is_object() ? last["prevented"] : last;
  }

  // The answer a page framed by the current page posts to it.
  json framed_answer(const std::string& src) {
    return js(
        "const f = document.createElement('iframe'); const got = new Promise(r => "
        "window.addEventListener('message', e => r(e.data))); f.src = " +
        json(src).dump() +
        "; document.body.appendChild(f); return JSON.parse(await Promise.race([got, new "
        "Promise(r => setTimeout(() => r('[\"no answer\"]'), 15000))]));");
  }

  std::string record() const { return home.file("opened.txt"); }
  std::vector<std::string> opened() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(record()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  bool opened_exactly(std::vector<std::string> expected) {
    std::sort(expected.begin(), expected.end());
    return eventually([&] { return opened() == expected; });
  }
  // Time enough for a launched handler to have written its line.
  void settle() {
    eventually([] { return false; }, 1500);
  }

  // Whether a program the application launched still runs: a process of its
  // group other than itself and the engine's.
  // The web engine's processes, and the sandbox and bus proxy it starts them
  // in: none of them is a launched handler.
  static bool is_engine_process(const std::string& name) {
    return name.starts_with("WebKit") || name == "bwrap" || name == "xdg-dbus-proxy";
  }

  bool handler_runs() {
    for (const auto& process : processes())
      if (process.group == app->pid() && process.pid != app->pid() && process.runs() &&
          !is_engine_process(process.name))
        return true;
    return false;
  }

  // What was opened before a barrier: an address that the page in the
  // window (the shell page) opens after everything the test did before.
  // Launches go out in the order they are asked for, and each handler writes
  // its line before it ends: once the barrier's line is in the record and no
  // handler runs any more, so is the line of every launch before it.
  std::vector<std::string> opened_before_barrier() {
    const std::string barrier = "https://example.invalid/barrier";
    EXPECT_EQ(call("opener/open_url", json{{"url", barrier}}.dump()), json({200, nullptr}));
    EXPECT_TRUE(eventually([&] {
      const auto lines = opened();
      return std::find(lines.begin(), lines.end(), barrier) != lines.end() && !handler_runs();
    })) << "the barrier was not opened; opened: "
        << ::testing::PrintToString(opened());
    auto lines = opened();
    lines.erase(std::remove(lines.begin(), lines.end(), barrier), lines.end());
    return lines;
  }

  std::string stderr_text() { return read_file(home.file("app.err")); }

  Desktop& desktop = Desktop::get();
  TempDir home;
  std::unique_ptr<Child> app;
};

TEST_F(BridgeTest, ShellPageCallsOnlyTheGrantedCommands) {
  start();
  struct Case {
    std::string address;
    std::string body;
    json expected;
  } cases[] = {
      {"app/name", "{}", {200, "Orvane服务端"}},
      {"app/version", "", {200, "1.0.0"}},
      {"app/identifier", "{}", {200, "com.zuv.cloud.desktop"}},
      {"app/shell_version", "{}", {200, "1.0.0"}},
      {"window/title", "{}", {200, "Bridge test"}},
      {"window/title", R"({"label": "main"})", {200, "Bridge test"}},
      {"window/is_visible", "{}", {200, true}},
      {"window/is_minimized", "{}", {200, false}},
      {"window/is_maximized", "{}", {200, false}},
      {"window/scale_factor", "{}", {200, 1}},
      {"window/inner_size", "{}", {200, {{"height", 600}, {"width", 800}}}},
      {"window/title", R"({"label": "other"})", {404, {{"error", "no window labelled \"other\""}}}},
      {"window/title",
       R"({"label": 7})",
       {400, {{"error", "invalid arguments for plugin:window|title: \"label\" must be a text"}}}},
      {"window/set_title", R"({"value": "x"})", refused("plugin:window|set_title")},
      {"app/exit", "{}", refused("plugin:app|exit")},
      {"opener/open_path", R"({"path": "/tmp"})", refused("plugin:opener|open_path")},
      {"menu/new",
       "{}",
       {501, {{"error", "command plugin:menu|new is not available in this window shell"}}}},
      {"app/bundle_type",
       "{}",
       {501, {{"error", "command plugin:app|bundle_type is not available in this window shell"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + c.body);
    EXPECT_EQ(call(c.address, c.body), c.expected);
  }
  // The outer size takes in the window manager's frame.
  json outer = call("window/outer_size");
  EXPECT_EQ(outer[0], 200);
  EXPECT_GE(outer[1]["width"].get<int>(), 800);
  EXPECT_GT(outer[1]["height"].get<int>(), 600);

  // The page-side call function resolves with the result, or rejects with
  // an Error that carries the refusal's text.
  app->send("invoke plugin:app|name {}");
  EXPECT_EQ(app->wait_line("js-"), "js-result {\"value\":\"Orvane服务端\"}");
  app->send("invoke plugin:app|exit {}");
  EXPECT_EQ(app->wait_line("js-"),
            "js-result " +
                json({{"rejected", true}, {"message", acl_refusal("plugin:app|exit")}}).dump());
  // Nothing of it is left on the page.
  EXPECT_EQ(
      js("return Object.getOwnPropertyNames(window).filter(n => /invoke|ipc|shell/i.test(n))"),
      json::array());
}

TEST_F(BridgeTest, MalformedCallsFailCleanly) {
  start();
  std::string big(1024 * 1024 + 1, ' ');
  struct Case {
    std::string address;
    std::string body;
    std::string init;
    json expected;
  } cases[] = {
      {"app/name",
       "",
       "{method: 'GET', body: undefined}",
       {405, {{"error", "host commands are called with POST, not GET"}}}},
      // Neither is a preflight, nor a call that would have one on the web.
      {"app/name",
       "",
       "{method: 'OPTIONS', body: undefined}",
       {405, {{"error", "host commands are called with POST, not OPTIONS"}}}},
      {"app/name",
       "{}",
       "{method: 'PUT', headers: {'Shell-Top-Document': 'f00d.x'}}",
       {405, {{"error", "host commands are called with POST, not PUT"}}}},
      {"app/name",
       "name please",
       "{}",
       {400, {{"error", "the arguments of plugin:app|name are not valid JSON"}}}},
      {"app/name",
       "[1, 2]",
       "{}",
       {400, {{"error", "the arguments of plugin:app|name must be a JSON object"}}}},
      {"app/name", big, "{}", {413, {{"error", "the arguments are larger than 1048576 bytes"}}}},
      {"opener/open_url",
       R"({"url": 5})",
       "{}",
       {400, {{"error", "invalid arguments for plugin:opener|open_url: \"url\" must be a text"}}}},
      {"opener/open_url",
       R"({"url": "https://example.invalid/", "with": []})",
       "{}",
       {400, {{"error", "invalid arguments for plugin:opener|open_url: \"with\" must be a text"}}}},
      {"opener/reveal_item_in_dir",
       R"({"paths": []})",
       "{}",
       {400,
        {{"error",
          "invalid arguments for plugin:opener|reveal_item_in_dir: \"paths\" must be a list of "
          "texts"}}}},
      {"opener",
       "{}",
       "{}",
       {400, {{"error", "not a command address: shell-ipc://localhost/opener"}}}},
      {"shell-ipc://localhost/app/name?x=1",
       "{}",
       "{}",
       {400, {{"error", "not a command address: shell-ipc://localhost/app/name?x=1"}}}},
      {"shell-ipc://elsewhere/app/name",
       "{}",
       "{}",
       {400, {{"error", "not a command address: shell-ipc://elsewhere/app/name"}}}},
      {"App/name",
       "{}",
       "{}",
       {400, {{"error", "not a command address: shell-ipc://localhost/App/name"}}}},
      {"app/name/more",
       "{}",
       "{}",
       {400, {{"error", "not a command address: shell-ipc://localhost/app/name/more"}}}},
      // A plugin the window shell does not have is simply not granted.
      {"nosuch/thing", "{}", "{}", refused("plugin:nosuch|thing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + c.body.substr(0, 60) + " " + c.init);
    EXPECT_EQ(call(c.address, c.body, c.init), c.expected);
  }
  // The bridge is still there.
  EXPECT_EQ(call("app/name"), json({200, "Orvane服务端"}));
}

TEST_F(BridgeTest, RemotePagesAreRefusedWhateverTheyClaim) {
  LoopbackServer server(REMOTE_PAGE, false, "text/html; charset=utf-8");
  const std::string page = server.url("/page");
  start();
  // A remote page framed by the shell page speaks for itself, not for the
  // shell page.
  EXPECT_EQ(framed_answer(page), refused("plugin:app|name"));

  load(page);
  struct Case {
    std::string address;
    std::string body;
    std::string init;
    std::string key;
  } cases[] = {
      {"app/name", "{}", "{}", "plugin:app|name"},
      {"window/title", "{}", "{}", "plugin:window|title"},
      {"window/set_title", R"({"value": "x"})", "{}", "plugin:window|set_title"},
      {"opener/open_url", R"({"url": "https://example.invalid/direct"})", "{}",
       "plugin:opener|open_url"},
      {"opener/reveal_item_in_dir", R"({"path": "/tmp"})", "{}",
       "plugin:opener|reveal_item_in_dir"},
      {"opener/open_path", R"({"path": "/tmp"})", "{}", "plugin:opener|open_path"},
      // Everything a page can forge: headers, a body that claims to be the
      // shell page in window "main", other spellings of the address.
      {"app/name", R"({"window": "main", "label": "main", "origin": "shell://shell.localhost",
        "local": true, "url": "shell://shell.localhost/index.html"})",
       "{headers: {'Origin': 'shell://shell.localhost', 'Referer': "
       "'shell://shell.localhost/index.html', 'X-Window-Label': 'main'}, referrer: "
       "'shell://shell.localhost/index.html', mode: 'no-cors'}",
       "plugin:app|name"},
      {"shell-ipc://localhost/opener/../app/./name", "{}", "{}", "plugin:app|name"},
      {"shell-ipc://localhost/app/name#x", "{}", "{}", ""},
      {"shell-ipc://LOCALHOST/app/name", "{}", "{}", ""},
      {"shell-ipc://localhost:80/app/name", "{}", "{}", ""},
      {"shell-ipc://localhost/app%2Fname", "{}", "{}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + c.init);
    json answer = call(c.address, c.body, c.init);
    if (c.key.empty()) {
      // Not an address of the bridge at all.
      EXPECT_EQ(answer[0], 400) << answer;
    } else if (c.init.find("no-cors") != std::string::npos) {
      EXPECT_NE(answer[0], 200) << answer;  // an opaque answer, and no command ran
    } else {
      EXPECT_EQ(answer, refused(c.key));
    }
  }
  // The same with the header but a readable answer.
  EXPECT_EQ(call("app/name", "{}", "{headers: {'Origin': 'shell://shell.localhost'}}"),
            refused("plugin:app|name"));
  // The shell page framed by a remote page is judged by the window's page.
  EXPECT_EQ(framed_answer("shell://shell.localhost/probe.html"), refused("plugin:app|name"));

  // A diverted link is cancelled, and the refused call opens nothing: the
  // bridge has taken the clicks' calls once it has answered a later one.
  EXPECT_EQ(click("blank"), true);
  EXPECT_EQ(click("blank", "{ctrlKey: true}"), true);
  EXPECT_EQ(call("app/name"), refused("plugin:app|name"));
  load("shell://shell.localhost/index.html");
  EXPECT_EQ(opened_before_barrier(), std::vector<std::string>{});
}

TEST_F(BridgeTest, FramedShellPageStaysRefusedWhileTheWindowLoadsALocalPage) {
  LoopbackServer server(REMOTE_PAGE, false, "text/html; charset=utf-8");
  start();
  load(server.url("/page"));
  EXPECT_EQ(js("const f = document.createElement('iframe'); const got = new Promise(r => "
               "window.addEventListener('message', e => r(e.data))); f.src = "
               "'shell://shell.localhost/caller.html'; document.body.appendChild(f); "
               "return await got;"),
            "calling");
  // The view names the shell page as soon as it is asked to load it, while
  // the remote page and the frame calling from it are still there: their
  // calls remain the remote page's.
  load("shell://shell.localhost/index.html?hold=1");
  settle();
  EXPECT_EQ(opened(), std::vector<std::string>{});
}

// All a page reads of its own calls, with fetch and with XMLHttpRequest, and
// whether it set the stamp's header itself or not: the address it asked
// for, not redirected, and the answer's own headers; the stamp (and its
// secret) is nowhere in it.
TEST_F(BridgeTest, PagesReadNoStampOffTheirCalls) {
  LoopbackServer server(REMOTE_PAGE, false, "text/html; charset=utf-8");
  // One line: the test application reads a script per line.
  const std::string seen_by_page =
      "const asked = 'shell-ipc://localhost/app/name'; "
      "const pairs = text => text.trim().split('\\r\\n').map(line => line.split(': ')); "
      "const seen = []; "
      "for (const headers of [[], [['Shell-Top-Document', "
      "'f00d.shell%3A%2F%2Fshell.localhost%2F']]]) { "
      "  const r = await fetch(asked, {method: 'POST', body: '{}', headers}); "
      "  seen.push([r.status, r.url, r.redirected, [...r.headers]]); "
      "  const x = new XMLHttpRequest(); x.open('POST', asked); "
      "  for (const [name, value] of headers) x.setRequestHeader(name, value); "
      "  await new Promise(done => { x.onloadend = done; x.send('{}'); }); "
      "  seen.push([x.status, x.responseURL, false, pairs(x.getAllResponseHeaders())]); "
      "} return seen;";
  const json answer_headers = json::array({json::array({"cache-control", "no-store"}),
                                           json::array({"content-type", "application/json"})});
  start();
  for (const auto& [page, status] : {std::pair{std::string(), 200}, {server.url("/page"), 403}}) {
    SCOPED_TRACE(page);
    if (!page.empty()) load(page);
    json seen = js(seen_by_page);
    ASSERT_EQ(seen.size(), 4u) << seen;
    for (const auto& call : seen)
      EXPECT_EQ(call, json({status, "shell-ipc://localhost/app/name", false, answer_headers}));
  }
}

// A stamp a page makes itself, in the header (set by fetch or by
// XMLHttpRequest, once or twice) or in the address, counts for nothing. No
// preflight stands in the way of the header, so it reaches the extension,
// which puts the page's own stamp in its place; and without the secret no
// stamp is taken for the extension's. The shell page that names a remote page
// in it still calls as the shell page; the shell page framed by a remote page
// and naming the shell page stays refused (its Origin is the local one: the
// stamp alone tells), as does the remote page itself.
TEST_F(BridgeTest, StampsThePageMakesItselfCountForNothing) {
  LoopbackServer server(REMOTE_PAGE, false, "text/html; charset=utf-8");
  const std::string remote = server.url("/page");
  const std::string local = "shell://shell.localhost/index.html";
  auto forged_stamp = [](const std::string& document) {
    g_autofree char* escaped = g_uri_escape_string(document.c_str(), nullptr, FALSE);
    return "f00d." + std::string(escaped);
  };
  auto forged_address = [&](const std::string& document) {
    return "shell-ipc://localhost/app/name?top-document=" + forged_stamp(document);
  };
  auto malformed = [&](const std::string& document) {
    return json::array({400, {{"error", "not a command address: " + forged_address(document)}}});
  };
  auto forger = [](const std::string& document) {
    g_autofree char* escaped = g_uri_escape_string(document.c_str(), nullptr, FALSE);
    return "shell://shell.localhost/forger.html#" + std::string(escaped);
  };
  const json accepted = {200, "Orvane服务端"};
  const json refusal = refused("plugin:app|name");

  start();
  EXPECT_EQ(framed_answer(forger(remote)),
            json::array({accepted, accepted, accepted, malformed(remote)}));
  load(remote);
  EXPECT_EQ(framed_answer(forger(local)),
            json::array({refusal, refusal, refusal, malformed(local)}));
  // The remote page's own calls, stamped alike.
  const json header = {"Shell-Top-Document", forged_stamp(local)};
  EXPECT_EQ(call("app/name", "{}", "{headers: [" + header.dump() + "]}"), refusal);
  EXPECT_EQ(xhr("shell-ipc://localhost/app/name", json::array({header})), refusal);
  EXPECT_EQ(call(forged_address(local)), malformed(local));
}

TEST_F(BridgeTest, ShellPageLinkClicksGoToTheSystemOpener) {
  start();
  struct Case {
    std::string id;
    std::string init;
    bool diverted;
    std::string opens;
  } cases[] = {
      {"blank", "{}", true, "https://example.invalid/blank"},
      {"self", "{ctrlKey: true}", true, "https://example.invalid/self"},
      {"self", "{shiftKey: true}", true, "https://example.invalid/self"},
      {"mail", "{}", true, "mailto:someone@example.invalid"},
      {"inner", "{}", true, "http://example.invalid/span"},  // the anchor around it
      {"self", "{}", false, ""},                             // a plain link navigates
      {"blank", "{button: 1}", false, ""},                   // middle click
      {"blank", "{altKey: true}", false, ""},
      {"blank", "{metaKey: true}", false, ""},
      {"ftp", "{}", false, ""},     // another protocol becomes a new-window request
      {"nohref", "{}", false, ""},  // no address
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.init);
    EXPECT_EQ(click(c.id, c.init), c.diverted);
    if (!c.opens.empty()) expected.push_back(c.opens);
  }
  // A base element's target counts for links without their own.
  js("const b = document.createElement('base'); b.target = '_blank'; "
     "document.head.appendChild(b);");
  EXPECT_EQ(click("self"), true);
  expected.push_back("https://example.invalid/self");
  // A real click with the mouse, and no window of the engine opens for it.
  js("document.querySelector('base').remove();");
  EXPECT_EQ(real_click("blank"), true);
  expected.push_back("https://example.invalid/blank");
  EXPECT_TRUE(opened_exactly(expected)) << ::testing::PrintToString(opened());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened_before_barrier(), expected);
  EXPECT_EQ(desktop.x().count_windows(app->pid(), "bridge page"), 0u);
}

TEST_F(BridgeTest, WithoutLinkInterceptionNoScriptIsAdded) {
  start({"--no-intercept"});
  EXPECT_EQ(click("blank"), false);
  // The bridge itself still answers.
  EXPECT_EQ(call("app/name"), json({200, "Orvane服务端"}));
}

TEST_F(BridgeTest, OpenerCommandsFollowTheScopeAndTheDesktop) {
  start();
  struct Case {
    std::string body;
    json expected;
  } cases[] = {
      {R"j({"url": "https://example.invalid/direct?a=1&b=$(x)"})j", {200, nullptr}},
      {R"({"url": "tel:+4912345"})", {200, nullptr}},
      {R"({"url": "ftp://example.invalid/"})",
       {403, {{"error", "the opener's scope does not allow opening \"ftp://example.invalid/\""}}}},
      {R"({"url": "HTTPS://example.invalid/"})",
       {403,
        {{"error", "the opener's scope does not allow opening \"HTTPS://example.invalid/\""}}}},
      {R"({"url": "file:///etc/passwd"})",
       {403, {{"error", "the opener's scope does not allow opening \"file:///etc/passwd\""}}}},
      {R"({"url": "https://example.invalid/", "with": "test-handler"})",
       {403,
        {{"error",
          "the opener's scope does not allow opening \"https://example.invalid/\" with "
          "\"test-handler\""}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(call("opener/open_url", c.body), c.expected);
  }
  std::vector<std::string> expected{"https://example.invalid/direct?a=1&b=$(x)", "tel:+4912345"};
  EXPECT_TRUE(opened_exactly(expected)) << ::testing::PrintToString(opened());

  // Revealing a file: without a file manager on the bus its folder opens.
  std::string folder = home.file("files");
  write_file(folder + "/report.txt", "x");
  EXPECT_EQ(call("opener/reveal_item_in_dir", json{{"path", folder + "/report.txt"}}.dump()),
            json({200, nullptr}));
  expected.push_back(folder);  // the handler is given a local path
  EXPECT_TRUE(opened_exactly(expected)) << ::testing::PrintToString(opened());

  for (const auto& [body, status] :
       {std::pair{json{{"path", "relative/report.txt"}}, 400},
        std::pair{json{{"paths", {folder + "/missing.txt"}}}, 404},
        std::pair{json{{"paths", {folder + "/report.txt", 3}}}, 400}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(call("opener/reveal_item_in_dir", body.dump())[0], status);
  }

  // With one, it is asked to show the items.
  FakeFileManager manager(desktop.bus_address());
  EXPECT_EQ(
      call("opener/reveal_item_in_dir", json{{"paths", {folder + "/report.txt", folder}}}.dump()),
      json({200, nullptr}));
  EXPECT_TRUE(eventually([&] { return !manager.calls.empty(); }));
  EXPECT_EQ(manager.calls, std::vector<std::string>{"ShowItems(['file://" + folder +
                                                    "/report.txt', 'file://" + folder + "'], '')"});
  // (A folder's handler is looked up on a worker thread, out of the order of
  // launches: behind a folder opened here the barrier stands only as far as
  // that look-up is quicker than the barrier's way through the page.)
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened_before_barrier(), expected);
}

// A command that fails with an exception, of whatever type, is a fatal
// error of the client: the main thread's report, once, and exit code 101.
TEST_F(BridgeTest, ACommandThatThrowsEndsTheClientWithTheReport) {
  for (auto [kind, message] :
       {std::pair{"std",
                  "uncaught exception of type std::runtime_error: reading the title failed "
                  "on purpose"},
        std::pair{"value", "uncaught exception of type int"}}) {
    SCOPED_TRACE(kind);
    start();
    app->send(std::string("fail-title-reads ") + kind);
    ASSERT_TRUE(app->wait_line("fail-title-reads ok"));
    app->send("js await fetch('shell-ipc://localhost/window/title', {method: 'POST', body: '{}'})");
    EXPECT_EQ(app->wait_exit(), std::optional<int>(101)) << stderr_text();
    std::string report = stderr_text();
    const std::string failed = "thread 'main' failed at ";
    auto at = report.find(failed);
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_NE(report.find(std::string(":\n") + message + "\n", at), std::string::npos) << report;
    EXPECT_EQ(report.find(" failed at ", at + failed.size()), std::string::npos)
        << "reported twice: " << report;
  }
}

}  // namespace
}  // namespace ws::test
