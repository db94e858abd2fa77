/*
 * Checks that a Time, which is an instant with an offset and a zone name, prints in several text
 * forms, and that RFC 3339 text parses back to the same instant. Expected texts come from a
 * convention table read at run time and from literals. Parsing can take a zone name from the
 * process's local zone, so the tests whose result depends on that zone hold a ScopedZone while
 * they run. Apart from the tests that read the clock, instants are fixed nanosecond counts or
 * stamps, so expected texts stay the same from run to run.
 */
#include "base/time_text.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "temp_dir.hpp"
#include "tsv_table.hpp"

namespace vorn::base {
namespace {

using testing::ScopedZone;

TEST(TimeText, ReferenceTable) {
  ScopedZone zone("UTC0");
  const auto table = testing::ReadConventionTable("time_text.tsv");
  // Without this check an empty table would skip the loop and the test would pass having compared
  // nothing.
  ASSERT_FALSE(table.rows.empty());
  for (const auto& row : table.rows) {
    SCOPED_TRACE("line " + std::to_string(row.line));
    const auto parsed = ParseRFC3339(row.cells[table.Column("instant")]);
    ASSERT_TRUE(parsed) << parsed.error().Text();
    // The zone's name is not part of an RFC 3339 stamp: take it from the long form.
    const std::string& longForm = row.cells[table.Column("String()")];
    // The zone name is the last word of the long form: "1970-01-01 09:00:00 +0900 KST" gives
    // "KST". The instant and the offset still come from the parsed stamp.
    const Time t = FromUnixNano(UnixNano(*parsed), parsed->offsetSeconds, longForm.substr(longForm.rfind(' ') + 1));
    EXPECT_EQ(FormatTimeString(t), longForm);
    EXPECT_EQ(FormatRFC3339(t), row.cells[table.Column("RFC3339")]);
    EXPECT_EQ(FormatRFC3339Nano(t), row.cells[table.Column("RFC3339 with nanoseconds")]);
    EXPECT_EQ(FormatLogTimestamp(t), row.cells[table.Column("log timestamp")]);
    EXPECT_EQ(FormatDateTime(t), row.cells[table.Column("date time")]);
    EXPECT_EQ(FormatCompact(t), row.cells[table.Column("compact")]);
    // The nanosecond stamp reads back to the same instant and offset.
    const auto again = ParseRFC3339(FormatRFC3339Nano(t));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->instant, t.instant);
    EXPECT_EQ(again->offsetSeconds, t.offsetSeconds);
  }
}

TEST(TimeText, LongFormWithMonotonicReading) {
  // The count splits into 1797750091 seconds, which is 2026-12-20 07:01:31 UTC, and 123456789
  // nanoseconds.
  const Time t = FromUnixNano(1797750091123456789, 0, "UTC");
  EXPECT_EQ(FormatTimeStringMonotonic(t, std::chrono::nanoseconds(12345678901)),
            "2026-12-20 07:01:31.123456789 +0000 UTC m=+12.345678901");
  // The two parts treat fractions differently: a zero wall fraction is left out, while the
  // monotonic part is padded to nine digits, so 5 ns reads 0.000000005.
  EXPECT_EQ(FormatTimeStringMonotonic(FromUnixNano(0, 0, "UTC"), std::chrono::nanoseconds(5)),
            "1970-01-01 00:00:00 +0000 UTC m=+0.000000005");
  // The sign is written once, before the whole seconds: -1500000000 ns is -1 s and -500000000 ns,
  // printed as -1.500000000.
  EXPECT_EQ(FormatTimeStringMonotonic(FromUnixNano(0, 0, "UTC"), std::chrono::nanoseconds(-1500000000)),
            "1970-01-01 00:00:00 +0000 UTC m=-1.500000000");
}

TEST(TimeText, ZonesAndOffsets) {
  // The offset moves only the displayed clock, by 32400 seconds to 09:00. The instant stays 0,
  // which is why ToUtc shows midnight again.
  const Time kst = FromUnixNano(0, 9 * 3600, "KST");
  EXPECT_EQ(FormatTimeString(kst), "1970-01-01 09:00:00 +0900 KST");
  EXPECT_EQ(FormatTimeString(ToUtc(kst)), "1970-01-01 00:00:00 +0000 UTC");
  // Without a name the numeric offset stands in for it.
  EXPECT_EQ(FormatTimeString(FromUnixNano(0, -(3 * 3600 + 30 * 60), "")), "1969-12-31 20:30:00 -0330 -0330");
  // Before 1970, with a fraction.
  const Time early = FromUnixNano(-1, 0, "UTC");
  // One nanosecond before the epoch must become second -1 plus 999999999 ns. Division that
  // truncates toward zero would give second 0 and the wrong year.
  EXPECT_EQ(FormatRFC3339Nano(early), "1969-12-31T23:59:59.999999999Z");
  // The log form cuts to milliseconds. Rounding .999999999 up would carry the stamp into 1970.
  EXPECT_EQ(FormatLogTimestamp(early), "1969-12-31T23:59:59.999Z");
  // 951782400 seconds is 11016 whole days, which lands on 29 February 2000, a century year that is
  // a leap year because 400 divides it.
  EXPECT_EQ(FormatCompact(FromUnixNano(951782400000000000, 0, "UTC")), "20000229000000");
}

TEST(TimeText, LocalZoneFromTheSystem) {
  // POSIX zone strings count hours west of Greenwich as positive, so "KST-9" lies nine hours ahead
  // of UTC.
  ScopedZone zone("KST-9");
  const Time now = Now();
  EXPECT_EQ(now.offsetSeconds, 9 * 3600);
  EXPECT_EQ(now.zoneName, "KST");
  const Time local = ToLocal(FromUnixNano(0, 0, "UTC"));
  EXPECT_EQ(FormatTimeString(local), "1970-01-01 09:00:00 +0900 KST");
  // A parsed stamp with the local offset takes the local zone's name; another offset has none.
  EXPECT_EQ(ParseRFC3339("2024-03-05T07:08:09+09:00")->zoneName, "KST");
  EXPECT_EQ(ParseRFC3339("2024-03-05T07:08:09+08:00")->zoneName, "");
  // "Z" is named UTC even though the local zone is KST, so it is not left without a name as +08:00
  // is.
  EXPECT_EQ(ParseRFC3339("2024-03-05T07:08:09Z")->zoneName, "UTC");
}

TEST(TimeText, MonotonicReadingAdvances) {
  const auto a = MonotonicSinceStart();
  const auto b = MonotonicSinceStart();
  EXPECT_GE(a.count(), 0);
  // Two readings in a row may be equal on a coarse clock, so the test asks for "not earlier"
  // rather than "later".
  EXPECT_GE(b, a);
}

TEST(TimeText, ParseRFC3339Stamps) {
  const auto t = ParseRFC3339("2024-03-05T07:08:09.5-04:30");
  ASSERT_TRUE(t);
  // The minus sign covers the minutes too: -04:30 is -(14400 + 1800) = -16200 seconds.
  EXPECT_EQ(t->offsetSeconds, -(4 * 3600 + 30 * 60));
  EXPECT_EQ(FormatRFC3339Nano(*t), "2024-03-05T07:08:09.5-04:30");
  // 1709622489 is 07:08:09 UTC on that day. A zone behind UTC reaches the same clock time later,
  // so 16200 seconds are added. The 64-bit factor keeps the product from overflowing an int.
  EXPECT_EQ(UnixNano(*t), (1709622489 + 4 * 3600 + 30 * 60) * int64_t{1000000000} + 500000000);
  // More than nine fraction digits are cut to nanoseconds.
  EXPECT_EQ(FormatRFC3339Nano(*ParseRFC3339("2024-03-05T07:08:09.1234567899Z")), "2024-03-05T07:08:09.123456789Z");
  EXPECT_EQ(FormatRFC3339(*ParseRFC3339("2024-02-29T23:59:59Z")), "2024-02-29T23:59:59Z");

  // Two error shapes are expected. A layout mismatch quotes the unread rest and the layout piece
  // that did not match: a space in place of "T" leaves " 07:08:09Z". A well-formed stamp with a
  // bad number names the field instead, and second 60 counts as out of range.
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {"", "parsing time \"\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"2006\""},
      {"abc", "parsing time \"abc\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"abc\" as \"2006\""},
      {"2024-03-05 07:08:09Z",
       "parsing time \"2024-03-05 07:08:09Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \" 07:08:09Z\" as \"T\""},
      {"2024-03-05T07:08:09",
       "parsing time \"2024-03-05T07:08:09\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" as \"Z07:00\""},
      {"2024-03-05T07:08:09+0900",
       "parsing time \"2024-03-05T07:08:09+0900\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"+0900\" as "
       "\"Z07:00\""},
      {"2024-13-05T07:08:09Z", "parsing time \"2024-13-05T07:08:09Z\": month out of range"},
      {"2023-02-29T07:08:09Z", "parsing time \"2023-02-29T07:08:09Z\": day out of range"},
      {"2024-03-00T07:08:09Z", "parsing time \"2024-03-00T07:08:09Z\": day out of range"},
      {"2024-03-05T24:08:09Z", "parsing time \"2024-03-05T24:08:09Z\": hour out of range"},
      {"2024-03-05T07:60:09Z", "parsing time \"2024-03-05T07:60:09Z\": minute out of range"},
      {"2024-03-05T07:08:60Z", "parsing time \"2024-03-05T07:08:60Z\": second out of range"},
      {"2024-03-05T07:08:09Zx", "parsing time \"2024-03-05T07:08:09Zx\": extra text: \"x\""},
      {"2024-03-05T07:08:09.Z",
       "parsing time \"2024-03-05T07:08:09.Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \".Z\" as \"Z07:00\""},
  };
  for (const auto& b : bad) {
    const auto r = ParseRFC3339(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().Text(), b.error);
  }
}

}  // namespace
}  // namespace vorn::base
