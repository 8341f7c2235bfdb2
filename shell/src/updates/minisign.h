// minisign public keys and signatures (the format of jedisct1/minisign):
//
//   public-key file                      signature file
//   untrusted comment: <text>            untrusted comment: <text>
//   base64(<Ed> <key id> <public key>)   base64(<alg> <key id> <signature>)
//                                        trusted comment: <text>
//                                        base64(<global signature>)
//
// <alg> is "Ed" (Ed25519 over the message) or "ED" (Ed25519 over the
// message's BLAKE2b-512 hash); <global signature> is Ed25519 over
// <signature> || <trusted comment text>. Everything here is libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovaren::updates::minisign {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kKeyMismatch = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

// Longest comment lines accepted, prefix included, line break excluded (the
// reference tool's COMMENTMAXBYTES and TRUSTEDCOMMENTMAXBYTES).
inline constexpr std::size_t kUntrustedCommentMaxBytes = 1024;
inline constexpr std::size_t kTrustedCommentMaxBytes = 8192;

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Legacy /* "Ed" */, Prehashed /* "ED" */ };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> decode_public_key_file(std::string_view file_text);
// The form of the update settings: standard Base64 of the whole file.
Result<PublicKey> decode_public_key_base64(std::string_view base64_of_file);

Result<Signature> decode_signature_file(std::string_view file_text);
// The form of the update manifest: standard Base64 of the whole .minisig file.
Result<Signature> decode_signature_base64(std::string_view base64_of_file);

// Key identifier, the signature over the message, then the global signature
// over the trusted comment. On success the trusted comment can be believed.
Status verify(const PublicKey& key, const Signature& signature, std::string_view message);

// Standard Base64 with padding, nothing else accepted; nullopt when it is not.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace tovaren::updates::minisign
