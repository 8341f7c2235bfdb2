// A FakeApp with a real Proxy whose remote is the HTTPS test service: the real
// HTTP client (trusting the test CA), the real cookie jar and its file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jar/cookie_jar.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "proxy/api_proxy.h"
#include "state/proxy_state.h"
#include "service/test_service.h"
#include "support/fake_app.h"

namespace tovaren::testing {

inline constexpr const char* kShellUserAgent = "TovarenDesktop/0.1.13 (macos)";

// Everything one proxied request gave back to the web view.
struct Delivered {
  std::vector<platform::Answer> answers;
  std::mutex mutex;
};

inline std::shared_ptr<Proxy> make_proxy(const TestService& service, const std::filesystem::path& data_dir,
                                         std::chrono::milliseconds request_timeout = std::chrono::seconds(15),
                                         std::chrono::milliseconds connect_timeout = std::chrono::seconds(5)) {
  auto proxy = std::make_shared<Proxy>();
  auto remote = url::Url::parse(service.origin() + "/");
  EXPECT_TRUE(remote.ok()) << remote.error();
  proxy->remote = remote.value();
  proxy->cookie_path = data_dir / ("cookies-" + proxy->remote.host().value_or("") + ".json");
  proxy->jar = std::make_shared<jar::CookieJar>();
  net::ClientSettings settings;
  settings.user_agent = kShellUserAgent;
  settings.cookies = proxy->jar;
  settings.ca_file = service.ca_file();
  settings.request_timeout = request_timeout;
  settings.connect_timeout = connect_timeout;
  auto client = net::HttpClient::create(std::move(settings));
  EXPECT_TRUE(client.ok()) << client.error();
  if (client.ok()) proxy->client = client.value();
  return proxy;
}

class ProxyFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    service_ = TestService::start({}, &why);
    ASSERT_NE(service_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    service_.reset();
  }

  void SetUp() override {
    ASSERT_NE(service_, nullptr);
    ASSERT_TRUE(service_->reset());
    std::string templ = (std::filesystem::temp_directory_path() / "tovaren-proxy-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    data_dir_ = templ;
    app_ = std::make_shared<FakeApp>();
    app_->data_dir = data_dir_;
    proxy_ = make_proxy(*service_, data_dir_);
    app_->manage(proxy_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
  }

  // Runs one proxied request to its end and returns every answer it gave
  // (there must be exactly one).
  std::vector<platform::Answer> call_all(std::string method, std::string uri, Headers headers = {},
                                         std::string body = {}) {
    auto delivered = std::make_shared<Delivered>();
    platform::Responder responder([delivered](platform::Answer a) {
      std::lock_guard lock(delivered->mutex);
      delivered->answers.push_back(std::move(a));
    });
    proxy_api_request(app_, platform::SchemeRequest{std::move(method), std::move(uri), std::move(headers), std::move(body)},
                      std::move(responder));
    std::lock_guard lock(delivered->mutex);
    return delivered->answers;
  }
  platform::Answer call(std::string method, std::string uri, Headers headers = {}, std::string body = {}) {
    auto answers = call_all(std::move(method), std::move(uri), std::move(headers), std::move(body));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? platform::Answer{} : answers.front();
  }

  static bool rules(const char* json_text) { return service_->script_rules(nlohmann::json::parse(json_text)); }
  std::string prefix() const { return service_->origin(); }

  static std::unique_ptr<TestService> service_;
  std::filesystem::path data_dir_;
  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<Proxy> proxy_;
};
inline std::unique_ptr<TestService> ProxyFixture::service_;

}  // namespace tovaren::testing
