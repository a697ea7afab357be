// The frame gate's check where a document would commit, in the UI process.
//
// The engine states which load is the main frame's (load-changed reports the
// main frame only; the view names the main frame's main resource, which
// reports each request it sends, the first and every redirect) and asks before
// a response becomes the main frame's document. A load with a request the
// guard refuses is stopped there; its failure draws no error page. So no
// document from a refused address commits, whatever path it took, and a
// refusal leaves the page as it was. The web-process extension holds what it
// can before it leaves (protocol.h); this check needs nothing from it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace ws::gtk {

// Whether the main frame may show `uri`. Asked once per address of a load;
// a refusal is final for that load.
using MainFrameGuard = std::function<bool(std::string_view uri)>;

// From now on every load of `view`'s main frame passes `guard`. Ends with the
// view.
void check_main_frame_loads(WebKitWebView* view, MainFrameGuard guard);

}  // namespace ws::gtk
