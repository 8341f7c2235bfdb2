#include "proxy/location_rewrite.h"

namespace tovaren {

std::string remote_prefix(const url::Url& remote) {
  std::string text = remote.href();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string rewrite_location(std::string_view value, std::string_view prefix) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::string(value);
  // Compared byte for byte: another letter case is another address.
  if (!value.starts_with(prefix)) return std::string(value);
  std::string_view rest = value.substr(prefix.size());
  if (rest.empty()) return std::string(kAppOrigin) + "/";
  // Anything else after the prefix (a longer host name, a port digit) is
  // another origin and stays as it is.
  if (rest.front() != '/' && rest.front() != '?') return std::string(value);
  return std::string(kAppOrigin) + std::string(rest);
}

}  // namespace tovaren
