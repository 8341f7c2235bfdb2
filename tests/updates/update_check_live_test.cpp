// The check flow against the HTTPS test service on loopback, with the
// updater's real HTTP client verifying the service against the test CA.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "flow_fixtures.h"
#include "service/test_service.h"
#include "updates/update_check.h"

namespace tovaren::updates {
namespace {

using namespace updates::testing;
using tovaren::testing::ServiceOptions;
using tovaren::testing::TestService;

// The archive name that the manifest points to and that SetUp writes the 0.1.14 bundle under in
// the served folder. Request lookups use it to find downloads, and removing this file in
// DownloadRefusals makes the service answer its download with a 404.
constexpr const char* kArchiveName = "tovaren-0.1.14-linux-x86_64.tar.gz";

// The key, the served folder and the HTTPS service are started once and shared by every test in
// the suite. Each test then reconfigures the service, rewrites the archive and builds a fresh
// 0.1.13 install of its own.
class LiveUpdateFlow : public ::testing::Test {
 protected:
  // Without minisign nothing is started: key_ stays null, and SetUp reads that as the reason to
  // skip. If the service fails to start, service_ stays null, the error is printed once here, and
  // every test skips.
  static void SetUpTestSuite() {
    if (!minisign_available()) return;
    key_ = ReleaseKey::generate();
    files_ = std::make_unique<TempDir>();
    std::string error;
    service_ = TestService::start(ServiceOptions{.files_dir = files_->path()}, &error);
    if (!service_) std::cerr << "test service did not start: " << error << "\n";
  }
  // The service is stopped before the folder it serves from is removed.
  static void TearDownTestSuite() {
    service_.reset();
    files_.reset();
    key_.reset();
  }

  void SetUp() override {
    // The key is tested first because a missing minisign also leaves service_ null, so the skip
    // names the real cause.
    if (!key_) GTEST_SKIP() << "the minisign tool is not installed";
    if (!service_) GTEST_SKIP() << "the HTTPS test service could not be started (python3, openssl)";
    // The shared service is reset and given the files folder again before every test, so this
    // test's scripted rules apply and its request checks start from its own traffic.
    ASSERT_TRUE(service_->reset());
    ASSERT_TRUE(service_->configure({{"files_dir", files_->path().string()}}));
    // The expected texts below are the simplified ones, and the language flag is shared across
    // tests.
    use_traditional.store(false);
    // The archive is rebuilt and written for every test because DownloadRefusals deletes the
    // served copy.
    archive_ = make_tar_gz(bundle_entries("0.1.14"));
    write_file(files_->path() / kArchiveName, archive_);
    // The installed 0.1.13 makes any 0.1.14 manifest an update.
    target_ = make_installed_bundle(dir_.path() / "opt", "0.1.13");

    environment_ = default_updater_environment();
    // The lambda captures this, so it returns target_ as it stands when the flow asks for it.
    environment_.install_target = [this]() -> Result<InstallTarget> { return target_; };
    // The endpoint is on the loopback service, and the CA file is the one the updater's real
    // client checks the service's certificate against.
    app_->manage(context_for(service_->origin() + "/download/latest.json", key_->public_key_base64(),
                             service_->ca_file().string()));
  }
  // Runs even after a failed ASSERT, so no background check outlives the test.
  void TearDown() override { EXPECT_TRUE(wait_idle(app_)); }

  // version is what the manifest announces; signed_version goes into the signature's comment.
  // Passing different values makes them disagree, as DownloadRefusals does with 0.1.14 against
  // 0.1.15. The signature covers archive_ as SetUp built it.
  void serve_manifest(const std::string& version, const std::string& signed_version) {
    nlohmann::json manifest{
        {"version", version},
        {"notes", "修复若干问题"},
        {"pub_date", "2025-06-01T12:00:00Z"},
        {"platforms",
         {{"linux-x86_64-app",
           {{"url", service_->origin() + "/download/" + kArchiveName},
            {"signature", *key_->sign(archive_, release_comment(signed_version))}}}}}};
    // Headers are given to the service as an array of name/value pairs.
    nlohmann::json headers = nlohmann::json::array({nlohmann::json::array({"Content-Type", "application/json"})});
    script_manifest({{"status", 200}, {"headers", headers}, {"body", manifest.dump()}});
  }
  // Replaces the service's rules with a single rule for the manifest path with one scripted
  // answer. TheDownloadHasATimeLimit appends instead, so its manifest rule survives.
  void script_manifest(const nlohmann::json& answer) {
    nlohmann::json rule{{"path", "/download/latest.json"}, {"answers", nlohmann::json::array({answer})}};
    ASSERT_TRUE(service_->script_rules(nlohmann::json::array({rule})));
  }
  // The answers are taken by the app's questions in order, the offer first and then the install.
  // The environment is copied into a const snapshot, so later edits to environment_ only affect
  // later runs.
  void run(bool user_initiated, std::deque<bool> answers = {}) {
    app_->answers = std::move(answers);
    start_update_check(app_, user_initiated, std::make_shared<const UpdaterEnvironment>(environment_));
    ASSERT_TRUE(wait_idle(app_));
  }
  // Filters the service's recorded requests by exact path, returning copies.
  std::vector<tovaren::testing::ServiceRecord> requests_for(const std::string& path) {
    std::vector<tovaren::testing::ServiceRecord> out;
    for (auto& r : service_->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  static std::unique_ptr<ReleaseKey> key_;
  static std::unique_ptr<TempDir> files_;
  static std::unique_ptr<TestService> service_;
  TempDir dir_;
  std::shared_ptr<RecordingApp> app_ = std::make_shared<RecordingApp>();
  UpdaterEnvironment environment_;
  InstallTarget target_;
  std::string archive_;
};
std::unique_ptr<ReleaseKey> LiveUpdateFlow::key_;
std::unique_ptr<TempDir> LiveUpdateFlow::files_;
std::unique_ptr<TestService> LiveUpdateFlow::service_;

TEST_F(LiveUpdateFlow, NoUpdateIsSilentAtStartupAndReportedFromTheMenu) {
  // false is the start-up check, which shows nothing when there is no update.
  run(false);  // the service answers 204 by default
  EXPECT_TRUE(app_->dialog_list().empty());
  // The same no-update answer from the menu does get a message.
  run(true);
  ASSERT_EQ(app_->dialog_list().size(), 1u);
  EXPECT_EQ(app_->dialog_list()[0].text, "已经是最新版本。");
  auto seen = requests_for("/download/latest.json");
  // One manifest request per run, both with the same headers. The User-Agent carries the running
  // version 0.1.13, and no cookie is sent.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "TovarenUpdater/0.1.13");
    EXPECT_FALSE(r.header("Cookie").has_value());
  }
}

TEST_F(LiveUpdateFlow, FailureIsSilentAtStartupAndReportedFromTheMenu) {
  // A 502 is a failed check; it stays silent at start-up and is explained from the menu.
  script_manifest({{"status", 502}});
  run(false);
  EXPECT_TRUE(app_->dialog_list().empty());
  run(true);
  ASSERT_EQ(app_->dialog_list().size(), 1u);
  EXPECT_EQ(app_->dialog_list()[0].text,
            "暂时无法检查更新，请稍后再试。\nCould not fetch a valid release JSON from the remote");
  // A refused connection at start-up adds no dialog to the one already shown, so the count stays
  // at 1.
  script_manifest({{"fault", "refuse"}});
  run(false);
  EXPECT_EQ(app_->dialog_list().size(), 1u);
}

TEST_F(LiveUpdateFlow, DecliningTheOfferDownloadsNothing) {
  // The announced version has a leading "v", but the offer shows it as 0.1.14.
  serve_manifest("v0.1.14", "0.1.14");
  // Declining the offer means the archive path is never requested and the install stays at 0.1.13.
  run(false, {false});
  ASSERT_EQ(app_->dialog_list().size(), 1u);
  EXPECT_EQ(app_->dialog_list()[0].text, "发现新版本 0.1.14（当前 0.1.13）。\n将在后台下载，下载完再由你确认安装。");
  EXPECT_TRUE(requests_for(std::string("/download/") + kArchiveName).empty());
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
}

TEST_F(LiveUpdateFlow, DecliningTheInstallDropsTheDownload) {
  // Accepts the download, then declines the install.
  serve_manifest("0.1.14", "0.1.14");
  run(true, {true, false});
  auto downloads = requests_for(std::string("/download/") + kArchiveName);
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].header("Accept"), "application/octet-stream");
  EXPECT_FALSE(downloads[0].header("Cookie").has_value());
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
  // The second run requests the archive again, so the bytes from the declined install were not
  // kept for reuse.
  run(true, {true, false});
  EXPECT_EQ(requests_for(std::string("/download/") + kArchiveName).size(), 2u);
}

TEST_F(LiveUpdateFlow, AcceptingBothStagesTheVersionAndRestarts) {
  serve_manifest("0.1.14", "0.1.14");
  run(false, {true, true});
  // The install path keeps naming 0.1.13; the new version is only staged in its slot beside it.
  EXPECT_EQ(installed_version(target_), "0.1.13\n") << "named only once the new version has started";
  EXPECT_EQ(read_file(slot_of(target_.root, "0.1.14") / "share/VERSION"), "0.1.14\n");
  EXPECT_EQ(app_->restarts.load(), 1);
}

// An install in a folder this user cannot write: the start-up check shows
// nothing and asks the service nothing; the menu says why.
TEST_F(LiveUpdateFlow, AnInstallThisUserCannotReplaceAsksNothing) {
  serve_manifest("0.1.14", "0.1.14");
  // What mkdir(2) answers there; root would be let in by the folder's mode.
  environment_.files.make_folder = [](const fs::path&) { return std::make_error_code(std::errc::permission_denied); };
  run(false, {true, true});
  EXPECT_TRUE(app_->dialog_list().empty());
  run(true, {true, true});
  ASSERT_EQ(app_->dialog_list().size(), 1u);
  EXPECT_EQ(app_->dialog_list()[0].text,
            "暂时无法检查更新，请稍后再试。\nThis program is installed for all users and is updated the way it was "
            "installed (its folder cannot be written: Permission denied)");
  // Not even the manifest is requested when the install cannot be replaced.
  EXPECT_TRUE(service_->requests().empty()) << "no request reached the service";
  EXPECT_EQ(app_->restarts.load(), 0);
}

TEST_F(LiveUpdateFlow, DownloadRefusals) {
  // The signature names 0.1.15 while the manifest announces 0.1.14, so the download is refused.
  // The refusal is the second dialog, after the accepted offer.
  serve_manifest("0.1.14", "0.1.15");
  run(false, {true, true});
  ASSERT_EQ(app_->dialog_list().size(), 2u);
  EXPECT_EQ(app_->dialog_list()[1].text,
            "更新未下载完成，仍可继续使用当前版本。\nThe update was signed for version 0.1.15 but the update endpoint "
            "announced version 0.1.14. The endpoint response may have been tampered with to force installing a "
            "different release.");
  // With the archive gone from the served folder, the next download gets a 404.
  std::filesystem::remove(files_->path() / kArchiveName);
  serve_manifest("0.1.14", "0.1.14");
  app_->dialogs.clear();
  run(false, {true, true});
  ASSERT_EQ(app_->dialog_list().size(), 2u);
  EXPECT_EQ(app_->dialog_list()[1].text,
            "更新未下载完成，仍可继续使用当前版本。\nDownload request failed with status: 404 Not Found");
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
}

TEST_F(LiveUpdateFlow, TheCheckHasATimeLimit) {
  // The check has a 1 s limit while the service delays its answer's head by 3 s. Ending under 2.8
  // s shows the limit cut the wait short, with room for scheduling.
  environment_.check_timeout = std::chrono::milliseconds(1000);
  script_manifest({{"status", 204}, {"delay_head", 3}});
  auto start = std::chrono::steady_clock::now();
  run(true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2800));
  ASSERT_EQ(app_->dialog_list().size(), 1u);
  // Only the prefix is checked, since the client's timeout wording follows the client.
  EXPECT_TRUE(app_->dialog_list()[0].text.starts_with("暂时无法检查更新，请稍后再试。\n"));
}

TEST_F(LiveUpdateFlow, TheDownloadHasATimeLimit) {
  serve_manifest("0.1.14", "0.1.14");
  environment_.download_timeout = std::chrono::milliseconds(1000);
  // The service sends the first byte of "xx", then waits 3 s before the second. The 1 s download
  // limit must end the transfer partway through the body.
  nlohmann::json slow{{"status", 200}, {"body", "xx"}, {"delay_body", 3}, {"split_at", 1}};
  nlohmann::json rule{{"path", std::string("/download/") + kArchiveName}, {"answers", nlohmann::json::array({slow})}};
  // append keeps the manifest rule that serve_manifest scripted.
  ASSERT_TRUE(service_->script({{"append", true}, {"rules", nlohmann::json::array({rule})}}));
  run(true, {true, true});
  ASSERT_EQ(app_->dialog_list().size(), 2u);
  EXPECT_TRUE(app_->dialog_list()[1].text.starts_with("更新未下载完成，仍可继续使用当前版本。\n"));
}

}  // namespace
}  // namespace tovaren::updates
