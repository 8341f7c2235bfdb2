// A FakeApp with a real Proxy whose remote is the HTTPS test service: the real
// HTTP client (trusting the test CA), the real cookie jar and its file. The
// service speaks HTTP/1.1 or HTTP/2, as the test's protocol() says; one
// service of each kind is started for a test suite when first needed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "jar/cookie_jar.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "proxy/api_proxy.h"
#include "state/proxy_state.h"
#include "service/service_cases.h"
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
  static void TearDownTestSuite() {
    services_.stop();
  }
  virtual Protocol protocol() const { return Protocol::Http1; }

  void SetUp() override {
    std::string why;
    service_ = services_.get(protocol(), &why);
    ASSERT_NE(service_, nullptr) << why;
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

  bool rules(const char* json_text) { return service_->script_rules(nlohmann::json::parse(json_text)); }
  std::string prefix() const { return service_->origin(); }
  Headers as_received(Headers headers) const { return testing::as_received(protocol(), std::move(headers)); }

  static SharedServices services_;
  TestService* service_ = nullptr;
  std::filesystem::path data_dir_;
  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<Proxy> proxy_;
};
inline SharedServices ProxyFixture::services_;

// A proxy test run over both protocols.
class ProxyProtocolTest : public ProxyFixture, public ::testing::WithParamInterface<Protocol> {
 protected:
  Protocol protocol() const override { return GetParam(); }
};

// A table of cases, each run over both protocols.
template <class Case>
class ProxyTable : public ProxyFixture, public ::testing::WithParamInterface<std::tuple<Protocol, Case>> {
 protected:
  Protocol protocol() const override { return std::get<0>(this->GetParam()); }
  const Case& param() const { return std::get<1>(this->GetParam()); }
};

}  // namespace tovaren::testing
