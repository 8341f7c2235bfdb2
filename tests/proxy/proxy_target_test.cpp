// Where the proxy sends a page's request: the target resolved against the
// remote origin, refused when it leaves the service's API.
#include "proxy/proxy_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "url/url.h"

namespace tovaren {
namespace {

// Each case pairs a page address with the address sent to the remote, or with nothing where the
// proxy must refuse. Accepted targets stay under /api/ or are analytics.js exactly. "..", its
// percent-encoded forms, a bare "/api" and doubled or backslashed leading slashes are refused.
TEST(ProxyTarget, ResolvesUnderTheRemoteOrRefuses) {
  const auto remote = *url::Url::parse("https://tovaren.app/");
  struct Case {
    const char* uri;
    std::optional<std::string> sent;
  };
  for (const auto& c : {
           // The fragment is dropped, encoded slashes stay encoded, and a "%2e" segment is removed
           // as ".".
           Case{"tovaren://app/api/x?y=1", "https://tovaren.app/api/x?y=1"},
           Case{"tovaren://app/analytics.js?v=2", "https://tovaren.app/analytics.js?v=2"},
           Case{"tovaren://app/api/../analytics.js", "https://tovaren.app/analytics.js"},
           Case{"tovaren://app/api/records/sync#part", "https://tovaren.app/api/records/sync"},
           Case{"tovaren://app/api/a%2Fb/%2e/c", "https://tovaren.app/api/a%2Fb/c"},
           Case{"tovaren://app/api/../admin", std::nullopt},
           Case{"tovaren://app/api/%2e%2e/admin", std::nullopt},
           Case{"tovaren://app/api/%2E%2E/admin", std::nullopt},
           Case{"tovaren://app/api", std::nullopt},
           Case{"tovaren://app/analytics.jsx", std::nullopt},
           Case{"tovaren://app", std::nullopt},
           Case{"tovaren://app//evil.example/api/x", std::nullopt},
           Case{"tovaren://app/\\evil.example/api/x", std::nullopt},
       }) {
    const auto resolved = resolve_proxy_target(c.uri, remote);
    // Comparing presence first keeps the href check from dereferencing an empty expectation.
    ASSERT_EQ(resolved.has_value(), c.sent.has_value()) << c.uri;
    if (resolved) {
      EXPECT_EQ(resolved->href(), *c.sent) << c.uri;
    }
  }
}

}  // namespace
}  // namespace tovaren
