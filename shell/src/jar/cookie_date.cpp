// Cookie dates as RFC 6265 section 5.1.1 reads them (https://www.rfc-editor.org/rfc/rfc6265#section-5.1.1);
// numbered comments are that algorithm's steps, and the grammar rules are
// named as the section names them.
#include "jar/cookie_date.h"

#include <array>
#include <vector>

namespace tovaren::jar {
namespace {

using namespace std::chrono;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// delimiter = %x09 / %x20-2F / %x3B-40 / %x5B-60 / %x7B-7E
bool is_delimiter(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Reads 1 to `max` digits at `pos`; at least `min` are needed.
std::optional<int> read_digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t start = pos;
  int value = 0;
  while (pos < s.size() && pos - start < max && is_digit(s[pos])) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos - start < min) return std::nullopt;
  return value;
}

// The rule "( non-digit *OCTET )" that follows a number: the token ends there
// or goes on with something other than a digit.
bool ends_number(std::string_view s, std::size_t pos) { return pos == s.size() || !is_digit(s[pos]); }

// time = hms-time ( non-digit *OCTET ); hms-time = time-field ":" time-field ":" time-field
std::optional<std::array<int, 3>> match_time(std::string_view token) {
  std::array<int, 3> fields{};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= token.size() || token[pos] != ':') return std::nullopt;
      ++pos;
    }
    auto f = read_digits(token, pos, 1, 2);
    if (!f) return std::nullopt;
    fields[static_cast<std::size_t>(i)] = *f;
  }
  if (!ends_number(token, pos)) return std::nullopt;
  return fields;
}

std::optional<int> match_number(std::string_view token, std::size_t min, std::size_t max) {
  std::size_t pos = 0;
  auto v = read_digits(token, pos, min, max);
  if (!v || !ends_number(token, pos)) return std::nullopt;
  return v;
}

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};

// month = ( "jan" / ... / "dec" ) *OCTET, compared without regard to case.
std::optional<unsigned> match_month(std::string_view token) {
  if (token.size() < 3) return std::nullopt;
  char prefix[3];
  for (std::size_t i = 0; i < 3; ++i) {
    char c = token[i];
    prefix[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    if (std::string_view(prefix, 3) == kMonths[m]) return static_cast<unsigned>(m + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<sys_seconds> parse_cookie_date(std::string_view text) {
  // 1. The date-tokens: runs of non-delimiters.
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delimiter(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_delimiter(text[i])) ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }

  // 2. Each token, in order: the first of time, day-of-month, month and year
  // (2.1 to 2.4) that it matches and that is not found yet takes it.
  std::optional<std::array<int, 3>> time;
  std::optional<int> day_of_month;
  std::optional<unsigned> month;
  std::optional<int> year;
  for (std::string_view token : tokens) {
    if (!time) {
      if (auto t = match_time(token)) {
        time = t;
        continue;
      }
    }
    if (!day_of_month) {
      if (auto d = match_number(token, 1, 2)) {
        day_of_month = d;
        continue;
      }
    }
    if (!month) {
      if (auto m = match_month(token)) {
        month = m;
        continue;
      }
    }
    if (!year) {
      if (auto y = match_number(token, 2, 4)) {
        year = y;
        continue;
      }
    }
  }

  // 5. (first condition) Each of the four must have been found.
  if (!time || !day_of_month || !month || !year) return std::nullopt;
  // 3. A year of 70 to 99 gains 1900; 4. one of 0 to 69 gains 2000.
  int y = *year;
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;

  // 5. (the other conditions) Day 1 to 31, year 1601 or later, hour at most
  // 23, minute and second at most 59.
  const auto [hour, minute, second] = *time;
  if (*day_of_month < 1 || *day_of_month > 31 || y < 1601 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }

  // 6. A date that does not exist (30 February) fails; 7. the date in UTC.
  const year_month_day date{std::chrono::year{y}, std::chrono::month{*month},
                            std::chrono::day{static_cast<unsigned>(*day_of_month)}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

std::string format_http_date(sys_seconds t) {
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{t - day};
  auto two_digits = [](std::string& out, long long v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
  };
  std::string out;
  out.reserve(32);
  out += kWeekdayNames[weekday{day}.c_encoding()];
  out += ", ";
  two_digits(out, static_cast<unsigned>(date.day()));
  out += ' ';
  out += kMonthNames[static_cast<unsigned>(date.month()) - 1];
  out += ' ';
  out += std::to_string(static_cast<int>(date.year()));
  out += ' ';
  two_digits(out, clock.hours().count());
  out += ':';
  two_digits(out, clock.minutes().count());
  out += ':';
  two_digits(out, clock.seconds().count());
  out += " GMT";
  return out;
}

}  // namespace tovaren::jar
