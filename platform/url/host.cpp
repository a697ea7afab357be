// Host parsing: domains (through IDNA), IPv4 and IPv6 addresses, opaque hosts.
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/url/url_internal.h"

namespace ws::url_detail {
namespace {

// Bit sets of the host code points the standard forbids (ASCII; bytes of
// non-ASCII text never match).
constexpr EncodeSet kForbiddenHost =
    EncodeSet{}.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
constexpr EncodeSet kForbiddenDomain = kForbiddenHost.with("%").with(std::string_view(
    "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
    "\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f"));

bool is_forbidden_host_char(unsigned char c) { return kForbiddenHost.has(c); }

// ---- IPv6 ----

using Ipv6 = std::array<uint16_t, 8>;

bool parse_ipv6(std::string_view in, Ipv6& address) {
  address.fill(0);
  size_t n = in.size(), p = 0;
  int piece = 0, compress = -1;
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return false;
        }
        if (at(p) == -1 || !is_ascii_digit(at(p))) return false;
        while (at(p) != -1 && is_ascii_digit(at(p))) {
          int digit = at(p) - '0';
          if (v4 == -1)
            v4 = digit;
          else if (v4 == 0)
            return false;
          else
            v4 = v4 * 10 + digit;
          if (v4 > 255) return false;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const Ipv6& a, std::string& out) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  out += '[';
  bool ignore0 = false;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    unsigned v = a[i];
    do {
      buf[len++] = kHex[v & 15];
      v >>= 4;
    } while (v);
    while (len) out += buf[--len];
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---- IPv4 ----

// Parses one dotted part: decimal, 0x hex or 0 octal. Values past 2^32 saturate.
bool parse_ipv4_number(std::string_view in, uint64_t& value) {
  if (in.empty()) return false;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] | 0x20) == 'x') {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (unsigned char c : in) {
    int d;
    if (radix == 16 && is_ascii_hex(c))
      d = hex_value(c);
    else if (is_ascii_digit(c) && c - '0' < radix)
      d = c - '0';
    else
      return false;
    value = value * radix + d;
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return true;
}

bool ends_in_a_number(std::string_view in) {
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);
  size_t dot = in.rfind('.');
  std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (unsigned char c : last) digits = digits && is_ascii_digit(c);
  if (digits) return true;
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view in, uint32_t& address) {
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);
  uint64_t numbers[4];
  int count = 0;
  size_t start = 0;
  while (true) {
    size_t dot = in.find('.', start);
    std::string_view part = in.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (int i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return false;
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return false;
  uint64_t v = numbers[count - 1];
  for (int i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  address = static_cast<uint32_t>(v);
  return true;
}

void serialize_ipv4(uint32_t a, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 255);
    if (i) out += '.';
  }
}

// ---- domains ----

// Decodes UTF-8 with U+FFFD for broken sequences and re-encodes it, so the IDNA
// step sees well-formed text (percent-decoding can produce any bytes).
std::string sanitize_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0, n = in.size();
  auto cont = [&](size_t k, unsigned lo, unsigned hi) {
    if (k >= n) return false;
    auto c = static_cast<unsigned char>(in[k]);
    return c >= lo && c <= hi;
  };
  while (i < n) {
    auto c = static_cast<unsigned char>(in[i]);
    size_t len = 0;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = cont(i + 1, 0x80, 0xBF) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (cont(i + 1, lo, hi)) len = cont(i + 2, 0x80, 0xBF) ? 3 : 0;
      if (!len) {
        out += "\xEF\xBF\xBD";
        i += cont(i + 1, lo, hi) ? 2 : 1;
        continue;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      size_t good = 1;
      if (cont(i + 1, lo, hi)) {
        good = 2;
        if (cont(i + 2, 0x80, 0xBF)) {
          good = 3;
          if (cont(i + 3, 0x80, 0xBF)) good = 4;
        }
      }
      if (good == 4) {
        len = 4;
      } else {
        out += "\xEF\xBF\xBD";
        i += good;
        continue;
      }
    }
    if (!len) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(in.substr(i, len));
    i += len;
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool has_punycode_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// The four characters that transitional and non-transitional processing treat
// differently: sharp s, final sigma, ZWNJ, ZWJ.
bool has_deviation_char(std::string_view s) {
  return s.find("\xC3\x9F") != std::string_view::npos ||
         s.find("\xCF\x82") != std::string_view::npos ||
         s.find("\xE2\x80\x8C") != std::string_view::npos ||
         s.find("\xE2\x80\x8D") != std::string_view::npos;
}

bool label_to_ascii(const std::string& label, std::string& out) {
  // U+0000 is a forbidden domain code point, and libidn2 takes C strings: a
  // NUL would silently cut the label short instead of failing it.
  if (label.find('\0') != std::string::npos) return false;
  char* result = nullptr;
  int rc = idn2_to_ascii_8z(label.c_str(), &result, IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED && !has_deviation_char(label)) {
    // libidn2 adds the IDNA2008 repertoire check on top of the UTS #46 mapping
    // in non-transitional mode, so symbols that UTS #46 keeps (U+2603 and the
    // like) fail there. Transitional mode validates against the UTS #46 table
    // alone, and without deviation characters both modes give the same result.
    free(result);
    result = nullptr;
    rc = idn2_to_ascii_8z(label.c_str(), &result, IDN2_TRANSITIONAL);
  }
  if (rc == IDN2_OK) out += result;
  free(result);
  return rc == IDN2_OK;
}

// UTS #46 ToASCII as the URL Standard calls it (no STD3 rules, no DNS length
// check, no hyphen checks, non-transitional). Gives false for a failure. Labels
// are converted one by one: ASCII labels only need lower-casing (for them the
// mapping is exactly that), so libidn2 sees only the labels that need it and its
// hyphen rules cannot trip over an ASCII neighbour such as "ab--c".
bool domain_to_ascii(std::string_view domain, std::string& out) {
  std::string label;
  size_t start = 0;
  while (true) {
    size_t dot = domain.find('.', start);
    std::string_view part = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (is_ascii(part) && !has_punycode_prefix(part)) {
      const size_t at = out.size();
      out.append(part);
      for (size_t i = at; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
    } else {
      label = sanitize_utf8(part);
      if (!label_to_ascii(label, out)) return false;
    }
    if (dot == std::string_view::npos) return true;
    out += '.';
    start = dot + 1;
  }
}

bool parse_opaque_host(std::string_view in, std::string& out) {
  for (unsigned char c : in)
    if (is_forbidden_host_char(c)) return false;
  append_encoded(out, in, kC0Set);
  return true;
}

}  // namespace

HostResult parse_host(std::string_view input, bool is_special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return HostResult::failure;
    Ipv6 address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return HostResult::failure;
    serialize_ipv6(address, out);
    return HostResult::ok;
  }
  if (!is_special) return parse_opaque_host(input, out) ? HostResult::ok : HostResult::failure;

  // Percent-decode first; most hosts have no '%' and skip the copy.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
          is_ascii_hex(input[i + 2])) {
        decoded += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
        i += 2;
      } else {
        decoded += input[i];
      }
    }
    domain = decoded;
  }

  size_t start = out.size();
  if (!domain_to_ascii(domain, out)) {
    out.resize(start);
    return HostResult::failure;
  }
  std::string_view ascii = std::string_view(out).substr(start);
  bool bad = ascii.empty();
  for (unsigned char c : ascii) bad |= kForbiddenDomain.has(c) || c >= 0x80;
  if (bad) {
    out.resize(start);
    return HostResult::failure;
  }
  if (ends_in_a_number(ascii)) {
    uint32_t address;
    bool ok = parse_ipv4(ascii, address);
    out.resize(start);
    if (!ok) return HostResult::failure;
    serialize_ipv4(address, out);
  }
  return HostResult::ok;
}

}  // namespace ws::url_detail
