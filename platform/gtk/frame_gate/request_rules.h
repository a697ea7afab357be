// The frame gate's decisions about single requests, apart from the engine:
// which request is a page's main-frame navigation, and how the address of a
// command-bridge call carries the calling page's top-level document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ws::gtk::frame_gate {

// Whether a request whose Sec-Fetch-Dest header is `fetch_destination` is its
// page's main-frame navigation (the first request or a redirect). Only the
// engine sets that header (page script cannot), and only on requests to
// potentially trustworthy origins; without it nothing tells the frame, so the
// request is not taken for the main frame's.
bool is_main_frame_request(std::optional<std::string_view> fetch_destination);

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
