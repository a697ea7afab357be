/*
 * Holds shared ownership of each window in one vector and looks windows up by a linear search, by
 * label or by web view.
 */
#include "platform/gtk/window_registry.h"

#include <algorithm>

#include "platform/gtk/web_window.h"

namespace ws::gtk {

void WindowRegistry::add(std::shared_ptr<WebWindow> window) {
  windows_.push_back(std::move(window));
}

void WindowRegistry::remove(const WebWindow* window) {
  // Matches by address, so every entry holding this window goes, and a window not held here leaves
  // the registry unchanged.
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
}

std::shared_ptr<WebWindow> WindowRegistry::find(std::string_view label) const {
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [&](const auto& w) { return w->label() == label; });
  return found != windows_.end() ? *found : nullptr;
}

std::shared_ptr<WebWindow> WindowRegistry::find(const WebKitWebView* view) const {
  if (view == nullptr) return nullptr;
  auto found = std::find_if(windows_.begin(), windows_.end(),
                            [&](const auto& w) { return w->web_view() == view; });
  return found != windows_.end() ? *found : nullptr;
}

}  // namespace ws::gtk
