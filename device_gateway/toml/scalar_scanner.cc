// Number and date-time rules of the TOML lexer. Shapes are checked
// character by character first, so that sscanf and from_chars only ever see
// text of a known, short form (no overflow inside %d).
#include "device_gateway/toml/scalar_scanner.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace toml {
namespace {

// Turns number and date-time text into values. scanDateTime runs scanDate, scanTime and scanZone
// in that order, each starting where the one before ended and filling the same DateTimeFields, and
// toTime then folds the fields into one Time; an end position of 0 means failure. scanNumber
// gathers the text without underscores or a leading plus and has from_chars convert it.
// scanDateTime may stop before the end of its text, whereas scanNumber must use all of it.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when text[at, at+count) are all digits.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) {
    return false;
  }
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) {
      return false;
    }
  }
  return true;
}

bool charAt(std::string_view text, std::size_t at, char c) {
  return at < text.size() && text[at] == c;
}

// Every fourth year is a leap year except full centuries not divisible by 400: 2000 is one, 1900
// is not.
bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table directly.
int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // The year is made to start in March, which puts the leap day at its very end. 1970-01-01 thus
  // becomes year 1969, era 4, year 369 of the era, day 306; that gives 4 * 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first: January of year 0 has y =
  // -1 and must land in era -1, as year 399 of it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  // Months count from March as 0, and the formula yields the days before each: 0 for March, 155 /
  // 5 = 31 for April.
  const std::int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The zero defaults matter: a date without a time or zone keeps them and so means midnight UTC.
struct DateTimeFields {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0;
  double second = 0;
  int offsetSeconds = 0;  // east of UTC
};

// "YYYY-MM-DD"; returns the length used or 0.
std::size_t scanDate(std::string_view text, DateTimeFields* f) {
  if (!digitsAt(text, 0, 4) || !charAt(text, 4, '-') || !digitsAt(text, 5, 2) ||
      !charAt(text, 7, '-') || !digitsAt(text, 8, 2)) {
    return 0;
  }
  // sscanf needs a terminated string, which a string_view does not promise, hence the copy of
  // exactly the checked characters.
  const std::string date(text.substr(0, 10));
  int used = 0;
  if (std::sscanf(date.c_str(), "%d-%d-%d%n", &f->year, &f->month, &f->day, &used) != 3 ||
      used != 10) {
    return 0;
  }
  // The month is tested before daysInMonth uses it as an index. 2023-02-29 is refused here,
  // 2024-02-29 passes.
  if (f->month < 1 || f->month > 12 || f->day < 1 || f->day > daysInMonth(f->year, f->month)) {
    return 0;
  }
  return 10;
}

// "hh:mm:ss[.fraction]" at `at`; returns the end position or 0.
std::size_t scanTime(std::string_view text, std::size_t at, DateTimeFields* f) {
  if (!digitsAt(text, at, 2) || !charAt(text, at + 2, ':') || !digitsAt(text, at + 3, 2) ||
      !charAt(text, at + 5, ':') || !digitsAt(text, at + 6, 2)) {
    return 0;
  }
  std::size_t end = at + 8;
  if (charAt(text, end, '.')) {
    // A point needs at least one digit after it, so "07:32:00." is malformed; beyond that the
    // fraction may have any length.
    if (!digitsAt(text, end + 1, 1)) {
      return 0;
    }
    for (++end; digitsAt(text, end, 1); ++end) {
    }
  }
  const std::string time(text.substr(at, end - at));
  int used = 0;
  if (std::sscanf(time.c_str(), "%d:%d:%lf%n", &f->hour, &f->minute, &f->second, &used) != 3 ||
      static_cast<std::size_t>(used) != time.size()) {
    return 0;
  }
  // Second 60 is a leap second; it counts into the next minute.
  if (f->hour > 23 || f->minute > 59 || !(f->second < 61.0)) {
    return 0;
  }
  return end;
}

// 'Z', 'z' or "+hh:mm"/"-hh:mm" at `at`; returns the end position (`at`
// itself when there is no zone) or 0.
std::size_t scanZone(std::string_view text, std::size_t at, DateTimeFields* f) {
  if (charAt(text, at, 'Z') || charAt(text, at, 'z')) {
    return at + 1;
  }
  if (!charAt(text, at, '+') && !charAt(text, at, '-')) {
    return at;
  }
  if (!digitsAt(text, at + 1, 2) || !charAt(text, at + 3, ':') || !digitsAt(text, at + 4, 2)) {
    return 0;
  }
  const std::string zone(text.substr(at, 6));
  char sign = 0;
  int hours = 0;
  int minutes = 0;
  if (std::sscanf(zone.c_str(), "%c%d:%d", &sign, &hours, &minutes) != 3 || hours > 23 ||
      minutes > 59) {
    return 0;
  }
  // "-08:00" gives -28800. toTime subtracts the offset, so local midnight there becomes 08:00 UTC.
  f->offsetSeconds = (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return at + 6;
}

bool toTime(const DateTimeFields& f, Time* out) {
  using std::chrono::duration_cast;
  const double wholeSecond = std::floor(f.second);
  // Rounding can reach a full 1000000000 for a fraction such as .9999999999; the cap below keeps
  // it within the same second.
  long long nanos = std::llround((f.second - wholeSecond) * 1e9);
  if (nanos > 999999999) {
    nanos = 999999999;
  }
  // Seconds since 1970 in UTC: 1970-01-01T01:00:00+01:00 gives 0 + 3600 - 3600 = 0.
  const std::int64_t total = daysFromCivil(f.year, f.month, f.day) * 86400 + f.hour * 3600 +
                             f.minute * 60 + static_cast<std::int64_t>(wholeSecond) -
                             f.offsetSeconds;
  // Time counts in nanoseconds on Linux, which reaches only the years
  // 1677 to 2262; dates outside are refused rather than wrapped.
  const std::int64_t limit = duration_cast<std::chrono::seconds>(Time::duration::max()).count() - 1;
  // The limit is one second short of the maximum, which leaves room for adding the nanoseconds
  // below without overflow.
  if (total > limit || total < -limit) {
    return false;
  }
  *out = Time(duration_cast<Time::duration>(std::chrono::seconds(total)) +
              duration_cast<Time::duration>(std::chrono::nanoseconds(nanos)));
  return true;
}

// Digits with single underscores between them; appends the digits.
bool scanDigitGroup(std::string_view text, std::size_t* at, std::string* out) {
  if (!digitsAt(text, *at, 1)) {
    return false;
  }
  out->push_back(text[(*at)++]);
  for (;;) {
    // An underscore is passed over only when a digit follows. "1_000" yields 1000, while "1__0"
    // stops after the 1 and returns true, leaving the rest for the caller to reject.
    if (charAt(text, *at, '_') && digitsAt(text, *at + 1, 1)) {
      ++*at;
    } else if (!digitsAt(text, *at, 1)) {
      return true;
    }
    out->push_back(text[(*at)++]);
  }
}

}  // namespace

bool looksLikeDate(std::string_view text) { return digitsAt(text, 0, 4) && charAt(text, 4, '-'); }

std::size_t scanDateTime(std::string_view text, Time* out) {
  DateTimeFields fields;
  std::size_t end = scanDate(text, &fields);
  if (end == 0) {
    return 0;
  }
  // A space introduces a time only when a digit follows it, so a date with a blank and a comment
  // behind it ends after 10 characters. After 'T' or 't' a valid time is required.
  const bool timeFollows = charAt(text, end, 'T') || charAt(text, end, 't') ||
                           (charAt(text, end, ' ') && digitsAt(text, end + 1, 1));
  if (timeFollows) {
    end = scanTime(text, end + 1, &fields);
    if (end == 0) {
      return 0;
    }
    end = scanZone(text, end, &fields);
    if (end == 0) {
      return 0;
    }
  }
  return toTime(fields, out) ? end : 0;
}

bool scanNumber(std::string_view text, Value* out) {
  std::string clean;
  std::size_t at = 0;
  if (charAt(text, 0, '+') || charAt(text, 0, '-')) {
    // from_chars accepts a leading minus but no leading plus, so '+' is dropped and '-' kept.
    if (text[0] == '-') {
      clean.push_back('-');
    }
    ++at;
  }
  const std::size_t integerStart = at;
  if (!scanDigitGroup(text, &at, &clean)) {
    return false;
  }
  // The length is measured in the source text, underscores included, so both "01" and "0_1" are
  // refused while "0" and "0.5" pass. Exponents are not held to this: "1e05" is accepted.
  if (text[integerStart] == '0' && at - integerStart > 1) {
    return false;  // leading zero
  }
  bool isFloat = false;
  if (charAt(text, at, '.')) {
    clean.push_back(text[at++]);
    if (!scanDigitGroup(text, &at, &clean)) {
      return false;
    }
    isFloat = true;
  }
  if (charAt(text, at, 'e') || charAt(text, at, 'E')) {
    clean.push_back('e');
    ++at;
    if (charAt(text, at, '+') || charAt(text, at, '-')) {
      clean.push_back(text[at++]);
    }
    if (!scanDigitGroup(text, &at, &clean)) {
      return false;
    }
    isFloat = true;
  }
  // Catches what the digit groups left unread, such as the underscore in "1_" or trailing letters.
  if (at != text.size()) {
    return false;
  }
  const char* first = clean.data();
  const char* last = clean.data() + clean.size();
  if (isFloat) {
    double d = 0;
    const auto result = std::from_chars(first, last, d);
    if (result.ec != std::errc() || result.ptr != last) {
      return false;
    }
    *out = Value(d);
    return true;
  }
  std::int64_t i = 0;
  const auto result = std::from_chars(first, last, i);
  // Overflow arrives as an error code: 9223372036854775808 is refused, but with a minus it fits,
  // because the sign is converted together with the digits.
  if (result.ec != std::errc() || result.ptr != last) {
    return false;
  }
  *out = Value(i);
  return true;
}

}  // namespace toml
