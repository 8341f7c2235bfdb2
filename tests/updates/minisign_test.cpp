/*
 * Checks the minisign decoding and verification against shared peer vectors from
 * TOVAREN_TESTDATA_DIR, comparing each case's outcome with the expectation in their manifest. A
 * fixture rebuilds key and signature files around one fixed signature, so that only line endings,
 * comment prefixes, line lengths and Base64 form change while the signature bytes stay valid.
 * decode_public_key_file and decode_signature_file produce the values that verify takes, and their
 * error strings are compared with the module's named error constants. Base64 encoding and decoding
 * are checked against the RFC 4648 vectors.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update_fixtures.h"

namespace tovaren::updates::minisign {
namespace {

namespace fs = std::filesystem;
using updates::testing::read_file;

// All peer vectors live under this folder; the tests that read it skip rather than fail when it is
// absent.
const fs::path kVectors = fs::path(TOVAREN_TESTDATA_DIR) / "minisign";

// Only manifest.json is looked for, so a folder that has the manifest but lacks another vector
// file is not skipped.
#define SKIP_WITHOUT_PEER_VECTORS()                                                                 \
  if (!fs::exists(kVectors / "manifest.json"))                                                      \
  GTEST_SKIP() << "peer minisign vectors not found at " << kVectors                                 \
               << " (set TOVAREN_TESTDATA_DIR to the shared testdata folder)"

// Takes file contents, not paths. It decodes the key, then the signature, and returns the first
// decoding error as a failed Status, so a refusal can come from either decode step or from verify.
Status verify_files(std::string_view key_file, std::string_view sig_file, std::string_view message) {
  auto key = decode_public_key_file(key_file);
  if (!key) return fail_status(key.error());
  auto sig = decode_signature_file(sig_file);
  if (!sig) return fail_status(sig.error());
  return verify(*key, *sig, message);
}

// "implementation-defined" cases, decided for an updater: oversized comment
// lines and a key file with more than its two lines are refused.
TEST(MinisignPeerVectors, EveryCaseHasItsExpectedOutcome) {
  SKIP_WITHOUT_PEER_VECTORS();
  auto manifest = nlohmann::json::parse(read_file(kVectors / "manifest.json"));
  // An empty case list would let the loop below pass without checking anything, so it is refused
  // first.
  ASSERT_FALSE(manifest["cases"].empty());
  for (const auto& c : manifest["cases"]) {
    SCOPED_TRACE(c["id"].get<std::string>());
    auto expected = c["expected"].get<std::string>();
    bool accepted = false;
    std::string why;
    // Every case names a public key file, and it is read even for verify cases.
    auto key_text = read_file(kVectors / c["public_key_file"].get<std::string>());
    // Cases of kind parse_public_key only decode the key; every other kind decodes the key and the
    // signature and verifies a message.
    if (c["kind"] == "parse_public_key") {
      auto key = decode_public_key_file(key_text);
      accepted = key.ok();
      if (!accepted) why = key.error();
    } else {
      // The message comes inline as message_utf8 when present, otherwise from message_file.
      std::string message = c.contains("message_utf8") ? c["message_utf8"].get<std::string>()
                                                        : read_file(kVectors / c["message_file"].get<std::string>());
      auto status = verify_files(key_text, read_file(kVectors / c["signature_file"].get<std::string>()), message);
      accepted = status.ok();
      if (!accepted) why = status.error();
    }
    if (expected == "valid") {
      EXPECT_TRUE(accepted) << why;
    } else {
      // A refusal is only required, not matched against a reason; why is printed only when a valid
      // case is refused.
      EXPECT_FALSE(accepted);
    }
  }
}

TEST(MinisignPeerVectors, SpecificRefusalsCarryTheirDescriptions) {
  SKIP_WITHOUT_PEER_VECTORS();
  // These files check which error a refusal reports, not just that it fails.
  auto example = read_file(kVectors / "chm-diederichs/example.txt");
  auto key = read_file(kVectors / "chm-diederichs/minisign.pub");
  // Each call pairs one altered file with matching others, so the error belongs to the altered
  // file; this key file yields kKeyMismatch.
  EXPECT_EQ(verify_files(read_file(kVectors / "chm-diederichs/no-string.pub"),
                         read_file(kVectors / "chm-diederichs/example.txt.minisig"), example)
                .error(),
            kKeyMismatch);
  // Altered signature files give kVerificationFailed rather than an encoding error.
  EXPECT_EQ(verify_files(key, read_file(kVectors / "chm-diederichs/wrong-info.txt.minisig"), example).error(),
            kVerificationFailed);
  EXPECT_EQ(verify_files(key, read_file(kVectors / "chm-diederichs/wrong-global-sig.txt.minisig"), example).error(),
            kVerificationFailed);
  // These two refusals come from decoding alone, without any verify call.
  EXPECT_EQ(decode_public_key_file(read_file(kVectors / "chm-diederichs/invalid-key.pub")).error(), kInvalidEncoding);
  EXPECT_EQ(decode_signature_file(read_file(kVectors / "chm-diederichs/no-trusted-comment.txt.minisig")).error(),
            kInvalidEncoding);
}

TEST(MinisignPeerVectors, DocumentedVectorFromItsAuthor) {
  SKIP_WITHOUT_PEER_VECTORS();
  auto doc = nlohmann::json::parse(read_file(kVectors / "jedisct1-doc-vector.json"));
  // The vector gives only the Base64 key, so a two-line key file is built around it, ending in a
  // line break as the framing tests require.
  auto key_file = "untrusted comment: minisign public key\n" + doc["public_key_base64"].get<std::string>() + "\n";
  auto key = decode_public_key_file(key_file);
  ASSERT_TRUE(key.ok()) << key.error();
  auto sig = decode_signature_file(doc["signature_file_text"].get<std::string>());
  ASSERT_TRUE(sig.ok()) << sig.error();
  // The vector's signature is of the Legacy kind, so this also checks that the Legacy kind
  // verifies.
  EXPECT_EQ(sig->algorithm, Algorithm::Legacy);
  EXPECT_EQ(sig->trusted_comment, doc["trusted_comment"].get<std::string>());
  EXPECT_TRUE(verify(*key, *sig, doc["message_utf8"].get<std::string>()).ok());
  // The same key and signature with a different message must fail.
  EXPECT_FALSE(verify(*key, *sig, "test\n").ok());
  // The settings' and the manifest's form: Base64 of the whole file.
  EXPECT_TRUE(decode_public_key_base64(base64_encode(key_file)).ok());
  EXPECT_TRUE(decode_signature_base64(base64_encode(doc["signature_file_text"].get<std::string>())).ok());
}

// Files built here around a real signature: only the framing changes.
class MinisignFraming : public ::testing::Test {
 protected:
  // kSigLine verifies the message test under kKeyLine together with kGlobalLine, as
  // LineEndingsAndTheFinalBreak shows.
  static constexpr std::string_view kKeyLine = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
  static constexpr std::string_view kSigLine =
      "RWQf6LRCGA9i59SLOFxz6NxvASXDJeRtuZykwQepbDEGt87ig1BNpWaVWuNrm73YiIiJbq71Wi+dP9eKL8OC351vwIasSSbXxwA=";
  static constexpr std::string_view kGlobalLine =
      "QtKMXWyYcwdpZAlPF7tE2ENJkRd1ujvKjlj1m9RtHTBnZPa5WKU5uWRs5GoP5M/VqE81QFuMKI5k/SfNQUaOAA==";
  // Joins four lines, each ended by eol: the untrusted comment, the signature, the trusted comment
  // and the global signature. The defaults give a file that verifies.
  static std::string sig_file(std::string_view untrusted = "untrusted comment: x",
                              std::string_view trusted = "trusted comment: timestamp:1555779966\tfile:test",
                              std::string_view eol = "\n") {
    return std::string(untrusted) + std::string(eol) + std::string(kSigLine) + std::string(eol) + std::string(trusted) +
           std::string(eol) + std::string(kGlobalLine) + std::string(eol);
  }
  // A two-line key file, always with LF endings and a final line break.
  static std::string key_file(std::string_view comment = "untrusted comment: minisign public key E7620F1842B4E81F") {
    return std::string(comment) + "\n" + std::string(kKeyLine) + "\n";
  }
};

TEST_F(MinisignFraming, LineEndingsAndTheFinalBreak) {
  auto key = decode_public_key_file(key_file());
  ASSERT_TRUE(key.ok());
  // The same signature file with LF endings and with CRLF endings.
  for (auto text : {sig_file(), sig_file("untrusted comment: x", "trusted comment: timestamp:1555779966\tfile:test", "\r\n")}) {
    auto sig = decode_signature_file(text);
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_TRUE(verify(*key, *sig, "test").ok());
    text.pop_back();  // without the last line break
    // For the CRLF text the carriage return goes too, so both variants end right after the global
    // signature.
    if (text.back() == '\r') text.pop_back();
    EXPECT_TRUE(decode_signature_file(text).ok());
  }
  // A blank line after the last line, an extra line, or a blank line after the key is refused.
  EXPECT_FALSE(decode_signature_file(sig_file() + "\n").ok());
  EXPECT_FALSE(decode_signature_file(sig_file() + "extra\n").ok());
  EXPECT_FALSE(decode_public_key_file(key_file() + "\n").ok());
}

TEST_F(MinisignFraming, CommentLinesNeedTheirPrefixesAndLimits) {
  EXPECT_EQ(decode_signature_file(sig_file("untrusted comment:x")).error(), kInvalidEncoding);
  EXPECT_EQ(decode_signature_file(sig_file("Untrusted comment: x")).error(), kInvalidEncoding);
  EXPECT_EQ(decode_signature_file(sig_file("untrusted comment: x", "trusted comment:x")).error(), kInvalidEncoding);
  EXPECT_EQ(decode_public_key_file(key_file("comment: x")).error(), kInvalidEncoding);

  // The prefix untrusted comment: is 19 bytes, so prefix plus padding makes a line exactly
  // kUntrustedCommentMaxBytes long, and one more a goes over the limit.
  std::string at_limit = "untrusted comment: " + std::string(kUntrustedCommentMaxBytes - 19, 'a');
  EXPECT_TRUE(decode_signature_file(sig_file(at_limit)).ok());
  EXPECT_TRUE(decode_public_key_file(key_file(at_limit)).ok());
  EXPECT_EQ(decode_signature_file(sig_file(at_limit + "a")).error(), kInvalidEncoding);
  EXPECT_EQ(decode_public_key_file(key_file(at_limit + "a")).error(), kInvalidEncoding);

  // Here the prefix trusted comment: is 17 bytes, giving a line of exactly
  // kTrustedCommentMaxBytes.
  std::string trusted_at_limit = "trusted comment: " + std::string(kTrustedCommentMaxBytes - 17, 'a');
  EXPECT_TRUE(decode_signature_file(sig_file("untrusted comment: x", trusted_at_limit)).ok());
  EXPECT_EQ(decode_signature_file(sig_file("untrusted comment: x", trusted_at_limit + "a")).error(), kInvalidEncoding);
}

TEST_F(MinisignFraming, Base64MustBeStandardAndWhole) {
  // Each of these is refused: an empty line, one far too short, one with a padding character
  // added, one a character short, one with a leading or trailing space, and one with an underscore
  // from the URL-safe alphabet.
  for (std::string_view bad : {"", "RWQ", "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3=",
                               "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO", " RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3",
                               "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3 ",
                               "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GF_3"}) {
    EXPECT_EQ(decode_public_key_file("untrusted comment: k\n" + std::string(bad) + "\n").error(), kInvalidEncoding)
        << bad;
  }
  EXPECT_EQ(decode_public_key_base64("not base64!").error(), kInvalidEncoding);
  EXPECT_EQ(decode_signature_base64("not base64!").error(), kInvalidEncoding);
  // Valid Base64 of a file holding only its first line is also refused as an encoding error.
  EXPECT_EQ(decode_signature_base64(base64_encode("untrusted comment: x\n")).error(), kInvalidEncoding);
}

// RFC 4648 section 10, each one read back by the decoder.
TEST(MinisignBase64, EncodesTheStandardVectors) {
  // The last vector is built with an explicit length so that its zero byte is kept; a plain string
  // literal would end the view at that byte.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string_view("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text) << text;
    EXPECT_EQ(base64_decode(text), std::string(bytes)) << text;
  }
}

TEST_F(MinisignFraming, AlgorithmBytes) {
  // Decodes the signature line, replaces its first two bytes with each candidate and re-encodes
  // it, so the rest stays valid Base64.
  auto raw = *base64_decode(kSigLine);
  for (std::string_view alg : {"Ex", "ed", "\0\0", "EE"}) {
    auto changed = std::string(alg.data(), 2) + raw.substr(2);
    // The trusted comment is changed, so the global signature no longer matches. The expected
    // error is still kUnexpectedAlgorithm, so the algorithm bytes are checked while decoding.
    auto text = "untrusted comment: x\n" + base64_encode(changed) + "\ntrusted comment: t\n" + std::string(kGlobalLine) + "\n";
    EXPECT_EQ(decode_signature_file(text).error(), kUnexpectedAlgorithm);
  }
  auto key = *base64_decode(kKeyLine);
  // The same algorithm check, applied to a public key.
  EXPECT_EQ(decode_public_key_file("untrusted comment: k\n" + base64_encode("ED" + key.substr(2)) + "\n").error(),
            kUnexpectedAlgorithm);
}

}  // namespace
}  // namespace tovaren::updates::minisign
