// The GTK backend end to end: the test application (backend_test_app.cpp) on
// a real X server, window manager, web engine and session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/gtk/test_app_fixture.h"

namespace ws::test {
namespace {

class GtkBackendTest : public TestAppFixture {};

TEST_F(GtkBackendTest, MainWindowOpensCentredShownWithItsSizesTitleAndIcon) {
  start_ready();
  XWindow window = main_window();
  ASSERT_TRUE(eventually([&] { return x().viewable(window); }));
  EXPECT_EQ(x().net_wm_name(window), TITLE);
  auto rect = x().geometry(window);
  EXPECT_EQ(rect.width, 1280);
  EXPECT_EQ(rect.height, 820);
  // Centred on the 1920 x 1080 screen, give or take the frame.
  EXPECT_NEAR(rect.x + rect.width / 2, 960, 30);
  EXPECT_NEAR(rect.y + rect.height / 2, 540, 30);
  EXPECT_EQ(x().min_size(window), std::make_pair(960, 640));
  auto icon = x().cardinals(window, "_NET_WM_ICON");
  ASSERT_GE(icon.size(), 2u);
  EXPECT_EQ(icon[0], 16u);
  EXPECT_EQ(icon[1], 16u);

  x().request_resize(window, 500, 400);
  x().request_resize(window, 1000, 700);
  ASSERT_TRUE(eventually([&] { return x().geometry(window).width == 1000; }));
  // Below the minimum: the window manager clamps the request, so the window
  // changes, to no less than the minimum.
  x().request_resize(window, 500, 400);
  ASSERT_TRUE(eventually([&] { return x().geometry(window).width != 1000; }));
  rect = x().geometry(window);
  EXPECT_GE(rect.width, 960);
  EXPECT_GE(rect.height, 640);
}

TEST_F(GtkBackendTest, StartUrlAndUrlBeforeTheFirstLoadAreTheShellPage) {
  start();
  ASSERT_TRUE(app->wait_line("start-address shell://shell.localhost/index.html")) << stderr_text();
  ASSERT_TRUE(app->wait_line("ready main"));
  EXPECT_EQ(ask("url", "url "), "url shell://shell.localhost/index.html");
}

TEST_F(GtkBackendTest, LocalOriginServesAssetsWithFallbacksAndContentTypes) {
  start_ready();
  // The module script ran (JavaScript type) and the style sheet applied (CSS
  // type): wait_page checks both. Every request is served on the main thread.
  EXPECT_EQ(app->count(" other"), 0);

  EXPECT_EQ(ask("navigate shell://shell.localhost/sub/", "navigate"), "navigate ok");
  ASSERT_TRUE(app->wait_line("asset /sub/index.html main"));
  wait_page("/sub/");

  ask("navigate shell://shell.localhost/no/such/page.png?q=1", "navigate");
  ASSERT_TRUE(app->wait_line("asset /no/such/page.png main"));
  wait_page("/no/such/page.png?q=1");  // only the index page reports

  ask("eval fetch('/data.json').then(r => report('type', r.headers.get('content-type')))", "eval");
  EXPECT_TRUE(app->wait_line("asset /report/type/application/json main"));

  // Another host on the same scheme is not the asset origin.
  int data_fetches = app->count("asset /data.json");
  ask("eval fetch('shell://elsewhere.localhost/data.json').then(r => report('other', r.status),"
      " e => report('other', 'refused'))",
      "eval");
  auto other = app->wait_line("asset /report/other/");
  ASSERT_TRUE(other);
  EXPECT_NE(other->find("refused"), std::string::npos) << *other;
  EXPECT_EQ(app->count("asset /data.json"), data_fetches);
}

TEST_F(GtkBackendTest, ShellPageReadsCrossOriginRepliesOnlyWhenAllowed) {
  LoopbackServer open_server("cors-ok", true), closed_server("secret", false);
  start_ready();
  auto fetch = [&](const char* kind, int port) {
    return "eval fetch('http://127.0.0.1:" + std::to_string(port) +
           "/x').then(r => r.text()).then(t => report('" + kind + "', t), e => report('" + kind +
           "', 'failed'))";
  };
  ask(fetch("open", open_server.port()), "eval");
  EXPECT_TRUE(app->wait_line("asset /report/open/cors-ok"));
  ask(fetch("closed", closed_server.port()), "eval");
  EXPECT_TRUE(app->wait_line("asset /report/closed/failed"));
}

// The hook is asked once for each refused address; a refused document never
// commits, and the window keeps the page and the address it had. Main-frame
// loads follow one another, so once a later page has reported, every earlier
// refusal is settled.
TEST_F(GtkBackendTest, NavigationHookDecidesTheMainFrameNavigations) {
  start_ready();
  EXPECT_EQ(app->count("nav shell://shell.localhost/index.html allow main"), 1);

  ask("eval location.href = '/deny/page.html'", "eval");
  ASSERT_TRUE(app->wait_line("nav shell://shell.localhost/deny/page.html deny main"));
  EXPECT_EQ(ask("url", "url "), "url shell://shell.localhost/index.html");
  // An address the parser refuses is not loaded either.
  ask("eval location.href = 'https://deny.invalid/x'", "eval");
  ASSERT_TRUE(app->wait_line("nav https://deny.invalid/x deny main"));
  EXPECT_EQ(ask("url", "url "), "url shell://shell.localhost/index.html");

  ask("eval location.href = '/other.html?x=1'", "eval");
  ASSERT_TRUE(app->wait_line("nav shell://shell.localhost/other.html?x=1 allow main"));
  wait_page("/other.html?x=1");
  EXPECT_EQ(ask("url", "url "), "url shell://shell.localhost/other.html?x=1");

  // A request from another thread passes the hook on the main thread. The
  // window names the page it shows, never the address still on its way.
  EXPECT_EQ(ask("navigate shell://shell.localhost/deny/2.html", "navigate"), "navigate ok");
  ASSERT_TRUE(app->wait_line("nav shell://shell.localhost/deny/2.html deny main"));
  EXPECT_EQ(ask("url", "url "), "url shell://shell.localhost/other.html?x=1");

  ask("eval location.href = '/other.html?x=2'", "eval");
  wait_page("/other.html?x=2");
  for (const char* refused : {"shell://shell.localhost/deny/page.html", "https://deny.invalid/x",
                              "shell://shell.localhost/deny/2.html"})
    EXPECT_EQ(app->count(std::string("nav ") + refused + " deny"), 1) << refused;
  EXPECT_EQ(app->count("asset /report/ready//deny"), 0) << "a refused page was shown";
}

TEST_F(GtkBackendTest, IframesNavigateWithoutTheHookButTheirLinksToTheTopAskIt) {
  start_ready();
  ask("eval location.href = '/framed.html'", "eval");
  ASSERT_TRUE(app->wait_line("nav shell://shell.localhost/framed.html allow main"));
  wait_page("/framed.html");
  // The frame loads though the hook would refuse its address; so does where
  // it goes next.
  wait_page("/deny/frame.html");
  ask("eval frames[0].location.href = '/deny/frame-2.html'", "eval");
  wait_page("/deny/frame-2.html");
  EXPECT_EQ(app->count("nav shell://shell.localhost/deny/frame"), 0);

  // A link in the frame that targets the top frame navigates the main frame.
  ask("eval (() => { const d = frames[0].document, a = d.createElement('a');"
      " a.href = '/deny/from-frame.html'; a.target = '_top'; d.body.append(a); a.click(); })()",
      "eval");
  ASSERT_TRUE(app->wait_line("nav shell://shell.localhost/deny/from-frame.html deny main"));
  EXPECT_EQ(ask("url", "url "), "url shell://shell.localhost/framed.html");
  ask("eval location.href = '/other.html'", "eval");
  wait_page("/other.html");
  EXPECT_EQ(app->count("nav shell://shell.localhost/deny/from-frame.html deny"), 1);
  EXPECT_EQ(app->count("asset /report/ready//deny/from-frame.html"), 0);
}

// The web-process extension is what holds the main frame's requests until the
// hook has answered: where it is missing or does not load, nothing loads.
TEST_F(GtkBackendTest, WithoutItsWebProcessExtensionTheWindowLoadsNothing) {
  for (bool unloadable : {false, true}) {
    SCOPED_TRACE(unloadable ? "a module that does not load" : "no module");
    // The application copied where the build placed nothing beside it.
    TempDir layout;
    std::filesystem::create_directories(layout.file("bin"));
    std::filesystem::copy_file(TEST_APP, layout.file("bin/app"));
    if (unloadable) {
      std::filesystem::create_directories(layout.file("lib/window-shell/web-extensions"));
      write_file(layout.file("lib/window-shell/web-extensions/libws_frame_gate_extension.so"),
                 "not a module");
    }
    app = std::make_unique<Child>(std::vector<std::string>{layout.file("bin/app")},
                                  test_app_environment(desktop, home), home.file("app.err"));
    ASSERT_TRUE(app->wait_line("ready main")) << stderr_text();
    EXPECT_FALSE(app->wait_line("asset /", 5000)) << "the start page loaded";
    EXPECT_EQ(ask("navigate shell://shell.localhost/other.html", "navigate"), "navigate ok");
    EXPECT_FALSE(app->wait_line("asset /", 3000)) << "a page loaded";
    EXPECT_EQ(app->count("nav "), 0);
    app->terminate();
  }
}

TEST_F(GtkBackendTest, NewWindowHookOpensOrRefusesPopups) {
  start_ready();
  ask("eval window.open('/popup-deny.html')", "eval");
  ASSERT_TRUE(
      app->wait_line("new-window shell://shell.localhost/popup-deny.html deny refs=2 main"));

  ask("eval window.open('/popup-allow.html')", "eval");
  ASSERT_TRUE(
      app->wait_line("new-window shell://shell.localhost/popup-allow.html allow refs=2 main"));
  wait_page("/popup-allow.html");
  EXPECT_TRUE(eventually([&] { return x().count_windows(app->pid(), "test page") == 1; }));
  // The popup is not a window of the application.
  EXPECT_EQ(ask("find popup", "find"), "find no");
  EXPECT_EQ(app->count("asset /popup-deny.html"), 0);
  EXPECT_EQ(x().count_windows(app->pid(), TITLE), 1u);
}

TEST_F(GtkBackendTest, UnvetoedCloseDestroysTheWindow) {
  start_ready();
  XWindow window = main_window();
  ASSERT_TRUE(eventually([&] { return x().viewable(window); }));
  x().request_close(window);
  ASSERT_TRUE(app->wait_line("window main close-requested main"));
  ASSERT_TRUE(app->wait_line("window main destroyed main"));
  EXPECT_EQ(ask("find main", "find"), "find no");
  EXPECT_TRUE(eventually([&] { return x().count_windows(app->pid(), TITLE) == 0; }));
  EXPECT_TRUE(app->running());
  EXPECT_EQ(ask("show", "show"), "show error no window");
}

TEST_F(GtkBackendTest, VetoedCloseHidesTheWindowWhileATrayHostShowsTheIcon) {
  auto host = tray_host();
  ASSERT_TRUE(host->wait_owned());
  start_ready({"--veto", "--tray"});
  ASSERT_TRUE(host->wait_registered(15000));
  XWindow window = main_window();
  ASSERT_TRUE(eventually([&] { return x().viewable(window); }));

  x().request_close(window);
  ASSERT_TRUE(app->wait_line("window main close-requested main"));
  EXPECT_TRUE(eventually([&] { return !x().viewable(window); }));
  EXPECT_FALSE(x().iconic(window));
  EXPECT_EQ(app->count("destroyed"), 0);
  EXPECT_EQ(ask("find main", "find"), "find yes");

  // Brought back from another thread: shown, restored and focused.
  EXPECT_EQ(ask("unminimize", "unminimize"), "unminimize ok");
  EXPECT_EQ(ask("show", "show"), "show ok");
  EXPECT_EQ(ask("focus", "focus"), "focus ok");
  EXPECT_TRUE(eventually([&] { return x().viewable(window); }));
  EXPECT_TRUE(eventually([&] { return x().active_window() == window; }));
}

TEST_F(GtkBackendTest, WithoutATrayHostHidingMinimisesSoTheWindowStaysReachable) {
  start_ready({"--veto", "--tray"});
  XWindow window = main_window();
  ASSERT_TRUE(eventually([&] { return x().viewable(window); }));
  x().request_close(window);
  ASSERT_TRUE(app->wait_line("window main close-requested main"));
  EXPECT_TRUE(eventually([&] { return x().iconic(window); }));
  EXPECT_EQ(ask("find main", "find"), "find yes");

  EXPECT_EQ(ask("unminimize", "unminimize"), "unminimize ok");
  EXPECT_EQ(ask("focus", "focus"), "focus ok");
  EXPECT_TRUE(eventually([&] { return x().viewable(window) && !x().iconic(window); }));
  EXPECT_TRUE(eventually([&] { return x().active_window() == window; }));
}

TEST_F(GtkBackendTest, ExitEndsTheLoopWithItsCode) {
  struct Case {
    std::string how;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"SIGTERM", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    start();
    ASSERT_TRUE(app->wait_line("ready main")) << stderr_text();
    if (c.how == "SIGTERM")
      kill(app->pid(), SIGTERM);
    else
      app->send(c.how);
    EXPECT_EQ(app->wait_exit(), std::optional<int>(c.code)) << stderr_text();
  }
}

TEST_F(GtkBackendTest, SetupHookErrorIsAFatalErrorOfTheLoop) {
  start({"--setup-error"});
  EXPECT_EQ(app->wait_exit(), std::optional<int>(101));
  EXPECT_NE(stderr_text().find("the test set-up failed on purpose"), std::string::npos)
      << stderr_text();
  EXPECT_EQ(x().count_windows(app->pid(), TITLE), 0u);
}

// A hook that throws, whatever it throws, is a fatal error: the loop ends and
// the process with the main thread's report, written once, and exit code 101.
class ThrowingHookTest : public GtkBackendTest {
 protected:
  struct Case {
    std::string hook;  // as throw-in names it
    std::string message;
    std::function<void()> trigger;
  };

  void expect_fatal_end(const Case& c) {
    EXPECT_EQ(app->wait_exit(), std::optional<int>(101)) << stderr_text();
    std::string report = stderr_text();
    const std::string failed = "thread 'main' failed at ";
    auto at = report.find(failed);
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_NE(report.find(":\n" + c.message + "\n", at), std::string::npos) << report;
    EXPECT_EQ(report.find(" failed at ", at + failed.size()), std::string::npos)
        << "reported twice: " << report;
  }

  void run(const Case& c, std::vector<std::string> flags = {}) {
    SCOPED_TRACE(c.hook);
    start_ready(flags);
    EXPECT_EQ(ask("throw-in " + c.hook, "throw-in"), "throw-in ok");
    c.trigger();
    expect_fatal_end(c);
  }
};

const std::string RUNTIME_ERROR = "uncaught exception of type std::runtime_error: ";

TEST_F(ThrowingHookTest, OfTheSetUpEndsStartUp) {
  for (std::string thrown : {"setup", "setup:value"}) {
    SCOPED_TRACE(thrown);
    start({"--throw-in=" + thrown});
    expect_fatal_end({thrown,
                      thrown == "setup" ? RUNTIME_ERROR + "the setup hook failed on purpose"
                                        : "uncaught exception of type int",
                      {}});
    EXPECT_EQ(app->count("ready"), 0);
  }
}

TEST_F(ThrowingHookTest, OfAWindowEndsTheProcess) {
  Case cases[] = {
      {"navigation", RUNTIME_ERROR + "the navigation hook failed on purpose",
       [&] { ask("eval location.href = '/other.html'", "eval"); }},
      {"navigation:value", "uncaught exception of type int",
       [&] { ask("eval location.href = '/other.html'", "eval"); }},
      {"new-window", RUNTIME_ERROR + "the new-window hook failed on purpose",
       [&] { ask("eval window.open('/popup-allow.html')", "eval"); }},
      {"window-event", RUNTIME_ERROR + "the window-event hook failed on purpose",
       [&] { x().request_close(main_window()); }},
  };
  for (const auto& c : cases) run(c);
}

TEST_F(ThrowingHookTest, OfTheTrayEndsTheProcess) {
  auto host = tray_host();
  ASSERT_TRUE(host->wait_owned());
  // The host calls the item registered last: this application's.
  auto registered = [&] {
    auto items = host->registered_items();
    return !items.empty() &&
           items.back().find("-" + std::to_string(app->pid()) + "-") != std::string::npos;
  };
  Case cases[] = {
      {"tray-menu", RUNTIME_ERROR + "the tray-menu hook failed on purpose",
       [&] {
         ASSERT_TRUE(eventually(registered));
         ASSERT_TRUE(host->click("显示主窗口"));
       }},
      {"tray-click:value", "uncaught exception of type int",
       [&] {
         ASSERT_TRUE(eventually(registered));
         ASSERT_TRUE(host->activate(12, 34));
       }},
  };
  for (const auto& c : cases) {
    run(c, {"--tray"});
    if (HasFatalFailure()) return;
  }
}

TEST_F(GtkBackendTest, SystemOpenerLaunchesTheDefaultHandlerWithoutAShell) {
  // A handler for http addresses under the app's own XDG folders that
  // records each argument on a line of its own, and the engine switches it
  // was started with.
  std::string record = home.file("opened.txt");
  std::string seen = home.file("environment.txt");
  write_file(home.file("handler.sh"),
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record +
                 "'; done\n"
                 "printf '%s %s\\n' \"${WEBKIT_DISABLE_DMABUF_RENDERER-unset}\" "
                 "\"${WEBKIT_WEB_RENDER_DEVICE_FILE-unset}\" >> '" +
                 seen + "'\n",
             true);
  write_file(home.file("data/applications/test-handler.desktop"),
             "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" +
                 home.file("handler.sh") + " %u\nMimeType=x-scheme-handler/http;\n");
  write_file(home.file("config/mimeapps.list"),
             "[Default Applications]\nx-scheme-handler/http=test-handler.desktop\n");
  // The desktop draws in software, so the app sets its engine switches; the
  // one the user set stays theirs.
  start({}, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "users-own"}});
  ASSERT_TRUE(app->wait_line("ready main")) << stderr_text();

  std::string tricky = "http://example.invalid/a?b=1&c=$(touch%20x);d`e`";
  EXPECT_EQ(ask("open " + tricky, "open"), "open ok");
  EXPECT_TRUE(eventually([&] { return read_file(record) == tricky + "\n"; })) << read_file(record);

  EXPECT_EQ(ask("open http://example.invalid/named test-handler", "open"), "open ok");
  EXPECT_TRUE(eventually([&] {
    return read_file(record) == tricky + "\nhttp://example.invalid/named\n";
  })) << read_file(record);

  // The handler sees the user's environment, without the switches the app
  // set for its own engine.
  EXPECT_TRUE(eventually([&] { return read_file(seen) == "users-own unset\nusers-own unset\n"; }))
      << read_file(seen);

  EXPECT_EQ(ask("open http://example.invalid/x no-such-program", "open").rfind("open error", 0),
            0u);
  EXPECT_EQ(ask("open not-an-address", "open").rfind("open error", 0), 0u);
}

TEST_F(GtkBackendTest, TrayReachesTheHooks) {
  auto host = tray_host();
  ASSERT_TRUE(host->wait_owned());
  start({"--tray"});
  ASSERT_TRUE(app->wait_line("ready main")) << stderr_text();
  ASSERT_TRUE(host->wait_registered(15000));

  auto props = host->props();
  ASSERT_TRUE(props);
  EXPECT_EQ(props.value()["Id"], "test-tray");
  auto layout = host->layout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout.value()["children"].size(), 3u);

  ASSERT_TRUE(host->activate(12, 34));
  // Click, Left, Up at the pointer, with the tray's own handle.
  EXPECT_TRUE(app->wait_line("tray-click 0 0 0 12,34 test-tray test-tray main"));

  ASSERT_TRUE(host->context_menu(40, 50));
  EXPECT_TRUE(eventually([&] { return x().mapped_popups(app->pid()) > 0; }));

  auto clicked = host->click("显示主窗口");
  ASSERT_TRUE(clicked) << clicked.error().message;
  EXPECT_TRUE(app->wait_line("tray-menu show app main"));
  clicked = host->click("退出客户端");
  ASSERT_TRUE(clicked) << clicked.error().message;
  EXPECT_TRUE(app->wait_line("tray-menu quit app main"));
  EXPECT_EQ(app->wait_exit(), std::optional<int>(0));
}

TEST_F(GtkBackendTest, LargeIconSizeFollowsTheDisplayScale) {
  for (auto [scale, size] : {std::pair{"", 32}, std::pair{"2", 64}, std::pair{"0", 32}}) {
    SCOPED_TRACE(scale);
    start({}, {{"GDK_SCALE", scale}});
    EXPECT_TRUE(app->wait_line("icon-size-before-build " + std::to_string(size)));
    ASSERT_TRUE(app->wait_line("ready main")) << stderr_text();
    EXPECT_EQ(ask("icon-size", "icon-size"), "icon-size " + std::to_string(size));
    app->send("exit 0");
    EXPECT_EQ(app->wait_exit(), std::optional<int>(0));
  }
}

}  // namespace
}  // namespace ws::test
