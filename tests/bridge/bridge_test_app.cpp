// An application on the GTK backend with the real compiled-in access tables
// and the opener plugin, driven by the bridge tests through standard input:
//   js <script>          runs <script> as the body of an async function in the
//                        main frame of window "main"; answers
//                        "js-result <JSON>" or "js-error <message>"
//   invoke <key> <args>  calls the page-side call function with a command
//                        key and JSON arguments; answers like "js"
//   navigate <address>   loads an address in window "main" (one with "hold=1"
//                        in it a second late)
//   fail-title-reads std|value
//                        makes reading a window's title (what the command
//                        window/title does) throw a std::runtime_error, or a
//                        value of another type; answers "fail-title-reads ok"
// and announcing "loaded <address>" whenever a page of window "main" has
// loaded. Flag --no-intercept turns the opener's link interception off.
#include <dlfcn.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "context/access_tables.h"
#include "platform/core/runtime.h"
#include "platform/gtk/command_bridge.h"
#include "platform/gtk/link_click_script.h"
#include "platform/gtk/web_window.h"
#include "platform/window_shell/window_shell.h"
#include "tests/gtk/test_app_io.h"

namespace {

enum class TitleReads { Work, ThrowStd, ThrowValue };
std::atomic<TitleReads> title_reads{TitleReads::Work};

}  // namespace

// A fault for the bridge's commands to run into. This definition stands in
// for GTK's within this executable (GTK's own calls stay bound to its own),
// and hands every read to GTK's until fail-title-reads.
extern "C" const gchar* gtk_window_get_title(GtkWindow* window) {
  switch (title_reads.load()) {
    case TitleReads::ThrowStd:
      throw std::runtime_error("reading the title failed on purpose");
    case TitleReads::ThrowValue:
      throw 7;
    case TitleReads::Work:
      break;
  }
  using Read = const gchar* (*)(GtkWindow*);
  static const auto gtk_read = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "gtk_window_get_title"));
  return gtk_read(window);
}

namespace {

using ws::test::say;

bool intercept = true;

// The shell page has links of every kind the link-click script meets, and a
// listener after the script's that records whether the script cancelled a
// click (and cancels every click itself, so nothing navigates).
const char* INDEX_PAGE = R"(<!doctype html><meta charset="utf-8"><title>bridge page</title>
<script>
window.lastClick = null;
window.addEventListener('click', function (e) {
  window.lastClick = {prevented: e.defaultPrevented};
  e.preventDefault();
});
</script>
<a id="blank" target="_blank" href="https://example.invalid/blank">blank</a>
<a id="self" href="https://example.invalid/self">self</a>
<a id="mail" target="_blank" href="mailto:someone@example.invalid">mail</a>
<a id="ftp" target="_blank" href="ftp://example.invalid/file">ftp</a>
<a id="nohref" target="_blank">no address</a>
<a id="span" target="_blank" href="http://example.invalid/span"><span id="inner">inner</span></a>
)";

// Framed by a remote page, a local page calls a command and tells its parent
// what came back.
const char* PROBE_PAGE = R"(<!doctype html><meta charset="utf-8"><title>probe</title>
<script>
fetch('shell-ipc://localhost/app/name', {method: 'POST', body: '{}'})
  .then(function (r) { return r.json().then(function (b) { return [r.status, b]; }); })
  .then(function (answer) { parent.postMessage(JSON.stringify(answer), '*'); },
        function (e) { parent.postMessage(JSON.stringify(['failed', String(e)]), '*'); });
</script>)";

// Framed by a remote page, a local page that keeps asking the opener to open
// addresses (each one refused: the page in the window is not local).
const char* CALLER_PAGE = R"(<!doctype html><meta charset="utf-8"><title>caller</title>
<script>
var n = 0;
setInterval(function () {
  fetch('shell-ipc://localhost/opener/open_url',
        {method: 'POST', body: JSON.stringify({url: 'https://example.invalid/call-' + n++})})
    .catch(function () {});
}, 2);
parent.postMessage('calling', '*');
</script>)";

// A local page that stamps its calls itself, naming the document its address
// fragment gives as the top-level one (in the stamp's header, set by fetch
// and by XMLHttpRequest, and in the address), and tells its parent each
// answer: [status, answer], or ["failed", why].
const char* FORGER_PAGE = R"(<!doctype html><meta charset="utf-8"><title>forger</title>
<script>
var name = 'shell-ipc://localhost/app/name';
var stamp = 'f00d.' + encodeURIComponent(decodeURIComponent(location.hash.slice(1)));
function answer(status, text) {
  try { return [status, JSON.parse(text)]; } catch (e) { return [status, text]; }
}
function fetched(address, headers) {
  return fetch(address, {method: 'POST', body: '{}', headers: headers})
    .then(function (r) { return r.text().then(function (t) { return answer(r.status, t); }); },
          function (e) { return ['failed', String(e)]; });
}
function sent(headers) {
  return new Promise(function (done) {
    var x = new XMLHttpRequest();
    x.open('POST', name);
    headers.forEach(function (h) { x.setRequestHeader(h[0], h[1]); });
    x.onloadend = function () {
      done(x.status ? answer(x.status, x.responseText) : ['failed', 'no answer']);
    };
    x.send('{}');
  });
}
Promise.all([
  fetched(name, [['Shell-Top-Document', stamp]]),
  sent([['Shell-Top-Document', stamp]]),
  sent([['shell-top-document', stamp], ['Shell-Top-Document', stamp]]),
  fetched(name + '?top-document=' + stamp, []),
]).then(function (answers) { parent.postMessage(JSON.stringify(answers), '*'); });
</script>)";

class TestAssets : public ws::AssetProvider {
 public:
  void prepare_assets(ws::AppHandle&) override {}
  std::optional<std::vector<std::uint8_t>> fetch_asset(std::string_view key) const override {
    static const std::map<std::string, std::string, std::less<>> files{
        {"/index.html", INDEX_PAGE},
        {"/probe.html", PROBE_PAGE},
        {"/caller.html", CALLER_PAGE},
        {"/forger.html", FORGER_PAGE}};
    auto found = files.find(key);
    if (found == files.end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  std::vector<ws::StoredAsset> list_assets() const override { return {}; }
  std::vector<ws::PolicyHash> content_policy_hashes(std::string_view) const override { return {}; }
};

void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    say(std::string("js-error ") + error->message);
    g_error_free(error);
    return;
  }
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  say(std::string("js-result ") + (json != nullptr ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

// Runs on the main thread.
void run_script(const ws::AppHandle& app, std::string body) {
  struct Job {
    ws::AppHandle app;
    std::string body;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        auto window = ws::find_window(job->app, "main");
        WebKitWebView* view = window ? ws::gtk::web_view_of(*window) : nullptr;
        if (view == nullptr) {
          say("js-error no window");
        } else {
          webkit_web_view_call_async_javascript_function(view, job->body.c_str(), -1, nullptr,
                                                         nullptr, nullptr, nullptr, &on_script_done,
                                                         nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      new Job{app, std::move(body)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

void command_loop(ws::AppHandle app) {
  ws::test::for_each_command([&](const std::string& command, const std::string& argument) {
    if (command == "exit") {
      ws::exit_app(app, 0);
    } else if (command == "js") {
      run_script(app, argument);
    } else if (command == "invoke") {
      auto space = argument.find(' ');
      std::string key = argument.substr(0, space);
      std::string args = space == std::string::npos ? "{}" : argument.substr(space + 1);
      run_script(
          app,
          "try { return {value: await (" + std::string(ws::gtk::PAGE_INVOKE_FUNCTION) + ")(" +
              nlohmann::json(key).dump() + ", " + args +
              ")}; } catch (e) { return {rejected: e instanceof Error, message: e.message}; }");
    } else if (command == "fail-title-reads") {
      title_reads = argument == "std" ? TitleReads::ThrowStd : TitleReads::ThrowValue;
      say("fail-title-reads ok");
    } else if (command == "navigate") {
      auto window = ws::find_window(app, "main");
      auto url = ws::parse_url(argument);
      if (!window || !url) {
        say("navigate error");
        return;
      }
      auto status = ws::navigate_webview(*window, url.value());
      say(status ? "navigate ok" : "navigate error " + status.error().message);
    } else {
      say(command + " error unknown command");
    }
  });
}

// Navigations to an address with "hold=1" wait a second for the engine's
// go-ahead, as a slow network would keep them: meanwhile the page they leave
// is still there and running.
gboolean hold_marked_navigations(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || std::string_view(uri).find("hold=1") == std::string_view::npos)
    return FALSE;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 1000,
      [](gpointer held) -> gboolean {
        webkit_policy_decision_use(WEBKIT_POLICY_DECISION(held));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(decision), g_object_unref);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) say(std::string("loaded ") + webkit_web_view_get_uri(view));
}

ws::Status setup(ws::AppHandle& app) {
  auto options = ws::new_window_options(ws::clone_app_handle(app), "main", "index.html");
  ws::set_window_title(options, "Bridge test");
  ws::set_window_size(options, 800, 600);
  auto window = ws::create_window(std::move(options));
  if (!window) return window.error();
  WebKitWebView* view = ws::gtk::web_view_of(window.value());
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&hold_marked_navigations), nullptr);
  std::thread(command_loop, ws::clone_app_handle(app)).detach();
  say("ready");
  return {};
}

void app_main() {
  auto builder = ws::new_app_builder();
  ws::register_plugin(builder, ws::create_opener_plugin(intercept));
  ws::set_setup_hook(builder, setup);

  ws::AppContext context;
  context.config.product_name = "Orvane服务端";
  context.config.version = "1.0.0";
  context.config.identifier = "com.zuv.cloud.desktop";
  context.assets = std::make_unique<TestAssets>();
  auto authority = context::build_access_authority();
  if (!authority) ws::fatal_error("no access tables: " + authority.error().message);
  context.authority = std::make_shared<const ws::CommandAuthority>(std::move(authority).value());
  auto app = ws::build_app(std::move(builder), std::move(context));
  if (!app) ws::fatal_error("building the test application failed: " + app.error().message);
  ws::run_event_loop(std::move(app).value(), [](ws::AppHandle&, const ws::RunEvent&) {});
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--no-intercept") intercept = false;
  return ws::start_runtime(app_main, argc, argv);
}
