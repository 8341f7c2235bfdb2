#include "semver/semver.h"

#include <algorithm>
#include <limits>

namespace tovaren::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_identifier_character(char c) { return is_digit(c) || is_letter(c) || c == '-'; }

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// <numeric identifier> ::= "0" | <positive digit> | <positive digit> <digits>
bool is_numeric_identifier(std::string_view s) {
  return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0');
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

Result<Version> invalid(std::string_view text, std::string_view why) {
  return Result<Version>::failure("invalid semantic version \"" + std::string(text) + "\": " + std::string(why));
}

bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_numeric_identifier(s)) return false;
  std::uint64_t value = 0;
  for (char c : s) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  // <valid semver> ::= <version core> ["-" <pre-release>] ["+" <build>]
  std::string_view rest = text;
  std::string_view build, pre;
  bool has_build = false, has_pre = false;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  Version v;
  auto core = split_dots(rest);
  if (core.size() != 3) return invalid(text, "expected major.minor.patch");
  if (!parse_number(core[0], v.major)) return invalid(text, "bad major version number");
  if (!parse_number(core[1], v.minor)) return invalid(text, "bad minor version number");
  if (!parse_number(core[2], v.patch)) return invalid(text, "bad patch version number");

  if (has_pre) {
    for (auto id : split_dots(pre)) {
      if (id.empty()) return invalid(text, "empty pre-release identifier");
      if (!std::all_of(id.begin(), id.end(), is_identifier_character))
        return invalid(text, "pre-release identifiers take only [0-9A-Za-z-]");
      if (all_digits(id) && !is_numeric_identifier(id))
        return invalid(text, "numeric pre-release identifier with a leading zero");
      v.pre_release.emplace_back(id);
    }
  }
  if (has_build) {
    for (auto id : split_dots(build)) {
      if (id.empty()) return invalid(text, "empty build identifier");
      if (!std::all_of(id.begin(), id.end(), is_identifier_character))
        return invalid(text, "build identifiers take only [0-9A-Za-z-]");
      v.build_metadata.emplace_back(id);
    }
  }
  return v;
}

Result<Version> parse_version_ignoring_v(std::string_view text) {
  auto first = text.find_first_not_of('v');
  return parse_version(first == std::string_view::npos ? std::string_view{} : text.substr(first));
}

std::string to_string(const Version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) out += "-" + join(v.pre_release);
  if (!v.build_metadata.empty()) out += "+" + join(v.build_metadata);
  return out;
}

namespace {

// Digit strings of any length, compared by value.
std::strong_ordering compare_digit_strings(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  auto va = strip(a), vb = strip(b);
  if (va.size() != vb.size()) return va.size() <=> vb.size();
  return va.compare(vb) <=> 0;
}

// Identifiers with only digits compare numerically and rank below those with
// letters or hyphens, which compare in ASCII order. Build identifiers may
// carry leading zeros ("001"); two that are equal in value then fall back to
// their text so that only identical identifiers compare equal.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_num = !a.empty() && all_digits(a);
  bool b_num = !b.empty() && all_digits(b);
  if (a_num && b_num) {
    if (auto c = compare_digit_strings(a, b); c != 0) return c;
    return a.compare(b) <=> 0;
  }
  if (a_num) return std::strong_ordering::less;
  if (b_num) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

// A release ranks above its pre-releases; otherwise identifier by identifier,
// and a longer list above its own prefix.
std::strong_ordering compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() != b.empty()) return a.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_identifier_lists(a, b);
}

// Build metadata has no "release" form that it precedes: it is compared as a
// plain identifier list, so none at all is the empty list and ranks below any
// build metadata ("1.0.0" < "1.0.0+1" < "1.0.0+1.a").
std::strong_ordering compare_build_metadata(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return compare_identifier_lists(a, b);
}

}  // namespace

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = compare_pre_release(a.pre_release, b.pre_release); c != 0) return c;
  return compare_build_metadata(a.build_metadata, b.build_metadata);
}

}  // namespace tovaren::semver
