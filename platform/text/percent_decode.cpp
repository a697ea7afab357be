/*
 * Decodes in one pass: a "%" with two hex digits after it becomes one byte, every other byte is
 * copied, so "a%2Fb" gives "a/b" and "%2" stays.
 */
#include "platform/text/percent_decode.h"

#include "platform/text/ascii.h"

namespace ws::text {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
    if (text[i] != '%' || high < 0 || low < 0) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    // Skips both digits, so output is never decoded again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

}  // namespace ws::text
