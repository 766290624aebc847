/*
 * Pins down the time and size text helpers. They cover a 32-bit packed local time with fixed bit
 * fields, its conversion to a UTC file time under the process's time zone, ISO UTC text shown as
 * local time, and texts for durations and for byte or sector counts. The time-zone tests run under
 * a POSIX TZ rule set in SetUp and restored in TearDown, with tzset after every change so the C
 * library uses the new zone.
 */
#include "core/timetext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/config.h"

namespace {

std::string U8(const CString& s) { return s.ToUtf8(); }

struct PackCase {
  DWORD y, mo, d, h, mi, s;
  const char* text;
};

// Years from 1980 on are stored as an offset from 1980 and raw years below 100 as offsets, both
// modulo 64: 99 gives 35, so 2015, and 2044 gives 0, so 1980. 1970 and 100 both show as 1980.
// Month 13 and day 0 become 1, hour 25 becomes 23, and minute and second above 59 become 59.
TEST(PackedTime, PacksAndClampsFields) {
  const PackCase cases[] = {
      {2023, 3, 4, 5, 6, 7, "2023-03-04  05:06:07"},
      {2024, 13, 0, 25, 61, 75, "2024-01-01  23:59:59"},  // every field out of range
      {24, 5, 6, 7, 8, 9, "2004-05-06  07:08:09"},        // raw FAT year
      {99, 1, 1, 0, 0, 0, "2015-01-01  00:00:00"},        // raw year 99 wraps mod 64
      {1970, 6, 15, 0, 0, 1, "1980-06-15  00:00:01"},
      {100, 6, 15, 0, 0, 1, "1980-06-15  00:00:01"},
      {2043, 12, 31, 23, 59, 59, "2043-12-31  23:59:59"},
      {2044, 2, 3, 4, 5, 6, "1980-02-03  04:05:06"},  // wraps past the last packable year
  };
  for (const PackCase& c : cases) {
    PackedTime t = MakePackedTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(U8(PackedTimeToText(t)), c.text) << c.y << "-" << c.mo << "-" << c.d;
  }
}

TEST(PackedTime, BitLayoutIsFixed) {
  // Saved scans and sorting depend on this exact layout.
  EXPECT_EQ(MakePackedTime(2023, 3, 4, 5, 6, 7),
            (43u << 26) | (3u << 22) | (4u << 17) | (5u << 12) | (6u << 6) | 7u);
  EXPECT_EQ(MakePackedTime(2043, 12, 31, 23, 59, 59), 0xFF3F7EFBu);
}

TEST(PackedTime, ComparesAsUnsignedNumber) {
  // The year sits in the highest bits and the second in the lowest, so numeric order is time
  // order, down to one second.
  const PackedTime ordered[] = {
      MakePackedTime(1980, 1, 1, 0, 0, 0),  MakePackedTime(1980, 1, 1, 0, 0, 59),
      MakePackedTime(1980, 1, 1, 0, 1, 0),  MakePackedTime(1980, 1, 1, 23, 59, 59),
      MakePackedTime(1980, 1, 31, 0, 0, 0), MakePackedTime(1980, 12, 1, 0, 0, 0),
      MakePackedTime(2031, 1, 1, 0, 0, 0),  MakePackedTime(2043, 12, 31, 23, 59, 59),
  };
  for (size_t i = 1; i < std::size(ordered); ++i) EXPECT_LT(ordered[i - 1], ordered[i]) << i;
}

TEST(PackedTime, ZeroMeansNoTime) {
  // Zero holds no date. Its text is the fixed "1900-01-01  00:00" without seconds, and conversion
  // fails without touching the output.
  EXPECT_EQ(U8(PackedTimeToText(0)), "1900-01-01  00:00");
  FileTime ft = 12345;
  EXPECT_FALSE(PackedTimeToFileTime(0, &ft));
  EXPECT_EQ(ft, 12345u);
}

// Runs a test under Berlin's rules (CET, CEST from the last Sunday of March to the last
// Sunday of October), written as a POSIX rule so no time zone database is needed.
class BerlinTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    hadTz_ = old != nullptr;
    if (hadTz_) oldTz_ = old;
    // CET is one hour east of UTC, which POSIX writes as -1. CEST runs from the last Sunday of
    // March to the last Sunday of October, when it ends at 03:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static FileTime UtcFileTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm gives UTC seconds since 1970. Adding 11644473600, the seconds from 1601 to 1970, and
    // multiplying by 10^7 gives 100-nanosecond ticks since 1601, the Windows FILETIME count.
    return FileTime(int64_t(timegm(&tm)) + 11644473600LL) * 10000000u;
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(BerlinTime, FileTimeHonoursDaylightSavingOfThatDate) {
  struct {
    PackedTime local;
    FileTime utc;
  } const cases[] = {
      {MakePackedTime(2023, 7, 15, 12, 0, 0), UtcFileTime(2023, 7, 15, 10, 0, 0)},  // CEST, UTC+2
      {MakePackedTime(2023, 1, 15, 12, 0, 0), UtcFileTime(2023, 1, 15, 11, 0, 0)},  // CET, UTC+1
      {MakePackedTime(2023, 10, 29, 4, 0, 0), UtcFileTime(2023, 10, 29, 3, 0, 0)},  // just after the change
      {MakePackedTime(1980, 1, 1, 0, 0, 0), UtcFileTime(1979, 12, 31, 23, 0, 0)},
  };
  for (const auto& c : cases) {
    FileTime ft = 0;
    ASSERT_TRUE(PackedTimeToFileTime(c.local, &ft)) << U8(PackedTimeToText(c.local));
    EXPECT_EQ(ft, c.utc) << U8(PackedTimeToText(c.local));
  }
}

// Times of one hour share its offset; a change of TZ in between is not answered from the
// hour worked out under the old zone.
TEST_F(BerlinTime, TimesOfOneHourAndAZoneChangeConvertAlike) {
  const PackedTime first = MakePackedTime(2023, 7, 15, 12, 0, 0),
                   later = MakePackedTime(2023, 7, 15, 12, 59, 58);
  FileTime ft = 0;
  ASSERT_TRUE(PackedTimeToFileTime(first, &ft));
  // A second time in the same hour must keep its own minutes and seconds: 12:59:58 CEST is
  // 10:59:58 UTC.
  ASSERT_TRUE(PackedTimeToFileTime(later, &ft));
  EXPECT_EQ(ft, UtcFileTime(2023, 7, 15, 10, 59, 58));
  setenv("TZ", "UTC0", 1);
  tzset();
  // Under UTC0 the same local time gives 12:59:58 UTC, two hours after the Berlin answer.
  ASSERT_TRUE(PackedTimeToFileTime(later, &ft));
  EXPECT_EQ(ft, UtcFileTime(2023, 7, 15, 12, 59, 58));
}

TEST_F(BerlinTime, IsoTimeBecomesLocalText) {
  // Input is UTC with a trailing Z. 23:30:05 UTC in January becomes 00:30:05 the next day under
  // CET, and one-digit fields are accepted and padded to two.
  EXPECT_EQ(U8(IsoTimeToLocalText(u"2023-07-15T10:00:00Z")), "2023-07-15 12:00:00");
  EXPECT_EQ(U8(IsoTimeToLocalText(u"2023-01-15T23:30:05Z")), "2023-01-16 00:30:05");
  EXPECT_EQ(U8(IsoTimeToLocalText(u"2009-2-3T4:5:6Z")), "2009-02-03 05:05:06");
}

TEST(IsoTime, MalformedTextGivesEmpty) {
  // Rejected inputs: a date with no time, a space instead of T, slashes, month 13, 30 February,
  // hour 24, a year too long to fit, and plain words.
  const char16_t* bad[] = {u"",
                           u"2023-07-15",
                           u"2023-07-15 10:00:00Z",
                           u"2023/07/15T10:00:00Z",
                           u"2023-13-01T00:00:00Z",
                           u"2023-02-30T00:00:00Z",
                           u"2023-01-01T24:00:00Z",
                           u"99999999999999999999-01-01T00:00:00Z",
                           u"garbage"};
  for (const char16_t* text : bad) EXPECT_TRUE(IsoTimeToLocalText(text).IsEmpty()) << U8(text);
}

TEST(TimeText, NowHasFixedShape) {
  std::string now = U8(GetNowTimeText());
  // The value changes from run to run, so only the 19-character YYYY-MM-DD HH:MM:SS shape is
  // checked.
  ASSERT_EQ(now.size(), 19u) << now;
  for (size_t i : {4, 7}) EXPECT_EQ(now[i], '-');
  EXPECT_EQ(now[10], ' ');
  for (size_t i : {13, 16}) EXPECT_EQ(now[i], ':');
}

TEST(TimeText, SecondsToTextCarriesUnits) {
  // The unit words come from the language table, so the test adds them and marks the table loaded,
  // then clears the flag at the end. Hours are never folded into days: 3661 s is 1 h 1 min 1 s,
  // and 360000 s is 100 h.
  for (const char16_t* line : {u"Sec:s", u"Min:min", u"RfHour:h"}) AddLangLine(line);
  LangTableLoaded = TRUE;
  const std::pair<DWORD, const char*> cases[] = {
      {0, "0 s"},
      {59, "59 s"},
      {60, "1 min 0 s"},
      {103, "1 min 43 s"},
      {3599, "59 min 59 s"},
      {3600, "1 h 0 min 0 s"},
      {3661, "1 h 1 min 1 s"},
      {360000, "100 h 0 min 0 s"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(U8(SecondsToText(secs)), text) << secs;
  LangTableLoaded = FALSE;
}

TEST(SizeText, BytesPickTheirUnit) {
  // Divides by 1024 per step, up to TB, and shows two decimals: 1536 / 1024 = 1.50 KB.
  const std::pair<UINT64, const char*> cases[] = {
      {0, "0(B)"},
      {1023, "1023(B)"},
      {1024, "1.00(KB)"},
      {1536, "1.50(KB)"},
      {1048575, "1024.00(KB)"},  // single precision rounds up below the next unit
      {1572864, "1.50(MB)"},
      {1572864 + 1023, "1.50(MB)"},  // whole KiB first, the spare bytes are dropped
      {(1ULL << 30) * 3 / 2, "1.50(GB)"},
      {1ULL << 40, "1.00(TB)"},
      {5ULL << 40, "5.00(TB)"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(U8(GetSizeText(bytes)), text) << bytes;
}

TEST(SizeText, SectorsInWholeMegabytes) {
  // Sectors are counted as 512 bytes. 3072 sectors are 1.5 MiB but show as 1.00, because whole MiB
  // are taken first. 2097152 sectors make 1 GiB.
  const std::pair<UINT64, const char*> cases[] = {
      {0, "0.00(MB)"},
      {3072, "1.00(MB)"},  // 1.5 MiB shown as whole MiB
      {2097151, "1023.00(MB)"},
      {2097152, "1.00(GB)"},
      {3145728, "1.50(GB)"},
      {1ULL << 31, "1.00(TB)"},
      {(1ULL << 31) + (1ULL << 20), "1.00(TB)"},  // half a GiB is below the TB step
      {3ULL << 30, "1.50(TB)"},
  };
  for (const auto& [sectors, text] : cases) EXPECT_EQ(U8(GetSizeTextMB(sectors)), text) << sectors;
}

}  // namespace
