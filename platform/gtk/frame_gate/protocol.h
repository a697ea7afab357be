// What the frame gate's two halves agree on: the web-process extension
// (web_extension.cpp), which sees which frame a request belongs to, and the
// UI process's gate (frame_gate.h), which runs the navigation hooks.
//
// The engine asks the UI process about every navigation without saying
// whether the main frame or an iframe navigates. Where the engine itself
// names a request's destination (Sec-Fetch-Dest, on requests to potentially
// trustworthy origins), the extension holds each main-frame request before it
// leaves and asks the gate over a private peer-to-peer D-Bus connection,
// synchronously, whether it may go; a refused request is pointed at
// REFUSED_URL, which fails without a request leaving the client. Nothing
// else is held: iframe requests never, and main-frame requests without that
// header (plain http, other schemes) are refused by the UI process where
// their document would commit (main_frame_loads.h), which also catches
// anything the hold let through.
//
// The extension also stamps every call of the command bridge with the address
// of the document that the calling page's main frame shows (committed, not
// the one being loaded), so the bridge knows which top-level page calls. The
// stamp is a request header, set after page script has made the call and in
// place of any the page set itself, and it carries a secret of its own: page
// script neither reads it (the call's address stays as the page wrote it) nor
// sets it, and the D-Bus token never travels with a call.
#pragma once

#include <string_view>

#include "platform/core/joined_text.h"

namespace ws::gtk::frame_gate {

// Initialisation data of the extension: (s address, s token, s command scheme,
// s stamp secret).
inline constexpr char INIT_DATA_TYPE[] = "(ssss)";

// The header of a command-bridge call that carries the stamp.
inline constexpr char TOP_DOCUMENT_HEADER[] = "Shell-Top-Document";

inline constexpr char OBJECT_PATH[] = "/ws/FrameGate";
inline constexpr char INTERFACE[] = "ws.FrameGate";
// Every call carries the token of the extension's initialisation data: a
// program that reaches the socket but was not given it is refused.
inline constexpr char INTERFACE_XML[] = R"xml(<node>
  <interface name="ws.FrameGate">
    <!-- A page of this web process exists; its navigations will be asked. -->
    <method name="RegisterPage">
      <arg type="s" name="token" direction="in"/>
      <arg type="t" name="page" direction="in"/>
    </method>
    <!-- The page's main frame is about to send a request for `uri`. -->
    <method name="DecideNavigation">
      <arg type="s" name="token" direction="in"/>
      <arg type="t" name="page" direction="in"/>
      <arg type="s" name="uri" direction="in"/>
      <arg type="b" name="proceed" direction="out"/>
    </method>
  </interface>
</node>)xml";

// How long the web process waits for an answer before it refuses.
inline constexpr int CALL_TIMEOUT_MS = 10000;

// Refused main-frame requests are sent here instead: the UI process answers
// with a cancellation (a refused redirect fails on its own, as one to a
// scheme that is not http), and the failure draws no error page. The address
// is never the window's: its address is that of the document it shows.
inline constexpr char REFUSED_SCHEME[] = "shell-refused";
inline constexpr auto REFUSED_URL = join_text(REFUSED_SCHEME, "://navigation/");

// Whether `uri` is where a refused request was sent.
constexpr bool is_refused_request(std::string_view uri) {
  constexpr std::string_view scheme = REFUSED_SCHEME;
  return uri.size() > scheme.size() && uri.starts_with(scheme) && uri[scheme.size()] == ':';
}

}  // namespace ws::gtk::frame_gate
