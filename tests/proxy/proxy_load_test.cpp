// 10,000 scheme requests with 64 in flight through the real scheme handler:
// proxied requests (some of them meeting remote faults), refused targets,
// site files and language reports. Every request must be answered exactly
// once, with the answer its kind calls for. Run it in the sanitizer builds to
// see that nothing leaks or races.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>

#include "config/app_context.h"
#include "proxy/proxy_fixture.h"
#include "proxy/scheme_handler.h"
#include "tovaren_proxy_load_table.h"

namespace tovaren::testing {
namespace {

constexpr int kRequests = 10000;
constexpr int kInFlight = 64;

enum class Kind { Get, Post, Refused, Cut, Cookie, OutsideApi, Redirect, Language, File, Analytics, Stalled, Count };

struct Plan {
  std::string method;
  std::string uri;
  std::string body;
  int status;
  std::string body_is;  // checked when not empty
};

Plan plan_for(int i) {
  // One request in 500 stalls past the request limit; the rest cycle through
  // the kinds.
  const Kind kind = (i % 500 == 499) ? Kind::Stalled : static_cast<Kind>(i % (static_cast<int>(Kind::Count) - 1));
  const std::string n = std::to_string(i);
  switch (kind) {
    case Kind::Get: return {"GET", "tovaren://app/api/echo?i=" + n, "", 200, ""};
    case Kind::Post: return {"POST", "tovaren://app/api/echo", "{\"i\":" + n + "}", 200, ""};
    case Kind::Refused: return {"GET", "tovaren://app/api/fault/refuse?i=" + n, "", 503, "连不上服务器"};
    case Kind::Cut: return {"GET", "tovaren://app/api/fault/cut?i=" + n, "", 503, "服务器回应未收完整"};
    case Kind::Cookie: return {"POST", "tovaren://app/api/cookie?i=" + n, "", 200, "set"};
    case Kind::OutsideApi: return {"GET", "tovaren://app/api/../admin?i=" + n, "", 400, "坏的接口地址"};
    case Kind::Redirect: return {"GET", "tovaren://app/api/redirect?i=" + n, "", 302, ""};
    case Kind::Language: return {"POST", "tovaren://app/__shell/language", (i / 7) % 2 ? "zh-Hant" : "zh-Hans", 204, ""};
    case Kind::File: return {"GET", "tovaren://app/app.css?i=" + n, "", 200, "body { background: #f8eede; }\n"};
    case Kind::Analytics: return {"GET", "tovaren://app/analytics.js?i=" + n, "", 200, ""};
    case Kind::Stalled: return {"GET", "tovaren://app/api/fault/slow?i=" + n, "", 503, "连不上服务器"};
    case Kind::Count: break;
  }
  return {};
}

class ProxyLoad : public ProxyFixture {};

TEST_F(ProxyLoad, EveryRequestIsAnsweredExactlyOnce) {
  ASSERT_TRUE(rules(R"([
    {"path": "/api/fault/refuse", "answers": [{"fault": "refuse"}]},
    {"path": "/api/fault/cut", "answers": [{"body": "0123456789", "truncate": 4}]},
    {"path": "/api/fault/slow", "answers": [{"delay_head": 8}]},
    {"path": "/api/cookie", "answers": [{"body": "set", "set_cookie": ["sid=load; Path=/; Max-Age=600; Secure"]}]},
    {"path": "/api/redirect", "answers": [{"status": 302, "headers": [["Location", "{origin}/api/next"]]}]}
  ])"));
  // Short enough that the stalled requests end quickly, long enough for a
  // busy loopback service.
  app_->manage(make_proxy(*service_, data_dir_, std::chrono::milliseconds(5000)));
  auto context = std::make_shared<config::AppContext>();
  context->assets = &tovaren::testing::proxy_load_site_table();
  app_->manage(context);

  std::vector<std::atomic<int>> delivered(kRequests);
  std::vector<platform::Answer> answers(kRequests);
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
  int done = 0;

  for (int i = 0; i < kRequests; ++i) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return in_flight < kInFlight; });
      ++in_flight;
    }
    Plan plan = plan_for(i);
    platform::Responder responder([&, i](platform::Answer answer) {
      const int before = delivered[i].fetch_add(1);
      std::lock_guard lock(mutex);
      if (before == 0) answers[i] = std::move(answer);
      --in_flight;
      ++done;
      changed.notify_all();
    });
    serve_site_request(app_, platform::SchemeRequest{plan.method, plan.uri, {{"Accept", "*/*"}}, plan.body},
                       std::move(responder));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(300), [&] { return done >= kRequests; }))
        << done << " of " << kRequests << " answered";
  }

  std::map<std::string, int> wrong;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(delivered[i].load(), 1) << "request " << i;
    const Plan plan = plan_for(i);
    const auto& answer = answers[i];
    if (answer.status != plan.status || (!plan.body_is.empty() && answer.body != plan.body_is))
      ++wrong[plan.uri.substr(0, plan.uri.find('?')) + " -> " + std::to_string(answer.status) + " " + answer.body.substr(0, 40)];
  }
  for (const auto& [what, count] : wrong) ADD_FAILURE() << count << " x " << what;
  EXPECT_TRUE(std::filesystem::exists(proxy_->cookie_path) ||
              std::filesystem::exists(app_->state<Proxy>()->cookie_path));
}

}  // namespace
}  // namespace tovaren::testing
