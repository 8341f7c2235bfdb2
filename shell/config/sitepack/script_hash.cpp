/*
 * Hashes a script with SHA-256 through libsodium and wraps the standard Base64 digest in the
 * quoted form a Content-Security-Policy source takes. Scripts are recognised by their name alone.
 */
#include "script_hash.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace tovaren::sitepack {

std::string script_hash(std::string_view bytes) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, kVariant)> text{};
  // The encoded length counts the terminating NUL, so text.data() is a C string of 44 characters
  // for the 32-byte digest.
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), kVariant);
  return "'sha256-" + std::string(text.data()) + "'";
}

bool is_script_key(std::string_view key) { return key.ends_with(".js"); }

}  // namespace tovaren::sitepack
