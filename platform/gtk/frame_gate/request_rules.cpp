/*
 * Decides whether a fetch destination marks a main-frame navigation, and writes and reads the
 * stamp a command-bridge call carries: the secret, a dot, then the top-level document
 * percent-escaped. Reading gives the unescaped document only when the value starts with the secret
 * and a dot.
 */
#include "platform/gtk/frame_gate/request_rules.h"

#include <glib.h>

namespace ws::gtk::frame_gate {
namespace {

// What g_uri_escape_string leaves of a text: unreserved characters and escapes.
constexpr std::string_view ESCAPED_CHARACTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%";

}  // namespace

bool is_main_frame_request(std::optional<std::string_view> fetch_destination) {
  return fetch_destination == "document";
}

std::string stamp_top_document(std::string_view secret, std::string_view top_document) {
  // No reserved characters are let through unescaped, so a comma or space in the document never
  // appears raw in the stamp.
  g_autofree char* escaped = g_uri_escape_string(std::string(top_document).c_str(), nullptr, FALSE);
  return std::string(secret) + '.' + escaped;
}

std::optional<std::string> read_top_document_stamp(std::optional<std::string_view> stamp,
                                                   std::string_view secret) {
  // The size check keeps the index at secret.size() inside the stamp; a stamp equal to the secret
  // alone is refused here.
  if (!stamp || secret.empty() || !stamp->starts_with(secret) || stamp->size() == secret.size() ||
      (*stamp)[secret.size()] != '.')
    return std::nullopt;
  std::string_view escaped = stamp->substr(secret.size() + 1);
  // Two stamps joined into one value ("a, b") are not one stamp.
  if (escaped.find_first_not_of(ESCAPED_CHARACTERS) != std::string_view::npos) return std::nullopt;
  g_autofree char* document = g_uri_unescape_string(std::string(escaped).c_str(), nullptr);
  if (document == nullptr) return std::nullopt;
  return std::string(document);
}

}  // namespace ws::gtk::frame_gate
