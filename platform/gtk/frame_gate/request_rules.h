// The frame gate's decisions about single requests, apart from the engine:
// which request is a page's main-frame navigation, and how a command-bridge
// call carries the calling page's top-level document.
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

// The value of a command-bridge call's TOP_DOCUMENT_HEADER:
// "<secret>.<escaped top-level document>".
std::string stamp_top_document(std::string_view secret, std::string_view top_document);

// The top-level document that `stamp` (the header's value, none when the call
// has none) names when it carries `secret`; a stamp a page wrote itself, or
// anything but exactly one, names none.
std::optional<std::string> read_top_document_stamp(std::optional<std::string_view> stamp,
                                                   std::string_view secret);

}  // namespace ws::gtk::frame_gate
