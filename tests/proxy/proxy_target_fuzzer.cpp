// The two texts of the proxy that a page and the remote choose: the request
// URI that is resolved against the remote origin, and the Location of the
// remote's answer that is rewritten onto the app origin. The first byte picks
// the remote; the rest is the URI and, as is and behind the remote's prefix,
// the Location.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "proxy/location_rewrite.h"
#include "proxy/proxy_target.h"
#include "url/url.h"

namespace {

using tovaren::url::Url;

void check(bool ok) {
  if (!ok) std::abort();
}

const std::array<Url, 6>& remotes() {
  static const std::array<Url, 6> all = {
      *Url::parse("https://tovaren.app/"),      *Url::parse("https://127.0.0.1:8443/"),
      *Url::parse("http://localhost:8080/"),    *Url::parse("https://[::1]/"),
      *Url::parse("https://xn--fiq228c.example/"), *Url::parse("https://a.b/"),
  };
  return all;
}

// A segment that a server could take for "..": the parser must have removed
// every one, in any of its spellings.
bool is_double_dot(std::string_view segment) {
  return segment == ".." || tovaren::equals_ignoring_ascii_case(segment, ".%2e") ||
         tovaren::equals_ignoring_ascii_case(segment, "%2e.") || tovaren::equals_ignoring_ascii_case(segment, "%2e%2e");
}

void check_target(std::string_view uri, const Url& remote) {
  const auto resolved = tovaren::resolve_proxy_target(uri, remote);
  if (!resolved) return;
  // Always the remote's own origin, never its user information, never a
  // fragment (the target stops before one).
  check(resolved->origin() == remote.origin());
  check(resolved->scheme() == remote.scheme() && resolved->host() == remote.host() && resolved->port() == remote.port());
  check(resolved->username().empty() && resolved->password().empty());
  check(!resolved->fragment().has_value());
  const std::string path = resolved->path();
  check(tovaren::is_proxied_path(path));
  for (std::size_t at = 1; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    check(!is_double_dot(std::string_view(path).substr(at, end - at)));
    at = end + 1;
  }
  // What goes out is what the client will read back.
  const std::string href = resolved->href();
  const auto again = Url::parse(href);
  check(again.ok() && again->href() == href);
}

void check_location(std::string_view value, const Url& remote, const std::string& prefix) {
  const std::string out = tovaren::rewrite_location(value, prefix);
  if (out == value) return;
  // Rewritten: only a visible ASCII address of the remote's own origin, and
  // it lands on the app origin with the rest unchanged.
  check(value.starts_with(prefix));
  for (unsigned char c : value) check(c == '\t' || (c >= 0x20 && c <= 0x7E));
  const std::string_view rest = value.substr(prefix.size());
  check(out == std::string(tovaren::kAppOrigin) + (rest.empty() ? "/" : std::string(rest)));
  const auto original = Url::parse(value);
  if (original.ok()) check(original->origin() == remote.origin());
  const auto landed = Url::parse(out);
  check(landed.ok());
  check(landed->scheme() == "tovaren" && landed->host() == "app" && !landed->port().has_value());
  check(landed->username().empty() && landed->password().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Url& remote = remotes()[data[0] % remotes().size()];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_target(text, remote);

  const std::string prefix = tovaren::remote_prefix(remote);
  check(!prefix.empty() && !prefix.ends_with('/'));
  check_location(text, remote, prefix);
  check_location(prefix + std::string(text), remote, prefix);
  return 0;
}
