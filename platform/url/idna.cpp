// Domain to ASCII, as the web engine maps hosts: UTS #46 through ICU,
// non-transitional, with CheckBidi and CheckJoiners, without STD3 rules, and
// with the hyphen and DNS length errors ignored (the URL Standard turns those
// checks off).
#include <unicode/uidna.h>

#include <cstdint>
#include <memory>

#include "platform/text/ascii.h"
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

bool has_punycode_prefix(std::string_view label) {
  return label.size() >= 4 && text::equals_ascii_folded(label.substr(0, 4), "xn--");
}

// True when no label needs more than lower-casing: the domain is ASCII and no
// label starts with "xn--" (for such domains UTS #46 is exactly lower-casing).
bool is_plain_ascii_domain(std::string_view domain) {
  if (!text::is_ascii(domain)) return false;
  for (size_t start = 0; start <= domain.size();) {
    const size_t dot = domain.find('.', start);
    if (has_punycode_prefix(domain.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
  const size_t start = out.size();
  if (is_plain_ascii_domain(domain)) {
    out.append(domain);
    for (size_t i = start; i < out.size(); ++i) out[i] = text::ascii_lower(out[i]);
    return true;
  }
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > MAX_DOMAIN_BYTES) return false;
  // ICU writes straight into out; a second call gets the size it asked for.
  int32_t capacity = static_cast<int32_t>(domain.size()) * 2 + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + capacity);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data() + start, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = length;
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~IGNORED_ERRORS) != 0) break;
    out.resize(start + length);
    return true;
  }
  out.resize(start);
  return false;
}

}  // namespace ws::url_detail
