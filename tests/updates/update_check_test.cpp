// The check flow against scripted collaborators: every road of the task, its
// dialogs word for word, and the guard.
#include "updates/update_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "flow_fixtures.h"
#include "updates/minisign.h"
#include "updates/start_recovery.h"
#include "updates/trial_record.h"

namespace tovaren::updates {
namespace {

using namespace updates::testing;
using tovaren::testing::DialogRecord;

// The scripted client matches requests against these addresses by exact text; nothing is sent over
// the network.
constexpr const char* kEndpoint = "https://updates.test/download/latest.json";
constexpr const char* kArchiveUrl = "https://updates.test/download/tovaren-0.1.14.tar.gz";

const std::string kOfferSimplified = "发现新版本 0.1.14（当前 0.1.13）。\n将在后台下载，下载完再由你确认安装。";
const std::string kInstallSimplified = "新版已下载并通过验签。\n请确认排盘已保存，再安装并重启。";
const std::string kInstallTraditional = "新版已下載並通過驗簽。\n請確認排盤已儲存，再安裝並重新啟動。";

// Runs the same flow as the live test, but against a scripted HTTP client whose answers route()
// chooses per URL, so individual answers can be replaced per test.
class UpdateFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Generated once for the suite; without minisign key_ stays null and every test skips.
    if (minisign_available()) key_ = ReleaseKey::generate();
  }
  static void TearDownTestSuite() { key_.reset(); }

  void SetUp() override {
    if (!key_) GTEST_SKIP() << "the minisign tool is not installed";
    use_traditional.store(false);
    // The guard is a process-wide flag; it is cleared so a test that ended mid-check cannot block
    // the next one.
    update_check_running.store(false);
    archive_ = make_tar_gz(bundle_entries("0.1.14"));
    // Signed for 0.1.14 and announced as "v0.1.14", the pair the default flow accepts.
    signature_ = *key_->sign(archive_, release_comment("0.1.14"));
    manifest_ = manifest_for("v0.1.14", signature_);
    target_ = make_installed_bundle(dir_.path() / "opt", "0.1.13");

    // Each request the flow makes goes through route(), which reads the per-test overrides at the
    // moment the request is made.
    client_ = std::make_shared<ScriptedClient>([this](const net::Request& r) { return route(r); });
    // Records the settings the flow builds its client with, checked in
    // RequestsAndTheUpdatersOwnClient. Every call hands back the same scripted client, so sent()
    // sees all requests.
    environment_.make_client = [this](net::ClientSettings settings) -> Result<std::shared_ptr<net::HttpClient>> {
      client_settings_ = settings;
      return std::shared_ptr<net::HttpClient>(client_);
    };
    environment_.install_target = [this]() -> Result<InstallTarget> { return target_; };
    environment_.program_check = check_run();
    // The keys are tried in this order, and the missing-platform message names both in it.
    environment_.platform_keys = {"linux-x86_64-app", "linux-x86_64"};
    // The CA path is never opened by the scripted client; only its passing through to the client
    // settings is checked.
    app_->manage(context_for(kEndpoint, key_->public_key_base64(), "/test/ca.crt"));
  }
  void TearDown() override {
    EXPECT_TRUE(wait_idle(app_));
    // The language flag is static, so a test that switched to traditional must not leak it.
    use_traditional.store(false);
  }

  static std::string manifest_for(const std::string& version, const std::string& signature) {
    return nlohmann::json{{"version", version},
                          {"notes", "notes"},
                          {"pub_date", "2025-06-01T12:00:00Z"},
                          {"platforms", {{"linux-x86_64-app", {{"url", kArchiveUrl}, {"signature", signature}}}}}}
        .dump();
  }

  // on_request fires first for every request, which lets tests inspect requests or start nested
  // checks. After that, the manifest and archive overrides are used if set, otherwise 200 with the
  // fixture's bytes. Any other URL gets a 404.
  net::SendResult route(const net::Request& request) {
    if (on_request) on_request(request);
    auto url = request.url.href();
    if (url == kEndpoint) return manifest_answer ? manifest_answer() : net::SendResult(answer(200, manifest_));
    if (url == kArchiveUrl) return archive_answer ? archive_answer() : net::SendResult(answer(200, archive_));
    return answer(404);
  }

  void run(bool user_initiated, std::deque<bool> answers = {}) {
    app_->answers = std::move(answers);
    start_update_check(app_, user_initiated, std::make_shared<const UpdaterEnvironment>(environment_));
    ASSERT_TRUE(wait_idle(app_));
  }
  std::size_t requests_to(const std::string& url) {
    std::size_t n = 0;
    // Compares each sent URL with the given string, counting the matches.
    for (const auto& r : client_->sent()) n += r.url == url;
    return n;
  }
  // Checks for a plain message rather than a question; the default title is the simplified one.
  static void expect_message(const DialogRecord& d, const std::string& text, const char* title = "衡枢更新") {
    EXPECT_FALSE(d.question);
    EXPECT_EQ(d.title, title);
    EXPECT_EQ(d.text, text);
  }

  static std::unique_ptr<ReleaseKey> key_;
  TempDir dir_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  std::shared_ptr<ScriptedClient> client_;
  UpdaterEnvironment environment_;
  std::optional<net::ClientSettings> client_settings_;
  InstallTarget target_;
  std::string archive_, signature_, manifest_;
  // Optional hooks that tests set to observe requests or to replace the default answers; empty
  // means the default behaviour.
  std::function<void(const net::Request&)> on_request;
  std::function<net::SendResult()> manifest_answer, archive_answer;
};
std::unique_ptr<ReleaseKey> UpdateFlow::key_;

TEST_F(UpdateFlow, StartupCheckIsSilentWithoutUpdateOrOnFailure) {
  // A 204, a 500, a connection failure, the running version, and a body that is not JSON. None of
  // these may produce a dialog at start-up.
  const std::function<net::SendResult()> answers[] = {
      [] { return net::SendResult(answer(204)); },
      [] { return net::SendResult(answer(500, "oops")); },
      [] { return net::SendResult::failure({net::HttpErrorKind::Connect, "Could not connect to server"}); },
      [this] { return net::SendResult(answer(200, manifest_for("0.1.13", signature_))); },
      [] { return net::SendResult(answer(200, "{not json")); },
  };
  for (const auto& a : answers) {
    manifest_answer = a;
    run(false);
    EXPECT_TRUE(app_->dialog_list().empty());
  }
  // Every silent run still asked the endpoint, one request each, five in all.
  EXPECT_EQ(requests_to(kEndpoint), std::size(answers));
  // A later check from the menu is accepted.
  manifest_answer = [] { return net::SendResult(answer(204)); };
  // The guard was released after each silent check, so a menu check still runs and reports.
  run(true);
  EXPECT_EQ(app_->dialog_list().size(), 1u);
}

TEST_F(UpdateFlow, MenuCheckReportsNoUpdateAndFailures) {
  const std::string kCheckFailed = "暂时无法检查更新，请稍后再试。\n";
  struct Case {
    const char* name;
    std::function<net::SendResult()> answer;
    std::string text;
  };
  // An older version and a pre-release of 0.1.13 both count as "no update", like a 204 does. Only
  // a strictly newer version is offered.
  const Case cases[] = {
      {"204", [] { return net::SendResult(answer(204)); }, "已经是最新版本。"},
      {"same version", [this] { return net::SendResult(answer(200, manifest_for("0.1.13", signature_))); },
       "已经是最新版本。"},
      {"older version", [this] { return net::SendResult(answer(200, manifest_for("v0.1.12", signature_))); },
       "已经是最新版本。"},
      {"pre-release of the running version",
       [this] { return net::SendResult(answer(200, manifest_for("0.1.13-rc.1", signature_))); }, "已经是最新版本。"},
      {"500", [] { return net::SendResult(answer(500)); },
       kCheckFailed + "Could not fetch a valid release JSON from the remote"},
      {"404", [] { return net::SendResult(answer(404)); },
       kCheckFailed + "Could not fetch a valid release JSON from the remote"},
      {"no connection", [] { return net::SendResult::failure({net::HttpErrorKind::Connect, "Could not connect to server"}); },
       kCheckFailed + "Could not connect to server"},
      {"no signature", [] { return net::SendResult(answer(200, R"({"version": "0.1.14", "url": "https://h/a"})")); },
       kCheckFailed + "the `signature` field was not set on the updater response"},
      {"no url", [] { return net::SendResult(answer(200, R"({"version": "0.1.14", "signature": "s"})")); },
       kCheckFailed + "the `url` field was not set on the updater response"},
      {"no entry for this platform",
       [] {
         // A manifest that only lists another platform fails, naming both keys this build would
         // accept.
         return net::SendResult(answer(
             200, R"({"version": "0.1.14", "platforms": {"darwin-aarch64-app": {"url": "https://h/a", "signature": "s"}}})"));
       },
       kCheckFailed + "the platform `linux-x86_64-app` or `linux-x86_64` was not found in the response `platforms` object"},
      {"archive address not HTTPS",
       [] {
         // A plain-HTTP archive address is refused at the check, before any download.
         return net::SendResult(answer(200, R"({"version": "0.1.14", "url": "http://h/a", "signature": "s"})"));
       },
       kCheckFailed + "the update download address must use HTTPS: http://h/a"},
      {"body cut short",
       [] {
         // The body error is reported instead of the parse error that the lone "{" would give.
         auto r = answer(200, "{");
         r.body_error = net::HttpError{net::HttpErrorKind::Truncated, "Transferred a partial file"};
         return net::SendResult(r);
       },
       kCheckFailed + "Transferred a partial file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->dialogs.clear();
    manifest_answer = c.answer;
    run(true);
    auto dialogs = app_->dialog_list();
    ASSERT_EQ(dialogs.size(), 1u);
    expect_message(dialogs[0], c.text);
  }
  // Every case ended at the check, so none reached the archive.
  EXPECT_EQ(requests_to(kArchiveUrl), 0u);
}

TEST_F(UpdateFlow, NoUpdateInTraditional) {
  manifest_answer = [] { return net::SendResult(answer(204)); };
  // Both the title and the message follow the language flag at the time they are shown.
  use_traditional.store(true);
  run(true);
  ASSERT_EQ(app_->dialog_list().size(), 1u);
  expect_message(app_->dialog_list()[0], "已經是最新版本。", "衡樞更新");
  manifest_answer = [] { return net::SendResult(answer(500)); };
  app_->dialogs.clear();
  run(true);
  expect_message(app_->dialog_list()[0], "暫時無法檢查更新，請稍後再試。\nCould not fetch a valid release JSON from the remote",
                 "衡樞更新");
}

TEST_F(UpdateFlow, DecliningTheOfferDownloadsNothing) {
  run(false, {false});
  auto dialogs = app_->dialog_list();
  ASSERT_EQ(dialogs.size(), 1u);
  // The offer is a question with its own button labels; it is answered by the single false in the
  // answers.
  EXPECT_TRUE(dialogs[0].question);
  EXPECT_EQ(dialogs[0].title, "衡枢更新");
  EXPECT_EQ(dialogs[0].text, kOfferSimplified);
  EXPECT_EQ(dialogs[0].accept, "下载更新");
  EXPECT_EQ(dialogs[0].decline, "稍后");
  EXPECT_EQ(requests_to(kArchiveUrl), 0u);
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
}

TEST_F(UpdateFlow, OfferInTraditional) {
  use_traditional.store(true);
  run(true, {false});
  auto d = app_->dialog_list().at(0);
  EXPECT_EQ(d.title, "衡樞更新");
  EXPECT_EQ(d.text, "發現新版本 0.1.14（目前 0.1.13）。\n將在背景下載，下載完再由你確認安裝。");
  EXPECT_EQ(d.accept, "下載更新");
  EXPECT_EQ(d.decline, "稍後");
}

TEST_F(UpdateFlow, DecliningTheInstallDropsTheBytesAndTheNextCheckDownloadsAgain) {
  // Accepts the offer and declines the install.
  run(false, {true, false});
  auto dialogs = app_->dialog_list();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].text, kInstallSimplified);
  EXPECT_EQ(dialogs[1].accept, "安装并重启");
  EXPECT_EQ(dialogs[1].decline, "稍后");
  EXPECT_EQ(requests_to(kArchiveUrl), 1u);
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
  // The next check downloads again, and nothing restarted.
  run(true, {true, false});
  EXPECT_EQ(requests_to(kArchiveUrl), 2u);
  EXPECT_EQ(app_->restarts.load(), 0);
}

TEST_F(UpdateFlow, AcceptingBothStagesTheVersionAndRestarts) {
  run(false, {true, true});
  EXPECT_EQ(app_->dialog_list().size(), 2u);
  EXPECT_EQ(installed_version(target_), "0.1.13\n") << "named only once the new version has started";
  // The new bundle is staged in a hidden, version-named slot beside the install path.
  EXPECT_EQ(read_file(dir_.path() / "opt/.tovaren-0.1.14/share/VERSION"), "0.1.14\n");
  EXPECT_EQ(app_->restarts.load(), 1);
  // The guard is released even though the flow ended in a restart.
  EXPECT_FALSE(update_check_running.load());
}

// Where this user cannot replace the install, nothing is offered: the
// start-up check asks nothing at all, the menu says why.
TEST_F(UpdateFlow, AnInstallThatCannotBeReplacedIsOfferedNothing) {
  const std::string kCheckFailed = "暂时无法检查更新，请稍后再试。\n";
  struct Case {
    const char* name;
    std::function<void()> arrange, undo;
    std::string said;
  };
  // Only make_folder fails; the other file operations keep their default behaviour.
  auto cannot_make_folders = [](std::errc error) {
    BundleFiles files;
    files.make_folder = [error](const fs::path&) { return std::make_error_code(error); };
    return files;
  };
  const Case cases[] = {
      {"a folder this user cannot write", [&] { environment_.files = cannot_make_folders(std::errc::permission_denied); },
       [this] { environment_.files = BundleFiles{}; },
       kCheckFailed + "This program is installed for all users and is updated the way it was installed "
                      "(its folder cannot be written: Permission denied)"},
      {"a read-only file system", [&] { environment_.files = cannot_make_folders(std::errc::read_only_file_system); },
       [this] { environment_.files = BundleFiles{}; },
       kCheckFailed + "This program is installed for all users and is updated the way it was installed "
                      "(its folder cannot be written: Read-only file system)"},
      {"a folder install on a file system without exchange", [this] { environment_.files = without_exchange(); },
       [this] { environment_.files = BundleFiles{}; },
       kCheckFailed + "The install folder is on a file system that cannot exchange two folders at once; it is "
                      "updated the way it was installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first runs a start-up check, then a menu check, under the same arrangement.
    c.arrange();
    app_->dialogs.clear();
    run(false, {true, true});
    EXPECT_TRUE(app_->dialog_list().empty());
    EXPECT_TRUE(client_->sent().empty()) << "nothing asked of the service";
    run(true, {true, true});
    auto dialogs = app_->dialog_list();
    // The environment is restored before the assertions, so it is not left faulty for the next
    // case.
    c.undo();
    ASSERT_EQ(dialogs.size(), 1u);
    expect_message(dialogs[0], c.said);
    EXPECT_TRUE(client_->sent().empty());
    // Only the install folder itself stands in opt: no slot or leftover was created.
    EXPECT_EQ(folder_names(dir_.path() / "opt"), std::vector<std::string>{"tovaren"});
  }
  // A program outside any bundle (a build tree) still checks; its install
  // says why it cannot be done.
  environment_.install_target = [] { return Result<InstallTarget>::failure("not an install folder"); };
  run(false, {false});
  EXPECT_EQ(requests_to(kEndpoint), 1u);
}

// Once the user has accepted the offer, a failed download is reported even at start-up; each
// case's refusal is the second dialog.
TEST_F(UpdateFlow, DownloadFailuresAreShownEvenForTheStartupCheck) {
  const std::string kFailed = "更新未下载完成，仍可继续使用当前版本。\n";
  auto signed_with = [this](const std::string& comment) { return *key_->sign(archive_, comment); };
  struct Case {
    const char* name;
    std::string signature;
    std::function<net::SendResult()> archive;
    std::string text;
  };
  const Case cases[] = {
      {"404", signature_, [] { return net::SendResult(answer(404)); },
       kFailed + "Download request failed with status: 404 Not Found"},
      {"503", signature_, [] { return net::SendResult(answer(503)); },
       kFailed + "Download request failed with status: 503 Service Unavailable"},
      {"no connection", signature_, [] { return net::SendResult::failure({net::HttpErrorKind::Timeout, "Timeout was reached"}); },
       kFailed + "Timeout was reached"},
      {"cut short", signature_,
       [this] {
         auto r = answer(200, archive_.substr(0, 10));
         r.body_error = net::HttpError{net::HttpErrorKind::Truncated, "Transferred a partial file"};
         return net::SendResult(r);
       },
       kFailed + "Transferred a partial file"},
      {"tampered bytes", signature_, [this] { return net::SendResult(answer(200, archive_ + "x")); },
       kFailed + "The signature verification failed"},
      {"no version field", signed_with("timestamp:1\tfile:x"), nullptr,
       kFailed + "The signature does not state the version it was signed for, and a signed version is required"},
      {"another version", signed_with(release_comment("0.1.15")), nullptr,
       kFailed +
           "The update was signed for version 0.1.15 but the update endpoint announced version 0.1.14. The endpoint "
           "response may have been tampered with to force installing a different release."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_->dialogs.clear();
    // route() reads manifest_ when the request arrives, so replacing it here changes what the next
    // run is served.
    manifest_ = manifest_for("0.1.14", c.signature);
    archive_answer = c.archive;
    run(false, {true, true});
    auto dialogs = app_->dialog_list();
    ASSERT_EQ(dialogs.size(), 2u);
    expect_message(dialogs[1], c.text);
    EXPECT_EQ(installed_version(target_), "0.1.13\n");
  }
  EXPECT_EQ(app_->restarts.load(), 0);
}

TEST_F(UpdateFlow, InstallFailureKeepsTheRunningVersion) {
  // Every rename fails, so moving the new bundle into place fails and the install fails. That
  // failure is a third dialog, after the offer and the install question.
  environment_.files.rename = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::permission_denied);
  };
  use_traditional.store(true);
  run(true, {true, true});
  auto dialogs = app_->dialog_list();
  ASSERT_EQ(dialogs.size(), 3u);
  expect_message(dialogs[2], "更新未安裝，仍可繼續使用目前版本。\nFailed to move the new app into place", "衡樞更新");
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
  EXPECT_EQ(app_->restarts.load(), 0);

  app_->dialogs.clear();
  use_traditional.store(false);
  environment_.files = BundleFiles{};
  // With the install target failing, the check and download still work, and the install stage
  // reports the target's error.
  environment_.install_target = [] { return Result<InstallTarget>::failure("not an install folder"); };
  run(true, {true, true});
  expect_message(app_->dialog_list().at(2), "更新未安装，仍可继续使用当前版本。\nnot an install folder");
}

TEST_F(UpdateFlow, LanguageSwitchedBetweenTheQuestions) {
  // The hook is given the index of the question; switching after the offer shows that the install
  // question reads the language flag when it is asked.
  app_->on_question = [](int n) {
    if (n == 0) use_traditional.store(true);
  };
  run(true, {true, false});
  auto dialogs = app_->dialog_list();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].title, "衡枢更新");
  EXPECT_EQ(dialogs[0].text, kOfferSimplified);
  EXPECT_EQ(dialogs[1].title, "衡樞更新");
  EXPECT_EQ(dialogs[1].text, kInstallTraditional);
  EXPECT_EQ(dialogs[1].accept, "安裝並重新啟動");
  EXPECT_EQ(dialogs[1].decline, "稍後");
}

TEST_F(UpdateFlow, ASecondCheckWhileOneRunsDoesNothing) {
  // In every phase: the manifest request, the offer, the download, the
  // install question.
  auto again = [this] { start_update_check(app_, true, std::make_shared<const UpdaterEnvironment>(environment_)); };
  // Fires on both the manifest and the archive request, while the guard is held.
  on_request = [&](const net::Request&) { again(); };
  // Also fires on both questions.
  app_->on_question = [&](int) { again(); };
  run(true, {true, false});
  // Exactly one manifest request and one download show that every nested start did nothing.
  EXPECT_EQ(requests_to(kEndpoint), 1u);
  EXPECT_EQ(requests_to(kArchiveUrl), 1u);
  EXPECT_EQ(app_->dialog_list().size(), 2u);
  // Once it ended, the next is accepted.
  on_request = nullptr;
  app_->on_question = nullptr;
  // With the hooks removed, a new check runs, and its offer is declined.
  run(true, {false});
  EXPECT_EQ(requests_to(kEndpoint), 2u);
}

TEST_F(UpdateFlow, RequestsAndTheUpdatersOwnClient) {
  run(true, {true, false});
  ASSERT_TRUE(client_settings_.has_value());
  // The updater's client is built without a cookie jar, with its own User-Agent, and with the CA
  // file from the context.
  EXPECT_EQ(client_settings_->cookies, nullptr);
  EXPECT_EQ(client_settings_->user_agent, "TovarenUpdater/0.1.13");
  EXPECT_EQ(client_settings_->ca_file, fs::path("/test/ca.crt"));
  auto sent = client_->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].headers, (Headers{{"Accept", "application/json"}}));
  // 30 s for the manifest and 600 s for the archive, the same values TheShippedLimitsAndKeys
  // expects.
  EXPECT_EQ(sent[0].timeout, std::chrono::seconds(30));
  EXPECT_EQ(sent[1].headers, (Headers{{"Accept", "application/octet-stream"}}));
  EXPECT_EQ(sent[1].timeout, std::chrono::seconds(600));
}

TEST_F(UpdateFlow, EndpointMustBeHttps) {
  // An http endpoint is refused before any client request is sent.
  app_->manage(context_for("http://updates.test/download/latest.json", key_->public_key_base64()));
  run(true);
  expect_message(app_->dialog_list().at(0),
                 "暂时无法检查更新，请稍后再试。\nthe update endpoint must use HTTPS: http://updates.test/download/latest.json");
  EXPECT_TRUE(client_->sent().empty());
}

TEST_F(UpdateFlow, InstallChecksTheSignatureAgain) {
  // Drives the checker directly to get at the Update object between the download and the install.
  auto checker = Checker::make(updater_settings_from(*app_->state<config::AppContext>()), environment_);
  ASSERT_TRUE(checker.ok()) << checker.error();
  auto found = checker->check();
  ASSERT_TRUE(found.ok() && found->has_value());
  const auto& update = **found;
  EXPECT_EQ(update.version, "0.1.14");
  EXPECT_EQ(update.current_version, "0.1.13");
  auto bytes = update.download();
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto tampered = *bytes;
  // Flips one bit of the byte a third of the way in; for 900 bytes that is byte 300. The install
  // verifies the signature again and refuses these bytes.
  tampered[tampered.size() / 3] = static_cast<char>(tampered[tampered.size() / 3] ^ 0x10);
  EXPECT_EQ(update.install(tampered).error(), "The signature verification failed");
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
  // The same update object still installs the untouched bytes into its slot.
  auto staged = update.install(*bytes);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(read_file(staged->slot / "share/VERSION"), "0.1.14\n");
}

// ---- faults at every step of the install, and the start after it

using Names = std::vector<std::string>;
const std::string kInstallFailed = "更新未安装，仍可继续使用当前版本。\n";
const std::string kMoveFailedText(kMoveFailed);

// Makes the n-th call (1-based) and, with `through`, every later call of one
// file operation fail.
struct Fault {
  enum class Step { Rename, Exchange, RemoveAll, Symlink } step;
  int nth;
  std::errc error = std::errc::io_error;
  bool through = false;
};

BundleFiles files_with(std::vector<Fault> faults) {
  BundleFiles files;
  // One counter per Step, indexed by the enum's order. The counters are shared by every copy of
  // the returned BundleFiles, so the install and the later start count the same calls.
  auto counts = std::make_shared<std::array<int, 4>>();
  auto fails = [faults, counts](Fault::Step step) -> std::optional<std::error_code> {
    int n = ++(*counts)[static_cast<int>(step)];
    for (const auto& f : faults)
      if (f.step == step && (n == f.nth || (f.through && n > f.nth))) return std::make_error_code(f.error);
    return std::nullopt;
  };
  // A default BundleFiles, which each wrapper calls when no fault matches.
  BundleFiles real;
  files.rename = [fails, real](const fs::path& a, const fs::path& b) {
    if (auto e = fails(Fault::Step::Rename)) return *e;
    return real.rename(a, b);
  };
  files.exchange = [fails, real](const fs::path& a, const fs::path& b) {
    if (auto e = fails(Fault::Step::Exchange)) return *e;
    return real.exchange(a, b);
  };
  files.symlink = [fails, real](const fs::path& a, const fs::path& b) {
    if (auto e = fails(Fault::Step::Symlink)) return *e;
    return real.symlink(a, b);
  };
  files.remove_all = [fails, real](const fs::path& p) {
    if (auto e = fails(Fault::Step::RemoveAll)) return *e;
    return real.remove_all(p);
  };
  return files;
}

class InstallFaults : public UpdateFlow {
 protected:
  void reset_install(bool linked = false) {
    // Each case starts from a fresh install, with a new app so that dialogs and restart counts
    // start at zero.
    fs::remove_all(dir_.path() / "opt");
    target_ = linked ? make_linked_install(dir_.path() / "opt", "0.1.13")
                     : make_installed_bundle(dir_.path() / "opt", "0.1.13");
    app_ = std::make_shared<RecordingApp>();
    app_->manage(context_for(kEndpoint, key_->public_key_base64(), "/test/ca.crt"));
  }
  Names beside() { return folder_names(dir_.path() / "opt"); }
  // The start after the restart, as run_shell and setup make it: the program
  // at the install path hands over to the version on trial, which passes
  // setup; returns the dialogs of the start that ran.
  std::vector<DialogRecord> next_start(const BundleFiles& files = {}) {
    // The program is resolved through the install path, which may be a link. A hand-over plans the
    // start again from the program it names, the way the restart would.
    auto plan = plan_start(fs::canonical(target_.root / "bin/tovaren"));
    auto recovery = plan.recovery;
    if (plan.hand_over_to) recovery = plan_start(*plan.hand_over_to).recovery;
    auto started = std::make_shared<RecordingApp>();
    // When the recovery says a version did not start, its message has to appear before the app
    // counts as idle.
    const bool tells = recovery.not_started.has_value();
    finish_start(started, std::move(recovery), files);
    if (tells) {
      EXPECT_TRUE(started->wait_dialogs(1));
    }
    EXPECT_TRUE(wait_idle(started));
    return started->dialog_list();
  }
};

TEST_F(InstallFaults, EachStepOfTheInstallAndTheSwitch) {
  struct Case {
    const char* name;
    bool linked;                 // the install path is a link already
    std::vector<Fault> faults;   // from the install on
    bool earlier_leftover;       // an unfinished .tovaren.new from an earlier update stands beside
    std::string dialog;          // the install-failure description; empty: staged and restarted
    Names beside;                // names beside the install path after the install
    std::string after_next_start;
    Names beside_after;
  };
  // From the first call on, every exchange fails with invalid_argument, which simulates a file
  // system without exchange.
  const Fault no_exchange{Fault::Step::Exchange, 1, std::errc::invalid_argument, true};
  const Case cases[] = {
      {"a folder install becomes a link", false, {}, false, "", {".tovaren-0.1.14", ".tovaren.trial", "tovaren"},
       "0.1.14\n", {".tovaren-0.1.14", "tovaren"}},
      {"a linked install without exchange", true, {no_exchange}, false, "",
       {".tovaren-0.1.13", ".tovaren-0.1.14", ".tovaren.trial", "tovaren"}, "0.1.14\n", {".tovaren-0.1.14", "tovaren"}},
      {"moving the unpacked bundle to its slot fails", false, {{Fault::Step::Rename, 1}}, false, kMoveFailedText,
       {"tovaren"}, "0.1.13\n", {"tovaren"}},
      {"clearing an earlier update's leftover fails", false, {{Fault::Step::RemoveAll, 1, std::errc::io_error, true}},
       true, "Could not clear what an earlier update left beside the install folder", {".tovaren.new", "tovaren"},
       "0.1.13\n", {"tovaren"}},
      // The new version started but the install path could not be made to
      // name it: it keeps the version before, and the record stays for the
      // next start to try again.
      {"the new link cannot be made", true, {{Fault::Step::Symlink, 1}}, false, "",
       {".tovaren-0.1.13", ".tovaren-0.1.14", ".tovaren.trial", "tovaren"}, "0.1.13\n",
       {".tovaren-0.1.13", ".tovaren-0.1.14", ".tovaren.trial", "tovaren"}},
      {"the folder cannot be exchanged for the link", false, {{Fault::Step::Exchange, 2, std::errc::io_error}}, false,
       "", {".tovaren-0.1.14", ".tovaren.trial", "tovaren"}, "0.1.13\n", {".tovaren-0.1.14", ".tovaren.trial", "tovaren"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_install(c.linked);
    // A half-made .tovaren.new, such as an earlier update could leave behind.
    if (c.earlier_leftover) fs::create_directories(dir_.path() / "opt/.tovaren.new/share");
    auto files = files_with(c.faults);
    environment_.files = files;
    run(false, {true, true});
    auto dialogs = app_->dialog_list();
    // An empty dialog means the case must stage the update and restart, with no third dialog.
    if (c.dialog.empty()) {
      EXPECT_EQ(dialogs.size(), 2u);
      EXPECT_EQ(app_->restarts.load(), 1);
      // The restart only starts this program again: nothing to take back.
      auto if_it_fails = app_->take_restart_failed();
      ASSERT_TRUE(static_cast<bool>(if_it_fails));
      EXPECT_FALSE(if_it_fails(ENOENT));
    } else {
      ASSERT_EQ(dialogs.size(), 3u);
      expect_message(dialogs[2], kInstallFailed + c.dialog);
      EXPECT_EQ(app_->restarts.load(), 0);
    }
    EXPECT_EQ(installed_version(target_), "0.1.13\n") << "the install path names the running version";
    EXPECT_EQ(beside(), c.beside);
    // The next start runs with the same faulty operations, since their counters carry on, except
    // for the leftover case, which starts with real ones. No case may show a dialog.
    EXPECT_TRUE(next_start(c.earlier_leftover ? BundleFiles{} : files).empty());
    EXPECT_EQ(installed_version(target_), c.after_next_start);
    EXPECT_EQ(beside(), c.beside_after);
  }
}

TEST_F(UpdateFlow, AnArchiveOverTheLimitIsRefusedWhileItArrives) {
  // 1 << 20 bytes, which the refusal states as "1 MiB".
  environment_.limits.archive_bytes = 1 << 20;
  archive_answer = [] {
    net::Response r = answer(200);
    r.body_error = net::HttpError{net::HttpErrorKind::TooLarge, "answer body larger than the limit"};
    return net::SendResult(r);
  };
  run(false, {true, true});
  auto dialogs = app_->dialog_list();
  ASSERT_EQ(dialogs.size(), 2u);
  expect_message(dialogs[1], "更新未下载完成，仍可继续使用当前版本。\nThe update archive is larger than 1 MiB");
  // A refused archive leaves nothing beside the install.
  EXPECT_EQ(folder_names(dir_.path() / "opt"), Names{"tovaren"});
  // The limit travels with the download request.
  archive_answer = nullptr;
  // The limit is handed to the client on the request, so it can stop reading a large body while it
  // arrives.
  on_request = [](const net::Request& r) {
    if (r.url.href() == kArchiveUrl) {
      EXPECT_EQ(r.max_body_bytes, std::size_t{1} << 20);
    }
  };
  run(false, {true, false});
}

TEST(UpdateGuard, ACheckThatGetsNoThreadLeavesTheGuardClear) {
  class NoThreadApp : public tovaren::testing::FakeApp {
   public:
    // Simulates a thread that cannot be started; the exception passes out of start_update_check.
    void spawn(std::function<void()>) override {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  };
  auto environment = std::make_shared<const UpdaterEnvironment>(default_updater_environment());
  EXPECT_THROW(start_update_check(std::make_shared<NoThreadApp>(), true, environment), std::system_error);
  // The guard must not be left set, or every later check would be ignored as
  // ASecondCheckWhileOneRunsDoesNothing shows.
  EXPECT_FALSE(update_check_running.load());
}

TEST(UpdaterEnvironment, TheShippedLimitsAndKeys) {
  auto environment = default_updater_environment();
  // 256 MiB for the archive, 512 MiB unpacked, and at most 20000 entries.
  EXPECT_EQ(environment.limits.archive_bytes, 256u << 20);
  EXPECT_EQ(environment.limits.unpacked_bytes, 512u << 20);
  EXPECT_EQ(environment.limits.unpacked_entries, 20000u);
  EXPECT_EQ(environment.check_timeout, std::chrono::seconds(30));
  EXPECT_EQ(environment.download_timeout, std::chrono::seconds(600));
  EXPECT_TRUE(static_cast<bool>(environment.make_client));
  EXPECT_TRUE(static_cast<bool>(environment.install_target));
  EXPECT_TRUE(static_cast<bool>(environment.program_check));
  // The two platform keys, as used in the fixture.
  EXPECT_EQ(environment.platform_keys.size(), 2u);
}

}  // namespace
}  // namespace tovaren::updates
