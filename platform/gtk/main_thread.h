// The application's main thread, where everything that touches GTK runs.
#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/window_shell/backend.h"

namespace ws::gtk {

// Runs work on the application's main thread: at once when called there,
// otherwise through the default main context, waiting for the answer.
class MainThread {
 public:
  // The application whose recorded main thread this is.
  void serve(const AppState& app) { app_.store(&app); }
  bool is_current() const {
    const AppState* app = app_.load();
    return app != nullptr && app->on_main_thread();
  }

  template <class F>
  std::invoke_result_t<F&> run(F&& work) {
    using R = std::invoke_result_t<F&>;
    if (is_current()) return work();
    using Slot = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct Call {
      std::remove_reference_t<F>* work = nullptr;
      std::optional<Slot> result;
      std::exception_ptr failure;
      bool finished = false;
      std::mutex lock;
      std::condition_variable done;
    } call;
    call.work = &work;
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          std::optional<Slot> value;
          std::exception_ptr failure;
          try {
            if constexpr (std::is_void_v<R>) {
              (*c->work)();
              value.emplace(true);
            } else {
              value.emplace((*c->work)());
            }
          } catch (...) {
            failure = std::current_exception();
          }
          std::lock_guard guard(c->lock);
          c->result = std::move(value);
          c->failure = failure;
          c->finished = true;
          c->done.notify_one();
          return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock guard(call.lock);
    call.done.wait(guard, [&] { return call.finished; });
    if (call.failure) std::rethrow_exception(call.failure);
    if constexpr (!std::is_void_v<R>) return std::move(*call.result);
  }

 private:
  std::atomic<const AppState*> app_{nullptr};
};

}  // namespace ws::gtk
