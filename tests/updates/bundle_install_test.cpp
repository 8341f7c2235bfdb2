/*
 * Exercises installing an update bundle beside a running one. stage_update unpacks an archive into
 * a slot named after the version next to the install path, checks that it is a bundle whose
 * program starts on this machine, and writes a trial record; point_install_path_at then makes the
 * install path a link to that slot. Each test starts from an installed 0.1.13 folder under opt and
 * one file under outside, and every refusal must leave both exactly as they were and word its
 * error without this machine's folders. Limits, a decompression bomb, the can-this-user-replace
 * probe and install_target_of are covered too.
 */
#include "updates/bundle_install.h"

#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <chrono>

#include "common/unique_fd.h"
#include "update_fixtures.h"
#include "updates/bundle_archive.h"
#include "updates/trial_record.h"
#include "updates/updater.h"

namespace tovaren::updates {
namespace {

using namespace updates::testing;

using Names = std::vector<std::string>;

// Everything beside the bundle: a failed install leaves nothing behind, a
// successful one the slot of the new version and its trial record.
Names siblings(const fs::path& parent) { return folder_names(parent); }

// A program with the check mode of the real one (check_mode_program.cpp).
std::string check_mode_program() { return read_file(TOVAREN_CHECK_MODE_PROGRAM); }

class BundleInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leaves opt holding only the folder tovaren, whose installed_version reads "0.1.13\n";
    // expect_untouched compares against exactly this.
    target_ = make_installed_bundle(dir_.path() / "opt", "0.1.13");
    // The file the escape cases aim at; it must keep its content through every refusal.
    write_file(dir_.path() / "outside/keep", "outside\n");
  }
  Result<StagedUpdate> stage(std::string_view archive, const UpdateLimits& limits = {},
                             const std::string& version = "0.1.14") {
    // The 2 s start-check limit is what the "did not finish its start check within 2 s" case
    // expects; the default version matches bundle_entries("0.1.14").
    return stage_update(archive, target_, version, check_run(std::chrono::seconds(2)), limits);
  }
  // Failure texts reach a dialog: they name entries inside the bundle, never
  // the folders of this machine.
  void expect_named_relative(const std::string& error) {
    // Neither the absolute opt path nor the name ".tovaren.new" may appear in the text.
    EXPECT_EQ(error.find((dir_.path() / "opt").string()), std::string::npos) << error;
    EXPECT_EQ(error.find(".tovaren.new"), std::string::npos) << error;
  }
  void expect_untouched() {
    EXPECT_EQ(installed_version(target_), "0.1.13\n");
    // Only tovaren beside the bundle means a refusal left no slot, trial record or partial folder.
    EXPECT_EQ(siblings(dir_.path() / "opt"), Names{"tovaren"});
    EXPECT_EQ(siblings(dir_.path() / "outside"), Names{"keep"});
    EXPECT_EQ(read_file(dir_.path() / "outside/keep"), "outside\n");
  }
  TempDir dir_;
  InstallTarget target_;
};

TEST_F(BundleInstall, StagesBesideTheRunningBundleThenTheInstallPathNamesIt) {
  // Exists only in the folder that runs, so finding it later under .tovaren.link-<pid> and not in
  // the install path shows the two were exchanged.
  write_file(target_.root / "share/old-only", "x");
  auto entries = bundle_entries("0.1.14");
  entries.push_back(symlink_entry("share/current", "VERSION"));
  // ../share from bin resolves to share inside the slot, so reading bin/data/VERSION below goes
  // through this link.
  entries.push_back(symlink_entry("bin/data", "../share"));
  // Two names for one file: the link count of 2 checked below shows a hard link rather than a
  // copy.
  entries.push_back(hardlink_entry("share/VERSION.copy", "share/VERSION"));
  auto staged = stage(make_tar_gz(entries));
  ASSERT_TRUE(staged.ok()) << staged.error();
  // Until the new version has started, the install path names the one that runs.
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
  // The slot is a dot-named sibling carrying the version, and .tovaren.trial holds the trial
  // record.
  EXPECT_EQ(siblings(dir_.path() / "opt"), (Names{".tovaren-0.1.14", ".tovaren.trial", "tovaren"}));
  EXPECT_EQ(staged->slot, dir_.path() / "opt/.tovaren-0.1.14");
  EXPECT_EQ(read_trial_record(dir_.path() / "opt/.tovaren.trial"), (TrialRecord{"0.1.14", ".tovaren-0.1.14", 0}));
  const auto& slot = staged->slot;
  EXPECT_EQ(read_file(slot / "share/current"), "0.1.14\n");
  EXPECT_EQ(read_file(slot / "bin/data/VERSION"), "0.1.14\n");
  EXPECT_EQ(fs::hard_link_count(slot / "share/VERSION"), 2u);
  auto exe = fs::status(slot / "bin/tovaren").permissions();
  EXPECT_NE(exe & fs::perms::owner_exec, fs::perms::none);

  // A folder install becomes a link by one exchange; the folder that ran
  // waits at .tovaren.link-<pid> for its removal.
  ASSERT_TRUE(point_install_path_at(target_, slot).ok());
  // A relative target naming the slot beside the link.
  EXPECT_EQ(fs::read_symlink(target_.root), fs::path(".tovaren-0.1.14"));
  EXPECT_EQ(installed_version(target_), "0.1.14\n");
  EXPECT_FALSE(fs::exists(target_.root / "share/old-only"));
  const auto replaced = dir_.path() / ("opt/.tovaren.link-" + std::to_string(::getpid()));
  EXPECT_EQ(read_file(replaced / "share/old-only"), "x");
  // The install that a program in the slot belongs to is the install path.
  auto owner = install_target_of(slot / "bin/tovaren");
  // A program inside a slot maps back to the install path, not to the slot.
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->root, target_.root);

  // The next update replaces the link with one rename, exchange or not.
  fs::remove_all(replaced);
  // Without the exchange a link is replaced by a plain rename, so this second switch still
  // succeeds.
  BundleFiles files = without_exchange();
  auto next = stage_update(make_tar_gz(bundle_entries("0.1.15")), target_, "0.1.15", check_run(), {}, files);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(installed_version(target_), "0.1.14\n");
  ASSERT_TRUE(point_install_path_at(target_, next->slot, files).ok());
  EXPECT_EQ(installed_version(target_), "0.1.15\n");
  // The slot of 0.1.14 stays after 0.1.15 takes over.
  EXPECT_EQ(siblings(dir_.path() / "opt"), (Names{".tovaren-0.1.14", ".tovaren-0.1.15", ".tovaren.trial", "tovaren"}));
  // The version that runs is never staged over.
  EXPECT_NE(stage(make_tar_gz(bundle_entries("0.1.15")), {}, "0.1.15").error().find("is the one installed"),
            std::string::npos);
}

TEST_F(BundleInstall, HardLinksThatCarryDataKeepIt) {
  // In this pax archive the hard link entry share/b carries data of its own; both names end up
  // with that data and share one inode.
  auto archive = pax_archive_with_linked_data(bundle_entries("0.1.14"), "share/a", "first", "share/b", "linked data");
  auto staged = stage(archive);
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(read_file(staged->slot / "share/a"), "linked data");
  EXPECT_EQ(read_file(staged->slot / "share/b"), "linked data");
  EXPECT_EQ(fs::hard_link_count(staged->slot / "share/a"), 2u);
}

TEST_F(BundleInstall, TarWithDotPrefixesAsTarMakesThem) {
  // A "./" entry for the top and "./"-prefixed paths, the way tar writes a folder archived as ".".
  std::vector<ArchiveEntry> entries{dir_entry("./")};
  for (auto e : bundle_entries("0.1.14")) {
    e.path = "./" + e.path;
    entries.push_back(e);
  }
  auto staged = stage(make_tar_gz(entries));
  ASSERT_TRUE(staged.ok()) << staged.error();
  EXPECT_EQ(read_file(staged->slot / "share/VERSION"), "0.1.14\n");
}

TEST_F(BundleInstall, ModesAreTamed) {
  auto entries = bundle_entries("0.1.14");
  entries.push_back(file_entry("share/setuid", "x", 04777));
  auto staged = stage(make_tar_gz(entries));
  ASSERT_TRUE(staged.ok()) << staged.error();
  struct stat st{};
  ASSERT_EQ(::stat((staged->slot / "share/setuid").c_str(), &st), 0);
  // 04777 loses its set-id bit and the write bits of group and others: 04777 with 07022 cleared is
  // 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(BundleInstall, RefusesEntriesThatLeaveTheFolder) {
  auto escape = (dir_.path() / "outside/evil").string();
  struct Case {
    const char* name;
    ArchiveEntry entry;
  };
  // Each case adds one bad entry to an otherwise valid bundle, so the refusal comes from that
  // entry alone.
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
    auto status = stage(make_tar_gz(entries));
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.error().empty());
    expect_named_relative(status.error());
    // Checked after every case, which also shows each refusal cleaned up before the next case
    // stages again.
    expect_untouched();
  }
}

TEST_F(BundleInstall, RefusesWritingThroughALinkAndLinksThatLeaveThroughLinks) {
  // A link inside the folder, then a file written through it.
  auto through = bundle_entries("0.1.14");
  // "." names share itself, so share/here/x below would be written through the link into share;
  // up, pointing at share/.., only reaches the bundle's top.
  through.push_back(symlink_entry("share/here", "."));
  through.push_back(symlink_entry("up", "share/.."));
  through.push_back(file_entry("share/here/x", "x"));
  EXPECT_FALSE(stage(make_tar_gz(through)).ok());
  expect_untouched();
  // Every link's text stays inside, yet together they reach the parent.
  auto chained = bundle_entries("0.1.14");
  chained.push_back(dir_entry("a"));
  chained.push_back(dir_entry("a/b"));
  chained.push_back(symlink_entry("a/b/l", "../.."));
  // Each text stays inside by itself, but a/b/l resolves to the top, so a/b/l/.. is the folder
  // above it, while a lexical reading gives a/b.
  chained.push_back(symlink_entry("esc", "a/b/l/.."));
  auto status = stage(make_tar_gz(chained));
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
  // bundle_entries puts the marker at index 1 and bin/tovaren at index 2, as the texts expected
  // for these cases show.
  no_marker.erase(no_marker.begin() + 1);
  auto not_executable = bundle_entries("0.1.14");
  not_executable[2].mode = 0644;
  auto program_is_link = bundle_entries("0.1.14");
  program_is_link[2] = symlink_entry("bin/tovaren", "../share/VERSION");
  auto file_in_place_of_folder = bundle_entries("0.1.14");
  // share/VERSION is a file, so nothing can be created beneath it.
  file_in_place_of_folder.push_back(file_entry("share/VERSION/inner", "x"));
  // Byte 18 is the low byte of the ELF header's e_machine; taking the other of AArch64 and x86-64
  // makes the program foreign on a host of either kind.
  const std::uint16_t other_machine = static_cast<unsigned char>(elf_program()[18]) == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  // "truncated" cuts a valid archive to 60 bytes, "ELF cut short" keeps 20 header bytes, "#!sh"
  // names a relative interpreter, and "MZ" starts neither an ELF file nor a script.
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
    auto status = stage(c.archive);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find(c.says), std::string::npos) << status.error();
    expect_named_relative(status.error());
    expect_untouched();
  }
}

TEST_F(BundleInstall, InstallsProgramsThisMachineCanStart) {
  // Each is written as bin/tovaren beside a share/run that prints the version only when its first
  // argument is --version, so the launcher passes only if the start check's arguments reach
  // share/run.
  const std::pair<const char*, std::string> programs[] = {
      {"ELF of this machine", check_mode_program()},
      {"launcher script", "#!/bin/sh\nexec \"$(dirname \"$0\")/../share/run\" \"$@\"\n"},
      {"interpreter after a blank, with an argument", "#! /usr/bin/env sh\necho tovaren 0.1.14\n"},
      {"a launcher that leaves a process holding its output", "#!/bin/sh\nsleep 30 &\necho 0.1.14\n"},
  };
  for (const auto& [name, program] : programs) {
    SCOPED_TRACE(name);
    // Each program stages into a fresh slot of the same version.
    fs::remove_all(dir_.path() / "opt/.tovaren-0.1.14");
    auto entries = bundle_entries_with_program("0.1.14", program);
    entries.push_back(file_entry("share/run", "#!/bin/sh\n[ \"$1\" = --version ] && echo tovaren 0.1.14\n", 0755));
    // The sleep 30 & case leaves a process holding the output; staging must end within 2 s instead
    // of waiting for it.
    const auto started = std::chrono::steady_clock::now();
    auto staged = stage(make_tar_gz(entries));
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "waited for a process it left";
    EXPECT_EQ(read_file(staged->slot / "bin/tovaren"), program);
  }
}

// A validly signed bundle whose program passes the header check but cannot
// run here is refused before anything names it, and the reason names why.
TEST_F(BundleInstall, RefusesAProgramThatDoesNotStartHere) {
  const auto elf = check_mode_program();
  // The patches below swap strings of equal length, so these exact strings must be present in the
  // program.
  ASSERT_NE(elf.find(std::string("libc.so.6") + '\0'), std::string::npos);
  ASSERT_NE(elf.find(std::string("GLIBC_2.34") + '\0'), std::string::npos);
  struct Case {
    const char* name;
    std::string program;
    const char* says;
  };
  // "names a longer version" shows the version must match whole, not as a prefix; "does not end"
  // runs into the 2 s limit that stage() sets.
  const Case cases[] = {
      {"needs a shared library this machine lacks", patched(elf, "libc.so.6", "libc.so.9"),
       "error while loading shared libraries: libc.so.9: cannot open shared object file"},
      {"built for a newer C library", patched(elf, "GLIBC_2.34", "GLIBC_9.34"), "GLIBC_9.34' not found"},
      {"its loader is missing", patched(elf, "/lib64/ld-linux-x86-64.so.2", "/lib64/ld-linux-x86-64.so.X"),
       "cannot be started here: No such file or directory"},
      {"ends with status 1", "#!/bin/sh\necho 'cannot open display' >&2\nexit 1\n", "(status 1): cannot open display"},
      {"killed by a signal", "#!/bin/sh\nkill -SEGV $$\n", "signal 11"},
      {"names another version", "#!/bin/sh\necho tovaren 0.1.13\n", "does not say it is version 0.1.14"},
      {"names a longer version", "#!/bin/sh\necho tovaren 0.1.14-rc.1\n", "does not say it is version 0.1.14"},
      {"does not end", "#!/bin/sh\nexec sleep 30\n", "did not finish its start check within 2 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = stage(make_tar_gz(bundle_entries_with_program("0.1.14", c.program)));
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find(c.says), std::string::npos) << status.error();
    // Every reason names the program's path inside the bundle.
    EXPECT_NE(status.error().find("bin/tovaren"), std::string::npos) << status.error();
    expect_named_relative(status.error());
    expect_untouched();
  }
}

// The check run inherits nothing the program does not need.
TEST_F(BundleInstall, TheCheckRunSeesNoDisplayNoBusAndNoOpenFiles) {
  // Opened without close-on-exec, so only the check run's own closing keeps it from the program;
  // the script exits 5 if /proc lists it.
  UniqueFd open_file(::open("/dev/null", O_RDONLY));  // without close-on-exec
  ASSERT_TRUE(open_file);
  ::setenv("DISPLAY", ":99", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  const std::string fd = std::to_string(open_file.get());
  // Exit codes 4 to 7 tell which rule broke: display or bus variables set, the descriptor
  // inherited, LD_BIND_NOW not 1 (which makes the loader resolve every symbol at start), or a line
  // readable on stdin.
  const std::string program = "#!/bin/sh\n"
                              "[ -n \"$DISPLAY$DBUS_SESSION_BUS_ADDRESS$WAYLAND_DISPLAY\" ] && { echo display >&2; exit 4; }\n"
                              "[ -e /proc/$$/fd/" + fd + " ] && { echo descriptor >&2; exit 5; }\n"
                              "[ \"$LD_BIND_NOW\" = 1 ] || { echo lazy >&2; exit 6; }\n"
                              "read line && { echo stdin >&2; exit 7; }\n"
                              "echo tovaren 0.1.14\n";
  // Staged while DISPLAY and the bus address are set in this process, so passing shows the check
  // run drops them; both are removed again before the result is judged.
  auto staged = stage(make_tar_gz(bundle_entries_with_program("0.1.14", program)));
  ::unsetenv("DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_TRUE(staged.ok()) << staged.error();
}

TEST_F(BundleInstall, ArchivesOverALimitAreRefusedBeforeAnythingIsWritten) {
  // Only the unpacked limits shrink: 64 KiB of content and 8 entries.
  const UpdateLimits small{kMaxArchiveBytes, 64 * 1024, 8};
  auto many = bundle_entries("0.1.14");
  // Adds files until the list holds more than 8 entries.
  for (int i = 0; many.size() <= small.unpacked_entries; ++i) many.push_back(file_entry("share/" + std::to_string(i), "x"));
  auto large = bundle_entries("0.1.14");
  // 65537 bytes, one past the limit in a single file.
  large.push_back(file_entry("share/large", std::string(small.unpacked_bytes + 1, 'z')));
  auto spread = bundle_entries("0.1.14");
  // Three files of 30000 bytes each stay under 65536 alone, but together make 90000.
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
    auto status = stage(c.archive, small);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find(c.says), std::string::npos) << status.error();
    expect_untouched();
    // Unpacked on its own, nothing reaches the folder.
    auto into = dir_.path() / "into";
    fs::create_directory(into);
    EXPECT_FALSE(unpack_bundle_archive(c.archive, into, small).ok());
    EXPECT_TRUE(fs::is_empty(into));
    // Removed so the next case's create_directory finds no leftover.
    fs::remove_all(into);
  }
  // The shipped limits, for what fits under them.
  EXPECT_TRUE(stage(make_tar_gz(spread)).ok());
}

// About 2 MB of gzip that inflates to 2 GiB of zeros in one file.
std::string zero_bomb() {
  // 2 << 30 is 2147483648 bytes, written below as 2048 chunks of 1 MiB.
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
  // Records the archive's size with the test result.
  RecordProperty("bomb_bytes", static_cast<int>(bomb.size()));
  EXPECT_LT(bomb.size(), 4u << 20);
  // Both the default limits and a 1 MiB unpacked limit must refuse it with the same reason.
  for (const UpdateLimits& limits : {UpdateLimits{}, UpdateLimits{kMaxArchiveBytes, 1 << 20, 100}}) {
    auto status = stage(bomb, limits);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("unpacks to more than"), std::string::npos) << status.error();
    expect_untouched();
  }
}

TEST_F(BundleInstall, RefusesToReplaceAFolderThatIsNotABundle) {
  // Without its marker the installed folder is not a bundle, and staging must leave it alone.
  fs::remove(target_.root / kBundleMarker);
  EXPECT_FALSE(stage(make_tar_gz(bundle_entries("0.1.14"))).ok());
  EXPECT_EQ(installed_version(target_), "0.1.13\n");
}

// What the check asks before it offers anything: can this user replace it?
TEST_F(BundleInstall, AnInstallThisUserCannotReplaceIsNamedSo) {
  // An empty result means this user can replace the install.
  EXPECT_FALSE(why_install_cannot_be_replaced(target_));
  EXPECT_EQ(siblings(dir_.path() / "opt"), Names{"tovaren"}) << "the probe leaves nothing";
  // A folder install on a file system that cannot exchange two names: turning
  // it into a link would leave a moment without a program.
  auto why = why_install_cannot_be_replaced(target_, without_exchange());
  ASSERT_TRUE(why);
  EXPECT_FALSE(why->installed_for_all_users);
  EXPECT_NE(why->description.find("cannot exchange two folders"), std::string::npos) << why->description;
  EXPECT_EQ(siblings(dir_.path() / "opt"), Names{"tovaren"});
  // The same install once it is a link needs no exchange.
  auto linked = make_linked_install(dir_.path() / "linked", "0.1.13");
  EXPECT_FALSE(why_install_cannot_be_replaced(linked, without_exchange()));
  // A folder this user cannot write, and a read-only file system.
  for (auto [error, text] : {std::pair{std::errc::permission_denied, "Permission denied"},
                             std::pair{std::errc::read_only_file_system, "Read-only file system"}}) {
    BundleFiles files;
    // Every folder creation fails with this error, and the description quotes its text.
    files.make_folder = [error](const fs::path&) { return std::make_error_code(error); };
    why = why_install_cannot_be_replaced(target_, files);
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->installed_for_all_users);
    EXPECT_EQ(why->description, std::string("This program is installed for all users and is updated the way it was "
                                            "installed (its folder cannot be written: ") + text + ")");
  }
  if (::geteuid() != 0) {  // root writes into any folder
    // Write is given back before the assertion, so a failed assertion still leaves opt writable
    // for removing what it holds.
    fs::permissions(dir_.path() / "opt", fs::perms::owner_write, fs::perm_options::remove);
    why = why_install_cannot_be_replaced(target_);
    fs::permissions(dir_.path() / "opt", fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->installed_for_all_users);
  }
  // Without the marker the install is not one that can be updated at all.
  fs::remove(target_.root / kBundleMarker);
  why = why_install_cannot_be_replaced(target_);
  ASSERT_TRUE(why);
  EXPECT_NE(why->description.find("not one that can be updated"), std::string::npos);
}

TEST(InstallTargetOf, TheBundleAndItsSlots) {
  TempDir dir;
  auto target = make_installed_bundle(dir.path(), "0.1.13");
  auto found = install_target_of(target.root / "bin/tovaren");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root, target.root);
  // The executable is relative to the root.
  EXPECT_EQ(found->executable, fs::path("bin/tovaren"));
  auto linked = make_linked_install(dir.path() / "lib", "0.1.14-rc.1");
  // A program in a slot belongs to the linked install path beside it.
  found = install_target_of(dir.path() / "lib/.tovaren-0.1.14-rc.1/bin/tovaren");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root, linked.root);
  // Outside any bundle, or not at the program's place within one, nothing is found.
  EXPECT_FALSE(install_target_of(dir.path() / "elsewhere/bin/tovaren"));
  EXPECT_FALSE(install_target_of(target.root / "tovaren"));
}

TEST(RunningInstallTarget, TheTestProgramIsNotAnInstalledBundle) {
  // The test program lies in no bundle, so the running target is an error.
  auto target = running_install_target();
  EXPECT_FALSE(target.ok());
}

}  // namespace
}  // namespace tovaren::updates
