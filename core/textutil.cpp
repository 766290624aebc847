/*
 * Text helpers over CString's UTF-16 string: conversion from byte text, cleanup for display,
 * search and replace, comparisons, and sorting and range tests on numbers. Conversions and sorts
 * pass their data through a block from the guarded allocator, each under its own tag, and free the
 * block before returning. Cuts never split a surrogate pair.
 */
#include "core/textutil.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "core/invisiblechars_table.h"
#include "core/memory.h"

namespace {

constexpr DWORD kTagU64Sort = 35;
constexpr DWORD kTagUtf8Text = 108;
constexpr DWORD kTagAnsiText = 128;
constexpr DWORD kTagRangeSort = 153;
constexpr DWORD kTagBufAnsiText = 213;
constexpr DWORD kTagAllocText = 618;

// Converts through a guarded block, so the conversion counts against the program's memory
// like every other data buffer.
CString Utf8ThroughBlock(std::string_view bytes, DWORD tag) {
  std::u16string wide = Utf8ToUtf16(bytes);
  // Room for a terminator is allocated, though only the units are copied and the CString is made
  // from the given length.
  auto* block = static_cast<char16_t*>(MemAlloc(DWORD((wide.size() + 1) * sizeof(char16_t)), tag));
  std::memcpy(block, wide.data(), wide.size() * sizeof(char16_t));
  CString text(block, int(wide.size()));
  MemFree(block);
  return text;
}

// At most `max` units, never ending between the two halves of a surrogate pair.
size_t CutLength(std::u16string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t n = max;
  // Example: max 3 with a high surrogate at index 2 returns 2, leaving the whole pair out.
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return n;
}

bool IsAsciiCapital(char16_t ch) { return ch >= u'A' && ch <= u'Z'; }
bool IsAsciiSmall(char16_t ch) { return ch >= u'a' && ch <= u'z'; }

// Sorts through a guarded copy; vectors too big for one block are sorted in place.
template <typename T, typename Less>
void SortThroughBlock(std::vector<T>& values, DWORD tag, Less less) {
  if (values.empty()) return;
  size_t bytes = values.size() * sizeof(T);
  // MemAlloc takes a DWORD size, so a larger vector skips the copy. The memcpy round trip needs T
  // to be trivially copyable.
  if (bytes > 0xFFFFFFFFu) {
    std::sort(values.begin(), values.end(), less);
    return;
  }
  auto* copy = static_cast<T*>(MemAlloc(DWORD(bytes), tag));
  std::memcpy(static_cast<void*>(copy), values.data(), bytes);
  std::sort(copy, copy + values.size(), less);
  std::memcpy(static_cast<void*>(values.data()), copy, bytes);
  MemFree(copy);
}

}  // namespace

CString Utf8ToCString(const char* text) { return text ? Utf8ThroughBlock(text, kTagUtf8Text) : CString(); }

CString AnsiToCString(const char* text) { return text ? Utf8ThroughBlock(text, kTagAnsiText) : CString(); }

CString BufAnsiToCString(const BYTE* buffer, DWORD bufferLength, const BYTE* at, DWORD maxLength) {
  // at must point inside the buffer; a null pointer or a position outside it gives empty text.
  if (buffer == nullptr || at == nullptr || at < buffer || at >= buffer + bufferLength) return CString();
  // The text may run to the end of the buffer without a 0; never read past it.
  size_t available = size_t(buffer + bufferLength - at);
  const char* p = reinterpret_cast<const char*>(at);
  CString text = Utf8ThroughBlock(std::string_view(p, strnlen(p, available)), kTagBufAnsiText);
  // maxLength counts UTF-16 units of the converted text, not source bytes.
  text.Str().resize(CutLength(text.Str(), maxLength));
  return text;
}

void TrimBlank(CString& text) { text.Trim(u" \t"); }

namespace {

// Characters that break or control the text rather than show: C0, DEL, C1, and the line and
// paragraph separators. The bidirectional controls are format characters (IsInvisibleCodePoint).
bool IsLayoutControl(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

bool IsInvisibleCodePoint(char32_t c) {
  // The generated ranges are sorted and apart: the first one ending at or after c decides.
  const auto* end = std::end(kInvisibleRanges);
  const auto* at = std::lower_bound(std::begin(kInvisibleRanges), end, c,
                                    [](const InvisibleRange& r, char32_t v) { return r.last < v; });
  return at != end && at->first <= c;
}

CString DisplaySafeText(const CString& text, int maxChars) {
  const std::u16string& in = text.Str();
  std::u16string out;
  int chars = 0;
  // chars counts shown characters, so a surrogate pair counts once; a maxChars of zero or less
  // gives empty text.
  for (size_t i = 0; i < in.size() && chars < maxChars; ++i) {
    const char16_t c = in[i];
    if (c == u'\r' || c == u'\n' || c == u'\t') {
      // Runs of CR, LF and tab collapse into one space, and a leading one is dropped: "a\r\n\tb"
      // gives "a b", and "\nx" gives "x".
      if (!out.empty() && out.back() != u' ') {
        out.push_back(u' ');
        ++chars;
      }
      continue;
    }
    if (IsLayoutControl(c)) continue;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        const char16_t low = in[++i];
        // Rebuilds the code point from the pair, so invisible characters outside the basic plane
        // are dropped too; a high surrogate without a low one is dropped.
        if (IsInvisibleCodePoint(0x10000 + ((char32_t(c) - 0xD800) << 10) + (low - 0xDC00))) continue;
        out.push_back(c);
        out.push_back(low);
        ++chars;
      }
      continue;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) continue;
    if (IsInvisibleCodePoint(c)) continue;
    out.push_back(c);
    ++chars;
  }
  return CString(std::move(out));
}

BOOL SplitAtStar(const CString& text, CString& left, CString& right) {
  if (text.IsEmpty()) return FALSE;
  left = text;
  right.Empty();
  int star = text.Find(u'*');
  // A star at index 0, or no star, leaves the whole text in left and right empty; "ab*cd" gives
  // "ab" and "cd".
  if (star >= 1) {
    left = text.Left(star);
    right = text.Mid(star + 1);
  }
  return TRUE;
}

void ReplaceAllText(const CString& search, const CString& replacement, CString& text, BOOL repeat) {
  const std::u16string& s = search.Str();
  const std::u16string& r = replacement.Str();
  if (s.empty()) return;
  // Searching again at the replacement ends only when the replacement does not hold the
  // search text itself; otherwise it would run forever.
  bool again = repeat && r.find(s) == std::u16string::npos;
  std::u16string& t = text.Str();
  size_t pos = 0;
  while ((pos = t.find(s, pos)) != std::u16string::npos) {
    t.replace(pos, s.size(), r);
    // With again set, the search resumes at the replacement: "aaaa" with "aa" replaced by "a"
    // gives "a" when repeating and "aa" otherwise.
    if (!again) pos += r.size();
  }
}

BOOL IsSameText(const CString& a, const CString& b) { return a == b ? TRUE : FALSE; }

BOOL IsSameTextNoCase(const CString& a, const CString& b) { return a.CompareNoCase(b) == 0 ? TRUE : FALSE; }

int CompareNoCaseN(const char16_t* a, const char16_t* b, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    // Only ASCII letters fold, the capital one to small. The order is by code unit after folding.
    // count units of both strings are read, with no stop at a terminator.
    if (IsAsciiCapital(x) && IsAsciiSmall(y))
      x = char16_t(x + 32);
    else if (IsAsciiSmall(x) && IsAsciiCapital(y))
      y = char16_t(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void CopyTextToBuf(const CString& text, char16_t* buffer, DWORD capacity) {
  if (text.IsEmpty() || buffer == nullptr || capacity == 0) return;
  // capacity includes the terminator; empty text leaves the buffer as it was.
  size_t n = CutLength(text.Str(), capacity - 1);
  std::memcpy(buffer, text.GetString(), n * sizeof(char16_t));
  buffer[n] = 0;
}

BOOL SetAllocText(char16_t** slot, const CString& text) {
  if (text.IsEmpty()) return FALSE;
  size_t units = size_t(text.GetLength()) + 1;
  auto* block = static_cast<char16_t*>(MemAlloc(DWORD(units * sizeof(char16_t)), kTagAllocText));
  std::memcpy(block, text.GetString(), units * sizeof(char16_t));
  // The old block is freed only after the copy is made; empty text leaves the slot as it was and
  // returns FALSE.
  if (*slot) MemFree(*slot);
  *slot = block;
  return TRUE;
}

UINT64 CountSetBits(const BYTE* bytes, DWORD length) {
  UINT64 count = 0;
  for (DWORD i = 0; i < length; ++i) count += UINT64(std::popcount(bytes[i]));
  return count;
}

void SortU64Vector(std::vector<UINT64>& values, BOOL dropDuplicates) {
  SortThroughBlock(values, kTagU64Sort, std::less<UINT64>());
  if (dropDuplicates) values.erase(std::unique(values.begin(), values.end()), values.end());
}

void SortRangeVector(std::vector<U64Triple>& ranges) {
  SortThroughBlock(ranges, kTagRangeSort, [](const U64Triple& a, const U64Triple& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return a.third < b.third;
  });
}

int CompareU64First(const void* a, const void* b) {
  UINT64 x, y;
  // memcpy lets the comparators take unaligned elements; only the first eight bytes of each
  // element count.
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareU32(const void* a, const void* b) {
  DWORD x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int GetRangeRelation(UINT64 s1, UINT64 e1, UINT64 s2, UINT64 e2) {
  // Ranges are inclusive. With s1=10 and e1=20: 5..8 is BEFORE, 5..15 is COVERS_START, 5..20 or
  // 5..25 is COVERS, 12..15 is INSIDE, 12..20 or 12..25 is COVERS_END, and 21 onward is AFTER.
  if (e1 < s1 || e2 < s2) return RANGE_INVERTED;
  if (s2 <= s1) {
    if (e2 < s1) return RANGE_BEFORE;
    return e2 < e1 ? RANGE_COVERS_START : RANGE_COVERS;
  }
  if (s2 <= e1) return e2 < e1 ? RANGE_INSIDE : RANGE_COVERS_END;
  return RANGE_AFTER;
}

// value & (value - 1) clears the lowest set bit, so the result is zero only when exactly one bit
// was set.
BOOL IsPowerOfTwoByte(BYTE value) { return (value != 0 && (value & (value - 1)) == 0) ? TRUE : FALSE; }
