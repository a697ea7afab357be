/*
 * Keeps the main-thread record under the event-loop lock, and finds the opener plugin: the first
 * plugin named OPENER_PLUGIN_NAME that carries opener state.
 */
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

std::shared_ptr<OpenerState> find_opener_plugin(const AppState& app) {
  for (const Plugin& plugin : app.plugins)
    if (plugin.name == OPENER_PLUGIN_NAME && plugin.opener) return plugin.opener;
  return nullptr;
}

}  // namespace ws
