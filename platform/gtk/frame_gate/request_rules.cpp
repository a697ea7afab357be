#include "platform/gtk/frame_gate/request_rules.h"

#include <glib.h>

namespace ws::gtk::frame_gate {
namespace {

constexpr std::string_view STAMP_KEY = "top-document=";

}  // namespace

bool is_main_frame_request(std::optional<std::string_view> fetch_destination) {
  return fetch_destination == "document";
}

std::string stamp_top_document(std::string_view uri, std::string_view token,
                               std::string_view top_document) {
  std::string_view base = uri.substr(0, uri.find('#'));
  std::string_view fragment = uri.substr(base.size());
  g_autofree char* escaped = g_uri_escape_string(std::string(top_document).c_str(), nullptr, FALSE);
  std::string stamped(base);
  stamped += base.find('?') == std::string_view::npos ? '?' : '&';
  stamped += STAMP_KEY;
  stamped += token;
  stamped += '.';
  stamped += escaped;
  stamped += fragment;
  return stamped;
}

StampedCall read_top_document_stamp(std::string_view uri, std::string_view token) {
  StampedCall unstamped{std::string(uri), std::nullopt};
  std::string_view base = uri.substr(0, uri.find('#'));
  std::string_view fragment = uri.substr(base.size());
  std::size_t query = base.find('?');
  if (query == std::string_view::npos) return unstamped;
  std::size_t separator = base.rfind('&');
  if (separator == std::string_view::npos || separator < query) separator = query;
  std::string_view component = base.substr(separator + 1);
  if (!component.starts_with(STAMP_KEY)) return unstamped;
  component.remove_prefix(STAMP_KEY.size());
  if (token.empty() || !component.starts_with(token) || component.size() == token.size() ||
      component[token.size()] != '.')
    return unstamped;
  component.remove_prefix(token.size() + 1);
  g_autofree char* document = g_uri_unescape_string(std::string(component).c_str(), nullptr);
  if (document == nullptr) return unstamped;
  return {std::string(base.substr(0, separator)) + std::string(fragment), std::string(document)};
}

}  // namespace ws::gtk::frame_gate
