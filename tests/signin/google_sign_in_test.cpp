// The sign-in task against the HTTPS test service: real TLS, the real HTTP
// client with the real jar as its cookie provider, the jar file on disk.
#include "signin/google_sign_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/flags.h"
#include "jar/cookie_jar.h"
#include "net/http_client.h"
#include "state/proxy_state.h"
#include "service/test_service.h"
#include "signin/navigation_policy.h"
#include "support/fake_app.h"

namespace tovaren {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ServiceRecord;
using testing::TestService;

// kPage's query and fragment show in every expected reload: the query becomes auth=..., and "#top"
// stays.
constexpr const char* kPage = "tovaren://app/bazi.html?x=1&y=2#top";
// Used as the scripted Location; tests that use the service's own start answer check a different
// client_id instead.
constexpr const char* kProviderPage = "https://accounts.google.com/o/oauth2/v2/auth?client_id=t&state=s";
// The program's schedule with its waits cut to 1 ms of real time.
void quick_wait(std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); }

// Reads the whole file as bytes; a missing file reads as an empty string because the stream simply
// fails.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One scripted answer of the service. Built with explicit arrays: a braced
// list of pairs would become a JSON object.
json answer(int status, const std::string& body, const std::string& content_type = "") {
  // "headers" is a list of [name, value] arrays, so a name may repeat and order is kept.
  json a = json::object({{"status", status}, {"body", body}, {"headers", json::array()}});
  if (!content_type.empty()) a["headers"].push_back(json::array({"Content-Type", content_type}));
  return a;
}
// dump() turns the JSON value into body text, sent with a JSON content type.
json claim_answer(const json& body) { return answer(200, body.dump(), "application/json"); }
json redirect(const std::string& location) {
  json a = answer(302, "");
  a["headers"].push_back(json::array({"Location", location}));
  return a;
}
json setting_cookie(json a, const std::string& cookie) {
  a["set_cookie"] = json::array({cookie});
  return a;
}
// Stands for no HTTP answer; the request is still logged, as the claim count of 3 in the first
// test shows.
json refused() { return json::object({{"fault", "refuse"}}); }

using Answers = std::vector<json>;

// A FakeApp whose main window can be closed, as quitting the program does.
class ClosableApp : public testing::FakeApp {
 public:
  // Once closed is set, "main" looks absent to every caller, as after quitting; other labels still
  // come from FakeApp.
  std::shared_ptr<platform::Window> window(const std::string& label) override {
    if (label == "main" && closed) return nullptr;
    return FakeApp::window(label);
  }
  // Atomic because a poller thread reads it while the test thread sets it.
  std::atomic<bool> closed{false};
};

class GoogleSignIn : public ::testing::Test {
 protected:
  // One service serves the whole suite; start_error_ keeps the reason so each test's SetUp fails
  // with it instead of using a null service.
  static void SetUpTestSuite() {
    std::string why;
    service_ = TestService::start({}, &why);
    if (service_ == nullptr) start_error_ = why;
  }
  static void TearDownTestSuite() {
    service_.reset();
  }

  void SetUp() override {
    ASSERT_NE(service_, nullptr) << "the HTTPS test service did not start: " << start_error_;
    // Clears the service's request log, so requests_for sees only this test's requests.
    ASSERT_TRUE(service_->reset());
    // A poller left running by an earlier test would make this test's sign-in skip polling, so
    // that state must be clear first.
    ASSERT_FALSE(sign_in_polling.load());

    // Named by process id and test name, so concurrent runs and successive tests do not share a
    // jar file.
    dir_ = std::filesystem::temp_directory_path() /
           ("tovaren-signin-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);

    auto proxy = std::make_shared<Proxy>();
    // origin() has no trailing slash; one is added to give the remote a root path.
    proxy->remote = *url::Url::parse(service_->origin() + "/");
    proxy->cookie_path = dir_ / "cookies-127.0.0.1.json";
    proxy->jar = std::make_shared<jar::CookieJar>();
    net::ClientSettings settings;
    settings.user_agent = "TovarenDesktop/0.1.13 (macos)";
    // The client reads and stores cookies through the same jar the proxy saves to cookie_path, so
    // cookies from start and claim answers can reach the file.
    settings.cookies = proxy->jar;
    // Trusting the test CA lets the real TLS client accept the service's trusted certificate.
    settings.ca_file = service_->ca_file();
    auto client = net::HttpClient::create(settings);
    ASSERT_TRUE(client) << client.error();
    proxy->client = *client;
    proxy_ = proxy;

    app_ = std::make_shared<ClosableApp>();
    app_->manage(proxy);
    app_->add_window("main", kPage);
  }

  void TearDown() override {
    // Destroying the app joins its unfinished tasks before the folder they may write into is
    // removed.
    app_.reset();  // joins the tasks still under way
    std::filesystem::remove_all(dir_);
  }

  // Scripts the start and claim answers; an empty list keeps the service's own.
  void script(const Answers& start_answers, const Answers& claim_answers) {
    // Rules match by path and method; an omitted list leaves the service's default answer for that
    // path, which the first test relies on for the start.
    json rules = json::array();
    if (!start_answers.empty()) {
      rules.push_back(json::object(
          {{"path", "/api/auth/google/start"}, {"method", "GET"}, {"answers", json(start_answers)}}));
    }
    if (!claim_answers.empty()) {
      rules.push_back(json::object(
          {{"path", "/api/auth/google/claim"}, {"method", "POST"}, {"answers", json(claim_answers)}}));
    }
    ASSERT_TRUE(service_->script_rules(rules));
  }

  // service_->requests() returns everything since the last reset, so counts here cover the whole
  // current test or case.
  std::vector<ServiceRecord> requests_for(const std::string& path) {
    std::vector<ServiceRecord> found;
    for (auto& record : service_->requests()) {
      if (record.path == path) found.push_back(std::move(record));
    }
    return found;
  }
  std::vector<std::string> reloads() { return app_->fake_window("main")->navigations(); }
  bool jar_file_exists() { return std::filesystem::exists(proxy_->cookie_path); }
  std::string jar_file() { return read_file(proxy_->cookie_path); }

  static std::unique_ptr<TestService> service_;
  static std::string start_error_;
  std::filesystem::path dir_;
  std::shared_ptr<Proxy> proxy_;
  std::shared_ptr<ClosableApp> app_;
};

std::unique_ptr<TestService> GoogleSignIn::service_;
std::string GoogleSignIn::start_error_;

TEST_F(GoogleSignIn, OpensTheProviderPageThenClaimsUntilSignedIn) {
  // Claim answers are used in order (refused, pending, ok), which accounts for three claim
  // requests.
  script({}, {refused(), claim_answer({{"status", "pending"}}), claim_answer({{"status", "ok"}})});

  google_sign_in(app_, "back=%2Fbazi.html", quick_wait);

  // The service's own start answer: a 302 to the provider that sets g_state.
  const auto starts = requests_for("/api/auth/google/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].method, "GET");
  EXPECT_EQ(starts[0].target, "/api/auth/google/start?back=%2Fbazi.html");
  // Only the start request carries X-Tovaren-Shell; the claims below must not.
  EXPECT_EQ(starts[0].header("X-Tovaren-Shell"), "desktop");
  EXPECT_EQ(starts[0].header("User-Agent"), "TovarenDesktop/0.1.13 (macos)");
  EXPECT_EQ(starts[0].body, "");

  const auto links = app_->links();
  ASSERT_EQ(links.size(), 1u);
  // client_id=tovaren-test comes from the service's default start answer, not from kProviderPage.
  EXPECT_TRUE(links[0].starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id=tovaren-test&state="))
      << links[0];

  // The refused attempt costs one attempt; the "ok" comes with the third.
  const auto claims = requests_for("/api/auth/google/claim");
  ASSERT_EQ(claims.size(), 3u);
  for (const auto& claim : claims) {
    EXPECT_EQ(claim.method, "POST");
    EXPECT_EQ(claim.target, "/api/auth/google/claim");
    EXPECT_EQ(claim.header("Content-Type"), "application/json");
    EXPECT_EQ(claim.body, "{}");
    EXPECT_EQ(claim.header("X-Tovaren-Shell"), std::nullopt);
    // The start answer's cookie pairs the claims with the sign-in.
    EXPECT_TRUE(claim.header("Cookie").value_or("").starts_with("g_state=")) << "claim without the start cookie";
  }

  EXPECT_EQ(reloads(), std::vector<std::string>{"tovaren://app/bazi.html?auth=ok#top"});
  EXPECT_FALSE(sign_in_polling.load());
  // g_state must be in the saved jar file too, not only in memory.
  EXPECT_NE(jar_file().find("\"g_state="), std::string::npos) << "start cookie not in the jar file";
}

TEST_F(GoogleSignIn, WithoutAQueryTheStartRequestHasNone) {
  // With no query argument the start target carries no "?" at all; the failed claim ends the run
  // after one poll.
  script({redirect(kProviderPage)}, {claim_answer({{"status", "failed"}})});
  google_sign_in(app_, std::nullopt, quick_wait);
  const auto starts = requests_for("/api/auth/google/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].target, "/api/auth/google/start");
  EXPECT_EQ(app_->links(), std::vector<std::string>{kProviderPage});
}

TEST_F(GoogleSignIn, RefusedStartsReportFailureWithoutPolling) {
  struct Case {
    const char* what;
    json answer;
    bool jar_written;  // every 3xx answer reaches the jar file, whatever its Location
  };
  const std::string cookie = "s=1; Path=/; Max-Age=600; Secure";
  // The same Secure cookie rides on every failing start answer, so jar_written shows which answers
  // get saved even though the task reports failure.
  const Case cases[] = {
      {"200", setting_cookie(answer(200, "hello", "text/plain"), cookie), false},
      {"500", setting_cookie(answer(500, "down", "text/plain"), cookie), false},
      {"another host", setting_cookie(redirect("https://accounts.google.com.evil.test/o/oauth2"), cookie), true},
      {"plain http", setting_cookie(redirect("http://accounts.google.com/o/oauth2/v2/auth"), cookie), true},
      {"byte above 126", setting_cookie(redirect("https://accounts.google.com/o/oauth2?n=\u00e9"), cookie), true},
      {"no Location", setting_cookie(answer(302, ""), cookie), true},
      {"empty Location", setting_cookie(redirect(""), cookie), true},
      {"back to the service", setting_cookie(redirect("{origin}/api/auth/google/start"), cookie), true},
      {"no answer", refused(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(service_->reset());
    // The jar file is removed per case so jar_file_exists reflects this case alone.
    std::filesystem::remove(proxy_->cookie_path);
    // A new main window per case, so reloads() is expected to hold only this case's one
    // navigation.
    app_->add_window("main", kPage);
    script({c.answer}, {claim_answer({{"status", "ok"}})});

    google_sign_in(app_, "back=%2F", quick_wait);

    EXPECT_EQ(reloads(), std::vector<std::string>{"tovaren://app/bazi.html?auth=google-failed#top"});
    EXPECT_TRUE(app_->links().empty());
    EXPECT_TRUE(requests_for("/api/auth/google/claim").empty());
    EXPECT_FALSE(sign_in_polling.load());
    EXPECT_EQ(jar_file_exists(), c.jar_written);
    if (c.jar_written) {
      EXPECT_NE(jar_file().find("\"s=1"), std::string::npos);
    }
  }
}

TEST_F(GoogleSignIn, OpenerFailureReportsFailureWithoutPolling) {
  script({redirect(kProviderPage)}, {claim_answer({{"status", "ok"}})});
  // The link is still recorded as tried, but a false result from the opener ends the task as a
  // failure before any claim.
  app_->open_link_result = false;
  google_sign_in(app_, "back=%2F", quick_wait);
  EXPECT_EQ(app_->links(), std::vector<std::string>{kProviderPage});
  EXPECT_EQ(reloads(), std::vector<std::string>{"tovaren://app/bazi.html?auth=google-failed#top"});
  EXPECT_TRUE(requests_for("/api/auth/google/claim").empty());
}

TEST_F(GoogleSignIn, ClaimAnswersDecideTheOutcome) {
  struct Case {
    const char* what;
    Answers answers;
    std::optional<std::string> reload;  // nothing: the page stays as it is
    std::size_t claims;                 // requests the poller made
  };
  const std::string ok_page = "tovaren://app/bazi.html?auth=ok#top";
  // Only the JSON body decides. "ok" ends with auth=ok, or auth=linked when "mode" is the text
  // "link"; any other or non-text mode still gives auth=ok. "pending" polls again. A missing or
  // non-text status, any other status and non-JSON stop with no reload. A 410 also stops, whatever
  // its body says.
  const Case cases[] = {
      {"ok without mode", {claim_answer({{"status", "ok"}})}, ok_page, 1},
      {"mode link", {claim_answer({{"status", "ok"}, {"mode", "link"}})}, "tovaren://app/bazi.html?auth=linked#top", 1},
      {"mode login", {claim_answer({{"status", "ok"}, {"mode", "login"}})}, ok_page, 1},
      {"numeric mode", {claim_answer({{"status", "ok"}, {"mode", 1}})}, ok_page, 1},
      {"pending twice",
       {claim_answer({{"status", "pending"}}), claim_answer({{"status", "pending"}}), claim_answer({{"status", "ok"}})},
       ok_page, 3},
      {"status code plays no part",
       {answer(500, R"({"status":"pending"})", "application/json"), answer(404, R"({"status":"ok"})")}, ok_page, 2},
      {"410", {answer(410, R"({"status":"ok"})", "application/json")}, std::nullopt, 1},
      {"not JSON", {answer(200, "<html>ok</html>", "text/html")}, std::nullopt, 1},
      {"array", {claim_answer(json::array({json::object({{"status", "ok"}})}))}, std::nullopt, 1},
      {"empty object", {claim_answer(json::object())}, std::nullopt, 1},
      {"failed", {claim_answer({{"status", "failed"}})}, std::nullopt, 1},
      {"numeric status", {claim_answer({{"status", 1}})}, std::nullopt, 1},
      {"body cut short", {[&] {
         // The truncate field asks the service to cut the body short; the partial JSON stops the
         // poller like the HTML answer.
         json a = claim_answer({{"status", "ok"}});
         a["truncate"] = 5;
         return a;
       }()},
       std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(service_->reset());
    app_->add_window("main", kPage);
    // The start is a plain redirect to kProviderPage, so every case reaches the poller.
    script({redirect(kProviderPage)}, c.answers);

    google_sign_in(app_, "back=%2F", quick_wait);

    if (c.reload) {
      EXPECT_EQ(reloads(), std::vector<std::string>{*c.reload});
    } else {
      EXPECT_TRUE(reloads().empty());
    }
    // Counting claims shows the poller stopped right after the deciding answer.
    EXPECT_EQ(requests_for("/api/auth/google/claim").size(), c.claims);
    // A stop gives the poller's turn back: the next start may poll again.
    EXPECT_FALSE(sign_in_polling.load());
  }
}

TEST_F(GoogleSignIn, ClaimCookiesReachTheFileOnlyWithAJsonAnswer) {
  script({redirect(kProviderPage)}, {setting_cookie(answer(200, "nope", "text/plain"), "late=1; Path=/; Max-Age=600")});
  google_sign_in(app_, std::nullopt, quick_wait);
  // The scripted start sets no cookie, so the saved file is an empty jar; late=1 from the non-JSON
  // claim stays in memory only.
  EXPECT_EQ(jar_file(), "[]\n");  // written after the start answer, not after the claim

  ASSERT_TRUE(service_->reset());
  script({redirect(kProviderPage)},
         {setting_cookie(claim_answer({{"status", "pending"}}), "claimed=1; Path=/; Max-Age=600"),
          claim_answer({{"status", "failed"}})});
  google_sign_in(app_, std::nullopt, quick_wait);
  const std::string file = jar_file();
  EXPECT_NE(file.find("\"claimed=1"), std::string::npos);
  EXPECT_NE(file.find("\"late=1"), std::string::npos) << "the cookie kept in memory goes out with the next save";
}

// The claim schedule on a fake clock: each of the 300 attempts is preceded by
// a wait of 3 s, and the claim follows its wait, never the other way round.
TEST_F(GoogleSignIn, PollsThreeHundredTimesThreeSecondsApartThenEndsWithoutAReload) {
  script({redirect(kProviderPage)}, {claim_answer({{"status", "pending"}})});
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::size_t> claims_before_wait;
  // The fake wait records each interval and how many claims the service had seen at that moment,
  // without sleeping.
  google_sign_in(app_, "back=%2F", [&](std::chrono::milliseconds interval) {
    waits.push_back(interval);
    claims_before_wait.push_back(requests_for("/api/auth/google/claim").size());
  });
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(300, std::chrono::seconds(3)));
  // claims_before_wait[i] == i means wait i came before claim i: 0 claims before the first wait,
  // 299 before the last.
  for (std::size_t i = 0; i < claims_before_wait.size(); ++i) ASSERT_EQ(claims_before_wait[i], i) << "wait " << i;
  EXPECT_EQ(requests_for("/api/auth/google/claim").size(), 300u);
  // After the 300th pending answer the poller gives up without touching the page.
  EXPECT_TRUE(reloads().empty());
  EXPECT_FALSE(sign_in_polling.load());
}

TEST_F(GoogleSignIn, ASecondStartWhileAPollerRunsOpensTheBrowserOnly) {
  script({redirect(kProviderPage)}, {claim_answer({{"status", "pending"}})});
  // 20 ms between claims keeps the first poller busy for 6 s.
  std::thread first([app = app_] {
    // The app is copied into the thread so it stays alive while the first poller runs.
    google_sign_in(app, "back=%2Fa", [](std::chrono::milliseconds) { std::this_thread::sleep_for(20ms); });
  });
  // Wait until the first task polls.
  for (int i = 0; i < 1000 && requests_for("/api/auth/google/claim").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(sign_in_polling.load());

  int second_waits = 0;
  // A poller is already running, so the second start opens its link and returns at once; its wait
  // function must never be called.
  google_sign_in(app_, "back=%2Fb", [&](std::chrono::milliseconds) { ++second_waits; });
  EXPECT_EQ(second_waits, 0) << "the second task polled";
  EXPECT_EQ(app_->links().size(), 2u);
  EXPECT_TRUE(reloads().empty());
  EXPECT_TRUE(sign_in_polling.load());

  // Only the running poller brings the outcome back.
  script({}, {claim_answer({{"status", "ok"}, {"mode", "link"}})});
  // Rescripting while the first poller runs lets its next claim get ok with mode link, which
  // becomes its reload.
  first.join();
  EXPECT_EQ(reloads(), std::vector<std::string>{"tovaren://app/bazi.html?auth=linked#top"});
  EXPECT_FALSE(sign_in_polling.load());
}

TEST_F(GoogleSignIn, ClosingTheMainWindowEndsThePoller) {
  script({redirect(kProviderPage)}, {claim_answer({{"status", "pending"}})});
  std::thread poller([app = app_] {
    google_sign_in(app, "back=%2F", [](std::chrono::milliseconds) { std::this_thread::sleep_for(10ms); });
  });
  for (int i = 0; i < 1000 && requests_for("/api/auth/google/claim").empty(); ++i) std::this_thread::sleep_for(10ms);
  // From here window("main") returns null; the poller may still make at most one claim that was
  // already under way.
  app_->closed = true;
  const std::size_t claims_when_closed = requests_for("/api/auth/google/claim").size();
  poller.join();
  EXPECT_LE(requests_for("/api/auth/google/claim").size(), claims_when_closed + 1);
  EXPECT_FALSE(sign_in_polling.load());
}

// The whole road from the page's navigation, on the program's own schedule.
TEST_F(GoogleSignIn, NavigationToTheStartRunsTheTaskOnTheRuntime) {
  script({}, {claim_answer({{"status", "ok"}})});
  // The call returns false, and the task runs on the runtime in the background; the loop waits up
  // to about 10 s for its reload.
  EXPECT_FALSE(route_navigation_text(app_, "tovaren://app/api/auth/google/start?mode=link&back=%2Fbazi.html%3Fx%3D1"));
  for (int i = 0; i < 1000 && reloads().empty(); ++i) std::this_thread::sleep_for(10ms);

  const auto starts = requests_for("/api/auth/google/start");
  ASSERT_EQ(starts.size(), 1u);
  // The start query reaches the service unchanged, encoded "back" included.
  EXPECT_EQ(starts[0].target, "/api/auth/google/start?mode=link&back=%2Fbazi.html%3Fx%3D1");
  EXPECT_EQ(app_->links().size(), 1u);
  // No start rule is scripted, so the service's own start answer gives the link, and the ok claim
  // gives the reload.
  EXPECT_EQ(reloads(), std::vector<std::string>{"tovaren://app/bazi.html?auth=ok#top"});
}

}  // namespace
}  // namespace tovaren
