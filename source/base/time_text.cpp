/*
 * Converts between instants and their written forms. A Time holds a UTC instant plus the offset
 * and name it is shown with; the formatters first turn it into a Civil wall clock through ToCivil,
 * then append pieces with the Put helpers. ParseRFC3339 goes the other way: it checks fixed
 * positions, reads the fraction and zone, then subtracts the offset to get the instant. LocalZone
 * supplies the system zone for Now, ToLocal and parsed numeric offsets.
 */
#include "base/time_text.hpp"

#include <ctime>

#include <algorithm>
#include <array>
#include <utility>

namespace vorn::base {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_time;

// Taken once during static initialization; MonotonicSinceStart measures from this reading.
const auto kProcessStart = std::chrono::steady_clock::now();

// Offset and abbreviation of the local zone at a Unix second.
void LocalZone(int64_t unixSeconds, int& offset, std::string& name) {
  // localtime_r is not required to read the TZ setting itself, so tzset runs first.
  tzset();
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // Conversion fails when the year does not fit in tm; the time is then shown as UTC.
  if (localtime_r(&t, &tm) == nullptr) {
    offset = 0;
    name = "UTC";
    return;
  }
  offset = static_cast<int>(tm.tm_gmtoff);
  name = tm.tm_zone != nullptr ? tm.tm_zone : "";
}

// The wall clock of a time in its own zone.
struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  int64_t nanos;
};

Civil ToCivil(const Time& t) {
  // Adding the offset first makes the day split follow the local calendar. Floor rather than
  // truncation keeps times before 1970 right: one second before the epoch at offset 0 gives day -1
  // and 86399 seconds, so 23:59:59 on 1969-12-31, and nanos stays non-negative.
  const auto local = t.instant + seconds(t.offsetSeconds);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd{day};
  const auto inDay = local - day;
  const auto secs = std::chrono::floor<seconds>(inDay);
  Civil c{};
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  const int64_t s = secs.count();
  c.hour = static_cast<unsigned>(s / 3600);
  c.minute = static_cast<unsigned>(s / 60 % 60);
  c.second = static_cast<unsigned>(s % 60);
  c.nanos = (inDay - secs).count();
  return c;
}

void Put(std::string& out, int64_t v, int width) {
  std::array<char, 24> buf{};
  std::size_t n = 0;
  // Negating in unsigned arithmetic also handles the smallest int64_t, whose positive counterpart
  // does not fit the signed type.
  uint64_t u = v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
  // Digits come out lowest first and are appended in reverse below. The do loop gives zero one
  // digit. Padding counts digits without the sign, so -5 at width 4 becomes "-0005".
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  if (v < 0) out.push_back('-');
  for (int i = static_cast<int>(n); i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

void PutDate(std::string& out, const Civil& c, char sep) {
  Put(out, c.year, 4);
  if (sep != 0) out.push_back(sep);
  Put(out, c.month, 2);
  if (sep != 0) out.push_back(sep);
  Put(out, c.day, 2);
}

void PutClock(std::string& out, const Civil& c, char sep) {
  Put(out, c.hour, 2);
  if (sep != 0) out.push_back(sep);
  Put(out, c.minute, 2);
  if (sep != 0) out.push_back(sep);
  Put(out, c.second, 2);
}

// ".123" with trailing zeros dropped, nothing when the fraction is zero.
void PutTrimmedFraction(std::string& out, int64_t nanos) {
  if (nanos == 0) return;
  std::array<char, 9> d{};
  // Fills all nine places so that leading zeros survive: 120000000 becomes ".12", but 1200000
  // becomes ".0012". The zero case has returned already, so at least one digit remains after
  // trimming.
  for (int i = 8; i >= 0; --i) {
    d[static_cast<std::size_t>(i)] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  std::size_t n = 9;
  while (n > 0 && d[n - 1] == '0') --n;
  out.push_back('.');
  out.append(d.data(), n);
}

// "+0900" or "+09:00".
void PutOffset(std::string& out, int offset, bool colon) {
  out.push_back(offset < 0 ? '-' : '+');
  // The sign is written separately so that division works on a positive number: -19800 gives 330
  // minutes, then "-05:30". Seconds within an offset are dropped.
  const int a = offset < 0 ? -offset : offset;
  const int minutes = a / 60;
  Put(out, minutes / 60, 2);
  if (colon) out.push_back(':');
  Put(out, minutes % 60, 2);
}

void PutRFC3339(std::string& out, const Time& t, bool fraction) {
  const Civil c = ToCivil(t);
  PutDate(out, c, '-');
  out.push_back('T');
  PutClock(out, c, ':');
  if (fraction) PutTrimmedFraction(out, c.nanos);
  // The offset alone decides, not the zone name, so any zone at offset zero is written with "Z".
  if (t.offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    PutOffset(out, t.offsetSeconds, true);
  }
}

}  // namespace

Time Now() {
  const auto now = std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
  Time t;
  t.instant = sys_time<nanoseconds>(now.time_since_epoch());
  // Floor picks the second that contains the instant even before 1970, where a plain cast would
  // round toward zero.
  LocalZone(std::chrono::floor<seconds>(t.instant).time_since_epoch().count(), t.offsetSeconds, t.zoneName);
  return t;
}

std::chrono::nanoseconds MonotonicSinceStart() {
  return std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now() - kProcessStart);
}

Time FromUnixNano(int64_t ns, int offsetSeconds, std::string zone) {
  return Time{sys_time<nanoseconds>(nanoseconds(ns)), offsetSeconds, std::move(zone)};
}

int64_t UnixNano(const Time& t) { return t.instant.time_since_epoch().count(); }

Time ToUtc(const Time& t) { return Time{t.instant, 0, "UTC"}; }

Time ToLocal(const Time& t) {
  Time out{t.instant, 0, {}};
  LocalZone(std::chrono::floor<seconds>(t.instant).time_since_epoch().count(), out.offsetSeconds, out.zoneName);
  return out;
}

std::string FormatTimeString(const Time& t) {
  std::string out;
  out.reserve(48);
  const Civil c = ToCivil(t);
  PutDate(out, c, '-');
  out.push_back(' ');
  PutClock(out, c, ':');
  PutTrimmedFraction(out, c.nanos);
  out.push_back(' ');
  PutOffset(out, t.offsetSeconds, false);
  out.push_back(' ');
  if (t.zoneName.empty()) {
    PutOffset(out, t.offsetSeconds, false);
  } else {
    out.append(t.zoneName);
  }
  return out;
}

std::string FormatTimeStringMonotonic(const Time& t, std::chrono::nanoseconds monotonic) {
  std::string out = FormatTimeString(t);
  const int64_t m = monotonic.count();
  uint64_t u = m < 0 ? ~static_cast<uint64_t>(m) + 1 : static_cast<uint64_t>(m);
  out.append(" m=");
  out.push_back(m < 0 ? '-' : '+');
  // Whole seconds have no padding, while the remainder is padded to nine digits: 1500000000 ns
  // gives " m=+1.500000000".
  Put(out, static_cast<int64_t>(u / 1000000000), 1);
  out.push_back('.');
  Put(out, static_cast<int64_t>(u % 1000000000), 9);
  return out;
}

std::string FormatRFC3339(const Time& t) {
  std::string out;
  PutRFC3339(out, t, false);
  return out;
}

std::string FormatRFC3339Nano(const Time& t) {
  std::string out;
  PutRFC3339(out, t, true);
  return out;
}

std::string FormatLogTimestamp(const Time& t) {
  std::string out;
  const Civil c = ToCivil(t);
  PutDate(out, c, '-');
  out.push_back('T');
  PutClock(out, c, ':');
  out.push_back('.');
  // The division cuts instead of rounding, so 999999999 ns shows as 999 and cannot carry into the
  // seconds.
  Put(out, c.nanos / 1000000, 3);
  if (t.offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    PutOffset(out, t.offsetSeconds, false);
  }
  return out;
}

std::string FormatDateTime(const Time& t) {
  std::string out;
  const Civil c = ToCivil(t);
  PutDate(out, c, '-');
  out.push_back(' ');
  PutClock(out, c, ':');
  return out;
}

std::string FormatCompact(const Time& t) {
  std::string out;
  const Civil c = ToCivil(t);
  // Separator 0 makes both helpers write bare digits, which leaves fourteen characters for a
  // four-digit year.
  PutDate(out, c, 0);
  PutClock(out, c, 0);
  return out;
}

namespace {

// Quoted in error messages only; the parser works from its own position tables.
constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";

Error ParseError(std::string_view text, std::string_view rest, std::string_view element) {
  std::string msg = "parsing time \"";
  msg.append(text).append("\" as \"").append(kRFC3339Layout).append("\": cannot parse \"");
  msg.append(rest).append("\" as \"").append(element).append("\"");
  return Error(std::move(msg));
}

Error RangeError(std::string_view text, std::string_view what) {
  std::string msg = "parsing time \"";
  msg.append(text).append("\": ").append(what).append(" out of range");
  return Error(std::move(msg));
}

bool Digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  // The length check lets callers ask for positions past the end. On a non-digit, `value` keeps
  // the digits read so far, so it counts only when the result is true.
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view text) {
  // Fixed positions: yyyy-mm-ddThh:mm:ss
  struct Field {
    std::size_t at;
    std::size_t len;
    std::string_view element;
  };
  static constexpr Field kFields[] = {{0, 4, "2006"}, {5, 2, "01"}, {8, 2, "02"},
                                      {11, 2, "15"},  {14, 2, "04"}, {17, 2, "05"}};
  static constexpr std::pair<std::size_t, char> kSeps[] = {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}};
  int v[6] = {};
  std::size_t sep = 0;
  // Each field is checked together with the separator after it, so the leftmost mistake is the one
  // reported. For "2024/03" the year passes, then index 4 fails with rest "/03" and element "-".
  // The sixth field has no separator.
  for (std::size_t f = 0; f < 6; ++f) {
    const Field& fd = kFields[f];
    // Clamping the start keeps substr from throwing when the text ends before this field.
    if (!Digits(text, fd.at, fd.len, v[f])) return Fail(ParseError(text, text.substr(std::min(fd.at, text.size())), fd.element));
    if (sep < 5) {
      const auto [at, ch] = kSeps[sep];
      if (at >= text.size() || text[at] != ch)
        return Fail(ParseError(text, text.substr(std::min(at, text.size())), std::string_view(&kSeps[sep].second, 1)));
      ++sep;
    }
  }
  const int year = v[0], month = v[1], day = v[2], hour = v[3], minute = v[4], second = v[5];
  if (month < 1 || month > 12) return Fail(RangeError(text, "month"));
  if (hour > 23) return Fail(RangeError(text, "hour"));
  if (minute > 59) return Fail(RangeError(text, "minute"));
  // A leap second written as 60 is rejected here.
  if (second > 59) return Fail(RangeError(text, "second"));
  // The loop has proved that the first 19 characters exist, so `i` is at most the text size.
  std::size_t i = 19;
  int64_t nanos = 0;
  // A dot without a digit after it is not consumed and fails as a bad zone below.
  if (i < text.size() && text[i] == '.' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
    ++i;
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (text[i] - '0');
        ++digits;
      }
      ++i;
    }
    // Scales short fractions to nanoseconds: ".12" gives 12 after two digits, and seven
    // multiplications make 120000000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int offset = 0;
  bool utc = false;
  if (i < text.size() && text[i] == 'Z') {
    utc = true;
    ++i;
  } else {
    int oh = 0, om = 0;
    if (i >= text.size() || (text[i] != '+' && text[i] != '-') || !Digits(text, i + 1, 2, oh) ||
        i + 3 >= text.size() || text[i + 3] != ':' || !Digits(text, i + 4, 2, om))
      return Fail(ParseError(text, text.substr(i), "Z07:00"));
    if (oh > 23 || om > 59) return Fail(RangeError(text, "time zone offset"));
    // Example: "+05:30" gives (5 * 60 + 30) * 60 = 19800 seconds.
    offset = (oh * 60 + om) * 60;
    if (text[i] == '-') offset = -offset;
    i += 6;
  }
  if (i != text.size()) {
    std::string msg = "parsing time \"";
    msg.append(text).append("\": extra text: \"").append(text.substr(i)).append("\"");
    return Fail(std::move(msg));
  }
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // The day is checked against its month and year, so February 29 passes only in leap years. This
  // must come before the conversion to sys_days below.
  if (day < 1 || !ymd.ok()) return Fail(RangeError(text, "day"));
  const auto local = sys_time<nanoseconds>(std::chrono::sys_days(ymd)) + std::chrono::hours(hour) +
                     std::chrono::minutes(minute) + seconds(second) + nanoseconds(nanos);
  // The stamp is wall-clock time, so the offset is taken away: 09:00 at +09:00 is 00:00 UTC.
  Time t{local - seconds(offset), offset, {}};
  if (utc) {
    t.zoneName = "UTC";
    return t;
  }
  int localOffset = 0;
  std::string localName;
  LocalZone(std::chrono::floor<seconds>(t.instant).time_since_epoch().count(), localOffset, localName);
  // Offsets are compared at the parsed instant because daylight saving can change the local one.
  // "+00:00" also comes here, and is named "UTC" only if the local zone is.
  if (localOffset == offset) t.zoneName = std::move(localName);
  return t;
}

}  // namespace vorn::base
