// Hosts: the host parser with its IPv4, IPv6 and opaque-host parsers, and
// the host serializer with its IPv4 and IPv6 serializers, as the URL
// Standard's host sections have them (https://url.spec.whatwg.org/#hosts).
// Each function names its algorithm's anchor; numbered comments are the
// standard's steps.
#include "url/host.h"

#include <optional>
#include <vector>

#include "url/url_internal.h"

namespace tovaren::url {

using namespace detail;

namespace {

// A forbidden host code point: https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A forbidden domain code point: https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// Strictly split on U+002E (.): https://infra.spec.whatwg.org/#strictly-split
std::vector<std::string_view> strictly_split_on_dot(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

struct Ipv4Number {
  std::uint64_t value;  // saturates above 2^32, which every caller refuses anyway
  bool validation_error;
};

// The IPv4 number parser: https://url.spec.whatwg.org/#ipv4-number-parser
std::optional<Ipv4Number> ipv4_number_parse(std::string_view input) {
  // 1. The empty string is no number.
  if (input.empty()) return std::nullopt;
  // 2.-3.
  bool validation_error = false;
  unsigned radix = 10;
  // 4. "0x" or "0X": radix 16. 5. Else a leading "0" of two or more: radix 8.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. Nothing left: (0, true).
  if (input.empty()) return Ipv4Number{0, true};
  // 7. A code point that is no radix-R digit fails; 8. the value in radix R.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t output = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    output = output * radix + digit;
    if (output > kCap) output = kCap;
  }
  // 9.
  return Ipv4Number{output, validation_error};
}

// The ends in a number checker: https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // 2. Split on "."; 3. drop an empty last part.
  std::vector<std::string_view> parts = strictly_split_on_dot(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  // 4.-5. A last part of ASCII digits only; 6. or one that parses as an IPv4
  // number; 7. else false.
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number_parse(last).has_value();
}

// The IPv4 parser: https://url.spec.whatwg.org/#concept-ipv4-parser
Result<Host::IPv4Address> ipv4_parse(std::string_view input) {
  using Fail = Result<Host::IPv4Address>;
  // 1. Split on "."; 2. drop an empty last part when there are others.
  std::vector<std::string_view> parts = strictly_split_on_dot(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // 4. More than four parts fail.
  if (parts.size() > 4) return Fail::failure("invalid IPv4 address: too many parts");
  // 5.-6. Each part parsed as an IPv4 number; one that is none fails.
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto result = ipv4_number_parse(part);
    if (!result) return Fail::failure("invalid IPv4 address: non-numeric part");
    numbers.push_back(result->value);
  }
  // 8. Any but the last above 255 fails.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Fail::failure("invalid IPv4 address: part out of range");
  }
  // 9. The last at or above 256^(5 - number of parts) fails.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return Fail::failure("invalid IPv4 address: out of range");
  }
  // 10.-13. The last number plus each other times 256^(3 - counter).
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t counter = 0; counter + 1 < numbers.size(); ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  return static_cast<Host::IPv4Address>(ipv4);
}

// The IPv6 parser: https://url.spec.whatwg.org/#concept-ipv6-parser
Result<Host::IPv6Address> ipv6_parse(std::string_view input) {
  const auto fail = [](const char* why) {
    return Result<Host::IPv6Address>::failure(std::string("invalid IPv6 address: ") + why);
  };
  Host::IPv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto c = [&]() -> char32_t {
    return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : kEof;
  };
  const auto remaining_starts_with = [&](char ch) {
    return pointer + 1 < input.size() && input[pointer + 1] == ch;
  };

  // 5. A leading ":" must be "::": compression at piece 1.
  if (c() == ':') {
    if (!remaining_starts_with(':')) return fail("invalid compression");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  // 6. Each piece until EOF: 6.1 a ninth fails; 6.2 "::" compresses, once only.
  while (c() != kEof) {
    if (piece_index == 8) return fail("too many pieces");
    if (c() == ':') {
      if (compress) return fail("multiple compression");
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // 6.3-6.4 Up to four hex digits.
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(c())) {
      const char32_t h = c();
      const unsigned digit = is_ascii_digit(h) ? h - '0' : (ascii_lower(h) - 'a' + 10);
      value = value * 0x10 + digit;
      ++pointer;
      ++length;
    }
    // 6.5 "." after the digits: the rest is an IPv4 address in pieces 7 and 8.
    if (c() == '.') {
      if (length == 0) return fail("IPv4 part has an invalid code point");
      pointer -= length;
      if (piece_index > 6) return fail("IPv4 part has too many pieces");
      int numbers_seen = 0;
      while (c() != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail("invalid IPv4 part");
          }
        }
        if (!is_ascii_digit(c())) return fail("invalid IPv4 part");
        while (is_ascii_digit(c())) {
          const unsigned number = c() - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail("invalid IPv4 part");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail("IPv4 part out of range");
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("IPv4 part too short");
      break;
    }
    // 6.6 ":" goes on to the next piece, but may not end the input; 6.7 any
    // other code point fails; 6.8-6.9 store the piece.
    if (c() == ':') {
      ++pointer;
      if (c() == kEof) return fail("ends in a colon");
    } else if (c() != kEof) {
      return fail("invalid code point");
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7. With compression, move the pieces after it to the end; 8. without,
  // fewer than eight pieces fail.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail("too few pieces");
  }
  return address;
}

// The opaque-host parser: https://url.spec.whatwg.org/#concept-opaque-host-parser
// 1. A forbidden host code point fails; 4. the input, C0-control percent-encoded.
Result<std::string> opaque_host_parse(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return Result<std::string>::failure("invalid host: forbidden code point");
  }
  return utf8_percent_encode(input, EncodeSet::C0Control);
}

// The IPv4 serializer: https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string ipv4_serialize(Host::IPv4Address address) {
  std::string output;
  for (int i = 3; i >= 0; --i) {
    output += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) output.push_back('.');
  }
  return output;
}

// The IPv6 serializer: https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string ipv6_serialize(const Host::IPv6Address& address) {
  // compress: the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  std::string output;
  bool ignore0 = false;
  for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
    if (ignore0 && address[piece_index] == 0) continue;
    ignore0 = false;
    if (compress == piece_index) {
      output += piece_index == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[piece_index];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (piece >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        output.push_back(kHexLower[nibble]);
        started = true;
      }
    }
    if (piece_index != 7) output.push_back(':');
  }
  return output;
}

}  // namespace

// The host parser: https://url.spec.whatwg.org/#concept-host-parser
Result<Host> Host::parse(std::string_view input, bool is_opaque) {
  // 1. "[...]": the IPv6 parser on what is between the brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Result<Host>::failure("invalid IPv6 address: unclosed");
    auto address = ipv6_parse(input.substr(1, input.size() - 2));
    if (!address) return Result<Host>::failure(address.error());
    return Host(*address);
  }
  // 2. Not special: the opaque-host parser.
  if (is_opaque) {
    auto opaque_host = opaque_host_parse(input);
    if (!opaque_host) return Result<Host>::failure(opaque_host.error());
    return Host(std::move(opaque_host).value());
  }
  // 5. Percent-decode, then UTF-8 decode without BOM (with replacement).
  const std::string domain = utf8_encode(utf8_decode(percent_decode(input)));
  // 6.-7. The standard's domain parser: domain to ASCII, then no forbidden
  // domain code point.
  const std::optional<std::string> ascii_domain = domain_to_ascii(domain, false);
  if (!ascii_domain) return Result<Host>::failure("invalid host: domain to ASCII failed");
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(c)) return Result<Host>::failure("invalid host: forbidden code point");
  }
  // 8. A domain that ends in a number is an IPv4 address or nothing.
  if (ends_in_a_number(*ascii_domain)) {
    auto address = ipv4_parse(*ascii_domain);
    if (!address) return Result<Host>::failure(address.error());
    return Host(*address);
  }
  // 9. Otherwise the ASCII domain.
  return Host(*ascii_domain);
}

// The host serializer: https://url.spec.whatwg.org/#concept-host-serializer
std::string Host::serialize() const {
  // 1. An IPv4 address: the IPv4 serializer; 2. an IPv6 address: "[", the
  // IPv6 serializer, "]"; 3. otherwise (a domain, an opaque host or the
  // empty host) the host itself.
  if (const auto* ipv4 = std::get_if<IPv4Address>(&value_)) return ipv4_serialize(*ipv4);
  if (const auto* ipv6 = std::get_if<IPv6Address>(&value_)) return "[" + ipv6_serialize(*ipv6) + "]";
  return std::get<std::string>(value_);
}

}  // namespace tovaren::url
