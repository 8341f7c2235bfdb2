// Archives signed at test time by the real minisign tool, then tampered with.
#include "updates/update_signature.h"

#include <gtest/gtest.h>

#include <memory>

#include "update_fixtures.h"
#include "updates/minisign.h"

namespace tovaren::updates {
namespace {

using namespace updates::testing;

// Splits on newlines with getline, so a trailing newline adds no empty last line; with join_lines
// ending every line in "\n", a .minisig text that ends in a newline comes back byte for byte when
// nothing is edited.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}
// Applies `edit` to the lines of the .minisig file inside a manifest signature.
std::string edit_signature(const std::string& signature_b64, const std::function<void(std::vector<std::string>&)>& edit) {
  // The decode result is dereferenced without a check, so the argument must be Base64 that
  // decodes, as the output of ReleaseKey::sign is.
  auto lines = lines_of(*minisign::base64_decode(signature_b64));
  edit(lines);
  return minisign::base64_encode(join_lines(lines));
}
// Applies `edit` to the decoded bytes of one Base64 line.
void edit_line_bytes(std::string& line, const std::function<void(std::string&)>& edit) {
  // The line must itself be valid Base64; after the edit it is re-encoded, so a bit flip changes
  // the decoded bytes and not the text encoding.
  auto bytes = *minisign::base64_decode(line);
  edit(bytes);
  line = minisign::base64_encode(bytes);
}

// Keys are made once per suite, since each one costs a run of the minisign tool; every test signs
// with key_ and checks against it, while other_key_ only supplies a foreign signature.
class UpdateSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the tool both keys stay null, and SetUp then skips every test instead of failing.
    if (!minisign_available()) return;
    key_ = ReleaseKey::generate();
    other_key_ = ReleaseKey::generate();
  }
  static void TearDownTestSuite() {
    // Releasing the keys here deletes their scratch folders when the suite ends.
    key_.reset();
    other_key_.reset();
  }
  void SetUp() override {
    if (!key_ || !other_key_) GTEST_SKIP() << "the minisign tool is not installed";
    // Each test starts from a fresh archive and a signature whose trusted comment says
    // version:0.1.14, which matches the default announced version of check.
    archive_ = make_tar_gz(bundle_entries("0.1.14"));
    auto sig = key_->sign(archive_, release_comment("0.1.14"));
    ASSERT_TRUE(sig.has_value());
    signature_ = *sig;
  }
  Status check(std::string_view archive, const std::string& signature, const char* announced = "0.1.14") const {
    // The announced text is parsed and dereferenced unchecked, so every version passed in must be
    // one that parses.
    return check_update_signature(rule(), archive, signature, *semver::parse_version(announced));
  }
  SignatureRule rule() const { return {key_->public_key_base64(), true}; }

  static std::unique_ptr<ReleaseKey> key_;
  static std::unique_ptr<ReleaseKey> other_key_;
  std::string archive_;
  std::string signature_;
};
std::unique_ptr<ReleaseKey> UpdateSignature::key_;
std::unique_ptr<ReleaseKey> UpdateSignature::other_key_;

// The release key as the program is built with it. Keys made for the tests
// can be four characters shorter: minisign writes the key's identifier in
// the comment line without leading zeros.
TEST(UpdatePublicKey, TheReleaseKeySettingIs152Base64CharactersOfAKeyFile) {
  // A plain TEST outside the fixture, so it runs even when minisign is missing.
  constexpr std::string_view setting = TOVAREN_RELEASE_PUBKEY;
  EXPECT_EQ(setting.size(), 152u);
  EXPECT_TRUE(minisign::decode_public_key_base64(setting).ok());
}

TEST_F(UpdateSignature, ValidSignaturesPass) {
  EXPECT_TRUE(check(archive_, signature_).ok()) << check(archive_, signature_).error();
  // Legacy (Ed over the bytes) as well as the default pre-hashed form.
  auto legacy = key_->sign(archive_, release_comment("0.1.14"), true);
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(check(archive_, *legacy).ok());
  // A leading "v" in the signed version, and the field anywhere in the comment.
  for (const char* comment : {"version:v0.1.14", "timestamp:1\tversion:0.1.14", "version:0.1.14\tfile:x",
                              "a:b\tversion:0.1.14\tversion:9.9.9"}) {
    auto sig = key_->sign(archive_, comment);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(check(archive_, *sig).ok()) << comment;
  }
}

TEST_F(UpdateSignature, TamperMatrix) {
  const std::string kFailed(minisign::kVerificationFailed);
  std::string flipped_archive = archive_;
  flipped_archive[flipped_archive.size() / 2] = static_cast<char>(flipped_archive[flipped_archive.size() / 2] ^ 0x01);
  auto signature_byte = edit_signature(signature_, [](auto& lines) {
    // lines[1] is the signature line; in the layout the benchmark builds (2 algorithm bytes, 8
    // key-id bytes, 64 signature bytes), byte 40 falls inside the signature.
    edit_line_bytes(lines[1], [](std::string& b) { b[40] = static_cast<char>(b[40] ^ 0x01); });
  });
  // lines[2] is the trusted comment. Because the global signature covers it, the edit gives a
  // verification failure and not a version mismatch.
  auto comment_byte = edit_signature(signature_, [](auto& lines) { lines[2].back() = '5'; });  // version:0.1.15
  auto global_byte = edit_signature(signature_, [](auto& lines) {
    // lines[3] is the global signature over the signature and the comment.
    edit_line_bytes(lines[3], [](std::string& b) { b[0] = static_cast<char>(b[0] ^ 0x80); });
  });
  auto algorithm = edit_signature(signature_, [](auto& lines) {
    // Byte 1 is the second byte of the algorithm tag.
    edit_line_bytes(lines[1], [](std::string& b) { b[1] = 'x'; });
  });
  auto key_id = edit_signature(signature_, [](auto& lines) {
    // Byte 5 lies in the key identifier (bytes 2 to 9), so this is reported as a key mismatch, not
    // as a failed signature.
    edit_line_bytes(lines[1], [](std::string& b) { b[5] = static_cast<char>(b[5] ^ 0x01); });
  });
  auto other_key = other_key_->sign(archive_, release_comment("0.1.14"));
  auto no_version = key_->sign(archive_, "timestamp:1750000000\tfile:tovaren.tar.gz");
  // Neither "signed-version:" nor "version " with a space counts as the version field.
  auto versionish = key_->sign(archive_, "timestamp:1\tsigned-version:0.1.14\tversion 0.1.14");
  auto other_version = key_->sign(archive_, release_comment("0.1.15"));
  // Build metadata counts: 0.1.14+2 is not the announced 0.1.14.
  auto other_build = key_->sign(archive_, release_comment("0.1.14+2"));
  // A value that is not a version is still reported as a mismatch, not as a missing version.
  auto garbage_version = key_->sign(archive_, "version:latest");
  ASSERT_TRUE(other_key && no_version && versionish && other_version && other_build && garbage_version);

  const std::string kNoVersion =
      "The signature does not state the version it was signed for, and a signed version is required";
  auto mismatch = [](const char* signed_version) {
    return std::string("The update was signed for version ") + signed_version +
           " but the update endpoint announced version 0.1.14. The endpoint response may have been tampered with to "
           "force installing a different release.";
  };
  struct Case {
    const char* name;
    std::string archive, signature, expected;
  };
  const Case cases[] = {
      {"flipped archive byte", flipped_archive, signature_, kFailed},
      {"truncated archive", archive_.substr(0, archive_.size() - 1), signature_, kFailed},
      {"flipped signature byte", archive_, signature_byte, kFailed},
      {"edited trusted comment", archive_, comment_byte, kFailed},
      {"flipped global signature byte", archive_, global_byte, kFailed},
      {"another key", archive_, *other_key, std::string(minisign::kKeyMismatch)},
      {"edited key identifier", archive_, key_id, std::string(minisign::kKeyMismatch)},
      {"non-Ed25519 algorithm", archive_, algorithm, std::string(minisign::kUnexpectedAlgorithm)},
      {"signature not Base64", archive_, "%%%" + signature_, std::string(minisign::kInvalidEncoding)},
      {"signature of a public key", archive_, key_->public_key_base64(), std::string(minisign::kInvalidEncoding)},
      {"no version field", archive_, *no_version, kNoVersion},
      {"only look-alike fields", archive_, *versionish, kNoVersion},
      {"another version", archive_, *other_version, mismatch("0.1.15")},
      {"other build metadata", archive_, *other_build, mismatch("0.1.14+2")},
      {"not a version", archive_, *garbage_version, mismatch("latest")},
  };
  for (const auto& c : cases) {
    auto status = check(c.archive, c.signature);
    EXPECT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error(), c.expected) << c.name;
  }
}

TEST_F(UpdateSignature, AnnouncedVersionMustMatchExactly) {
  // The signed 0.1.14 must equal the announced version exactly; a pre-release or build suffix is
  // enough to fail.
  for (const char* announced : {"0.1.13", "0.1.14-rc.1", "0.1.14+1", "1.1.14"})
    EXPECT_FALSE(check(archive_, signature_, announced).ok()) << announced;
}

TEST_F(UpdateSignature, BrokenPublicKeySetting) {
  // An empty key setting reports the same encoding error as a bad signature.
  SignatureRule broken{"", true};
  EXPECT_EQ(check_update_signature(broken, archive_, signature_, *semver::parse_version("0.1.14")).error(),
            minisign::kInvalidEncoding);
}

TEST(SignedVersionField, FirstFieldThatBeginsWithVersion) {
  // The value after the first tab-separated field that starts exactly with "version:" is returned;
  // an empty value gives "", which is distinct from no field at all.
  EXPECT_EQ(signed_version_field("version:1"), "1");
  EXPECT_EQ(signed_version_field("a\tversion:2\tversion:3"), "2");
  EXPECT_EQ(signed_version_field("version:"), "");
  EXPECT_FALSE(signed_version_field("").has_value());
  EXPECT_FALSE(signed_version_field("Version:1").has_value());
  EXPECT_FALSE(signed_version_field(" version:1").has_value());
  EXPECT_FALSE(signed_version_field("a version:1").has_value());
}

}  // namespace
}  // namespace tovaren::updates
