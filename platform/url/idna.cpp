// Domain to ASCII, as the web engine maps hosts: UTS #46 through ICU,
// non-transitional, with CheckBidi and CheckJoiners, without STD3 rules, and
// with the hyphen and DNS length errors ignored (the URL Standard turns those
// checks off).
#include <unicode/uidna.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/text/ascii.h"
#include "platform/text/utf8.h"
#include "platform/url/url_internal.h"

namespace ws::url_detail {
namespace {

constexpr uint32_t UTS46_OPTIONS = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE;

// VerifyDnsLength=false: empty labels and long labels or names are fine.
// CheckHyphens=false: hyphens anywhere are fine.
constexpr uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU takes 32-bit lengths; the output may be several times the input.
constexpr size_t MAX_DOMAIN_BYTES = 1 << 26;
// UTF-16 units of the buffers on the stack.
constexpr int32_t STACK_UNITS = 256;

struct UidnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the process: ICU's instances are immutable and may be
// used from any thread at once.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, UidnaClose> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, UidnaClose> idna(uidna_openUTS46(UTS46_OPTIONS, &status));
    if (U_FAILURE(status)) idna.reset();
    return idna;
  }();
  return instance.get();
}

// Appends domain lower-cased when that is all UTS #46 would do: every byte is
// ASCII and no label starts with "xn--". Otherwise gives false and leaves out
// as it was.
bool append_plain_ascii_domain(std::string_view domain, std::string& out) {
  const size_t start = out.size();
  out.resize(start + domain.size());
  char* lowered = out.data() + start;
  size_t label_start = 0;
  for (size_t i = 0; i < domain.size(); ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    lowered[i] = text::ascii_lower(static_cast<char>(c));
    if (c == '.') {
      label_start = i + 1;
      continue;
    }
    const bool punycode =
        i == label_start + 3 && std::string_view(lowered + label_start, 4) == "xn--";
    if (c >= 0x80 || punycode) {
      out.resize(start);
      return false;
    }
  }
  return true;
}

// Writes domain as UTF-16 to out (room for domain.size() units) and gives its
// length. Ill-formed UTF-8 becomes U+FFFD, as the web decodes it (UTS #46
// then refuses the host).
int32_t to_utf16(std::string_view domain, char16_t* out) {
  int32_t length = 0;
  for (size_t i = 0; i < domain.size();) {
    const auto byte = static_cast<unsigned char>(domain[i]);
    if (byte < 0x80) {
      out[length++] = byte;
      ++i;
      continue;
    }
    const text::DecodedCodePoint decoded = text::decode_utf8(domain, i);
    i += decoded.length;
    if (decoded.value < 0x10000) {
      out[length++] = static_cast<char16_t>(decoded.value);
    } else {
      out[length++] = static_cast<char16_t>(0xD7C0 + (decoded.value >> 10));
      out[length++] = static_cast<char16_t>(0xDC00 + (decoded.value & 0x3FF));
    }
  }
  return length;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
  if (append_plain_ascii_domain(domain, out)) return true;
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > MAX_DOMAIN_BYTES) return false;

  // ICU works in UTF-16: its UTF-8 entry point converts both ways on the heap,
  // which costs more than the mapping of a short host. Ordinary hosts fit in
  // buffers on the stack; a UTF-8 byte never gives more than one UTF-16 unit.
  char16_t source_buffer[STACK_UNITS];
  std::u16string source_heap;
  char16_t* source = source_buffer;
  if (domain.size() > STACK_UNITS) {
    source_heap.resize(domain.size());
    source = source_heap.data();
  }
  const int32_t source_length = to_utf16(domain, source);

  char16_t result_buffer[STACK_UNITS];
  std::u16string result_heap;
  char16_t* result = result_buffer;
  int32_t capacity = STACK_UNITS;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII(idna, source, source_length, result, capacity, &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result_heap.resize(length);
    result = result_heap.data();
    capacity = length;
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII(idna, source, source_length, result, capacity, &info, &status);
  }
  if (U_FAILURE(status) || (info.errors & ~IGNORED_ERRORS) != 0) return false;
  // Without errors the result is ASCII; the check keeps the narrowing exact.
  const size_t start = out.size();
  out.resize(start + length);
  for (int32_t i = 0; i < length; ++i) {
    if (result[i] >= 0x80) {
      out.resize(start);
      return false;
    }
    out[start + i] = static_cast<char>(result[i]);
  }
  return true;
}

}  // namespace ws::url_detail
