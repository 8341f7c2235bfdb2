// The client's own request limit, 15 s, with nothing set by the caller. Slow
// by nature, so it lives in a binary of its own labelled "slow".
#include <gtest/gtest.h>

#include <chrono>

#include "net/http_client.h"
#include "service/test_service.h"

namespace tovaren::net {
namespace {

TEST(HttpClientDefaults, RequestLimitIsFifteenSeconds) {
  std::string why;
  auto service = testing::TestService::start({}, &why);
  ASSERT_NE(service, nullptr) << why;
  ASSERT_TRUE(service->script_rules(nlohmann::json::parse(R"([{"path": "/api/slow", "answers": [{"delay_head": 20}]}])")));
  ClientSettings settings;
  settings.user_agent = "t";
  settings.ca_file = service->ca_file();
  auto client = HttpClient::create(settings);
  ASSERT_TRUE(client.ok()) << client.error();
  Request req;
  req.url = url::Url::parse(service->origin() + "/api/slow").value();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.value()->send(req).ok());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(14900));
  EXPECT_LT(took, std::chrono::seconds(19));
}

}  // namespace
}  // namespace tovaren::net
