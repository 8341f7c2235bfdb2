// scripts/release.sh makes what the updater accepts: its manifest offers the
// release, its signature passes the signature rule and its archive installs.
#include <gtest/gtest.h>

#include "update_fixtures.h"
#include "updates/manifest.h"
#include "updates/update_signature.h"

namespace tovaren::updates {
namespace {

using namespace updates::testing;

TEST(ReleaseScript, ItsOutputInstalls) {
  if (!minisign_available()) GTEST_SKIP() << "the minisign tool is not installed";
  auto key = ReleaseKey::generate();
  ASSERT_TRUE(key);
  TempDir dir;
  auto bundle = dir.path() / "build/tovaren";
  write_file(bundle / "bin/tovaren", "#!/bin/sh\necho 0.1.14\n");
  fs::permissions(bundle / "bin/tovaren", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                              fs::perms::group_exec | fs::perms::others_exec);
  write_file(bundle / "share/VERSION", "0.1.14\n");
  fs::create_symlink("../share/VERSION", bundle / "bin/VERSION");

  auto out = dir.path() / "dist";
  int rc = run_program({"bash", std::string(TOVAREN_SOURCE_DIR) + "/scripts/release.sh", "--version", "0.1.14",
                        "--bundle", bundle.string(), "--key", key->secret_key_file().string(), "--base-url",
                        "https://updates.test/download/", "--out", out.string(), "--notes", "修复",
                        "--public-key", key->public_key_file().string()},
                       dir.path() / "release.out");
  ASSERT_EQ(rc, 0) << read_file(dir.path() / "release.out");

  auto manifest = read_manifest(read_file(out / "latest.json"));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  EXPECT_EQ(manifest->notes, "修复");
  EXPECT_TRUE(manifest->pub_date.has_value());
  auto offer = select_offer(*manifest, *semver::parse_version("0.1.13"), platform_keys_for_this_build());
  ASSERT_TRUE(offer.ok() && offer->has_value()) << (offer.ok() ? "not offered" : offer.error());
  EXPECT_EQ((*offer)->url, "https://updates.test/download/tovaren-0.1.14-linux-x86_64.tar.gz");

  auto archive = read_file(out / "tovaren-0.1.14-linux-x86_64.tar.gz");
  auto checked = check_update_signature({key->public_key_base64(), true}, archive, (*offer)->signature,
                                        (*offer)->version);
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_FALSE(check_update_signature({key->public_key_base64(), true}, archive, (*offer)->signature,
                                      *semver::parse_version("0.1.15"))
                   .ok());

  auto target = make_installed_bundle(dir.path() / "opt", "0.1.13");
  auto installed = replace_bundle(archive, target);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(installed_version(target), "0.1.14\n");
  EXPECT_EQ(read_file(target.root / "bin/VERSION"), "0.1.14\n");
  EXPECT_EQ(read_file(target.root / kBundleMarker), "tovaren-bundle\nversion 0.1.14\n");
}

TEST(ReleaseScript, RefusesBadArguments) {
  TempDir dir;
  write_file(dir.path() / "key", "x");
  auto script = std::string(TOVAREN_SOURCE_DIR) + "/scripts/release.sh";
  EXPECT_NE(run_program({"bash", script, "--version", "0.1", "--bundle", dir.path().string(), "--key",
                         (dir.path() / "key").string(), "--base-url", "https://h/", "--out", dir.path().string()},
                        dir.path() / "out"),
            0);
  EXPECT_NE(run_program({"bash", script, "--version", "0.1.14", "--bundle", dir.path().string(), "--key",
                         (dir.path() / "key").string(), "--base-url", "https://h/", "--out", dir.path().string()},
                        dir.path() / "out"),
            0);  // no bin/tovaren
}

}  // namespace
}  // namespace tovaren::updates
