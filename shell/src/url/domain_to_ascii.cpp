// Domain to ASCII: UTS #46 ToASCII with the URL Standard's options
// (CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=beStrict, Transitional_Processing=false,
// VerifyDnsLength=beStrict), carried out by libidn2.
#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "url/url_internal.h"

namespace tovaren::url {

using namespace detail;

namespace {

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool has_label_starting_with_xn(std::string_view lower_domain) {
  std::size_t start = 0;
  while (start <= lower_domain.size()) {
    if (lower_domain.substr(start).starts_with("xn--")) return true;
    const std::size_t dot = lower_domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  const std::string lower = ascii_lowercase(domain);
  if (!be_strict && is_ascii(domain) && !has_label_starting_with_xn(lower)) {
    // UTS #46 on such a domain only lowercases it.
    result = lower;
  } else {
    int flags = IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL;
    if (be_strict) flags |= IDN2_USE_STD3_ASCII_RULES;
    char* out = nullptr;
    const std::string input(domain);
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()),
                                  reinterpret_cast<std::uint8_t**>(&out), flags);
    Idn2String owned(out);
    if (rc != IDN2_OK || !owned) return std::nullopt;
    result = owned.get();
  }
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace tovaren::url
