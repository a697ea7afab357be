#include "platform/window_shell/backend.h"

namespace ws {

void AppState::record_main_thread(std::thread::id id) {
  std::lock_guard lock(event_loop_lock_);
  main_thread_ = id;
}

bool AppState::on_main_thread() const {
  std::lock_guard lock(event_loop_lock_);
  return main_thread_ == std::this_thread::get_id();
}

}  // namespace ws
