// The frame gate, UI-process half: runs the navigation hooks for the main
// frames of our windows (never for their iframes), asked by the web-process
// extension before a main-frame request leaves the client where the engine
// says which frame sends it, and again where a document would commit
// (main_frame_loads.h); and reads the top-level document that the extension
// stamps on command-bridge calls. protocol.h tells how the two halves work
// together. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/frame_gate/main_frame_loads.h"
#include "platform/gtk/frame_gate/request_rules.h"

namespace ws::gtk {

// Has the web processes of `context` load the extension, from the folder
// that the build places beside the executable, and listens for it on a
// socket in a fresh folder of its own; the calls to `command_scheme` get
// stamped. Before the first web view, once. Should any of it fail, no page
// gets announced, and every guarded view refuses all navigations.
void install_frame_gate(WebKitWebContext* context, std::string_view command_scheme);

// Stops listening for web processes, and removes the gate's socket and its
// folder. Once the event loop has ended.
void close_frame_gate();

// From now on the main frame of `view` shows only what `guard` lets it: its
// requests are held where the extension can tell them, and no document of a
// refused address commits. Its iframes navigate as the engine decides. Ends
// with the view.
void guard_main_frame(WebKitWebView* view, MainFrameGuard guard);

// Whether the extension holds the main-frame requests of `view`'s page. Until
// it does (or when it never loads), nothing would stop a request of that page,
// so the view's navigations are to be refused.
bool main_frame_guarded(WebKitWebView* view);

// The top-level document of the page that made a command-bridge call, as the
// extension stamped it on the call; none when the call carries no stamp of
// the extension's.
std::optional<std::string> calling_top_document(WebKitURISchemeRequest* request);

}  // namespace ws::gtk
