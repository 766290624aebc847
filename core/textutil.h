// Text conversions, trimming, splitting and comparing; sorting of 64-bit values and sector
// ranges, and how two sector ranges lie to each other.
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// UTF-8 bytes ended by 0 (null gives an empty text).
CString Utf8ToCString(const char* text);
// Bytes in the ANSI code page, which is UTF-8 here.
CString AnsiToCString(const char* text);
// The ANSI text at `at`, read no further than the end of the buffer (or its first 0) and
// cut to `maxLength` characters; empty unless `at` lies inside the buffer.
CString BufAnsiToCString(const BYTE* buffer, DWORD bufferLength, const BYTE* at, DWORD maxLength);

// Removes blanks and tabs at both ends.
void TrimBlank(CString& text);

// A text from outside made fit to show as it is: line breaks and tabs become one space, other
// control characters (C0, DEL, C1), the line and paragraph separators, every character that shows
// nothing (IsInvisibleCodePoint: bidirectional controls, zero widths, joiners, fillers, variation
// selectors, tag characters...) and unpaired surrogates go, and the rest is cut to maxChars
// characters (a surrogate pair counts as one and is never split).
CString DisplaySafeText(const CString& text, int maxChars);
// Whether a code point shows nothing of its own: general category Cf (format characters) or
// Default_Ignorable_Code_Point, from the table tools/gen-invisible-chars.py makes of the Unicode data.
bool IsInvisibleCodePoint(char32_t c);

// left = the text before the first '*', right = the text after it. Without a '*', or with
// '*' as the first character, left is the whole text and right empty. FALSE for an empty text.
BOOL SplitAtStar(const CString& text, CString& left, CString& right);

// Replaces every occurrence of `search`. With `repeat` the search goes on at the
// replacement itself, so a replacement that forms `search` again is replaced again
// ("   " -> " " with search "  " and replacement " "). A replacement that holds `search`
// would repeat forever: it is done as a single pass.
void ReplaceAllText(const CString& search, const CString& replacement, CString& text, BOOL repeat);

BOOL IsSameText(const CString& a, const CString& b);
BOOL IsSameTextNoCase(const CString& a, const CString& b);

// Compares exactly `count` units (a 0 does not stop it). ASCII letters that differ only in
// case are equal; an ASCII capital against an ASCII small letter is ordered by the small
// forms; every other pair by its 16-bit value. Returns -1, 0 or 1.
int CompareNoCaseN(const char16_t* a, const char16_t* b, DWORD count);

// Copies a non-empty text, cut to capacity - 1 units at a character boundary, ended with
// 0. An empty text leaves the buffer unchanged.
void CopyTextToBuf(const CString& text, char16_t* buffer, DWORD capacity);

// Replaces *slot by a guarded copy (tag 618) of the text, freeing the old one. FALSE and
// no change for an empty text.
BOOL SetAllocText(char16_t** slot, const CString& text);

UINT64 CountSetBits(const BYTE* bytes, DWORD length);

// Ascending; with dropDuplicates each value is kept once.
void SortU64Vector(std::vector<UINT64>& values, BOOL dropDuplicates);

struct U64Triple {
  UINT64 first;
  UINT64 second;
  UINT64 third;
};
// Ascending by first, then second, then third.
void SortRangeVector(std::vector<U64Triple>& ranges);

// qsort comparators. CompareU64First orders records whose first field is a u64 (sector
// ranges {start, end} by their start); CompareU32 orders u32 values.
int CompareU64First(const void* a, const void* b);
int CompareU32(const void* a, const void* b);

// Where the second range [s2, e2] lies against the first [s1, e1], ends inclusive:
enum RangeRelation : int {
  RANGE_AFTER = 0,         // second wholly after the first
  RANGE_COVERS = 1,        // second covers the whole first
  RANGE_BEFORE = 2,        // second wholly before the first
  RANGE_INSIDE = 3,        // second inside the first, starting after its start
  RANGE_COVERS_END = 4,    // second covers the end of the first
  RANGE_COVERS_START = 5,  // second covers the start of the first
  RANGE_INVERTED = 6,      // a range ends before it starts
};
int GetRangeRelation(UINT64 s1, UINT64 e1, UINT64 s2, UINT64 e2);

// TRUE for 1, 2, 4, ..., 128.
BOOL IsPowerOfTwoByte(BYTE value);
