/*
 * Checks report_auth_result on fake apps. The main window's address is reloaded with its whole
 * query replaced by auth=<result>, while path and fragment stay. Windows with other labels are
 * left alone. A window that cannot give its address, or refuses to navigate, ends the report
 * quietly after at most one attempt.
 */
#include "signin/auth_result_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/fake_app.h"

namespace tovaren {
namespace {

TEST(AuthResultReport, ReplacesTheWholeQueryAndKeepsPathAndFragment) {
  struct Case {
    const char* current;
    AuthResult result;
    const char* reloaded;
  };
  // The last case has an empty query and an empty fragment: the query is still replaced and the
  // bare "#" is kept.
  const Case cases[] = {
      {"tovaren://app/bazi.html?x=1&y=2#top", AuthResult::Ok, "tovaren://app/bazi.html?auth=ok#top"},
      {"tovaren://app/bazi.html?x=1#top", AuthResult::Ok, "tovaren://app/bazi.html?auth=ok#top"},
      {"tovaren://app/", AuthResult::Linked, "tovaren://app/?auth=linked"},
      {"tovaren://app/tools/a.html?auth=ok&token=t", AuthResult::GoogleFailed,
       "tovaren://app/tools/a.html?auth=google-failed"},
      {"tovaren://app/bazi.html?#", AuthResult::Ok, "tovaren://app/bazi.html?auth=ok#"},
  };
  for (const Case& c : cases) {
    auto app = std::make_shared<testing::FakeApp>();
    app->add_window("main", c.current);
    report_auth_result(app, c.result);
    EXPECT_EQ(app->fake_window("main")->navigations(), std::vector<std::string>{c.reloaded}) << c.current;
  }
}

TEST(AuthResultReport, WithoutAMainWindowNothingHappens) {
  auto app = std::make_shared<testing::FakeApp>();
  app->add_window("other", "tovaren://app/bazi.html");
  report_auth_result(app, AuthResult::Ok);
  EXPECT_TRUE(app->fake_window("other")->navigations().empty());
}

// A window that cannot tell where it is, or cannot move.
class BrokenWindow : public platform::Window {
 public:
  explicit BrokenWindow(std::optional<std::string> url) : url_(std::move(url)) {}
  std::string label() const override { return "main"; }
  // Every attempt is recorded and refused, so the test can count tries.
  bool navigate(const std::string& url) override {
    tried.push_back(url);
    return false;
  }
  std::optional<std::string> current_url() override { return url_; }
  void evaluate_script(const std::string&) override {}
  std::vector<std::string> tried;

 private:
  std::optional<std::string> url_;
};

class BrokenWindowApp : public testing::FakeApp {
 public:
  // Only "main" resolves, to the test's BrokenWindow, so report_auth_result never reaches
  // FakeApp's own windows.
  std::shared_ptr<platform::Window> window(const std::string& label) override {
    return label == "main" ? main : nullptr;
  }
  std::shared_ptr<BrokenWindow> main;
};

TEST(AuthResultReport, WindowFailuresAreDropped) {
  auto app = std::make_shared<BrokenWindowApp>();
  app->main = std::make_shared<BrokenWindow>(std::nullopt);
  report_auth_result(app, AuthResult::Ok);
  // With no current address there is nothing to rebuild, so no navigation is attempted at all.
  EXPECT_TRUE(app->main->tried.empty());

  app->main = std::make_shared<BrokenWindow>("tovaren://app/a.html#f");
  report_auth_result(app, AuthResult::Ok);  // the refused navigation is not retried or reported
  EXPECT_EQ(app->main->tried, std::vector<std::string>{"tovaren://app/a.html?auth=ok#f"});
}

}  // namespace
}  // namespace tovaren
