/*
 * Builds the WebKit answers to URI scheme requests. finish_scheme_request hands the body to GBytes
 * without a copy and streams it. It also sets the status and its phrase, the content type and the
 * extra headers. cancel_scheme_request ends a request with the engine's cancelled network error.
 */
#include "platform/gtk/scheme_response.h"

#include <memory>

namespace ws::gtk {
namespace {

// An unlisted status falls to the default, so a 302 would be sent as "302 Internal Server Error".
const char* reason_phrase(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "Internal Server Error";
  }
}

// The body as GBytes that own it, without a copy.
GBytes* bytes_owning(std::vector<std::uint8_t> body) {
  // The vector moves to the heap so its buffer stays put. Data and size are read before release
  // hands it to the free function, which deletes it with the last GBytes reference.
  auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(body));
  const std::uint8_t* data = owned->data();
  std::size_t size = owned->size();
  return g_bytes_new_with_free_func(
      data, size, [](gpointer held) { delete static_cast<std::vector<std::uint8_t>*>(held); },
      owned.release());
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  g_autoptr(GBytes) body = bytes_owning(std::move(response.body));
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(answer, response.status, reason_phrase(response.status));
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Added first, so Content-Type is always present. A Content-Type in response.headers is appended
  // as a second one.
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
}

void cancel_scheme_request(WebKitURISchemeRequest* request, const char* why) {
  g_autoptr(GError) error =
      g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, why);
  // g_autoptr frees the error after the request has been finished with it.
  webkit_uri_scheme_request_finish_error(request, error);
}

}  // namespace ws::gtk
