// Domain to ASCII: UTS #46 ToASCII with the URL Standard's options
// (CheckHyphens=beStrict, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=beStrict, Transitional_Processing=false,
// VerifyDnsLength=beStrict, IgnoreInvalidPunycode=false).
//
// ICU carries out UTS #46 (as WebKit itself does for the hosts it loads).
// ICU always runs the hyphen, empty-label and DNS-length checks but reports
// each as its own error bit, so switching those checks off is ignoring
// their bits.
//
// ICU's mapping table is that of its Unicode version (15.0 for ICU 72).
// Code points whose status later UTS #46 tables changed are mapped by
// kNewerMappings before ICU sees them; code points assigned after ICU's
// Unicode version stay unknown to it and are refused.
#include <unicode/uidna.h>

#include <memory>

#include "url/url_internal.h"

namespace tovaren::url::detail {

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

// Status changes of the UTS #46 mapping table after Unicode 15.0: a code
// point range and what each code point in it maps to (an offset added to
// it, or nothing for "ignored").
struct NewerMapping {
  char32_t first;
  char32_t last;
  std::optional<char32_t> to_first;  // nullopt: ignored
};
constexpr NewerMapping kNewerMappings[] = {
    {0x04C0, 0x04C0, 0x04CF},    // CYRILLIC LETTER PALOCHKA -> small palochka
    {0x10A0, 0x10C5, 0x2D00},    // Georgian capitals -> Nuskhuri small letters
    {0x115F, 0x1160, std::nullopt},  // Hangul fillers
    {0x17B4, 0x17B5, std::nullopt},  // Khmer inherent vowels
    {0x180E, 0x180E, std::nullopt},  // MONGOLIAN VOWEL SEPARATOR
    {0x1E9E, 0x1E9E, 0x00DF},    // LATIN CAPITAL LETTER SHARP S -> U+00DF (no longer "ss")
    {0x2061, 0x2063, std::nullopt},  // invisible operators
    {0x206A, 0x206F, std::nullopt},  // deprecated format characters
    {0x2132, 0x2132, 0x214E},    // TURNED CAPITAL F -> turned small f
    {0x2183, 0x2183, 0x2184},    // ROMAN NUMERAL REVERSED ONE HUNDRED -> small
    {0x3164, 0x3164, std::nullopt},  // HANGUL FILLER
    {0xFFA0, 0xFFA0, std::nullopt},  // HALFWIDTH HANGUL FILLER
    {0x1D173, 0x1D17A, std::nullopt},  // musical format controls
    {0x2F868, 0x2F868, 0x36FC},  // CJK compatibility ideographs whose
    {0x2F874, 0x2F874, 0x5F53},  // decomposition was corrected
    {0x2F91F, 0x2F91F, 0x243AB},
    {0x2F95F, 0x2F95F, 0x7AEE},
    {0x2F9BF, 0x2F9BF, 0x45D7},
};

std::string apply_newer_mappings(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (char32_t c : utf8_decode(domain)) {
    const NewerMapping* found = nullptr;
    for (const auto& m : kNewerMappings) {
      if (c >= m.first && c <= m.last) {
        found = &m;
        break;
      }
    }
    if (found == nullptr) {
      utf8_append(out, c);
    } else if (found->to_first) {
      utf8_append(out, *found->to_first + (c - found->first));
    }
  }
  return out;
}

// UTS #46 errors of the checks that are off unless beStrict.
constexpr std::uint32_t kStrictOnlyErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                            UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                            UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(std::string_view original, bool be_strict) {
  const std::string mapped = apply_newer_mappings(original);
  const std::string_view domain = mapped;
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

}  // namespace tovaren::url::detail
