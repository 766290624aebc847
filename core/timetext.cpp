#include "core/timetext.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/config.h"

namespace {

// Seconds from 1601-01-01 (the file-time epoch) to 1970-01-01 (the time_t epoch).
constexpr int64_t kEpochDeltaSeconds = 11644473600LL;
constexpr int64_t kFileTimeTicksPerSecond = 10000000LL;

struct PackedFields {
  int year, month, day, hour, minute, second;
};

PackedFields Unpack(PackedTime t) {
  return {int(t >> 26) + 1980,   int((t >> 22) & 0xF), int((t >> 17) & 0x1F),
          int((t >> 12) & 0x1F), int((t >> 6) & 0x3F), int(t & 0x3F)};
}

// A decimal field as "%d" reads it: leading white space, an optional sign, digits.
// Saturates instead of overflowing; FALSE when no digit follows.
bool ReadInt(const char*& p, int& value) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (v < 100000000000LL) v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  value = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int(v));
  return true;
}

}  // namespace

PackedTime MakePackedTime(DWORD year, DWORD month, DWORD day, DWORD hour, DWORD minute, DWORD second) {
  DWORD yearField;
  if (year >= 1980)
    yearField = (year - 1980) % 64;
  else if (year >= 100)
    yearField = 0;
  else
    yearField = year % 64;  // a raw FAT year: years since 1980
  if (month < 1 || month > 12) month = 1;
  if (day < 1 || day > 31) day = 1;
  if (hour > 23) hour = 23;
  if (minute > 59) minute = 59;
  if (second > 59) second = 59;
  return (yearField << 26) | (month << 22) | (day << 17) | (hour << 12) | (minute << 6) | second;
}

BOOL PackedTimeToFileTime(PackedTime t, FileTime* out) {
  if (t == 0 || out == nullptr) return FALSE;
  PackedFields f = Unpack(t);
  // mktime reads the zone file's status on every call; files written together mostly share
  // their hour, and zone rules change the offset only on whole hours: one hour is remembered
  // per thread, with the TZ setting it was worked out under.
  thread_local struct {
    long hour = -1;
    std::string zone;
    time_t start = 0;
  } cache;
  const long hour = ((long(f.year) * 16 + f.month) * 32 + f.day) * 32 + f.hour;
  const char* tz = std::getenv("TZ");
  const std::string zone = tz ? std::string("=") + tz : std::string();
  if (hour != cache.hour || zone != cache.zone) {
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    // Let the time zone rules decide whether daylight saving applied on that date; a fixed
    // "not in effect" puts every summer time one hour off.
    tm.tm_isdst = -1;
    const time_t start = mktime(&tm);
    if (start == time_t(-1)) return FALSE;  // never a valid answer for 1980 to 2043
    cache.hour = hour;
    cache.zone = zone;
    cache.start = start;
  }
  const time_t utc = cache.start + time_t(f.minute) * 60 + f.second;
  int64_t seconds = int64_t(utc) + kEpochDeltaSeconds;
  if (seconds < 0) return FALSE;
  *out = FileTime(seconds) * FileTime(kFileTimeTicksPerSecond);
  return TRUE;
}

CString PackedTimeToText(PackedTime t) {
  if (t == 0) return CString(u"1900-01-01  00:00");
  PackedFields f = Unpack(t);
  return FormatText(u"%d-%02d-%02d  %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

CString GetNowTimeText() {
  time_t now = time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) return CString();
  return FormatText(u"%04u-%02u-%02u %02u:%02u:%02u", unsigned(tm.tm_year + 1900), unsigned(tm.tm_mon + 1),
                    unsigned(tm.tm_mday), unsigned(tm.tm_hour), unsigned(tm.tm_min), unsigned(tm.tm_sec));
}

CString IsoTimeToLocalText(const CString& text) {
  std::string utf8 = text.ToUtf8();
  const char* p = utf8.c_str();
  int v[6];
  static const char kSeparators[5] = {'-', '-', 'T', ':', ':'};
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && *p++ != kSeparators[i - 1]) return CString();
    if (!ReadInt(p, v[i])) return CString();
  }
  // The same range a system time accepts.
  if (v[0] < 1601 || v[0] > 30827) return CString();
  std::tm tm{};
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  std::tm asked = tm;
  time_t utc = timegm(&tm);
  // timegm rolls impossible fields over (month 13, 31 February); such a text is not a time.
  if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday ||
      tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min || tm.tm_sec != asked.tm_sec)
    return CString();
  std::tm local{};
  if (localtime_r(&utc, &local) == nullptr) return CString();
  return FormatText(u"%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec);
}

CString SecondsToText(DWORD seconds) {
  const CString sec = GetLangText(u"Sec");
  if (seconds < 60) return FormatText(u"%u %s", seconds, sec.GetString());
  const CString min = GetLangText(u"Min");
  if (seconds < 3600)
    return FormatText(u"%u %s %u %s", seconds / 60, min.GetString(), seconds % 60, sec.GetString());
  return FormatText(u"%u %s %u %s %u %s", seconds / 3600, GetLangText(u"RfHour").GetString(),
                    seconds / 60 % 60, min.GetString(), seconds % 60, sec.GetString());
}

// The shown values are single precision on purpose: every window prints the same digits.
CString GetSizeText(UINT64 bytes) {
  if (bytes < 1024) return FormatText(u"%u(B)", DWORD(bytes));
  if (bytes < (1ULL << 20)) return FormatText(u"%.2f(KB)", double(float(bytes) / 1024.0f));
  if (bytes < (1ULL << 30)) return FormatText(u"%.2f(MB)", double(float(bytes >> 10) / 1024.0f));
  if (bytes < (1ULL << 40)) return FormatText(u"%.2f(GB)", double(float(bytes >> 20) / 1024.0f));
  return FormatText(u"%.2f(TB)", double(float(bytes >> 30) / 1024.0f));
}

CString GetSizeTextMB(UINT64 sectors) {
  if (sectors < (1ULL << 21)) return FormatText(u"%0.2f(MB)", double(float(sectors >> 11)));
  if (sectors < (1ULL << 31)) return FormatText(u"%0.2f(GB)", double(float(sectors >> 11) / 1024.0f));
  return FormatText(u"%0.2f(TB)", double(float(sectors >> 21) / 1024.0f));
}
