// The frame gate's decisions about single requests, apart from the engine:
// which request is a page's main-frame navigation, and how the address of a
// command-bridge call carries the calling page's top-level document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ws::gtk::frame_gate {

// What the web process knows of a request that is about to be sent.
struct OutgoingRequest {
  std::string_view uri;
  // The Sec-Fetch-Dest header the engine sets (page script cannot): present
  // on requests to potentially trustworthy http(s) origins only.
  std::optional<std::string_view> fetch_destination;
  // For a redirect: the address whose answer redirected to `uri`.
  std::optional<std::string_view> redirected_from;
  // The page's active address: the main frame's, and, from the moment its
  // navigation starts, the address the main frame navigates to.
  std::string_view page_uri;
};

// Whether `request` is its page's main-frame navigation (first request or
// redirect). Where the engine names the destination, that decides.
// Otherwise: the engine makes the target of a main-frame navigation the
// page's active address just before its request goes out (and keeps the
// address a redirect comes from until the redirected request has gone), so
// the main frame's request is the one for the page's active address, and its
// redirect the one from it. A request of an iframe is taken for the main
// frame's only when it asks for the very address the main frame shows (or
// was last refused), which then gets asked about once more.
bool is_main_frame_request(const OutgoingRequest& request);

// `uri` with the top-level document appended as the last query component,
// before any fragment: "<uri>?top-document=<token>.<escaped document>".
std::string stamp_top_document(std::string_view uri, std::string_view token,
                               std::string_view top_document);

struct StampedCall {
  std::string uri;  // as the page asked for it, the stamp taken off
  std::optional<std::string> top_document;
};

// Takes the stamp off `uri` when it is the last query component and carries
// `token`; anything else (no stamp, one a page wrote itself) leaves the
// address as it is, with no top-level document.
StampedCall read_top_document_stamp(std::string_view uri, std::string_view token);

}  // namespace ws::gtk::frame_gate
