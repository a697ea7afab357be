// A small application on the GTK backend, driven by the tests through its
// standard input and observed through its standard output (one line per
// event). Commands are read and carried out on a thread of their own, so
// every window request travels through the event loop.
//
// Flags: --title=TEXT, --setup-error, --tray, --veto (close requests of
// window "main" are vetoed and the window hidden), --throw-in=HOOK[:value].
//
// "throw-in HOOK" (or "HOOK:value") makes the next call of a hook throw a
// std::runtime_error (or an int): setup, navigation, new-window,
// window-event, tray-menu or tray-click; it answers "throw-in ok".
//
// Downloads of the web context are announced as they go: "download-started
// <address>", "download-destination <uri>" once the engine has made the file,
// "download-failed <error>" and "download-finished".
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "platform/core/runtime.h"
#include "platform/gtk/web_window.h"
#include "platform/window_shell/backend.h"
#include "tests/gtk/test_app_io.h"

namespace {

using ws::test::say;

// Set in app_main, so on_main can tell the runtime's starting thread from the command thread and
// others.
std::thread::id main_thread;
// Copies of main's arguments, kept for has_flag and flag_value.
int arg_count = 0;
char** arg_values = nullptr;

std::string on_main() { return std::this_thread::get_id() == main_thread ? "main" : "other"; }

// Compares whole arguments from index 1 on, so the program name is skipped and "--tray" matches
// only exactly.
bool has_flag(const std::string& flag) {
  for (int i = 1; i < arg_count; ++i)
    if (flag == arg_values[i]) return true;
  return false;
}

// Returns the text after the first argument of the form "NAME=", e.g. "--title=Demo" gives "Demo";
// the fallback when no argument has that form.
std::string flag_value(const std::string& name, std::string fallback) {
  for (int i = 1; i < arg_count; ++i) {
    std::string arg = arg_values[i];
    if (arg.starts_with(name + "=")) return arg.substr(name.size() + 1);
  }
  return fallback;
}

// The hook that is to throw next, and what it throws.
std::mutex throw_lock;
// Empty when nothing is armed; otherwise a hook name, optionally followed by ":value".
std::string throwing_hook;

// Overwrites any earlier arming, so at most one hook is armed at a time; an empty string disarms.
void arm_throw(const std::string& hook) {
  std::lock_guard guard(throw_lock);
  throwing_hook = hook;
}

// Clears the armed name under the lock, so only the next call of that hook throws, and throws
// after the lock is released. "navigation:value" throws the int 42, "navigation" a
// std::runtime_error naming the hook.
void throw_if_armed(const std::string& hook) {
  std::string armed;
  {
    std::lock_guard guard(throw_lock);
    if (throwing_hook != hook && throwing_hook != hook + ":value") return;
    armed = std::exchange(throwing_hook, std::string());
  }
  if (armed.ends_with(":value")) throw 42;
  throw std::runtime_error("the " + hook + " hook failed on purpose");
}

// The module script reports the page's path, query and computed body colour by fetching
// "/report/ready/...", so one request shows both the address loaded and whether /style.css was
// applied.
const char* TEST_PAGE = R"(<!doctype html><meta charset="utf-8"><title>test page</title>
<link rel="stylesheet" href="/style.css">
<script>function report(kind, value) { return fetch('/report/' + kind + '/' + encodeURIComponent(value)); }</script>
<script type="module" src="/mod.js"></script>
<p>page</p>)";

// The page and its parts; every fetch is announced with the thread it came on.
class TestAssets : public ws::AssetProvider {
 public:
  void prepare_assets(ws::AppHandle&) override {}
  // Announces the key and thread before the lookup, so misses are announced as well.
  std::optional<std::vector<std::uint8_t>> fetch_asset(std::string_view key) const override {
    say("asset " + std::string(key) + " " + on_main());
    // Built once, on the first fetch; std::less<> allows lookup by string_view.
    static const std::map<std::string, std::string, std::less<>> files{
        {"/index.html", TEST_PAGE},
        {"/other.html", TEST_PAGE},
        // Its frame's address is one the navigation hook refuses.
        {"/framed.html", std::string(TEST_PAGE) + "<iframe src=\"/deny/frame.html\"></iframe>"},
        {"/sub/index.html", TEST_PAGE},
        {"/style.css", "body { color: rgb(1, 2, 3); }"},
        {"/mod.js",
         "report('ready', location.pathname + location.search + ' ' +"
         " getComputedStyle(document.body).color);"},
        {"/data.json", "{\"ok\": true}"},
    };
    auto found = files.find(key);
    if (found == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  std::vector<ws::StoredAsset> list_assets() const override { return {}; }
  std::vector<ws::PolicyHash> content_policy_hashes(std::string_view) const override { return {}; }
};

// 16 by 16 RGBA, 1024 bytes: every pixel has red 200, green and blue 0 and alpha 255.
ws::IconImage test_icon() {
  ws::IconImage icon{std::vector<std::uint8_t>(16 * 16 * 4, 0), 16, 16};
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = 200;
    icon.rgba[i + 3] = 255;
  }
  return icon;
}

// Deny what the tests mark as denied, allow the rest.
bool navigation_hook(const ws::Url& target) {
  // Checked before deciding, so an armed throw replaces the decision.
  throw_if_armed("navigation");
  auto host = ws::url_host(target);
  // Denies the host deny.invalid and any path beginning "/deny", such as the iframe
  // "/deny/frame.html" in framed.html.
  bool deny = (host && *host == "deny.invalid") || ws::url_path(target).starts_with("/deny");
  say("nav " + std::string(ws::url_text(target)) + " " + (deny ? "deny" : "allow") + " " +
      on_main());
  return !deny;
}

// Allows only addresses containing "allow" anywhere, query included.
ws::NewWindowDecision new_window_hook(ws::NewWindowRequest request) {
  throw_if_armed("new-window");
  bool allow = ws::url_text(request.url).find("allow") != std::string_view::npos;
  // The held() counts of both objects are summed before they are released and printed as "refs=".
  int held =
      request.features.requesting_webview.held() + request.features.webview_environment.held();
  ws::release_com_object(request.features.requesting_webview);
  ws::release_com_object(request.features.webview_environment);
  say("new-window " + std::string(ws::url_text(request.url)) + " " + (allow ? "allow" : "deny") +
      " refs=" + std::to_string(held) + " " + on_main());
  return allow ? ws::NewWindowDecision::Allow : ws::NewWindowDecision::Deny;
}

// Only close requests and destruction have names; for any other kind the window hook prints
// nothing.
const char* kind_name(ws::WindowEventKind kind) {
  switch (kind) {
    case ws::WindowEventKind::CloseRequested:
      return "close-requested";
    case ws::WindowEventKind::Destroyed:
      return "destroyed";
    default:
      return nullptr;
  }
}

// Connected to the web context in setup. The capture-free lambdas convert with + to plain function
// pointers, as G_CALLBACK needs.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  say(std::string("download-started ") +
      webkit_uri_request_get_uri(webkit_download_get_request(download)));
  g_signal_connect(download, "created-destination",
                   G_CALLBACK(+[](WebKitDownload*, const char* destination, gpointer) {
                     say(std::string("download-destination ") + destination);
                   }),
                   nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     say(std::string("download-failed ") + error->message);
                   }),
                   nullptr);
  g_signal_connect(download, "finished",
                   G_CALLBACK(+[](WebKitDownload*, gpointer) { say("download-finished"); }),
                   nullptr);
}

// Runs on the detached command thread. Every command except exit answers with one line. Apart from
// exit, throw-in, icon-size, open and find, each command needs window "main" and otherwise answers
// "<command> error no window".
void command_loop(ws::AppHandle app) {
  ws::test::for_each_command([&](const std::string& command, const std::string& argument) {
    auto report = [&](const ws::Status& status) {
      // A true status prints "ok"; otherwise "error" and the error's message follow.
      say(command + (status ? " ok" : " error " + status.error().message));
    };
    if (command == "exit") {
      // The argument is the exit code, read with std::stoi.
      ws::exit_app(app, std::stoi(argument));
      return;
    }
    if (command == "throw-in") {
      arm_throw(argument);
      say("throw-in ok");
      return;
    }
    if (command == "icon-size") {
      say("icon-size " + std::to_string(ws::large_icon_size()));
      return;
    }
    if (command == "open") {
      // "open URL [PROGRAM]": the first two whitespace-separated words; with no second word,
      // nullopt is passed instead of a program.
      std::istringstream parts(argument);
      std::string url, program;
      parts >> url >> program;
      auto opener = ws::get_opener(app);
      report(ws::open_with_system_handler(
          opener, url, program.empty() ? std::nullopt : std::optional<std::string>(program)));
      return;
    }
    if (command == "find") {
      say(std::string("find ") + (ws::find_window(app, argument) ? "yes" : "no"));
      return;
    }
    auto window = ws::find_window(app, "main");
    if (!window) {
      say(command + " error no window");
      return;
    }
    if (command == "url") {
      auto url = ws::window_url(*window);
      say(url ? "url " + std::string(ws::url_text(url.value())) : "url error");
    } else if (command == "navigate") {
      auto url = ws::parse_url(argument);
      // A parse failure is reported through the same line as the parse error, without navigating.
      report(url ? ws::navigate_webview(*window, url.value()) : ws::Status(url.error()));
    } else if (command == "eval") {
      report(ws::eval_script(*window, argument));
    } else if (command == "show") {
      report(ws::show_window(*window));
    } else if (command == "hide") {
      report(ws::hide_window(*window));
    } else if (command == "focus") {
      report(ws::focus_window(*window));
    } else if (command == "unminimize") {
      report(ws::unminimize_window(*window));
    } else {
      say(command + " error unknown command");
    }
  });
}

// The builder's setup hook. It returns an error for --setup-error, or the first failure in
// creating the window, menu or tray, and announces "ready" only after all of them exist.
ws::Status setup(ws::AppHandle& app) {
  throw_if_armed("setup");
  if (has_flag("--setup-error")) return ws::Error{"the test set-up failed on purpose"};
  auto options = ws::new_window_options(ws::clone_app_handle(app), "main", "index.html");
  ws::set_window_title(options, flag_value("--title", "Orvane服务端"));
  ws::set_window_size(options, 1280, 820);
  ws::set_window_min_size(options, 960, 640);
  ws::set_window_resizable(options, true);
  ws::set_window_centered(options, true);
  ws::set_navigation_hook(options, navigation_hook);
  ws::set_new_window_hook(options, new_window_hook);
  auto window = ws::create_window(std::move(options));
  if (!window) return window.error();
  // The download signal is connected on the engine's context of the created view, outside the
  // backend's own API.
  g_signal_connect(webkit_web_view_get_context(ws::gtk::web_view_of(window.value())),
                   "download-started", G_CALLBACK(&on_download_started), nullptr);
  auto url = ws::window_url(window.value());
  say("start-address " + (url ? std::string(ws::url_text(url.value())) : std::string("error")));

  if (has_flag("--tray")) {
    std::vector<ws::MenuItemHandle> items;
    // Once "show" has been added items.size() is 1, so the separator lands between the two items.
    // value() assumes each creation succeeded.
    for (auto [id, label] : {std::pair{"show", "显示主窗口"}, std::pair{"quit", "退出客户端"}}) {
      if (items.size() == 1) items.push_back(ws::create_menu_separator(app).value());
      items.push_back(ws::create_menu_item(app, id, label, true, std::nullopt).value());
    }
    auto menu = ws::create_menu(app, std::move(items));
    if (!menu) return menu.error();
    auto tray_options = ws::new_tray_options("test-tray");
    ws::set_tray_menu(tray_options, menu.value());
    ws::set_tray_tooltip(tray_options, "Orvane服务端");
    ws::set_tray_left_click_menu(tray_options, false);
    ws::set_tray_menu_hook(tray_options, [](ws::AppHandle& app, ws::TrayMenuEvent event) {
      throw_if_armed("tray-menu");
      say("tray-menu " + event.id + " " + (app.valid() ? "app" : "no-app") + " " + on_main());
      // Choosing "quit" from the menu ends the app with code 0.
      if (event.id == "quit") ws::exit_app(app, 0);
    });
    ws::set_tray_event_hook(tray_options, [](ws::TrayHandle& tray, ws::TrayPointerEvent event) {
      throw_if_armed("tray-click");
      // Kind, button and state print as their integer values, and the position is truncated to
      // whole numbers.
      say("tray-click " + std::to_string(static_cast<int>(event.kind)) + " " +
          std::to_string(static_cast<int>(event.button)) + " " +
          std::to_string(static_cast<int>(event.state)) + " " +
          std::to_string(static_cast<int>(event.position.x)) + "," +
          std::to_string(static_cast<int>(event.position.y)) + " " + event.tray_id + " " +
          std::string(tray->id()) + " " + on_main());
    });
    // A copy of the app's default icon, set from test_icon in app_main, is given to the tray when
    // the app has one.
    if (const auto& icon = ws::app_default_icon(app))
      ws::set_tray_icon(tray_options, ws::clone_icon(*icon));
    auto tray = ws::create_tray_icon(std::move(tray_options), app);
    if (!tray) return tray.error();
  }

  // Started only after the window and tray exist, with a handle of its own; detached, so it lasts
  // as long as the process.
  std::thread(command_loop, ws::clone_app_handle(app)).detach();
  say("ready " + on_main());
  return {};
}

void app_main() {
  main_thread = std::this_thread::get_id();
  // Without --throw-in the empty fallback leaves nothing armed; arming before the build lets even
  // the setup hook throw.
  arm_throw(flag_value("--throw-in", ""));
  auto builder = ws::new_app_builder();
  ws::register_plugin(builder, ws::create_opener_plugin(true));
  ws::set_setup_hook(builder, setup);
  bool veto = has_flag("--veto");
  // With --veto, a close request for "main" is cancelled and the window hidden instead, so the app
  // keeps running; a failure to hide is ignored.
  ws::add_window_event_hook(
      builder, [veto](const ws::WindowHandle& window, ws::WindowEvent& event) {
        throw_if_armed("window-event");
        if (const char* name = kind_name(event.kind))
          say("window " + std::string(ws::label_of_window(window)) + " " + name + " " + on_main());
        if (veto && event.kind == ws::WindowEventKind::CloseRequested &&
            ws::label_of_window(window) == "main") {
          ws::cancel_close(*event.close_request);
          (void)ws::hide_window(window);
        }
      });
  // Printed before build_app, for comparison with the "icon-size" command answered later.
  say("icon-size-before-build " + std::to_string(ws::large_icon_size()));

  ws::AppContext context;
  context.config.product_name = "test";
  context.assets = std::make_unique<TestAssets>();
  context.default_window_icon = test_icon();
  auto app = ws::build_app(std::move(builder), std::move(context));
  if (!app) ws::fatal_error("building the test application failed: " + app.error().message);
  // The run-event callback ignores every event.
  ws::run_event_loop(std::move(app).value(), [](ws::AppHandle&, const ws::RunEvent&) {});
}

}  // namespace

// The arguments are stored before start_runtime, so app_main and the hooks can read the flags.
int main(int argc, char** argv) {
  arg_count = argc;
  arg_values = argv;
  return ws::start_runtime(app_main, argc, argv);
}
