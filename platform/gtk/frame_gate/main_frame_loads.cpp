#include "platform/gtk/frame_gate/main_frame_loads.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/glib/glib_ownership.h"
#include "platform/gtk/frame_gate/protocol.h"

namespace ws::gtk {
namespace {

// The main frame's current load: the addresses its main resource asked for,
// in order, and how far the guard has been asked about them.
class MainFrameLoad {
 public:
  explicit MainFrameLoad(MainFrameGuard guard) : guard_(std::move(guard)) {}
  ~MainFrameLoad() { forget_resource(); }
  MainFrameLoad(const MainFrameLoad&) = delete;
  MainFrameLoad& operator=(const MainFrameLoad&) = delete;

  // A new load of the main frame has started.
  void restart() {
    forget_resource();
    requests_.clear();
    asked_ = 0;
    refused_ = false;
  }

  // The engine has named the load's main resource; its requests follow.
  void follow(WebKitWebResource* resource) {
    forget_resource();
    resource_ = share_object(resource);
    sent_handler_ =
        g_signal_connect(resource, "sent-request", G_CALLBACK(&MainFrameLoad::on_sent), this);
  }

  // Whether the load may go on with `uri` as its latest address: every
  // address it asked for passes the guard. Each is asked about once; after a
  // refusal nothing more is asked.
  bool admits(std::string_view uri) {
    if (uri.empty()) return !refused_;
    if (requests_.empty() || requests_.back() != uri) requests_.emplace_back(uri);
    while (!refused_ && asked_ < requests_.size()) {
      const std::string& request = requests_[asked_++];
      // A request the extension refused: the guard said so then, and handed
      // the address on.
      refused_ = frame_gate::is_refused_request(request) || !guard_(request);
    }
    return !refused_;
  }

 private:
  static void on_sent(WebKitWebResource* resource, WebKitURIRequest* request, WebKitURIResponse*,
                      gpointer data) {
    run_guarded([&] {
      auto* load = static_cast<MainFrameLoad*>(data);
      const char* uri = webkit_uri_request_get_uri(request);
      if (resource == load->resource_.get() && uri != nullptr) load->requests_.emplace_back(uri);
    });
  }

  void forget_resource() {
    if (resource_ && sent_handler_ != 0)
      g_signal_handler_disconnect(resource_.get(), sent_handler_);
    sent_handler_ = 0;
    resource_.reset();
  }

  MainFrameGuard guard_;
  ObjectPtr<WebKitWebResource> resource_;
  gulong sent_handler_ = 0;
  std::vector<std::string> requests_;
  std::size_t asked_ = 0;
  bool refused_ = false;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  run_guarded([&] {
    if (event == WEBKIT_LOAD_STARTED) static_cast<MainFrameLoad*>(data)->restart();
  });
}

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*,
                              gpointer data) {
  run_guarded([&] {
    if (resource == webkit_web_view_get_main_resource(view))
      static_cast<MainFrameLoad*>(data)->follow(resource);
  });
}

// Before a response becomes the main frame's document.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  gboolean decided = FALSE;
  run_guarded([&] {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return;
    const char* uri =
        webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
    if (static_cast<MainFrameLoad*>(data)->admits(uri != nullptr ? uri : "")) return;
    // The page stays; the load fails as interrupted, which draws nothing.
    webkit_policy_decision_ignore(decision);
    decided = TRUE;
  });
  return decided;
}

// A main-frame load that failed before it committed. A refused one keeps the
// page: the engine's error page is not drawn.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, const char* failing_uri, GError*,
                        gpointer data) {
  gboolean handled = FALSE;
  run_guarded([&] {
    if (event == WEBKIT_LOAD_COMMITTED) return;
    auto* load = static_cast<MainFrameLoad*>(data);
    handled = !load->admits(failing_uri != nullptr ? failing_uri : "");
  });
  return handled;
}

}  // namespace

void check_main_frame_loads(WebKitWebView* view, MainFrameGuard guard) {
  auto load = std::make_unique<MainFrameLoad>(std::move(guard));
  MainFrameLoad* watched = load.get();
  attach_owned(G_OBJECT(view), "ws-main-frame-load", std::move(load));
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), watched);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(&on_resource_load_started), watched);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), watched);
  g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), watched);
}

}  // namespace ws::gtk
