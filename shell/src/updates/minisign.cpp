/*
 * Reads minisign public-key and signature files, either as text or wrapped in Base64, and checks a
 * message against them. Decoding splits the text into lines, checks the comment lines and their
 * lengths, and Base64-decodes the payload to an exact byte count. It then reads the algorithm tag,
 * key id and key or signature at fixed offsets. Base64 decoding and every signature check go
 * through the sodium library that sodium_library opens, so any of them fails when it cannot be
 * opened; base64_encode needs nothing. verify expects a key and signature produced by the
 * decoders.
 */
#include "updates/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

#include "updates/update_libraries.h"

namespace tovaren::updates::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// 2 tag bytes, 8 key-id bytes and a 32-byte Ed25519 key, 42 bytes in all.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
// 2 tag bytes, 8 key-id bytes and a 64-byte signature, 74 bytes in all.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// Splits a file into lines ending in "\n" or "\r\n". A line break after the
// last line is optional; nothing may follow it, not even an empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    // Both "a\r\nb\n" and "a\nb" give {"a", "b"}. "a\n\n" gives {"a", ""}, so the extra empty line
    // breaks the exact line counts checked below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool is_untrusted_comment_line(std::string_view line) {
  // The limit counts the prefix too, so at most 1005 bytes of comment text fit.
  return line.size() <= kUntrustedCommentMaxBytes && line.starts_with(kUntrustedPrefix);
}

template <std::size_t N>
bool decode_exact(std::string_view base64, std::array<std::uint8_t, N>& out) {
  auto bytes = base64_decode(base64);
  // Any length other than N, shorter or longer, is refused.
  if (!bytes || bytes->size() != N) return false;
  std::memcpy(out.data(), bytes->data(), N);
  return true;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  auto opened = sodium_library();
  // A library that cannot be opened also gives nullopt, so callers see the same result as for bad
  // input.
  if (!opened) return std::nullopt;
  const SodiumLibrary& sodium = *opened.value();
  // Every 4 characters give at most 3 bytes, plus 3 bytes of slack; 8 characters get a 9-byte
  // buffer.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // No ignore set is passed, so whitespace is refused. `end` must reach the end of the input, so
  // trailing characters that the decoder stopped at are refused as well.
  if (sodium.base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// RFC 4648 section 4, padded. Encoding cannot fail, so it needs no library
// that might be missing.
std::string base64_encode(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Up to three bytes are packed into 24 bits and read out 6 bits at a time. The single byte
    // 0x4D gives group 0x4D0000, indices 19 and 16, and so "TQ==".
    std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (left > 1) group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

Result<PublicKey> decode_public_key_file(std::string_view file_text) {
  auto fail = [](std::string_view why) { return Result<PublicKey>::failure(std::string(why)); };
  auto lines = split_lines(file_text);
  // Exactly two lines are required: the comment and the payload.
  if (lines.size() != 2 || !is_untrusted_comment_line(lines[0])) return fail(kInvalidEncoding);
  auto bytes = base64_decode(lines[1]);
  if (!bytes || bytes->size() != kPublicKeyBytes) return fail(kInvalidEncoding);
  // Key files carry only the "Ed" tag; "ED" is a signature-only tag.
  if (bytes->compare(0, 2, "Ed") != 0) return fail(kUnexpectedAlgorithm);
  PublicKey key;
  // The key id follows the 2-byte tag at offset 2, and the key follows the id at offset 10.
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

Result<PublicKey> decode_public_key_base64(std::string_view base64_of_file) {
  // The library is checked first so that its own error is reported rather than kInvalidEncoding.
  if (auto sodium = sodium_library(); !sodium) return Result<PublicKey>::failure(sodium.error());
  auto file = base64_decode(base64_of_file);
  if (!file) return Result<PublicKey>::failure(std::string(kInvalidEncoding));
  return decode_public_key_file(*file);
}

Result<Signature> decode_signature_file(std::string_view file_text) {
  auto fail = [](std::string_view why) { return Result<Signature>::failure(std::string(why)); };
  auto lines = split_lines(file_text);
  if (lines.size() != 4 || !is_untrusted_comment_line(lines[0])) return fail(kInvalidEncoding);
  // The trusted comment must be the third line and at most kTrustedCommentMaxBytes long, prefix
  // included.
  if (lines[2].size() > kTrustedCommentMaxBytes || !lines[2].starts_with(kTrustedPrefix)) return fail(kInvalidEncoding);

  auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != kSignatureBytes) return fail(kInvalidEncoding);
  Signature out;
  if (sig->compare(0, 2, "Ed") == 0) {
    out.algorithm = Algorithm::Legacy;
  } else if (sig->compare(0, 2, "ED") == 0) {
    out.algorithm = Algorithm::Prehashed;
  } else {
    return fail(kUnexpectedAlgorithm);
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, out.key_id.size());
  std::memcpy(out.signature.data(), sig->data() + 10, out.signature.size());
  // Only the text after the prefix is kept; it is exactly what the global signature covers.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  // The fourth line must decode to exactly 64 bytes.
  if (!decode_exact(lines[3], out.global_signature)) return fail(kInvalidEncoding);
  return out;
}

Result<Signature> decode_signature_base64(std::string_view base64_of_file) {
  if (auto sodium = sodium_library(); !sodium) return Result<Signature>::failure(sodium.error());
  auto file = base64_decode(base64_of_file);
  if (!file) return Result<Signature>::failure(std::string(kInvalidEncoding));
  return decode_signature_file(*file);
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  auto opened = sodium_library();
  if (!opened) return fail_status(opened.error());
  const SodiumLibrary& sodium = *opened.value();
  // A signature made by another key is rejected before any cryptographic work.
  if (sig.key_id != key.key_id) return fail_status(std::string(kKeyMismatch));

  const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
  int verified = -1;
  if (sig.algorithm == Algorithm::Prehashed) {
    // An unkeyed BLAKE2b hash of crypto_generichash_BYTES_MAX (64) bytes, and the "ED" signature
    // covers this digest.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    sodium.generichash(digest.data(), digest.size(), msg, message.size(), nullptr, 0);
    verified = sodium.sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified = sodium.sign_verify_detached(sig.signature.data(), msg, message.size(), key.key.data());
  }
  if (verified != 0) return fail_status(std::string(kVerificationFailed));

  // The global message is the 64 signature bytes followed directly by the trusted comment text,
  // with no separator.
  std::string global_message(sig.signature.begin(), sig.signature.end());
  global_message += sig.trusted_comment;
  if (sodium.sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0) {
    return fail_status(std::string(kVerificationFailed));
  }
  return ok_status();
}

}  // namespace tovaren::updates::minisign
