/*
 * Tests route_navigation, which decides whether a web view navigation may go ahead and, as a side
 * effect, either hands an outside link to the app's link opener or starts a sign-in task that
 * sends a request through the managed proxy. Each table case goes through one parameterized test
 * that checks the return value, then the links the app recorded, then the request the
 * RecordingClient captured. CountingApp counts the tasks spawned so the test can tell whether any
 * work left the navigation's thread at all. SetUp registers a fresh proxy and client before every
 * case, so requests and links from one case never reach the next.
 */
#include "signin/navigation_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "state/proxy_state.h"
#include "signin/recording_client.h"
#include "support/fake_app.h"

namespace tovaren {
namespace {

using namespace std::chrono_literals;

// Counts the tasks the policy starts; the tasks still run.
class CountingApp : public testing::FakeApp {
 public:
  // Counts before delegating, so the count is already set when route_navigation returns, while the
  // task itself may still be running.
  void spawn(std::function<void()> f) override {
    ++spawned;
    FakeApp::spawn(std::move(f));
  }
  // Atomic so the test body can read it without a lock. The cases expect it to be exactly 1 when a
  // link is opened or a start request is made, and 0 otherwise.
  std::atomic<int> spawned{0};
};

// One navigation and its expected effects: allowed is route_navigation's return value, and no case
// sets both opened and start_target.
struct PolicyCase {
  const char* url;
  bool allowed;
  bool opened;                                  // handed to the link opener with its full text
  std::optional<std::string> start_target;      // path and query of the task's start request
};

// Lets gtest name a failing parameter by its URL instead of printing raw bytes.
std::ostream& operator<<(std::ostream& out, const PolicyCase& c) { return out << c.url; }

class NavigationPolicy : public ::testing::TestWithParam<PolicyCase> {
 protected:
  void SetUp() override {
    auto proxy = std::make_shared<Proxy>();
    proxy->remote = *url::Url::parse("https://service.test/");
    proxy->client = client;
    app->manage(proxy);
  }

  // Shared with the proxy, so any request the sign-in task sends is recorded here. Every such
  // request fails, so only the first one is checked.
  std::shared_ptr<testing::RecordingClient> client = std::make_shared<testing::RecordingClient>();
  std::shared_ptr<CountingApp> app = std::make_shared<CountingApp>();
};

TEST_P(NavigationPolicy, DecidesAndActs) {
  const PolicyCase& c = GetParam();
  auto parsed = url::Url::parse(c.url);
  ASSERT_TRUE(parsed) << parsed.error();

  // True keeps the page in the window; false cancels the navigation, whether or not something else
  // was done with it.
  EXPECT_EQ(route_navigation(app, *parsed), c.allowed);

  // An outside link is opened by a task, never on the navigation's thread.
  if (c.opened) {
    EXPECT_EQ(app->spawned, 1);
    // The link arrives from the spawned task, so the test waits for it instead of reading at once.
    ASSERT_TRUE(app->wait_links(1));
    // Compared with the parsed URL's href, the serialized form, rather than with the case's raw
    // text.
    EXPECT_EQ(app->links(), std::vector<std::string>{parsed->href()});
  } else {
    EXPECT_TRUE(app->links().empty());
  }

  if (c.start_target) {
    EXPECT_EQ(app->spawned, 1);
    // Waits because the start request is sent from the spawned task, not from inside
    // route_navigation.
    ASSERT_TRUE(client->wait_requests(1));
    const net::Request start = client->requests().front();
    EXPECT_EQ(start.method, "GET");
    // Only the path and query reach the request: the "#x" case expects "/api/auth/google/start"
    // without its fragment.
    EXPECT_EQ(start.url.href(), "https://service.test" + *c.start_target);
  } else if (!c.opened) {
    // Neither effect is expected, so no task may have been started at all.
    EXPECT_EQ(app->spawned, 0);
  }
}

// The start path matches only exactly as encoded, on the tovaren scheme: a trailing "/", a prefix,
// another case or an escaped letter each leave it an ordinary internal page. The same path on
// https is still just an outside link, and plain http is refused outright.
INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationPolicy,
    ::testing::Values(
        // The page's sign-in start: refused, the query goes to the task as written.
        PolicyCase{"tovaren://app/api/auth/google/start?back=%2Fbazi.html", false, false,
                   "/api/auth/google/start?back=%2Fbazi.html"},
        PolicyCase{"tovaren://app/api/auth/google/start?mode=link&back=%2F%3Fa%3D1", false, false,
                   "/api/auth/google/start?mode=link&back=%2F%3Fa%3D1"},
        PolicyCase{"tovaren://app/api/auth/google/start", false, false, "/api/auth/google/start"},
        PolicyCase{"tovaren://app/api/auth/google/start#x", false, false, "/api/auth/google/start"},
        // Internal addresses stay in the window.
        PolicyCase{"tovaren://app/", true, false, std::nullopt},
        PolicyCase{"tovaren://app/bazi.html", true, false, std::nullopt},
        PolicyCase{"tovaren://app/sub/api/auth/google/start", true, false, std::nullopt},
        PolicyCase{"tovaren://app/api/auth/google/start/", true, false, std::nullopt},
        PolicyCase{"tovaren://app/api/auth/google/claim", true, false, std::nullopt},
        // Compared as encoded: an escape is another path, even if it decodes the same.
        PolicyCase{"tovaren://app/api/auth/google/%73tart", true, false, std::nullopt},
        PolicyCase{"tovaren://app/API/auth/google/start", true, false, std::nullopt},
        PolicyCase{"about:blank", true, false, std::nullopt},
        PolicyCase{"blob:tovaren://app/2f6b1c1e-7d1a-4c47-9a53-0b7f4a6f0c11", true, false, std::nullopt},
        // Web and mail links go to the system.
        PolicyCase{"https://example.com/a?b=1#c", false, true, std::nullopt},
        PolicyCase{"HTTPS://Example.com/", false, true, std::nullopt},
        PolicyCase{"mailto:help@tovaren.app?subject=%E8%A1%A1", false, true, std::nullopt},
        PolicyCase{"https://service.test/api/auth/google/start?back=%2F", false, true, std::nullopt},
        // Everything else goes nowhere.
        PolicyCase{"http://example.com/", false, false, std::nullopt},
        PolicyCase{"tel:+8612345678", false, false, std::nullopt},
        PolicyCase{"file:///etc/passwd", false, false, std::nullopt},
        PolicyCase{"data:text/html,<b>x</b>", false, false, std::nullopt},
        PolicyCase{"javascript:alert(1)", false, false, std::nullopt},
        PolicyCase{"ftp://example.com/", false, false, std::nullopt},
        PolicyCase{"blobby:tovaren://app/x", false, false, std::nullopt}));

// The opener reporting failure changes nothing visible: the link was still tried once and the
// navigation is refused all the same.
TEST(NavigationPolicyOpener, FailureIsDroppedAndTheNavigationRefused) {
  auto app = std::make_shared<testing::FakeApp>();
  app->open_link_result = false;
  EXPECT_FALSE(route_navigation(app, *url::Url::parse("https://example.com/")));
  ASSERT_TRUE(app->wait_links(1));
  EXPECT_EQ(app->links(), std::vector<std::string>{"https://example.com/"});
}

// Text that does not parse as an absolute URL, such as an empty string, a relative path or a host
// with a space, is refused without opening anything. Text that does parse is routed like a parsed
// URL.
TEST(NavigationPolicyText, ParsesTheWebViewsTextAndRefusesWhatDoesNotParse) {
  auto app = std::make_shared<testing::FakeApp>();
  EXPECT_TRUE(route_navigation_text(app, "tovaren://app/bazi.html"));
  EXPECT_FALSE(route_navigation_text(app, ""));
  EXPECT_FALSE(route_navigation_text(app, "/relative/path"));
  EXPECT_FALSE(route_navigation_text(app, "https://exa mple.com/"));
  EXPECT_TRUE(app->links().empty());
  // The opener gets the serialized form, not the raw text.
  EXPECT_FALSE(route_navigation_text(app, "https://EXAMPLE.com/a b"));
  ASSERT_TRUE(app->wait_links(1));
  EXPECT_EQ(app->links(), std::vector<std::string>{"https://example.com/a%20b"});
}

// The scheme is compared without regard to case ("TOVAREN" counts), but it must match exactly, so
// "tovarenx" and "abouts" stay outside.
TEST(InternalUrl, OnlyTheThreeSchemesStayInside) {
  for (const char* inside : {"blob:https://x/y", "tovaren://app/", "about:srcdoc", "TOVAREN://app/"}) {
    EXPECT_TRUE(is_internal_url(*url::Url::parse(inside))) << inside;
  }
  for (const char* outside : {"https://x/", "http://x/", "data:,x", "tovarenx://app/", "abouts:blank"}) {
    EXPECT_FALSE(is_internal_url(*url::Url::parse(outside))) << outside;
  }
}

}  // namespace
}  // namespace tovaren
