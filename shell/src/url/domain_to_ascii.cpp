// Domain to ASCII: UTS #46 ToASCII with the URL Standard's options
// (CheckHyphens=beStrict, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=beStrict, Transitional_Processing=false,
// VerifyDnsLength=beStrict, IgnoreInvalidPunycode=false).
//
// ICU carries out UTS #46 (as WebKit itself does for the hosts it loads).
// ICU always runs the hyphen, empty-label and DNS-length checks but reports
// each as its own error bit, so switching those checks off is ignoring
// their bits.
#include <unicode/uidna.h>

#include <memory>

#include "url/url_internal.h"

namespace tovaren::url {

using namespace detail;

namespace {

struct UidnaClose {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// UTS #46 errors of the checks that are off unless beStrict.
constexpr std::uint32_t kStrictOnlyErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                            UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                            UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE;
  if (be_strict) options |= UIDNA_USE_STD3_RULES;
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, UidnaClose> idna(uidna_openUTS46(options, &status));
  if (U_FAILURE(status) || !idna) return std::nullopt;

  std::string output(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<std::int32_t>(domain.size()), output.data(),
                               static_cast<std::int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      output.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    std::uint32_t errors = info.errors;
    if (!be_strict) errors &= ~kStrictOnlyErrors;
    if (errors != 0) return std::nullopt;
    output.resize(static_cast<std::size_t>(length));
    return output;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::optional<std::string> result;
  if (!be_strict && is_ascii(domain)) {
    // An ASCII domain is only lowercased, "xn--" labels included: the web
    // relies on hosts whose A-labels would not pass validation.
    result = ascii_lowercase(domain);
  } else {
    result = uts46_to_ascii(domain, be_strict);
  }
  if (!result || result->empty()) return std::nullopt;
  return result;
}

}  // namespace tovaren::url
