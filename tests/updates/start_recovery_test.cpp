// An install killed at any moment, then the next start's recovery: the
// install path always names a complete bundle, old or new, and nothing of the
// update is left once the start has passed setup.
#include "updates/start_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "update_fixtures.h"
#include "updates/bundle_install.h"

namespace tovaren::updates {
namespace {

using namespace updates::testing;
using Names = std::vector<std::string>;

constexpr int kKills = 200;
constexpr int kFilesPerBundle = 200;  // enough that an install spans many steps

std::vector<ArchiveEntry> large_bundle(const std::string& version) {
  auto entries = bundle_entries(version);
  for (int i = 0; i < kFilesPerBundle; ++i)
    entries.push_back(file_entry("share/data/" + std::to_string(i), version + std::string(2000, 'd')));
  return entries;
}

// The version a complete bundle holds, checked file by file; empty when the
// folder is not one complete bundle of a single version.
std::string whole_version(const InstallTarget& target) {
  if (!is_complete_bundle(target.root, target.executable)) return {};
  auto version = read_file(target.root / "share/VERSION");
  if (version.empty()) return {};
  version.pop_back();
  if (read_file(target.root / "bin/tovaren") != "#!/bin/sh\necho " + version + "\n") return {};
  for (int i = 0; i < kFilesPerBundle; ++i) {
    if (read_file(target.root / "share/data" / std::to_string(i)) != version + std::string(2000, 'd')) return {};
  }
  return version;
}

struct KillRun {
  const char* name;
  bool exchange_supported;
};

class InstallKilled : public ::testing::TestWithParam<KillRun> {};

TEST_P(InstallKilled, AtRandomPointsTheNextStartFindsAWholeBundle) {
  TempDir dir;
  auto target = make_installed_bundle(dir.path() / "opt", "0.1.0");
  for (int i = 0; i < kFilesPerBundle; ++i)
    write_file(target.root / "share/data" / std::to_string(i), "0.1.0" + std::string(2000, 'd'));
  const std::string archives[] = {make_tar_gz(large_bundle("0.1.1")), make_tar_gz(large_bundle("0.1.2"))};
  InstallTestSeam seam;
  // The sync guards against power loss, which a kill is not; on a busy disk
  // it would take most of the time, so the kills would mostly land in it.
  seam.sync_to_disk = [](const fs::path&) {};
  if (!GetParam().exchange_supported)
    seam.exchange = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::invalid_argument); };

  // How long one install takes here, so that the kills spread over all of it.
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(replace_bundle(archives[1], target, {}, seam).ok());
  const auto one_install = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  remove_leftovers(recover_interrupted_install(target, seam));

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay_us(0, 2 * one_install.count());

  int missing_before_recovery = 0, leftovers_before_recovery = 0;
  for (int kill_no = 0; kill_no < kKills; ++kill_no) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Installs one version after the other until killed.
      for (int n = 0;; ++n) (void)replace_bundle(archives[n % 2], target, {}, seam);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    missing_before_recovery += !fs::exists(target.root);
    leftovers_before_recovery += folder_names(dir.path() / "opt").size() > 1;
    // The next start: recovery first, the removal once setup has passed.
    auto recovery = recover_interrupted_install(target);
    auto version = whole_version(target);
    ASSERT_TRUE(version == "0.1.0" || version == "0.1.1" || version == "0.1.2")
        << "after kill " << kill_no << ": \"" << version << "\"";
    remove_leftovers(recovery);
    ASSERT_EQ(folder_names(dir.path() / "opt"), Names{"tovaren"}) << "after kill " << kill_no;
  }
  RecordProperty("install_path_missing_before_recovery", missing_before_recovery);
  RecordProperty("leftovers_before_recovery", leftovers_before_recovery);
  std::printf("%s: one install %lld us; install path missing at %d kills, leftovers at %d\n", GetParam().name,
              static_cast<long long>(one_install.count()), missing_before_recovery, leftovers_before_recovery);
}

INSTANTIATE_TEST_SUITE_P(Swaps, InstallKilled,
                         ::testing::Values(KillRun{"exchange", true}, KillRun{"two renames", false}));

class StartRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { target_ = make_installed_bundle(dir_.path() / "opt", "0.1.13"); }
  fs::path opt(const std::string& name) const { return dir_.path() / "opt" / name; }
  void make_bundle_at(const std::string& name, const std::string& version) {
    auto made = make_installed_bundle(dir_.path() / "scratch", version);
    fs::rename(made.root, opt(name));
  }
  TempDir dir_;
  InstallTarget target_;
};

TEST_F(StartRecoveryTest, NothingToDoTouchesNothing) {
  auto recovery = recover_interrupted_install(target_);
  EXPECT_TRUE(recovery.leftovers.empty());
  EXPECT_FALSE(recovery.not_started);
  EXPECT_EQ(folder_names(dir_.path() / "opt"), Names{"tovaren"});
}

TEST_F(StartRecoveryTest, PutsThePreviousBundleBackWhenTheInstallPathIsMissing) {
  fs::rename(target_.root, opt(".tovaren.old"));
  make_bundle_at(".tovaren.new", "0.1.14");
  auto recovery = recover_interrupted_install(target_);
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
  EXPECT_EQ(folder_names(dir_.path() / "opt"), Names{"tovaren"});
}

TEST_F(StartRecoveryTest, KeepsThePreviousBundleUntilSetupHasPassed) {
  make_bundle_at(".tovaren.old", "0.1.12");
  fs::create_directories(opt(".tovaren.new/share"));  // an unpack cut short
  auto recovery = recover_interrupted_install(target_);
  EXPECT_EQ(recovery.leftovers, std::vector<fs::path>{opt(".tovaren.old")});
  EXPECT_EQ(folder_names(dir_.path() / "opt"), (Names{".tovaren.old", "tovaren"}));
  remove_leftovers(recovery);
  EXPECT_EQ(folder_names(dir_.path() / "opt"), Names{"tovaren"});
}

TEST_F(StartRecoveryTest, NeverRemovesTheOnlyCompleteBundle) {
  // The install path is missing and nothing complete stands beside it: an
  // unpack cut short and a previous bundle without its program.
  fs::rename(target_.root, opt(".tovaren.old"));
  fs::remove(opt(".tovaren.old/bin/tovaren"));
  make_bundle_at(".tovaren.new", "0.1.14");
  fs::remove(opt(".tovaren.new/share/VERSION"));
  auto recovery = recover_interrupted_install(target_);
  EXPECT_TRUE(recovery.leftovers.empty());
  remove_leftovers(recovery);
  EXPECT_EQ(folder_names(dir_.path() / "opt"), (Names{".tovaren.new", ".tovaren.old"}));
  // A removal that finds the install path gone stops.
  make_bundle_at("tovaren", "0.1.13");
  recovery = recover_interrupted_install(target_);
  fs::rename(target_.root, opt("elsewhere"));
  remove_leftovers(recovery);
  EXPECT_TRUE(fs::exists(opt(".tovaren.old")));
}

TEST(InstallTargetOf, TheBundleAndItsPreviousName) {
  TempDir dir;
  auto target = make_installed_bundle(dir.path(), "0.1.13");
  auto found = install_target_of(target.root / "bin/tovaren");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root, target.root);
  EXPECT_EQ(found->executable, fs::path("bin/tovaren"));
  // Started from the previous bundle's folder: it belongs to the install path.
  found = install_target_of(dir.path() / ".tovaren.old/bin/tovaren");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root, target.root);
  EXPECT_FALSE(install_target_of(dir.path() / ".tovaren.new/bin/tovaren"));
  EXPECT_FALSE(install_target_of(dir.path() / "elsewhere/bin/tovaren"));
  EXPECT_FALSE(install_target_of(target.root / "tovaren"));
}

}  // namespace
}  // namespace tovaren::updates
