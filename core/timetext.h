// Packed file times and the program's fixed texts for dates, durations and sizes.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"

// A local date and time in whole seconds, 1980 to 2043, 0 meaning "no time".
// Fields run from the year down to the second, so packed values compare as plain
// unsigned numbers:
//   bits 26-31 year - 1980, 22-25 month, 17-21 day, 12-16 hour, 6-11 minute, 0-5 second.
using PackedTime = uint32_t;

// Out-of-range fields are clamped. A year of 99 or less is a raw FAT year (years
// since 1980); years from 100 to 1979 become 1980; 2044 on wraps to 1980 on.
PackedTime MakePackedTime(DWORD year, DWORD month, DWORD day, DWORD hour, DWORD minute, DWORD second);

// The packed local time as UTC file time. FALSE (out untouched) for 0 or a time the
// calendar cannot convert.
BOOL PackedTimeToFileTime(PackedTime t, FileTime* out);

// "2023-03-04  05:06:07" (two blanks); 0 gives "1900-01-01  00:00".
CString PackedTimeToText(PackedTime t);

// The current local time, "2023-03-04 05:06:07".
CString GetNowTimeText();

// "2023-03-04T05:06:07Z" (UTC) as local "2023-03-04 06:06:07"; empty when the text
// is not in that form.
CString IsoTimeToLocalText(const CString& text);

// A duration with its units from the language table: "59 s", "1 min 1 s", "1 h 1 min 1 s".
CString SecondsToText(DWORD seconds);

// "1023(B)", "1.50(KB)", "1.50(MB)", "1.50(GB)", "1.00(TB)".
CString GetSizeText(UINT64 bytes);

// Size given in 512-byte sectors, in whole MiB: "1.00(MB)", "1.50(GB)", "2.00(TB)".
CString GetSizeTextMB(UINT64 sectors);
