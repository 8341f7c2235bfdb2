#include "updates/bundle_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update_fixtures.h"
#include "updates/bundle_archive.h"
#include "updates/updater.h"

namespace tovaren::updates {
namespace {

using namespace updates::testing;

// Everything beside the bundle: a successful or failed install leaves no
// staging or backup folder behind.
std::vector<std::string> siblings(const fs::path& parent) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(parent)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class BundleInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = make_installed_bundle(dir_.path() / "opt", "0.1.13");
    write_file(dir_.path() / "outside/keep", "outside\n");
  }
  void expect_untouched() {
    EXPECT_EQ(installed_version(target_), "0.1.13\n");
    EXPECT_EQ(siblings(dir_.path() / "opt"), std::vector<std::string>{"tovaren"});
    EXPECT_EQ(siblings(dir_.path() / "outside"), std::vector<std::string>{"keep"});
    EXPECT_EQ(read_file(dir_.path() / "outside/keep"), "outside\n");
  }
  TempDir dir_;
  InstallTarget target_;
};

TEST_F(BundleInstall, ReplacesTheBundle) {
  write_file(target_.root / "share/old-only", "x");
  auto entries = bundle_entries("0.1.14");
  entries.push_back(symlink_entry("share/current", "VERSION"));
  entries.push_back(symlink_entry("bin/data", "../share"));
  entries.push_back(hardlink_entry("share/VERSION.copy", "share/VERSION"));
  auto status = replace_bundle(make_tar_gz(entries), target_);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(installed_version(target_), "0.1.14\n");
  EXPECT_FALSE(fs::exists(target_.root / "share/old-only"));
  EXPECT_EQ(read_file(target_.root / "share/current"), "0.1.14\n");
  EXPECT_EQ(read_file(target_.root / "bin/data/VERSION"), "0.1.14\n");
  EXPECT_EQ(fs::hard_link_count(target_.root / "share/VERSION"), 2u);
  EXPECT_EQ(siblings(dir_.path() / "opt"), std::vector<std::string>{"tovaren"});
  auto exe = fs::status(target_.root / "bin/tovaren").permissions();
  EXPECT_NE(exe & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(BundleInstall, TarWithDotPrefixesAsTarMakesThem) {
  std::vector<ArchiveEntry> entries{dir_entry("./")};
  for (auto e : bundle_entries("0.1.14")) {
    e.path = "./" + e.path;
    entries.push_back(e);
  }
  auto status = replace_bundle(make_tar_gz(entries), target_);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(installed_version(target_), "0.1.14\n");
}

TEST_F(BundleInstall, ModesAreTamed) {
  auto entries = bundle_entries("0.1.14");
  entries.push_back(file_entry("share/setuid", "x", 04777));
  ASSERT_TRUE(replace_bundle(make_tar_gz(entries), target_).ok());
  struct stat st{};
  ASSERT_EQ(::stat((target_.root / "share/setuid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(BundleInstall, RefusesEntriesThatLeaveTheFolder) {
  auto escape = (dir_.path() / "outside/evil").string();
  struct Case {
    const char* name;
    ArchiveEntry entry;
  };
  const Case cases[] = {
      {"absolute path", file_entry(escape, "x")},
      {"dot-dot", file_entry("../../outside/evil", "x")},
      {"dot-dot inside a path", file_entry("share/../../../outside/evil", "x")},
      {"symlink out by dot-dot", symlink_entry("share/out", "../../outside")},
      {"symlink to an absolute path", symlink_entry("share/out", dir_.path().string())},
      {"hard link out by dot-dot", hardlink_entry("share/out", "../outside/keep")},
      {"hard link to an absolute path", hardlink_entry("share/out", (dir_.path() / "outside/keep").string())},
      {"fifo", ArchiveEntry{ArchiveEntry::Kind::Fifo, "share/pipe", {}, {}, 0644}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = bundle_entries("0.1.14");
    entries.push_back(c.entry);
    auto status = replace_bundle(make_tar_gz(entries), target_);
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.error().empty());
    expect_untouched();
  }
}

TEST_F(BundleInstall, RefusesWritingThroughALinkAndLinksThatLeaveThroughLinks) {
  // A link inside the folder, then a file written through it.
  auto through = bundle_entries("0.1.14");
  through.push_back(symlink_entry("share/here", "."));
  through.push_back(symlink_entry("up", "share/.."));
  through.push_back(file_entry("share/here/x", "x"));
  EXPECT_FALSE(replace_bundle(make_tar_gz(through), target_).ok());
  expect_untouched();
  // Every link's text stays inside, yet together they reach the parent.
  auto chained = bundle_entries("0.1.14");
  chained.push_back(dir_entry("a"));
  chained.push_back(dir_entry("a/b"));
  chained.push_back(symlink_entry("a/b/l", "../.."));
  chained.push_back(symlink_entry("esc", "a/b/l/.."));
  auto status = replace_bundle(make_tar_gz(chained), target_);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("esc"), std::string::npos) << status.error();
  expect_untouched();
}

TEST_F(BundleInstall, RefusesWhatIsNotABundle) {
  struct Case {
    const char* name;
    std::string archive;
  };
  auto no_marker = bundle_entries("0.1.14");
  no_marker.erase(no_marker.begin() + 1);
  auto not_executable = bundle_entries("0.1.14");
  not_executable[2].mode = 0644;
  auto program_is_link = bundle_entries("0.1.14");
  program_is_link[2] = symlink_entry("bin/tovaren", "../share/VERSION");
  const Case cases[] = {
      {"not gzip", "plain bytes"},
      {"empty", ""},
      {"truncated", make_tar_gz(bundle_entries("0.1.14")).substr(0, 60)},
      {"no marker", make_tar_gz(no_marker)},
      {"program not executable", make_tar_gz(not_executable)},
      {"program is a link", make_tar_gz(program_is_link)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = replace_bundle(c.archive, target_);
    EXPECT_FALSE(status.ok());
    expect_untouched();
  }
}

TEST_F(BundleInstall, RefusesToReplaceAFolderThatIsNotABundle) {
  fs::remove(target_.root / kBundleMarker);
  EXPECT_FALSE(replace_bundle(make_tar_gz(bundle_entries("0.1.14")), target_).ok());
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
}

TEST_F(BundleInstall, FailedMovesRestoreTheRunningBundle) {
  const std::string kMoveFailed = "Failed to move the new app into place";
  // The running bundle cannot be moved aside.
  auto first_fails = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); };
  auto status = replace_bundle(make_tar_gz(bundle_entries("0.1.14")), target_, first_fails);
  EXPECT_EQ(status.error(), kMoveFailed);
  expect_untouched();
  // The new bundle cannot be moved in: the old one is put back.
  auto root = fs::canonical(target_.root);
  auto second_fails = [&](const fs::path& from, const fs::path& to) {
    if (to == root && from.filename().string().find(".new-") != std::string::npos)
      return std::make_error_code(std::errc::io_error);
    return rename_folder(from, to);
  };
  status = replace_bundle(make_tar_gz(bundle_entries("0.1.14")), target_, second_fails);
  EXPECT_EQ(status.error(), kMoveFailed);
  expect_untouched();
}

TEST(RunningInstallTarget, TheTestProgramIsNotAnInstalledBundle) {
  auto target = running_install_target();
  EXPECT_FALSE(target.ok());
}

}  // namespace
}  // namespace tovaren::updates
