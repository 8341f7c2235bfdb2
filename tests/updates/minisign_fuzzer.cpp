// The minisign key and signature decoders, in both the file and the Base64
// form, and a verification whenever both decode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/minisign.h"
#include "updates/update_signature.h"

using namespace tovaren::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A NUL byte splits the input: a key file, then a signature file.
  auto split = input.find('\x00');
  auto key_part = input.substr(0, split);
  auto sig_part = split == std::string_view::npos ? input : input.substr(split + 1);

  auto key = minisign::decode_public_key_file(key_part);
  auto sig = minisign::decode_signature_file(sig_part);
  (void)minisign::decode_public_key_base64(key_part);
  (void)minisign::decode_signature_base64(sig_part);
  if (key && sig) {
    (void)minisign::verify(*key, *sig, "message");
    (void)signed_version_field(sig->trusted_comment);
  }
  if (sig) {
    static const auto announced = *tovaren::semver::parse_version("0.1.14");
    (void)check_update_signature({minisign::base64_encode(key_part), true}, "message",
                                 minisign::base64_encode(sig_part), announced);
  }
  return 0;
}
