// An update killed at any moment, then a launch through the installed link
// and the start that follows: the link always starts a complete bundle of one
// version, and nothing of the update is left once a start has passed setup.
// Then the start's decisions one by one: handing over to a version on trial,
// counting, giving it up.
#include "updates/start_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "flow_fixtures.h"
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

// The version of a complete bundle, checked file by file; empty when the
// folder is not one complete bundle of a single version.
std::string whole_version(const fs::path& folder) {
  std::error_code ec;
  auto real = fs::canonical(folder, ec);
  if (ec || !is_complete_bundle(real, "bin/tovaren")) return {};
  auto version = read_file(folder / "share/VERSION");
  if (version.empty()) return {};
  version.pop_back();
  if (read_file(folder / "bin/tovaren") != "#!/bin/sh\necho " + version + "\n") return {};
  for (int i = 0; i < kFilesPerBundle; ++i) {
    if (read_file(folder / "share/data" / std::to_string(i)) != version + std::string(2000, 'd')) return {};
  }
  return version;
}

// A launch as the desktop entry makes it: the installed <prefix>/bin/tovaren.
std::string launch(const fs::path& link, const fs::path& scratch) {
  if (run_program({link.string()}, scratch / "launch.out") != 0) return "did not start";
  auto said = read_file(scratch / "launch.out");
  if (!said.empty()) said.pop_back();
  return said;
}

// The start of the program that the link reaches, as run_shell and setup do
// it: the plan, the hand-over to a version on trial, and once setup has
// passed, the switch and the removal of what no longer runs.
void start_through(const fs::path& link, const InstallTarget& target, const BundleFiles& files) {
  std::error_code ec;
  auto program = fs::canonical(link, ec);
  ASSERT_FALSE(ec) << "the link reaches no program";
  auto plan = plan_start(program);
  auto recovery = plan.recovery;
  if (plan.hand_over_to) {
    ASSERT_FALSE(whole_version(plan.hand_over_to->parent_path().parent_path()).empty())
        << "handed over to an incomplete bundle";
    recovery = plan_start(*plan.hand_over_to).recovery;
    ASSERT_TRUE(recovery.trial);
  }
  ASSERT_TRUE(confirm_version_on_trial(recovery, files).ok());
  remove_leftovers(target, files);
}

struct KillRun {
  const char* name;
  bool exchange_supported;
  bool starts_as_link;  // the install path: a link to a slot, or a folder as `cmake --install` makes it
};

class UpdateKilled : public ::testing::TestWithParam<KillRun> {};

TEST_P(UpdateKilled, EveryLaunchThroughTheLinkStartsAWholeBundle) {
  TempDir dir;
  const auto lib = dir.path() / "prefix/lib";
  auto target = GetParam().starts_as_link ? make_linked_install(lib, "0.1.0") : make_installed_bundle(lib, "0.1.0");
  for (int i = 0; i < kFilesPerBundle; ++i)
    write_file(target.root / "share/data" / std::to_string(i), "0.1.0" + std::string(2000, 'd'));
  const auto link = dir.path() / "prefix/bin/tovaren";
  fs::create_directories(link.parent_path());
  fs::create_symlink("../lib/tovaren/bin/tovaren", link);
  const std::string versions[] = {"0.1.1", "0.1.2"};
  const std::string archives[] = {make_tar_gz(large_bundle(versions[0])), make_tar_gz(large_bundle(versions[1]))};
  BundleFiles files;
  // The sync guards against power loss, which a kill is not; on a busy disk
  // it would take most of the time, so the kills would mostly land in it.
  files.sync_to_disk = [](const fs::path&) {};
  if (!GetParam().exchange_supported) files = without_exchange(files);
  // One whole update: staged, handed over to, passed setup.
  auto update = [&](int n) {
    if (stage_update(archives[n % 2], target, versions[n % 2], check_run(), {}, files).ok())
      start_through(link, target, files);
  };

  // How long one update takes here, so that the kills spread over all of it.
  auto started = std::chrono::steady_clock::now();
  update(1);
  const auto one_update = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(launch(link, dir.path()), "0.1.2");

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay_us(0, 2 * one_update.count());

  int handed_over = 0, leftovers_before_start = 0;
  for (int kill_no = 0; kill_no < kKills; ++kill_no) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = 0;; ++n) update(n);  // one version after the other until killed
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Right after the kill, before any repair: the link starts one whole version.
    const auto said = launch(link, dir.path());
    ASSERT_TRUE(said == "0.1.0" || said == "0.1.1" || said == "0.1.2") << "after kill " << kill_no << ": " << said;
    ASSERT_EQ(whole_version(target.root), said) << "after kill " << kill_no;
    leftovers_before_start += folder_names(lib).size() > 2;

    // The next start: it may hand over to a version on trial, which must be whole.
    auto plan = plan_start(fs::canonical(link));
    handed_over += plan.hand_over_to.has_value();
    start_through(link, target, files);
    const auto now = whole_version(target.root);
    ASSERT_TRUE(now == "0.1.0" || now == "0.1.1" || now == "0.1.2") << "after kill " << kill_no;
    ASSERT_EQ(launch(link, dir.path()), now);
    Names expected{"tovaren"};
    if (fs::is_symlink(target.root)) expected.insert(expected.begin(), fs::read_symlink(target.root).string());
    ASSERT_EQ(folder_names(lib), expected) << "after kill " << kill_no;
  }
  std::printf("%s: one update %lld us; a version on trial at %d kills, leftovers at %d\n", GetParam().name,
              static_cast<long long>(one_update.count()), handed_over, leftovers_before_start);
}

INSTANTIATE_TEST_SUITE_P(Swaps, UpdateKilled,
                         ::testing::Values(KillRun{"exchange, from a folder install", true, false},
                                           KillRun{"exchange, from a linked install", true, true},
                                           KillRun{"no exchange: renames only, from a linked install", false, true}),
                         [](const auto& param) { return std::to_string(param.index); });

class StartPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = make_linked_install(dir_.path(), "0.1.13");
    running_ = fs::canonical(target_.root / "bin/tovaren");
    auto made = make_installed_bundle(dir_.path() / ".scratch", "0.1.14");
    fs::rename(made.root, slot_);
    fs::remove(dir_.path() / ".scratch");
  }
  void record(int attempts) {
    ASSERT_TRUE(write_trial_record(dir_.path() / ".tovaren.trial", {"0.1.14", ".tovaren-0.1.14", attempts}).ok());
  }
  std::optional<TrialRecord> recorded() { return read_trial_record(dir_.path() / ".tovaren.trial"); }
  TempDir dir_;
  InstallTarget target_;
  fs::path running_;
  fs::path slot_ = dir_.path() / ".tovaren-0.1.14";
};

TEST_F(StartPlanTest, NothingOnTrialRunsThisProgram) {
  auto plan = plan_start(running_);
  EXPECT_FALSE(plan.hand_over_to);
  EXPECT_FALSE(plan.recovery.trial);
  EXPECT_FALSE(plan.recovery.not_started);
  ASSERT_TRUE(plan.recovery.target);
  EXPECT_EQ(plan.recovery.target->root, target_.root);
  // Outside any bundle: nothing to do.
  EXPECT_FALSE(plan_start(dir_.path() / "elsewhere/bin/tovaren").recovery.target);
}

TEST_F(StartPlanTest, HandsOverTwiceThenGivesTheVersionUp) {
  record(0);
  for (int attempt = 1; attempt <= kTrialStarts; ++attempt) {
    auto plan = plan_start(running_);
    ASSERT_TRUE(plan.hand_over_to) << attempt;
    EXPECT_EQ(*plan.hand_over_to, slot_ / "bin/tovaren");
    EXPECT_EQ(recorded()->attempts, attempt);
  }
  auto plan = plan_start(running_);
  EXPECT_FALSE(plan.hand_over_to);
  EXPECT_FALSE(recorded());
  EXPECT_EQ(plan.recovery.not_started,
            "The new version 0.1.14 ended before its window opened, at each of its first 2 starts");
  // The version that ran is still at the install path; the given-up one goes
  // once this start has passed setup.
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
  EXPECT_EQ(leftovers_beside(target_), std::vector<fs::path>{slot_});
}

TEST_F(StartPlanTest, TheVersionOnTrialRunsAndAStartOutsideItsControlDoesNotCount) {
  record(1);
  auto plan = plan_start(slot_ / "bin/tovaren");
  EXPECT_FALSE(plan.hand_over_to);
  ASSERT_TRUE(plan.recovery.trial);
  EXPECT_EQ(recorded()->attempts, 1) << "only the start that hands over counts";
  // While on trial its slot is never a leftover: it may be the only copy.
  EXPECT_TRUE(leftovers_beside(target_).empty());
  attempt_does_not_count(plan.recovery);
  EXPECT_EQ(recorded()->attempts, 0);
  attempt_does_not_count(plan.recovery);
  EXPECT_EQ(recorded()->attempts, 0);
  // Passed setup: the install path names it, the count goes, then the
  // version before is a leftover.
  ASSERT_TRUE(confirm_version_on_trial(plan.recovery).ok());
  EXPECT_EQ(fs::read_symlink(target_.root), fs::path(".tovaren-0.1.14"));
  EXPECT_FALSE(recorded());
  EXPECT_EQ(leftovers_beside(target_), std::vector<fs::path>{dir_.path() / ".tovaren-0.1.13"});
  remove_leftovers(target_);
  EXPECT_EQ(folder_names(dir_.path()), (Names{".tovaren-0.1.14", "tovaren"}));
}

TEST_F(StartPlanTest, ARecordThatCannotBeFollowedIsDropped) {
  struct Case {
    const char* name;
    std::string record;
    bool slot_complete;
    std::optional<std::string> said;
  };
  const Case cases[] = {
      {"the slot lost its program", "version 0.1.14\nslot .tovaren-0.1.14\nattempts 0\n", false,
       "The new version 0.1.14 was no longer complete beside the install folder"},
      {"a slot elsewhere", "version 0.1.14\nslot ../x\nattempts 0\n", true, std::nullopt},
      {"no count", "version 0.1.14\nslot .tovaren-0.1.14\n", true, std::nullopt},
      {"garbage", "\x01\x02", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.path() / ".tovaren.trial", c.record);
    if (!c.slot_complete) fs::rename(slot_ / "bin/tovaren", slot_ / "bin/gone");
    auto plan = plan_start(running_);
    EXPECT_FALSE(plan.hand_over_to);
    EXPECT_EQ(plan.recovery.not_started, c.said);
    EXPECT_FALSE(fs::exists(dir_.path() / ".tovaren.trial"));
    if (!c.slot_complete) fs::rename(slot_ / "bin/gone", slot_ / "bin/tovaren");
  }
}

TEST_F(StartPlanTest, AfterSetupTheUserHearsOfAVersionThatDidNotStart) {
  record(kTrialStarts);
  auto plan = plan_start(running_);
  auto app = std::make_shared<RecordingApp>();
  finish_start(app, plan.recovery);
  ASSERT_TRUE(app->wait_dialogs(1));
  ASSERT_TRUE(wait_idle(app));
  auto dialogs = app->dialog_list();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "衡枢更新");
  EXPECT_EQ(dialogs[0].text, "更新未安装，仍可继续使用当前版本。\n"
                             "The new version 0.1.14 ended before its window opened, at each of its first 2 starts");
  EXPECT_EQ(folder_names(dir_.path()), (Names{".tovaren-0.1.13", "tovaren"}));
}

}  // namespace
}  // namespace tovaren::updates
