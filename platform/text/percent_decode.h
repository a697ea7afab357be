// Percent-decoding of text as the web does it.
#pragma once

#include <string>
#include <string_view>

namespace ws::text {

// Replaces each "%" followed by two hex digits with the byte they spell; a "%"
// without two hex digits after it stays as it is. The result may be any bytes.
std::string percent_decode(std::string_view text);

}  // namespace ws::text
