// Special schemes and their default ports.
#include "url/url_internal.h"

namespace tovaren::url::detail {

namespace {
struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};
// "file" is special but has no default port, so default_port gives nullopt for it just as for a
// non-special scheme; only is_special_scheme tells the two apart.
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};
}  // namespace

bool is_special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return true;
  }
  return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return s.port;
  }
  return std::nullopt;
}

}  // namespace tovaren::url::detail

namespace tovaren::url {

// The table lookup is an exact, case-sensitive comparison, so this relies on scheme_ already being
// lower case.
bool Url::is_special() const { return detail::is_special_scheme(scheme_); }

}  // namespace tovaren::url
