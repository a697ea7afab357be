// Answers to the requests of the backend's URI schemes (the local asset
// origin, the command bridge, the frame gate's refusals), built in one place.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ws::gtk {

struct SchemeResponse {
  unsigned status = 200;  // its reason phrase is the standard one
  std::string content_type;
  // Headers besides Content-Type, which is always sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Finishes `request` with `response`; the body is handed over, not copied.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// Fails `request` as cancelled: the engine shows no error page for it, and a
// navigation that it ends leaves the page as it was.
void cancel_scheme_request(WebKitURISchemeRequest* request, const char* why);

}  // namespace ws::gtk
