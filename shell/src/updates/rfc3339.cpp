/*
 * Parses an RFC 3339 date-time into a UTC time point with nanosecond precision. A small Reader
 * consumes the text from the front: fixed digit counts, single characters and one character from a
 * set. parse_rfc3339 reads date, separator, time, an optional fraction and the offset, and refuses
 * any text left over. Only then does it check the field ranges and shift the local time by the
 * offset.
 */
#include "updates/rfc3339.h"

namespace tovaren::updates {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  // Takes exactly n digits. On failure it consumes nothing and leaves `out` unchanged.
  bool digits(std::size_t n, int& out) {
    if (s_.size() < n) return false;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s_[i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    s_.remove_prefix(n);
    out = value;
    return true;
  }
  bool take(char c) {
    if (s_.empty() || s_.front() != c) return false;
    s_.remove_prefix(1);
    return true;
  }
  bool take_any(std::string_view set) {
    if (s_.empty() || set.find(s_.front()) == std::string_view::npos) return false;
    s_.remove_prefix(1);
    return true;
  }
  std::optional<char> peek() const { return s_.empty() ? std::nullopt : std::optional<char>(s_.front()); }
  bool done() const { return s_.empty(); }

 private:
  std::string_view s_;
};

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Reader r(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // full-date = date-fullyear "-" date-month "-" date-mday
  if (!r.digits(4, year) || !r.take('-') || !r.digits(2, month) || !r.take('-') || !r.digits(2, day)) return std::nullopt;
  // "T", "t" and a space are accepted between date and time.
  if (!r.take_any("Tt ")) return std::nullopt;
  // partial-time = time-hour ":" time-minute ":" time-second [time-secfrac]
  if (!r.digits(2, hour) || !r.take(':') || !r.digits(2, minute) || !r.take(':') || !r.digits(2, second))
    return std::nullopt;
  nanoseconds fraction{0};
  if (r.take('.')) {
    int digit = 0, count = 0;
    // The first fraction digit counts in units of 100,000,000 ns, so ".25" gives 250,000,000 ns.
    // From the tenth digit on the scale is 0, and further digits are consumed but add nothing.
    std::int64_t scale = 100'000'000;
    while (r.peek() && *r.peek() >= '0' && *r.peek() <= '9') {
      r.digits(1, digit);
      fraction += nanoseconds(digit * scale);
      scale /= 10;
      ++count;
    }
    // A dot with no digits after it is refused.
    if (count == 0) return std::nullopt;
  }
  // time-offset = "Z" / time-numoffset
  minutes offset{0};
  if (!r.take_any("Zz")) {
    bool negative = false;
    if (r.take('-')) negative = true;
    else if (!r.take('+')) return std::nullopt;
    int oh = 0, om = 0;
    // The offset needs two-digit hours up to 23 and minutes up to 59, with a colon between them.
    if (!r.digits(2, oh) || !r.take(':') || !r.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = hours(oh) + minutes(om);
    if (negative) offset = -offset;
  }
  // Any character after the offset makes the whole text invalid.
  if (!r.done()) return std::nullopt;

  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // time-second may be 60 for a leap second; it is counted as the next second.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  // The offset is subtracted to reach UTC: 10:00:00+02:00 becomes 08:00:00, and 10:00:00-02:00
  // becomes 12:00:00.
  return time_point_cast<nanoseconds>(local - offset) + fraction;
}

}  // namespace tovaren::updates
