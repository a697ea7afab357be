// UTF-8 decoding, one code point at a time, with the web's rules for text that
// is not well formed.
#pragma once

#include <cstddef>
#include <string_view>

namespace ws::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
// U+FFFD in UTF-8.
inline constexpr std::string_view REPLACEMENT_CHARACTER_UTF8 = "\xEF\xBF\xBD";

struct DecodedCodePoint {
  char32_t value;      // the code point; U+FFFD when the sequence is not well formed
  std::size_t length;  // bytes consumed: the sequence, or the maximal ill-formed subpart
  bool well_formed;
};

// Decodes the code point that starts at text[pos] (pos < text.size()). An
// ill-formed sequence (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, a cut-off sequence) gives U+FFFD and the
// length of its maximal subpart: the bytes one U+FFFD replaces when the web
// decodes UTF-8.
constexpr DecodedCodePoint decode_utf8(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t k) -> unsigned {
    return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0u;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {REPLACEMENT_CHARACTER, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned c = byte(k);
    const bool fits = k == 1 ? c >= low && c <= high : (c & 0xC0) == 0x80;
    if (!fits) return {REPLACEMENT_CHARACTER, k, false};
    value = (value << 6) | (c & 0x3F);
  }
  return {value, need + 1, true};
}

}  // namespace ws::text
