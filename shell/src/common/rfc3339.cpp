/*
 * Reads RFC 3339 date-times with a cursor that only moves forward, checking the syntax field by
 * field and the calendar ranges only once the whole text has been read, and writes UTC instants
 * back in a fixed-width, whole-second form. A failed step returns nullopt at once, so a partly
 * read text never yields an instant.
 */
#include "common/rfc3339.h"

namespace tovaren {
namespace {

using namespace std::chrono;

// A cursor over the text: a successful read moves pos_ past what it matched, and a failed one
// leaves pos_ where it was.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  // Exactly `n` digits.
  std::optional<int> digits(std::size_t n) {
    // This counts the bytes left, since pos_ never passes the end; a shorter remainder fails
    // before any digit is read.
    if (s_.size() - pos_ < n) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    return v;
  }
  // One of the characters of `set` (ABNF literals match without regard to case).
  std::optional<char> one_of(std::string_view set) {
    if (pos_ >= s_.size() || set.find(s_[pos_]) == std::string_view::npos) return std::nullopt;
    return s_[pos_++];
  }
  bool is_digit_next() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  // No bounds check here: callers test is_digit_next() first.
  char take() { return s_[pos_++]; }
  bool at_end() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  Reader r(text);
  // full-date = date-fullyear "-" date-month "-" date-mday
  auto y = r.digits(4);
  if (!y || !r.one_of("-")) return std::nullopt;
  auto mo = r.digits(2);
  if (!mo || !r.one_of("-")) return std::nullopt;
  auto d = r.digits(2);
  if (!d || !r.one_of("Tt")) return std::nullopt;
  // partial-time = time-hour ":" time-minute ":" time-second [time-secfrac]
  auto h = r.digits(2);
  if (!h || !r.one_of(":")) return std::nullopt;
  auto mi = r.digits(2);
  if (!mi || !r.one_of(":")) return std::nullopt;
  auto s = r.digits(2);
  if (!s) return std::nullopt;
  microseconds fraction{0};
  if (r.one_of(".")) {
    // A dot must be followed by at least one digit, so "12:00:00.Z" fails.
    if (!r.is_digit_next()) return std::nullopt;
    long long micros = 0;
    int count = 0;
    while (r.is_digit_next()) {
      char c = r.take();
      // Only the first six digits count; later ones are consumed and dropped, so ".1234567" gives
      // 123456 microseconds.
      if (count < 6) {
        micros = micros * 10 + (c - '0');
        ++count;
      }
    }
    // Pads to six places: ".5" reads as 5 and becomes 500000 microseconds.
    for (; count < 6; ++count) micros *= 10;
    fraction = microseconds{micros};
  }
  // time-offset = "Z" / ("+" / "-") time-hour ":" time-minute
  minutes offset{0};
  auto sign = r.one_of("Zz+-");
  if (!sign) return std::nullopt;
  if (*sign == '+' || *sign == '-') {
    auto oh = r.digits(2);
    if (!oh || !r.one_of(":")) return std::nullopt;
    auto om = r.digits(2);
    // The offset's hour and minute ranges are checked here; the date and time ranges wait until
    // the text is known to end.
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours{*oh} + minutes{*om};
    if (*sign == '-') offset = -offset;
  }
  // Trailing text of any kind fails the whole parse.
  if (!r.at_end()) return std::nullopt;

  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // date.ok() rejects days that do not exist, such as 2023-02-30; a second of 60 adds 60 seconds
  // and lands on the next minute.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  // The local time less the offset is UTC.
  return UtcInstant{sys_days{date}} + hours{*h} + minutes{*mi} + seconds{*s} + fraction - offset;
}

std::string format_rfc3339_utc(UtcInstant t) {
  // Flooring to seconds and then to days keeps instants before 1970 right: whole - day is never
  // negative, so clock gets 0 to 86399 seconds.
  const sys_seconds whole = floor<seconds>(t);
  const sys_days day = floor<days>(whole);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{whole - day};
  // YYYY-MM-DDTHH:MM:SSZ
  char buf[] = "0000-00-00T00:00:00Z";
  auto put = [&buf](std::size_t at, long long value, std::size_t width) {
    // Writes `width` digits from the right, padding with zeros: put(5, 3, 2) writes "03".
    for (std::size_t i = width; i-- > 0; value /= 10) buf[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<int>(date.year()), 4);
  put(5, static_cast<unsigned>(date.month()), 2);
  put(8, static_cast<unsigned>(date.day()), 2);
  put(11, clock.hours().count(), 2);
  put(14, clock.minutes().count(), 2);
  put(17, clock.seconds().count(), 2);
  // sizeof buf counts the terminating NUL, which the string leaves out.
  return std::string(buf, sizeof buf - 1);
}

}  // namespace tovaren
