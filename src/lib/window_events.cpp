/*
 * For the main window only, a close request is cancelled and the window is hidden; every other
 * window and event is left untouched.
 */
#include "src/lib/window_events.h"

#include "src/common/product.h"
#include "src/lib/constants.h"

namespace client {

void handle_window_event(const ws::WindowHandle& window, ws::WindowEvent& event) {
  if (ws::label_of_window(window) != MAIN_WINDOW_LABEL ||
      event.kind != ws::WindowEventKind::CloseRequested || !event.close_request)
    return;
  ws::cancel_close(*event.close_request);
  (void)ws::hide_window(window);
}

}  // namespace client
