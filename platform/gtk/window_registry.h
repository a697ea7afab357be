// The application's windows in the GTK backend, by label and by web view: the
// one record of which windows exist. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>
#include <vector>

namespace ws::gtk {

class WebWindow;

class WindowRegistry {
 public:
  // Adds `window`, whose label no window of the registry has.
  void add(std::shared_ptr<WebWindow> window);
  void remove(const WebWindow* window);

  std::shared_ptr<WebWindow> find(std::string_view label) const;
  // The window whose web view is `view`; none for any other view (a popup).
  std::shared_ptr<WebWindow> find(const WebKitWebView* view) const;

 private:
  std::vector<std::shared_ptr<WebWindow>> windows_;
};

}  // namespace ws::gtk
