/*
 * Drives setup_app against a FakeApp whose data directory, settings and update endpoint sit under
 * a fresh temporary directory. Each test then inspects what the fake recorded: the Proxy state,
 * installed menus, window settings and quit status. SetUp can be run again inside a test to get a
 * new app for each table case. settle() waits for the background update check to clear
 * update_check_running before the next app is built. Fatal paths must write to stderr, set quit
 * status 101 and create nothing, while menu or window refusals come back as an error status.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/flags.h"
#include "config/app_context.h"
#include "main/setup_app.h"
#include "state/proxy_state.h"
#include "support/fake_app.h"
#include "support/stated_texts.h"

namespace tovaren {
namespace {

namespace fs = std::filesystem;

class SetupApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep parallel runs and separate tests out of each other's
    // directories.
    dir = fs::temp_directory_path() / ("tovaren-setup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything a previous run, or a previous SetUp in the same test, left under this name.
    fs::remove_all(dir);
    app = std::make_shared<testing::FakeApp>();
    // Not created here; the first test checks that setup_app makes it.
    app->data_dir = dir / "data" / "app.tovaren.desktop";
    auto context = std::make_shared<config::AppContext>();
    context->settings.product_name = "衡枢";
    context->settings.version = "0.1.13";
    context->settings.service_host = "tovaren.app";
    context->settings.service_origin = "https://tovaren.app";
    // Nothing listens here: the start-up check fails at once and quietly.
    context->updates.endpoints = {"https://127.0.0.1:1/download/latest.json"};
    // Registers the context as app state; FatalRoadsQuitWith101BeforeAnyWindow later reaches it
    // through app->state<config::AppContext>().
    app->manage(context);
    ::unsetenv("TOVAREN_REMOTE");
  }
  void TearDown() override {
    ::unsetenv("TOVAREN_REMOTE");
    // Waits before releasing the app and removing its directory, so neither happens while the
    // check is still flagged running.
    settle();
    app.reset();
    fs::remove_all(dir);
  }

  // The start-up check runs as a task that holds the app; it ends quickly
  // (nothing listens at its endpoint), and the next test starts after it.
  static void settle() {
    // A bounded wait of 400 polls of 25 ms, about 10 s at most, after which it returns whether or
    // not the flag has cleared.
    for (int i = 0; i < 400 && update_check_running.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  fs::path dir;
  std::shared_ptr<testing::FakeApp> app;
  // Built once per fixture from the default environment and passed unchanged to every setup_app
  // call.
  std::shared_ptr<const updates::UpdaterEnvironment> updater =
      std::make_shared<const updates::UpdaterEnvironment>(updates::default_updater_environment());
};

TEST_F(SetupApp, MakesStateMenuAndTheMainWindow) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup_app(app, updater).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // -1 is the untouched value; the fatal paths expect 101.
  EXPECT_EQ(app->quit_status, -1);

  auto proxy = app->state<Proxy>();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->remote.href(), "https://tovaren.app/");
  // The jar's file name is "cookies-" plus the remote host plus ".json".
  EXPECT_EQ(proxy->cookie_path, app->data_dir / "cookies-tovaren.app.json");
  EXPECT_TRUE(fs::is_directory(app->data_dir));
  EXPECT_TRUE(proxy->client && proxy->jar);

  ASSERT_EQ(app->menus.size(), 1u);
  EXPECT_TRUE(app->menu_handler);

  ASSERT_EQ(app->window_settings.size(), 1u);
  const auto& w = app->window_settings[0];
  EXPECT_EQ(w.label, "main");
  // The window loads the app's own scheme, not the remote origin.
  EXPECT_EQ(w.url, "tovaren://app/");
  EXPECT_EQ(w.title, "衡枢");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1200, 820));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(380, 560));
  EXPECT_EQ(std::make_tuple(w.background.r, w.background.g, w.background.b, w.background.a),
            std::make_tuple(0xF8, 0xEE, 0xDE, 0xFF));
  EXPECT_TRUE(w.title_bar_transparent);
  // The start script is the stored language script followed by one newline.
  EXPECT_EQ(w.start_script, testing::stated_text("language_script.js") + "\n");
  ASSERT_TRUE(w.navigation_hook);
  EXPECT_TRUE(w.navigation_hook("tovaren://app/bazi.html"));
  EXPECT_FALSE(w.navigation_hook("http://example.com/"));
}

// The host is lower-cased before it names the jar file, and the port is left out of the name.
TEST_F(SetupApp, SubdomainOverrideGetsItsOwnJarFile) {
  ::setenv("TOVAREN_REMOTE", "https://Staging.Tovaren.app:8443", 1);
  ASSERT_TRUE(setup_app(app, updater).ok());
  auto proxy = app->state<Proxy>();
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->remote.href(), "https://staging.tovaren.app:8443/");
  EXPECT_EQ(proxy->cookie_path.filename(), "cookies-staging.tovaren.app.json");
}

// Each case breaks one precondition: an unparsable remote, an outside remote, no data directory,
// or a CA file that cannot be read.
TEST_F(SetupApp, FatalRoadsQuitWith101BeforeAnyWindow) {
  struct Case {
    const char* remote;
    bool no_data_dir;
    const char* ca_file;  // a missing trust anchor keeps the HTTP client from being built
    std::string message;
  };
  const Case cases[] = {
      {"", false, nullptr, "TOVAREN_REMOTE 不是合法网址: "},
      {"http://tovaren.app", false, nullptr, "TOVAREN_REMOTE 只能指向 https 的 tovaren.app\n"},
      {nullptr, true, nullptr, "找不到应用数据目录: "},
      {nullptr, false, "/nonexistent/tovaren-ca.pem", "建不起网络客户端: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // SetUp reuses the same directory name and empties it, so each case starts from a new app and
    // clean files.
    settle();
    SetUp();
    if (c.remote) ::setenv("TOVAREN_REMOTE", c.remote, 1);
    if (c.no_data_dir) app->data_dir.clear();
    if (c.ca_file) app->state<config::AppContext>()->settings.test_ca_file = c.ca_file;
    ::testing::internal::CaptureStderr();
    // The status is ignored here; the fatal path is judged by stderr and quit_status alone.
    setup_app(app, updater);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with(c.message)) << err;
    EXPECT_EQ(app->quit_status, 101);
    EXPECT_TRUE(app->window_settings.empty());
    EXPECT_TRUE(app->menus.empty());
    // No Proxy state is left even in the CA case, where the remote and the data directory were
    // valid.
    EXPECT_FALSE(app->state<Proxy>());
  }
}

// A menu refusal must come before any window settings are recorded, before menu_handler is set and
// before the update check is flagged running.
TEST_F(SetupApp, MenuOrWindowFailureIsReturnedAndStopsSetup) {
  settle();
  app->fail_menu = true;
  auto status = setup_app(app, updater);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "menu refused");
  EXPECT_TRUE(app->window_settings.empty());
  EXPECT_FALSE(app->menu_handler);
  EXPECT_FALSE(update_check_running.load());

  settle();
  SetUp();
  app->fail_window = true;
  status = setup_app(app, updater);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "window refused");
}

// A regular file at dir/"data" blocks creating the data directory, yet setup still succeeds and
// opens the window.
TEST_F(SetupApp, DataDirectoryThatCannotBeMadeIsNoFailure) {
  fs::create_directories(dir);
  std::ofstream(dir / "data") << "a file where the folder should be";
  ASSERT_TRUE(setup_app(app, updater).ok());
  EXPECT_EQ(app->window_settings.size(), 1u);
  EXPECT_EQ(app->quit_status, -1);
}

}  // namespace
}  // namespace tovaren
