// scripts/release.sh packs the bundle that the install step made: its
// manifest offers the release, its signature passes the signature rule and
// its archive installs. Before anything is signed it refuses a bundle that
// the updater would refuse, a version other than the bundle's own and a key
// that the bundle's program does not trust, each with a message that says so.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "update_fixtures.h"
#include "updates/program_check.h"
#include "updates/manifest.h"
#include "updates/update_signature.h"

namespace tovaren::updates {
namespace {

using namespace updates::testing;

// release.sh is run with bash from the source tree, not from the build folder.
const std::string kScript = std::string(TOVAREN_SOURCE_DIR) + "/scripts/release.sh";

// An installed bundle as `cmake --install` lays it out. Its program carries
// the update key in its data, as the compiled program does.
fs::path make_bundle(const fs::path& root, const std::string& version, const std::string& trusted_key_base64) {
  // A shell script that prints the version when run; the key's Base64 is appended as a comment
  // line.
  write_file(root / "bin/tovaren", "#!/bin/sh\necho " + version + "\n# " + trusted_key_base64 + "\n");
  // Executable for everyone, so the script's check that the program is an executable file passes.
  fs::permissions(root / "bin/tovaren", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                            fs::perms::group_exec | fs::perms::others_exec);
  write_file(root / "share/VERSION", version + "\n");
  // A relative link that stays inside the bundle, which the script must accept and staging must
  // keep.
  fs::create_symlink("../share/VERSION", root / "bin/VERSION");
  // The marker's version line is the bundle's own version, which is used when --version is not
  // given.
  write_file(root / kBundleMarker, "tovaren-bundle\nversion " + version + "\n");
  return root;
}

struct Release {
  int status;
  std::string output;
};

// The fixed arguments name the bundle, the key, the base URL and a dist folder inside dir, and
// extra is appended after them. The script's output goes to release.out and is returned with the
// exit status.
Release run_release(const TempDir& dir, const fs::path& bundle, const ReleaseKey& key, std::vector<std::string> extra) {
  std::vector<std::string> argv{"bash", kScript, "--bundle", bundle.string(), "--key", key.secret_key_file().string(),
                                "--base-url", "https://updates.test/download/", "--out", (dir.path() / "dist").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  int status = run_program(argv, dir.path() / "release.out");
  return {status, read_file(dir.path() / "release.out")};
}

TEST(ReleaseScript, ItsOutputInstalls) {
  if (!minisign_available()) GTEST_SKIP() << "the minisign tool is not installed";
  auto key = ReleaseKey::generate();
  ASSERT_TRUE(key);
  TempDir dir;
  auto bundle = make_bundle(dir.path() / "prefix/lib/tovaren", "0.1.14", key->public_key_base64());

  // Without --version the release is the bundle's own version.
  auto release = run_release(dir, bundle, *key, {"--notes", "修复"});
  ASSERT_EQ(release.status, 0) << release.output;
  auto out = dir.path() / "dist";

  auto manifest = read_manifest(read_file(out / "latest.json"));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->notes, "修复");
  EXPECT_TRUE(manifest->pub_date.has_value());
  // 0.1.13 is below the released 0.1.14, so the manifest must offer the release to this build's
  // platform.
  auto offer = select_offer(*manifest, *semver::parse_version("0.1.13"), platform_keys_for_this_build());
  ASSERT_TRUE(offer.ok() && offer->has_value()) << (offer.ok() ? "not offered" : offer.error());
  // The download URL is the base URL, trailing slash included, followed by the archive name, which
  // holds the version and the platform.
  EXPECT_EQ((*offer)->url, "https://updates.test/download/tovaren-0.1.14-linux-x86_64.tar.gz");

  auto archive = read_file(out / "tovaren-0.1.14-linux-x86_64.tar.gz");
  auto checked = check_update_signature({key->public_key_base64(), true}, archive, (*offer)->signature,
                                        (*offer)->version);
  ASSERT_TRUE(checked.ok()) << checked.error();
  // The same archive and signature must fail under another version, so the signature covers the
  // version as well.
  EXPECT_FALSE(check_update_signature({key->public_key_base64(), true}, archive, (*offer)->signature,
                                      *semver::parse_version("0.1.15"))
                   .ok());

  // Stages into a separate installed 0.1.13 bundle, with a check that runs the staged program and
  // expects 0.1.14.
  auto target = make_installed_bundle(dir.path() / "opt", "0.1.13");
  auto staged = stage_update(archive, target, "0.1.14", [](const fs::path& program, const std::string& version) {
    return check_program_runs(program, "bin/tovaren", version);
  });
  ASSERT_TRUE(staged.ok()) << staged.error();
  // bin/VERSION is read through the packed link, so links survive both packing and staging.
  EXPECT_EQ(read_file(staged->slot / "bin/VERSION"), "0.1.14\n");
  EXPECT_EQ(read_file(staged->slot / kBundleMarker), "tovaren-bundle\nversion 0.1.14\n");
  // The installed bundle is packed as it is, never changed.
  EXPECT_EQ(read_file(bundle / kBundleMarker), "tovaren-bundle\nversion 0.1.14\n");
}

// Each bad input is refused before anything is signed, with a message that
// names what is wrong.
TEST(ReleaseScript, RefusesBeforeSigning) {
  if (!minisign_available()) GTEST_SKIP() << "the minisign tool is not installed";
  auto key = ReleaseKey::generate();
  auto other_key = ReleaseKey::generate();
  ASSERT_TRUE(key && other_key);

  // Each case damages a fresh bundle with spoil, may add arguments, names part of the expected
  // message and picks which key signs.
  struct Case {
    std::string name;
    std::function<void(const fs::path& bundle)> spoil;
    std::vector<std::string> extra;
    std::string message;
    const ReleaseKey* signer;
  };
  const std::vector<Case> cases = {
      {"link out by its text", [](const fs::path& b) { fs::create_symlink("../../../etc/passwd", b / "bin/passwd"); },
       {}, "bin/passwd\" is a symbolic link that leaves the bundle", key.get()},
      {"absolute link", [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "share/passwd"); }, {},
       "share/passwd\" is a symbolic link that leaves the bundle", key.get()},
      {"link out once links are followed",
       [](const fs::path& b) {
         // share/out reads a/b/up/../.., which as text stays inside share. But up points two
         // levels above share/a/b, which is share itself, so following it gives share/../.., the
         // folder above the bundle.
         fs::create_directories(b / "share/a/b");
         fs::create_symlink("../..", b / "share/a/b/up");
         fs::create_symlink("a/b/up/../..", b / "share/out");
       },
       {}, "share/out\" is a symbolic link that leaves the bundle once its links are followed", key.get()},
      {"fifo", [](const fs::path& b) { ASSERT_EQ(::mkfifo((b / "share/pipe").c_str(), 0600), 0); }, {},
       "share/pipe\" is not a file, folder or symbolic link", key.get()},
      {"no marker", [](const fs::path& b) { fs::remove(b / kBundleMarker); }, {},
       "has no .tovaren-bundle marker", key.get()},
      {"version differs", [](const fs::path&) {}, {"--version", "0.1.15"},
       "--version 0.1.15 is not the bundle's own version 0.1.14", key.get()},
      {"key not trusted by the program", [](const fs::path&) {}, {},
       "is not the update key compiled into the bundle", other_key.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A fresh folder and bundle for each case, so no spoil carries over into the next case.
    auto bundle = make_bundle(dir.path() / "prefix/lib/tovaren", "0.1.14", key->public_key_base64());
    c.spoil(bundle);
    // In the last case c.signer is other_key, while the bundle's program holds only key.
    auto release = run_release(dir, bundle, *c.signer, c.extra);
    EXPECT_NE(release.status, 0);
    EXPECT_NE(release.output.find(c.message), std::string::npos) << release.output;
    std::error_code ec;
    // The error_code overload keeps the check from throwing; neither the signature nor the
    // manifest may exist.
    EXPECT_FALSE(fs::exists(dir.path() / "dist/tovaren-0.1.14-linux-x86_64.tar.gz.minisig", ec)) << "signed";
    EXPECT_FALSE(fs::exists(dir.path() / "dist/latest.json", ec));
  }
}

// The key file holds only x, so these cases are refused over the bundle or the arguments.
TEST(ReleaseScript, RefusesBadArguments) {
  TempDir dir;
  write_file(dir.path() / "key", "x");
  auto bundle = dir.path() / "bundle";
  write_file(bundle / kBundleMarker, "tovaren-bundle\nversion 0.1\n");
  // First the bundle has only a marker and no program. Then the bundle folder does not exist. Then
  // --program holds a path rather than a plain name.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bundle", bundle.string()}, "is not an executable file"},  // no bin/tovaren
      {{"--bundle", (dir.path() / "none").string()}, "no bundle folder"},
      {{"--bundle", bundle.string(), "--program", "../x"}, "--program must be a plain file name"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> argv{"bash", kScript, "--key", (dir.path() / "key").string(), "--base-url",
                                  "https://h/", "--out", (dir.path() / "dist").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_NE(run_program(argv, dir.path() / "out"), 0);
    EXPECT_NE(read_file(dir.path() / "out").find(message), std::string::npos) << read_file(dir.path() / "out");
  }
  // A marker whose version is not a plain semantic version.
  write_file(bundle / "bin/tovaren", "#!/bin/sh\n");
  fs::permissions(bundle / "bin/tovaren", fs::perms::owner_all);
  EXPECT_NE(run_program({"bash", kScript, "--bundle", bundle.string(), "--key", (dir.path() / "key").string(),
                         "--base-url", "https://h/", "--out", (dir.path() / "dist").string()},
                        dir.path() / "out"),
            0);
  EXPECT_NE(read_file(dir.path() / "out").find("not a semantic version: 0.1"), std::string::npos);
}

}  // namespace
}  // namespace tovaren::updates
