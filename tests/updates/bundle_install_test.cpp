#include "updates/bundle_install.h"

#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>

#include "update_fixtures.h"
#include "updates/bundle_archive.h"
#include "updates/updater.h"

namespace tovaren::updates {
namespace {

using namespace updates::testing;

using Names = std::vector<std::string>;

// Everything beside the bundle: a failed install leaves nothing behind, a
// successful one only the bundle that ran before.
Names siblings(const fs::path& parent) { return folder_names(parent); }

class BundleInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = make_installed_bundle(dir_.path() / "opt", "0.1.13");
    write_file(dir_.path() / "outside/keep", "outside\n");
  }
  // Failure texts reach a dialog: they name entries inside the bundle, never
  // the folders of this machine.
  void expect_named_relative(const std::string& error) {
    EXPECT_EQ(error.find((dir_.path() / "opt").string()), std::string::npos) << error;
    EXPECT_EQ(error.find(".tovaren.new"), std::string::npos) << error;
  }
  void expect_untouched() {
    EXPECT_EQ(installed_version(target_), "0.1.13\n");
    EXPECT_EQ(siblings(dir_.path() / "opt"), Names{"tovaren"});
    EXPECT_EQ(siblings(dir_.path() / "outside"), Names{"keep"});
    EXPECT_EQ(read_file(dir_.path() / "outside/keep"), "outside\n");
  }
  TempDir dir_;
  InstallTarget target_;
};

TEST_F(BundleInstall, ReplacesTheBundleAndKeepsThePreviousOne) {
  write_file(target_.root / "share/old-only", "x");
  auto entries = bundle_entries("0.1.14");
  entries.push_back(symlink_entry("share/current", "VERSION"));
  entries.push_back(symlink_entry("bin/data", "../share"));
  entries.push_back(hardlink_entry("share/VERSION.copy", "share/VERSION"));
  auto installed = replace_bundle(make_tar_gz(entries), target_);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed_version(target_), "0.1.14\n");
  EXPECT_FALSE(fs::exists(target_.root / "share/old-only"));
  EXPECT_EQ(read_file(target_.root / "share/current"), "0.1.14\n");
  EXPECT_EQ(read_file(target_.root / "bin/data/VERSION"), "0.1.14\n");
  EXPECT_EQ(fs::hard_link_count(target_.root / "share/VERSION"), 2u);
  auto exe = fs::status(target_.root / "bin/tovaren").permissions();
  EXPECT_NE(exe & fs::perms::owner_exec, fs::perms::none);
  // The bundle that ran stays beside it until the new version has started.
  EXPECT_EQ(siblings(dir_.path() / "opt"), (Names{".tovaren.old", "tovaren"}));
  EXPECT_EQ(installed->previous, dir_.path() / "opt/.tovaren.old");
  EXPECT_EQ(read_file(installed->previous / "share/old-only"), "x");
  // A second update clears it first.
  ASSERT_TRUE(replace_bundle(make_tar_gz(bundle_entries("0.1.15")), target_).ok());
  EXPECT_EQ(read_file(dir_.path() / "opt/.tovaren.old/share/VERSION"), "0.1.14\n");
}

TEST_F(BundleInstall, HardLinksThatCarryDataKeepIt) {
  auto archive = pax_archive_with_linked_data(bundle_entries("0.1.14"), "share/a", "first", "share/b", "linked data");
  auto installed = replace_bundle(archive, target_);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_file(target_.root / "share/a"), "linked data");
  EXPECT_EQ(read_file(target_.root / "share/b"), "linked data");
  EXPECT_EQ(fs::hard_link_count(target_.root / "share/a"), 2u);
}

TEST_F(BundleInstall, TarWithDotPrefixesAsTarMakesThem) {
  std::vector<ArchiveEntry> entries{dir_entry("./")};
  for (auto e : bundle_entries("0.1.14")) {
    e.path = "./" + e.path;
    entries.push_back(e);
  }
  auto installed = replace_bundle(make_tar_gz(entries), target_);
  ASSERT_TRUE(installed.ok()) << installed.error();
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
    expect_named_relative(status.error());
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

TEST_F(BundleInstall, RefusesWhatIsNotABundleOrCannotStartHere) {
  struct Case {
    const char* name;
    std::string archive;
    const char* says;
  };
  auto no_marker = bundle_entries("0.1.14");
  no_marker.erase(no_marker.begin() + 1);
  auto not_executable = bundle_entries("0.1.14");
  not_executable[2].mode = 0644;
  auto program_is_link = bundle_entries("0.1.14");
  program_is_link[2] = symlink_entry("bin/tovaren", "../share/VERSION");
  auto file_in_place_of_folder = bundle_entries("0.1.14");
  file_in_place_of_folder.push_back(file_entry("share/VERSION/inner", "x"));
  const std::uint16_t other_machine = static_cast<unsigned char>(elf_program()[18]) == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  const Case cases[] = {
      {"not gzip", "plain bytes", "archive"},
      {"empty", "", "archive"},
      {"truncated", make_tar_gz(bundle_entries("0.1.14")).substr(0, 60), "archive"},
      {"no marker", make_tar_gz(no_marker), ".tovaren-bundle"},
      {"program not executable", make_tar_gz(not_executable), "bin/tovaren"},
      {"program is a link", make_tar_gz(program_is_link), "bin/tovaren"},
      {"entry that cannot be written", make_tar_gz(file_in_place_of_folder), "share/VERSION/inner"},
      {"ELF of another machine", make_tar_gz(bundle_entries_with_program("0.1.14", elf_program(other_machine))),
       "another machine"},
      {"ELF of another word size", make_tar_gz(bundle_entries_with_program("0.1.14", elf_program(EM_386, ELFCLASS32))),
       "another machine"},
      {"ELF cut short", make_tar_gz(bundle_entries_with_program("0.1.14", elf_program().substr(0, 20))), "damaged"},
      {"script without its interpreter",
       make_tar_gz(bundle_entries_with_program("0.1.14", "#!/nonexistent/tovaren-sh\necho\n")),
       "/nonexistent/tovaren-sh"},
      {"script with a relative interpreter", make_tar_gz(bundle_entries_with_program("0.1.14", "#!sh\necho\n")),
       "interpreter sh"},
      {"neither", make_tar_gz(bundle_entries_with_program("0.1.14", "MZ\x90\0")), "neither"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = replace_bundle(c.archive, target_);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find(c.says), std::string::npos) << status.error();
    expect_named_relative(status.error());
    expect_untouched();
  }
}

TEST_F(BundleInstall, InstallsProgramsThisMachineCanStart) {
  const std::pair<const char*, std::string> programs[] = {
      {"ELF of this machine", elf_program()},
      {"launcher script", "#!/bin/sh\nexec \"$(dirname \"$0\")/tovaren.real\" \"$@\"\n"},
      {"interpreter after a blank, with an argument", "#! /usr/bin/env sh\necho\n"},
  };
  for (const auto& [name, program] : programs) {
    SCOPED_TRACE(name);
    auto installed = replace_bundle(make_tar_gz(bundle_entries_with_program("0.1.14", program)), target_);
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(read_file(target_.root / "bin/tovaren"), program);
  }
}

TEST_F(BundleInstall, ArchivesOverALimitAreRefusedBeforeAnythingIsWritten) {
  const UpdateLimits small{kMaxArchiveBytes, 64 * 1024, 8};
  auto many = bundle_entries("0.1.14");
  for (int i = 0; many.size() <= small.unpacked_entries; ++i) many.push_back(file_entry("share/" + std::to_string(i), "x"));
  auto large = bundle_entries("0.1.14");
  large.push_back(file_entry("share/large", std::string(small.unpacked_bytes + 1, 'z')));
  auto spread = bundle_entries("0.1.14");
  for (int i = 0; i < 3; ++i) spread.push_back(file_entry("share/part" + std::to_string(i), std::string(30000, 'z')));
  struct Case {
    const char* name;
    std::string archive;
    const char* says;
  };
  const Case cases[] = {
      {"too many entries", make_tar_gz(many), "more than 8 entries"},
      {"one file too large", make_tar_gz(large), "more than 1 MiB"},
      {"files together too large", make_tar_gz(spread), "more than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = replace_bundle(c.archive, target_, small);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find(c.says), std::string::npos) << status.error();
    expect_untouched();
    // Unpacked on its own, nothing reaches the folder.
    auto into = dir_.path() / "into";
    fs::create_directory(into);
    EXPECT_FALSE(unpack_bundle_archive(c.archive, into, small).ok());
    EXPECT_TRUE(fs::is_empty(into));
    fs::remove_all(into);
  }
  // The shipped limits, for what fits under them.
  EXPECT_TRUE(replace_bundle(make_tar_gz(spread), target_).ok());
}

// About 2 MB of gzip that inflates to 2 GiB of zeros in one file.
std::string zero_bomb() {
  constexpr la_int64_t kSize = la_int64_t{2} << 30;
  std::string out;
  ArchiveWriter a = gzip_writer(out, archive_write_set_format_pax_restricted);
  ArchiveEntryPtr entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), "share/zeros");
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), kSize);
  archive_write_header(a.get(), entry.get());
  const std::string zeros(1 << 20, '\0');
  for (la_int64_t done = 0; done < kSize; done += static_cast<la_int64_t>(zeros.size()))
    archive_write_data(a.get(), zeros.data(), zeros.size());
  archive_write_close(a.get());
  return out;
}

TEST_F(BundleInstall, ASmallArchiveThatInflatesToGigabytesIsRefused) {
  const auto bomb = zero_bomb();
  RecordProperty("bomb_bytes", static_cast<int>(bomb.size()));
  EXPECT_LT(bomb.size(), 4u << 20);
  for (const UpdateLimits& limits : {UpdateLimits{}, UpdateLimits{kMaxArchiveBytes, 1 << 20, 100}}) {
    auto status = replace_bundle(bomb, target_, limits);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("unpacks to more than"), std::string::npos) << status.error();
    expect_untouched();
  }
}

TEST_F(BundleInstall, RefusesToReplaceAFolderThatIsNotABundle) {
  fs::remove(target_.root / kBundleMarker);
  EXPECT_FALSE(replace_bundle(make_tar_gz(bundle_entries("0.1.14")), target_).ok());
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
}

TEST(RunningInstallTarget, TheTestProgramIsNotAnInstalledBundle) {
  auto target = running_install_target();
  EXPECT_FALSE(target.ok());
}

}  // namespace
}  // namespace tovaren::updates
