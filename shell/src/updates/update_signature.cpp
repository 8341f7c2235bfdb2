/*
 * Verifies an update archive's minisign signature with the rule's public key, then checks that the
 * version named in the signature's trusted comment equals the version the endpoint announced. The
 * key and the signature are decoded first, and any decoding or verification failure is returned
 * before the comment is read. A comment with no version field passes only when the rule does not
 * require one.
 */
#include "updates/update_signature.h"

#include "updates/minisign.h"

namespace tovaren::updates {

// Walks the tab-separated fields in order. For "timestamp:1\tversion:0.1.14", the first field does
// not match and is dropped through its tab, and the second field yields "0.1.14". An empty comment
// gives one empty field and returns nothing.
std::optional<std::string_view> signed_version_field(std::string_view comment) {
  constexpr std::string_view kPrefix = "version:";
  for (;;) {
    auto tab = comment.find('\t');
    auto field = comment.substr(0, tab);
    if (field.starts_with(kPrefix)) return field.substr(kPrefix.size());
    // When there is no tab left, the last field has just been checked.
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

Status check_update_signature(const SignatureRule& rule, std::string_view archive, std::string_view signature_base64,
                              const semver::Version& announced) {
  auto key = minisign::decode_public_key_base64(rule.public_key_base64);
  if (!key) return fail_status(key.error());
  auto signature = minisign::decode_signature_base64(signature_base64);
  if (!signature) return fail_status(signature.error());
  if (auto verified = minisign::verify(*key, *signature, archive); !verified) return verified;

  // Only a verified trusted comment is read: the version it names is as
  // trustworthy as the archive, while the manifest's is not.
  auto field = signed_version_field(signature->trusted_comment);
  if (!field) {
    if (!rule.signed_version_required) return ok_status();
    return fail_status(
        "The signature does not state the version it was signed for, and a signed version is required");
  }
  auto signed_version = semver::parse_version_ignoring_v(*field);
  // A field that does not parse fails the same way as a version that differs from the announced
  // one.
  if (!signed_version || !(*signed_version == announced)) {
    // An unparsable field is shown as it was written, because there is no parsed version to
    // format.
    std::string shown = signed_version ? semver::to_string(*signed_version) : std::string(*field);
    return fail_status("The update was signed for version " + shown +
                       " but the update endpoint announced version " + semver::to_string(announced) +
                       ". The endpoint response may have been tampered with to force installing a different release.");
  }
  return ok_status();
}

}  // namespace tovaren::updates
