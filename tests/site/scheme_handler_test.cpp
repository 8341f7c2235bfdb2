// The private scheme's handler: dispatch, the language report and the
// answers for the site's files, against the packed fixture site.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/flags.h"
#include "config/app_context.h"
#include "proxy/scheme_handler.h"
#include "proxy/text_response.h"
#include "site/page_rewrite.h"
#include "support/fake_app.h"
#include "support/stated_texts.h"
#include "tovaren_site_test_noindex.h"
#include "tovaren_site_test_table.h"

namespace fs = std::filesystem;
using tovaren::Headers;
using tovaren::platform::Answer;
using tovaren::platform::SchemeRequest;
using tovaren::testing::FakeApp;

namespace {

// The policy of every file answer, as the system states it.
const std::string kCsp = tovaren::testing::stated_text("content_security_policy.txt");
// The statistics element is 44 bytes: 43 of markup plus the newline, the growth the page tests
// below expect.
const std::string kElement = "<script async src=\"/analytics.js\"></script>\n";

std::string staged(const std::string& relative) {
  std::ifstream in(fs::path(TOVAREN_BINARY_DIR) / "tests/site/fixture-root" / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Collects the answers given through responders, from any thread.
class Answers {
 public:
  // The responder holds its own copy of the shared state, so an answer given later from another
  // thread still lands after this Answers object is gone; each answer is appended under the lock
  // and all waiters are woken.
  tovaren::platform::Responder responder() {
    auto self = state_;
    return tovaren::platform::Responder([self](Answer a) {
      std::lock_guard lock(self->mutex);
      self->answers.push_back(std::move(a));
      self->cv.notify_all();
    });
  }
  // Waits at most 20 seconds for n answers, then returns a copy of whatever arrived, which can be
  // fewer; callers check the size.
  std::vector<Answer> wait(std::size_t n) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, std::chrono::seconds(20), [&] { return state_->answers.size() >= n; });
    return state_->answers;
  }
  // A snapshot without waiting, used to prove an answer was given before the handler returned.
  std::size_t count() {
    std::lock_guard lock(state_->mutex);
    return state_->answers.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Answer> answers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The context stores the table pointer, not a copy, so the table must outlive the app.
std::shared_ptr<FakeApp> app_with(const tovaren::site::AssetTable* table) {
  auto app = std::make_shared<FakeApp>();
  auto context = std::make_shared<tovaren::config::AppContext>();
  context->assets = table;
  app->manage(context);
  return app;
}

// What the handler handed to the proxy and to the menu.
struct Recorder {
  std::mutex mutex;
  std::vector<SchemeRequest> proxied;
  std::vector<std::thread::id> proxy_threads;
  int menu_refreshes = 0;

  // The first callable stands in for the proxy: it records the request and its thread, then
  // answers 502 with body "proxied"; the second counts menu refreshes. Both capture this, so the
  // Recorder must outlive every call.
  tovaren::SchemeServices services() {
    return {[this](tovaren::platform::AppHandle, SchemeRequest request, tovaren::platform::Responder responder) {
              {
                std::lock_guard lock(mutex);
                proxied.push_back(request);
                proxy_threads.push_back(std::this_thread::get_id());
              }
              responder.respond(tovaren::text_response(502, "proxied"));
            },
            [this](const tovaren::platform::AppHandle&) {
              std::lock_guard lock(mutex);
              ++menu_refreshes;
            }};
  }
};

// Uses the handler's default services, so only routes answered in place belong here; wait(1) then
// returns at once.
Answer serve(const std::shared_ptr<FakeApp>& app, std::string method, std::string uri, std::string body = {}) {
  Answers answers;
  tovaren::serve_site_request(app, SchemeRequest{std::move(method), std::move(uri), {}, std::move(body)},
                              answers.responder());
  // Site files and language reports are answered before the handler returns.
  EXPECT_EQ(answers.count(), 1U);
  return answers.wait(1).front();
}

// Compared as a whole, so a missing or extra header fails the case.
Headers file_headers(const std::string& mime) {
  return {{"Content-Type", mime}, {"Content-Security-Policy", kCsp}, {"Cache-Control", "no-cache"}};
}

Headers text_headers() { return {{"Content-Type", "text/plain; charset=utf-8"}}; }

// Inserts the element before the first "</head>" only; the page must contain one, since find
// giving npos makes insert throw std::out_of_range.
std::string with_element(const std::string& page) {
  std::string out = page;
  out.insert(out.find("</head>"), kElement);
  return out;
}

TEST(TextResponse, CarriesOnlyTheTextContentType) {
  // 229 bytes guards that the policy file was read whole; text_response keeps status and body as
  // given and sets only the text content type, the empty 204 included.
  ASSERT_EQ(kCsp.size(), 229U) << "tests/texts/content_security_policy.txt is not the whole policy";
  for (std::uint16_t status : std::initializer_list<std::uint16_t>{204, 400, 404, 502, 503}) {
    const Answer a = tovaren::text_response(status, status == 204 ? "" : "连不上");
    EXPECT_EQ(a.status, status);
    EXPECT_EQ(a.headers, text_headers());
    EXPECT_EQ(a.body, status == 204 ? "" : "连不上");
  }
}

TEST(SchemePath, IsTheUndecodedTextBetweenAuthorityAndQuery) {
  struct Case {
    std::string uri, path;
  };
  const Case cases[] = {
      {"tovaren://app/", "/"},
      {"tovaren://app", "/"},
      {"tovaren://app?x=1", "/"},
      {"tovaren://app#top", "/"},
      {"tovaren://app/bazi", "/bazi"},
      {"tovaren://app/api/x?y=1", "/api/x"},
      {"tovaren://app/analytics.js?v=2", "/analytics.js"},
      {"tovaren://app/%61pi/x", "/%61pi/x"},
      {"tovaren://app//api/x", "//api/x"},
      {"tovaren://app/a?b/c", "/a"},
      {"tovaren://app/a#b?c", "/a"},
      {"tovaren://app/shared/coins/%E6%9D%A5%E6%BA%90.md", "/shared/coins/%E6%9D%A5%E6%BA%90.md"},
  };
  // The path ends at whichever of ? or # comes first, so "/a?b/c" and "/a#b?c" both give "/a"; an
  // empty path becomes "/", and percent escapes and a doubled slash stay as written.
  for (const auto& c : cases) EXPECT_EQ(tovaren::scheme_request_path(c.uri), c.path) << c.uri;
}

TEST(SchemeDispatch, FirstMatchingRuleOnTheUndecodedPath) {
  using tovaren::SchemeRoute;
  struct Case {
    std::string path;
    SchemeRoute route;
  };
  const Case cases[] = {
      {"/__shell/language", SchemeRoute::LanguageReport},
      {"/__shell/language/", SchemeRoute::SiteFile},
      {"/__shell/Language", SchemeRoute::SiteFile},
      {"/__shell/language%00", SchemeRoute::SiteFile},
      {"/api/", SchemeRoute::Proxy},
      {"/api/x", SchemeRoute::Proxy},
      {"/api/auth/google/start", SchemeRoute::Proxy},
      {"/api", SchemeRoute::SiteFile},
      {"/apix", SchemeRoute::SiteFile},
      {"/API/x", SchemeRoute::SiteFile},
      {"//api/x", SchemeRoute::SiteFile},
      {"/%61pi/x", SchemeRoute::SiteFile},
      {"/analytics.js", SchemeRoute::Proxy},
      {"/analytics.js/", SchemeRoute::SiteFile},
      {"/Analytics.js", SchemeRoute::SiteFile},
      {"/shared/analytics.js", SchemeRoute::SiteFile},
      {"/", SchemeRoute::SiteFile},
  };
  // Matching is exact and case-sensitive on the raw path: only "/__shell/language" is the report,
  // only a "/api/" prefix with its slash or exactly "/analytics.js" goes to the proxy, and all
  // else, "/api" and "/%61pi/x" included, is a site file.
  for (const auto& c : cases) EXPECT_EQ(tovaren::route_for_path(c.path), c.route) << c.path;
}

TEST(SchemeHandler, ServiceRequestsGoWholeToTheProxyTask) {
  const auto app = app_with(&tovaren::testing::fixture_site_table());
  Recorder recorder;
  Answers answers;
  const std::vector<SchemeRequest> requests = {
      {"POST", "tovaren://app/api/x?y=1", {{"Content-Type", "application/json"}, {"X-A", "1"}}, "{\"a\":1}"},
      {"GET", "tovaren://app/analytics.js?v=2", {}, ""},
      {"DELETE", "tovaren://app/api/", {{"X-B", "2"}}, ""},
  };
  for (const auto& r : requests) tovaren::serve_site_request(app, r, answers.responder(), recorder.services());
  const auto got = answers.wait(requests.size());
  ASSERT_EQ(got.size(), requests.size());
  for (const auto& a : got) EXPECT_EQ(a.body, "proxied");

  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.proxied.size(), requests.size());
  for (const auto& r : requests) {
    // Found by uri because proxied requests may arrive in any order.
    const auto it = std::find_if(recorder.proxied.begin(), recorder.proxied.end(),
                                 [&](const SchemeRequest& p) { return p.uri == r.uri; });
    ASSERT_NE(it, recorder.proxied.end()) << r.uri;
    EXPECT_EQ(it->method, r.method);
    EXPECT_EQ(it->headers, r.headers);
    EXPECT_EQ(it->body, r.body);
  }
  // The proxy work runs off the calling thread, and a service request never touches the menu.
  for (const auto& id : recorder.proxy_threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(recorder.menu_refreshes, 0);
}

TEST(SchemeHandler, TheRealProxyTaskAnswersExactlyOnce) {
  // No Proxy state is registered here: whatever the proxy makes of that, the
  // request is answered once, later, from its task.
  const auto app = app_with(&tovaren::testing::fixture_site_table());
  Answers answers;
  tovaren::serve_site_request(app, SchemeRequest{"GET", "tovaren://app/api/me", {}, ""}, answers.responder());
  const auto got = answers.wait(1);
  ASSERT_EQ(got.size(), 1U);
  // Whatever the proxy answers, it carries no site policy header.
  EXPECT_EQ(std::count_if(got.front().headers.begin(), got.front().headers.end(),
                          [](const auto& h) { return h.name == "Content-Security-Policy"; }),
            0);
  // Gives any late second answer time to arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answers.count(), 1U);
}

// Method does not matter for files; "/bazi" finds bazi.html, "/%62azi" is decoded for the lookup
// though not for routing, a query is dropped, and any path not found, trailing-slash ones
// included, gets the home page. Unlisted extensions are typed text/html.
TEST(SchemeHandler, SiteFilesWithTypePolicyAndNoCache) {
  const auto app = app_with(&tovaren::testing::fixture_site_table());
  const std::string home = with_element(staged("index.html"));
  struct Case {
    std::string method, uri, body, mime;
  };
  const Case cases[] = {
      {"GET", "tovaren://app/", home, "text/html"},
      {"GET", "tovaren://app", home, "text/html"},
      {"GET", "tovaren://app/?auth=ok#x", home, "text/html"},
      {"POST", "tovaren://app/index.html", home, "text/html"},
      {"GET", "tovaren://app/bazi", with_element(staged("bazi.html")), "text/html"},
      {"GET", "tovaren://app/%62azi", with_element(staged("bazi.html")), "text/html"},
      {"GET", "tovaren://app/bazi/rizhu/xinhai", with_element(staged("bazi/rizhu/xinhai.html")), "text/html"},
      {"GET", "tovaren://app/bazi/", home, "text/html"},
      {"GET", "tovaren://app/no/such/path", home, "text/html"},
      {"GET", "tovaren://app//api/x", home, "text/html"},
      {"GET", "tovaren://app/api", home, "text/html"},
      {"PUT", "tovaren://app/%61pi/x", home, "text/html"},
      {"GET", "tovaren://app/__shell/language/", home, "text/html"},
      {"GET", "tovaren://app/nohead.html", staged("nohead.html"), "text/html"},
      {"GET", "tovaren://app/legacy.htm", staged("legacy.htm"), "text/html"},
      {"GET", "tovaren://app/manifest.webmanifest", staged("manifest.webmanifest"), "text/html"},
      {"GET", "tovaren://app/shared/coins/%E6%9D%A5%E6%BA%90.md", staged("shared/coins/来源.md"), "text/html"},
      {"GET", "tovaren://app/images/dot.png", staged("images/dot.png"), "image/png"},
      {"GET", "tovaren://app/images/coin.webp", staged("images/coin.webp"), "image/webp"},
      {"GET", "tovaren://app/favicon.ico", staged("favicon.ico"), "image/vnd.microsoft.icon"},
      {"GET", "tovaren://app/images/logo.svg", staged("images/logo.svg"), "image/svg+xml"},
      {"GET", "tovaren://app/sitemap.xml", staged("sitemap.xml"), "text/xml"},
      {"GET", "tovaren://app/shared/app.js?v=1", staged("shared/app.js"), "text/javascript"},
      {"GET", "tovaren://app/shared/style.css", staged("shared/style.css"), "text/css"},
      {"GET", "tovaren://app/data/calendar.json", staged("data/calendar.json"), "application/json"},
      {"GET", "tovaren://app/notes.txt", staged("notes.txt"), "text/plain"},
      {"GET", "tovaren://app/LICENSE", staged("LICENSE"), "text/html"},
      {"GET", "tovaren://app/.hidden", staged(".hidden"), "text/html"},
  };
  for (const auto& c : cases) {
    const Answer a = serve(app, c.method, c.uri);
    EXPECT_EQ(a.status, 200) << c.uri;
    EXPECT_EQ(a.headers, file_headers(c.mime)) << c.uri;
    EXPECT_EQ(a.body, c.body) << c.uri;
  }
}

TEST(SchemeHandler, StatisticsElementOnlyBeforeTheFirstHeadEnd) {
  const auto app = app_with(&tovaren::testing::fixture_site_table());
  const std::string page = staged("twohead.html");
  const Answer a = serve(app, "GET", "tovaren://app/twohead.html");
  // The page holds two "</head>"; the body grows by exactly the 44 element bytes, the element sits
  // at the first head end's old offset, and it appears once.
  EXPECT_EQ(a.body.size(), page.size() + 44);
  EXPECT_EQ(a.body, with_element(page));
  EXPECT_EQ(a.body.find(kElement), page.find("</head>"));
  EXPECT_EQ(a.body.find(kElement, a.body.find(kElement) + 1), std::string::npos);

  // A page whose bytes were repaired to UTF-8 on the way gets it too.
  const Answer broken = serve(app, "GET", "tovaren://app/broken.html");
  EXPECT_NE(broken.body.find(kElement + "</head>"), std::string::npos);
  // EF BF BD is the UTF-8 replacement character, showing the page's bytes were repaired before the
  // element went in.
  EXPECT_NE(broken.body.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(PageRewrite, TouchesOnlyValidUtf8Html) {
  using tovaren::site::add_statistics_element;
  struct Case {
    std::string body, mime, out;
  };
  const Case cases[] = {
      {"<head></head>", "text/html", "<head>" + kElement + "</head>"},
      {"<head></head>", "text/html; charset=utf-8", "<head>" + kElement + "</head>"},
      {"</head></head>", "text/html", kElement + "</head></head>"},
      {"<head></HEAD>", "text/html", "<head></HEAD>"},
      {"<head></head>", "text/xml", "<head></head>"},
      {"<head></head>", "text/plain", "<head></head>"},
      {"<head></head>", "Text/html", "<head></head>"},
      {"<head></head>\xFF", "text/html", "<head></head>\xFF"},
      {"<body></body>", "text/html", "<body></body>"},
      {"", "text/html", ""},
  };
  // The mime must begin with exactly "text/html", parameters allowed; "</HEAD>" does not match, a
  // trailing 0xFF makes the body invalid UTF-8 and leaves it untouched, and "</head></head>" gets
  // the element at offset 0.
  for (const auto& c : cases) EXPECT_EQ(add_statistics_element(c.body, c.mime), c.out) << c.body << " " << c.mime;
  // A caller that vouches for the bytes is taken at its word.
  EXPECT_EQ(add_statistics_element("<head></head>", "text/html", true), "<head>" + kElement + "</head>");
  // 44 element bytes plus the 7 of "</head>" make 51.
  EXPECT_EQ(kElement.size() + 7, 51U);
}

TEST(SchemeHandler, NotFoundOnlyWhenTheHomePageIsMissingToo) {
  const auto app = app_with(&noindex_site_table());
  for (const char* uri : {"tovaren://app/", "tovaren://app", "tovaren://app/nothing", "tovaren://app/bazi/"}) {
    const Answer a = serve(app, "GET", uri);
    // With no home page to fall back to, "/" and unknown paths answer 404 with text headers, while
    // an existing page is still served; an app with no context at all also answers 404.
    EXPECT_EQ(a.status, 404) << uri;
    EXPECT_EQ(a.headers, text_headers()) << uri;
    EXPECT_EQ(a.body, "找不到这个页面") << uri;
  }
  const Answer about = serve(app, "GET", "tovaren://app/about");
  EXPECT_EQ(about.status, 200);
  EXPECT_EQ(about.headers, file_headers("text/html"));

  // Without a table at all the handler still answers.
  const Answer none = serve(std::make_shared<FakeApp>(), "GET", "tovaren://app/");
  EXPECT_EQ(none.status, 404);
}

class LanguageReport : public ::testing::Test {
 protected:
  // The flag is process-wide, so it is reset before and after each test to keep test order from
  // mattering.
  void SetUp() override { tovaren::use_traditional.store(false); }
  void TearDown() override { tovaren::use_traditional.store(false); }
};

TEST_F(LanguageReport, SetsTheFlagAndRebuildsTheMenuOnlyOnChange) {
  const auto app = app_with(&tovaren::testing::fixture_site_table());
  struct Step {
    std::string method, uri, body;
    bool traditional;
    std::size_t menus;  // menus installed so far
  };
  // Starting false, only a body of exactly "zh-Hant" sets the flag, whatever the method or query;
  // anything else clears it. Menus grow only on a change: true gives 1, repeat stays 1,
  // "zh-Hant\n" clears it to 2, "zh-Hans" stays 2, true again 3, "zh-hant" 4, PUT 5, an empty GET
  // 6, then no further changes.
  const Step steps[] = {
      {"POST", "tovaren://app/__shell/language", "zh-Hant", true, 1},
      {"POST", "tovaren://app/__shell/language", "zh-Hant", true, 1},
      {"POST", "tovaren://app/__shell/language", "zh-Hant\n", false, 2},
      {"POST", "tovaren://app/__shell/language", "zh-Hans", false, 2},
      {"POST", "tovaren://app/__shell/language?from=page", "zh-Hant", true, 3},
      {"POST", "tovaren://app/__shell/language", "zh-hant", false, 4},
      {"PUT", "tovaren://app/__shell/language", "zh-Hant", true, 5},
      {"GET", "tovaren://app/__shell/language", "", false, 6},
      {"GET", "tovaren://app/__shell/language", "", false, 6},
      {"POST", "tovaren://app/__shell/language", " zh-Hant", false, 6},
      {"POST", "tovaren://app/__shell/language", "zh-Hant\xFF", false, 6},
      {"POST", "tovaren://app/__shell/language", std::string("zh-Hant\0", 8), false, 6},
  };
  for (const auto& s : steps) {
    const Answer a = serve(app, s.method, s.uri, s.body);
    EXPECT_EQ(a.status, 204) << s.body;
    EXPECT_EQ(a.headers, text_headers()) << s.body;
    EXPECT_EQ(a.body, "") << s.body;
    EXPECT_EQ(tovaren::use_traditional.load(), s.traditional) << s.body;
    EXPECT_EQ(app->menus.size(), s.menus) << s.body;
  }
}

// A runner that refuses: the report is answered all the same and the flag
// keeps its new value.
class RefusingApp : public FakeApp {
 public:
  // Counts each call and refuses to run the task, so nothing handed to the main thread ever
  // executes.
  bool run_on_main(std::function<void()>) override {
    ++refused;
    return false;
  }
  int refused = 0;
};

TEST_F(LanguageReport, ARefusingRunnerIsIgnored) {
  auto app = std::make_shared<RefusingApp>();
  Recorder recorder;
  Answers answers;
  tovaren::serve_site_request(app, SchemeRequest{"POST", "tovaren://app/__shell/language", {}, "zh-Hant"},
                              answers.responder(), recorder.services());
  // The report is answered in place even though the menu rebuild was refused once: no refresh call
  // and no menu installed.
  ASSERT_EQ(answers.count(), 1U);
  EXPECT_EQ(answers.wait(1).front().status, 204);
  EXPECT_TRUE(tovaren::use_traditional.load());
  EXPECT_EQ(app->refused, 1);
  EXPECT_EQ(recorder.menu_refreshes, 0);
  EXPECT_TRUE(app->menus.empty());
}

TEST_F(LanguageReport, TheRefreshRunsBeforeTheAnswer) {
  const auto app = app_with(&tovaren::testing::fixture_site_table());
  Recorder recorder;
  auto services = recorder.services();
  std::vector<std::string> order;
  auto refresh = services.refresh_menu;
  services.refresh_menu = [&](const tovaren::platform::AppHandle& a) {
    order.push_back("menu");
    refresh(a);
  };
  tovaren::serve_site_request(app, SchemeRequest{"POST", "tovaren://app/__shell/language", {}, "zh-Hant"},
                              tovaren::platform::Responder([&](Answer) { order.push_back("answer"); }), services);
  // With the default runner the refresh happens during the call and ahead of the responder, so the
  // order is fixed by the time the handler returns.
  EXPECT_EQ(order, (std::vector<std::string>{"menu", "answer"}));
}

}  // namespace
