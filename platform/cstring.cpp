/*
 * Implements CString over a std::u16string of UTF-16 units. It provides case folding for a few
 * fixed ranges, UTF-8 and UTF-16 conversion that FromUtf8 and ToUtf8 wrap, and slicing and
 * searching with int indices that are clamped or answered with -1. FormatV is a printf-like
 * formatter that parses each conversion itself. It rebuilds a narrow spec for numbers and floats
 * and passes that to snprintf, and it writes characters and strings directly. Null char16_t
 * pointers are accepted: members treat them as empty text or answer -1.
 */
#include "platform/cstring.h"

#include <cstdio>
#include <cstring>

// Maps one unit to lower case by range arithmetic; anything outside the ranges below, surrogates
// included, comes back unchanged. ASCII example: 'A' (0x41) plus 32 gives 'a' (0x61).
char16_t FoldLower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  // Latin-1 upper half: 0xC0 to 0xDE add 32, except 0xD7, which stays as it is.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return char16_t(c + 32);
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs: even/odd, except 0x139-0x148 and 0x179-0x17E which pair odd/even.
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // Inside the odd/even runs an odd unit is upper case: 0x139 becomes 0x13A, while 0x13A is
    // already lower and stays.
    if (oddUpper) return (c & 1) ? char16_t(c + 1) : c;
    // Elsewhere in this block an even unit is upper case: 0x100 becomes 0x101, and 0x101 stays.
    return (c & 1) ? c : char16_t(c + 1);
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return char16_t(c + 32);
  if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
  // The 0x400 to 0x40F block folds 80 higher, not 32, onto 0x450 to 0x45F: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  if (c >= 0xFF21 && c <= 0xFF3A) return char16_t(c + 32);
  return c;
}

// Inverse of FoldLower over the same ranges: 'a' gives 'A', 0x101 gives 0x100, 0x13A gives 0x139
// and 0x451 gives 0x401; other units are returned unchanged.
char16_t FoldUpper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 32);
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper) return (c & 1) ? c : char16_t(c - 1);
    return (c & 1) ? char16_t(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  if (c >= 0xFF41 && c <= 0xFF5A) return char16_t(c - 32);
  return c;
}

// Decodes UTF-8 one sequence at a time. A bad lead byte, a truncated or overlong sequence, a
// surrogate or a value past 0x10FFFF each give one U+FFFD and advance a single byte. The bytes
// that follow are then read again as possible lead bytes.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // The result never has more units than the input has bytes, so this reserve is enough.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      // Two-byte example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    if (len > 1) {
      bool ok = i + len <= s.size();
      for (size_t k = 1; ok && k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80)
          ok = false;
        else
          cp = (cp << 6) | (cc & 0x3F);
      }
      // Smallest value each length may encode, indexed by len; C0 80 decodes to 0, below 0x80, and
      // is refused as overlong.
      static const char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (!ok || cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out += char16_t(0xFFFD);
        ++i;
        continue;
      }
    }
    // Code points above 0xFFFF become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += len;
  }
  return out;
}

// Picks the encoded length from the value: 0xE9 is below 0x800 and becomes C3 A9. Utf16ToUtf8
// replaces lone surrogates with U+FFFD before calling.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Joins each high surrogate followed by a low one into one code point; any other surrogate becomes
// U+FFFD. Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four
// bytes.
std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

CString CString::FromUtf8(std::string_view utf8) { return CString(Utf8ToUtf16(utf8)); }
std::string CString::ToUtf8() const { return Utf16ToUtf8(m_str); }

int CString::Compare(const char16_t* s) const {
  // std::u16string::compare may return any magnitude, so the result is narrowed to -1, 0 or 1. A
  // null argument compares as empty text.
  int r = m_str.compare(s ? s : u"");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Compares unit by unit after FoldLower, so the first differing folded unit decides by its numeric
// value. When one text is a prefix of the other, the shorter sorts first. Example: "ab" against
// "AB" gives 0, and "ab" against "ABC" gives -1.
int CString::CompareNoCase(const char16_t* s) const {
  std::u16string_view b(s ? s : u"");
  size_t n = std::min(m_str.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldLower(m_str[i]), y = FoldLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (m_str.size() == b.size()) return 0;
  return m_str.size() < b.size() ? -1 : 1;
}

CString CString::Left(int n) const {
  if (n <= 0) return CString();
  return CString(m_str.substr(0, size_t(n)));
}

CString CString::Right(int n) const {
  if (n <= 0) return CString();
  // Asking for the whole length or more returns a copy of the text.
  if (size_t(n) >= m_str.size()) return *this;
  return CString(m_str.substr(m_str.size() - size_t(n)));
}

CString CString::Mid(int first) const {
  if (first < 0) first = 0;
  // A negative start counts as 0; a start at or past the end gives empty text.
  if (size_t(first) >= m_str.size()) return CString();
  return CString(m_str.substr(size_t(first)));
}

CString CString::Mid(int first, int count) const {
  if (first < 0) first = 0;
  if (count <= 0 || size_t(first) >= m_str.size()) return CString();
  // substr clamps count, so Mid(2, 100) of "abcd" gives "cd".
  return CString(m_str.substr(size_t(first), size_t(count)));
}

int CString::Find(char16_t ch, int start) const {
  // A start equal to the length is allowed and finds nothing; a negative or larger start returns
  // -1.
  if (start < 0 || size_t(start) > m_str.size()) return -1;
  size_t p = m_str.find(ch, size_t(start));
  return p == std::u16string::npos ? -1 : int(p);
}

int CString::Find(const char16_t* s, int start) const {
  // A null s returns -1 rather than searching for empty text; an empty s matches at start.
  if (!s || start < 0 || size_t(start) > m_str.size()) return -1;
  size_t p = m_str.find(s, size_t(start));
  return p == std::u16string::npos ? -1 : int(p);
}

int CString::ReverseFind(char16_t ch) const {
  size_t p = m_str.rfind(ch);
  return p == std::u16string::npos ? -1 : int(p);
}

int CString::FindOneOf(const char16_t* set) const {
  if (!set) return -1;
  size_t p = m_str.find_first_of(set);
  return p == std::u16string::npos ? -1 : int(p);
}

CString& CString::MakeLower() {
  // Folds unit by unit, so surrogate pairs pass through unchanged and the length never changes.
  for (auto& c : m_str) c = FoldLower(c);
  return *this;
}

CString& CString::MakeUpper() {
  for (auto& c : m_str) c = FoldUpper(c);
  return *this;
}

static const char16_t kBlanks[] = u" \t\r\n\v\f";

CString& CString::Trim() { return Trim(kBlanks); }
CString& CString::TrimLeft() { return TrimLeft(kBlanks); }
CString& CString::TrimRight() { return TrimRight(kBlanks); }
CString& CString::Trim(const char16_t* set) {
  TrimRight(set);
  return TrimLeft(set);
}
CString& CString::TrimLeft(const char16_t* set) {
  size_t p = m_str.find_first_not_of(set ? set : u"");
  // When every unit is in the set, p is npos and the whole text is erased. A null set trims
  // nothing.
  m_str.erase(0, p == std::u16string::npos ? m_str.size() : p);
  return *this;
}
CString& CString::TrimRight(const char16_t* set) {
  size_t p = m_str.find_last_not_of(set ? set : u"");
  // npos means every unit is trimmable, so erase(0) empties the text; otherwise everything after
  // the last kept unit goes.
  m_str.erase(p == std::u16string::npos ? 0 : p + 1);
  return *this;
}

int CString::Replace(char16_t oldCh, char16_t newCh) {
  int n = 0;
  for (auto& c : m_str)
    if (c == oldCh) {
      c = newCh;
      ++n;
    }
  return n;
}

int CString::Replace(const char16_t* oldText, const char16_t* newText) {
  std::u16string_view from(oldText ? oldText : u"");
  std::u16string_view to(newText ? newText : u"");
  // An empty pattern would match at every position and never end the loop, so it replaces nothing.
  if (from.empty()) return 0;
  int n = 0;
  size_t p = 0;
  while ((p = m_str.find(from, p)) != std::u16string::npos) {
    m_str.replace(p, from.size(), to);
    // Scanning resumes after the inserted text, so a replacement that contains the pattern is not
    // replaced again: "a" to "aa" in "aa" gives "aaaa" and returns 2.
    p += to.size();
    ++n;
  }
  return n;
}

int CString::Remove(char16_t ch) {
  size_t before = m_str.size();
  std::erase(m_str, ch);
  return int(before - m_str.size());
}

int CString::Insert(int index, const char16_t* s) {
  if (index < 0) index = 0;
  // Indices past the end append and negative ones insert at the front; the new length is returned.
  if (size_t(index) > m_str.size()) index = int(m_str.size());
  m_str.insert(size_t(index), s ? s : u"");
  return GetLength();
}

int CString::Delete(int index, int count) {
  // erase clamps count to the end; an index out of range leaves the text unchanged.
  if (index >= 0 && count > 0 && size_t(index) < m_str.size()) m_str.erase(size_t(index), size_t(count));
  return GetLength();
}

// Skips delimiters at start, returns the run up to the next delimiter and moves start past that
// delimiter. When only delimiters remain, it sets start to -1 and returns empty text. Example on
// "a,,b" with ",": from 0 it returns "a" with start 2, then "b" with start 4, then empty with -1.
CString CString::Tokenize(const char16_t* delims, int& start) const {
  std::u16string_view set(delims ? delims : u"");
  // The end mark -1 set below makes every further call return empty text without searching.
  if (start < 0) return CString();
  size_t p = m_str.find_first_not_of(set, size_t(start));
  if (p == std::u16string::npos) {
    start = -1;
    return CString();
  }
  size_t e = m_str.find_first_of(set, p);
  if (e == std::u16string::npos) e = m_str.size();
  start = int(e < m_str.size() ? e + 1 : e);
  return CString(m_str.substr(p, e - p));
}

namespace {

// Widens byte by byte with no UTF-8 decoding; it only receives snprintf output.
void AppendNarrow(std::u16string& out, const char* s) {
  while (*s) out += char16_t(static_cast<unsigned char>(*s++));
}

// Right-aligned text is preceded by fill, and left-aligned text is followed by spaces. With width
// -1, or a body at least as wide as width, pad is zero or less and nothing is added.
void Pad(std::u16string& out, std::u16string_view body, int width, bool left, char16_t fill = u' ') {
  int pad = width - int(body.size());
  if (!left)
    for (int i = 0; i < pad; ++i) out += fill;
  out += body;
  if (left)
    for (int i = 0; i < pad; ++i) out += u' ';
}

}  // namespace

// Rebuilds m_str from scratch. Each '%' starts a conversion whose flags, width and precision are
// copied into a narrow spec and also kept as numbers for the conversions padded here. Arguments
// are taken with va_arg in the order the conversions appear. So each conversion consumes one
// argument, plus one for each '*'.
void CString::FormatV(const char16_t* fmt, va_list args) {
  m_str.clear();
  if (!fmt) return;
  for (const char16_t* p = fmt; *p; ++p) {
    if (*p != u'%') {
      m_str += *p;
      continue;
    }
    ++p;
    // '%%' yields one '%' and reads no argument.
    if (*p == u'%') {
      m_str += u'%';
      continue;
    }
    std::string spec = "%";
    bool left = false;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      if (*p == u'-') left = true;
      spec += char(*p++);
    }
    int width = -1;
    // A '*' width is read from the arguments. A negative one means left alignment with its
    // absolute value: -5 puts "-5" in the spec and sets width to 5.
    if (*p == u'*') {
      width = va_arg(args, int);
      if (width < 0) {
        left = true;
        width = -width;
        spec += '-';
      }
      spec += std::to_string(width);
      ++p;
    } else {
      // Without digits, width stays -1, which Pad treats as no padding.
      if (*p >= u'0' && *p <= u'9') width = 0;
      while (*p >= u'0' && *p <= u'9') {
        width = width * 10 + (*p - u'0');
        spec += char(*p++);
      }
    }
    int precision = -1;
    if (*p == u'.') {
      spec += '.';
      ++p;
      precision = 0;
      if (*p == u'*') {
        precision = va_arg(args, int);
        spec += std::to_string(precision < 0 ? 0 : precision);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          precision = precision * 10 + (*p - u'0');
          spec += char(*p++);
        }
      }
    }
    // Length: h, hh, l (32 bits, as on Windows), ll, I64, I32, z, w.
    int size = 0;  // 0 int, -1 short, -2 char, 1 64-bit, 2 size_t
    bool narrowStr = false, wideStr = false;
    // Length modifiers may repeat. 'h' once gives short and twice char, and it also marks %hs as
    // narrow. A lone 'l' keeps 32 bits but marks a wide string or character. 'I64' and 'I32' are
    // tested before a bare 'I', so their digits are not taken as the conversion.
    for (;;) {
      if (*p == u'h') {
        size = size == -1 ? -2 : -1;
        narrowStr = true;
        ++p;
      } else if (*p == u'l') {
        if (p[1] == u'l') {
          size = 1;
          p += 2;
        } else {
          wideStr = true;
          ++p;
        }
      } else if (*p == u'w') {
        wideStr = true;
        ++p;
      } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
        size = 1;
        p += 3;
      } else if (*p == u'I' && p[1] == u'3' && p[2] == u'2') {
        size = 0;
        p += 3;
      } else if (*p == u'z' || *p == u'I') {
        size = 2;
        ++p;
      } else {
        break;
      }
    }
    char16_t conv = *p;
    // A format that ends inside a conversion, such as a trailing '%', stops here and the partial
    // spec is dropped.
    if (!conv) break;
    char buf[512];
    switch (conv) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        bool isSigned = conv == u'd' || conv == u'i';
        // 64-bit and size_t values get "ll" in the spec and are read as long long from the
        // arguments.
        spec += (size == 1 || size == 2) ? "ll" : "";
        spec += char(conv);
        if (size == 1 || size == 2) {
          if (isSigned)
            std::snprintf(buf, sizeof buf, spec.c_str(), (long long)va_arg(args, long long));
          else
            std::snprintf(buf, sizeof buf, spec.c_str(),
                          (unsigned long long)va_arg(args, unsigned long long));
        } else {
          // Smaller sizes are read as one unsigned int, masked to 16 or 8 bits for 'h' and 'hh'.
          // For %d and %i the value is then sign-extended, so %hd of 0xFFFF prints -1. The spec
          // carries no length modifier, so snprintf gets a plain int.
          unsigned v = va_arg(args, unsigned);
          if (size == -1) v &= 0xFFFF;
          if (size == -2) v &= 0xFF;
          if (isSigned) {
            int sv = int(v);
            if (size == -1) sv = int16_t(v);
            if (size == -2) sv = int8_t(v);
            std::snprintf(buf, sizeof buf, spec.c_str(), sv);
          } else {
            std::snprintf(buf, sizeof buf, spec.c_str(), v);
          }
        }
        AppendNarrow(m_str, buf);
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G': {
        spec += char(conv);
        // Float arguments arrive promoted to double; length modifiers are not in the spec and have
        // no effect.
        std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, double));
        AppendNarrow(m_str, buf);
        break;
      }
      case u'p': {
        std::snprintf(buf, sizeof buf, "%p", va_arg(args, void*));
        AppendNarrow(m_str, buf);
        break;
      }
      case u'c':
      case u'C': {
        unsigned v = va_arg(args, unsigned);
        // %C without 'l' or 'w' keeps only the low byte, so 0x1E9 becomes 0xE9; otherwise the low
        // 16 bits are used.
        std::u16string one(1, char16_t(conv == u'C' && !wideStr ? (v & 0xFF) : (v & 0xFFFF)));
        Pad(m_str, one, width, left);
        break;
      }
      case u's':
      case u'S': {
        // Narrow text is %S without 'l' or 'w', or %hs, and it is decoded as UTF-8. A null pointer
        // prints "(null)". Precision then cuts the text to that many UTF-16 units.
        bool narrow = (conv == u'S' && !wideStr) || (conv == u's' && narrowStr);
        std::u16string text;
        if (narrow) {
          const char* s = va_arg(args, const char*);
          text = s ? Utf8ToUtf16(s) : u"(null)";
        } else {
          const char16_t* s = va_arg(args, const char16_t*);
          text = s ? s : u"(null)";
        }
        if (precision >= 0 && size_t(precision) < text.size()) text.resize(size_t(precision));
        Pad(m_str, text, width, left);
        break;
      }
      // The pointer is still taken from the arguments, so the arguments after it stay aligned.
      case u'n':
        (void)va_arg(args, void*);  // never written
        break;
      // An unknown conversion is echoed as '%' and its letter; its flags and width are dropped and
      // no argument is read.
      default:
        m_str += u'%';
        m_str += conv;
        break;
    }
  }
}

void CString::Format(const char16_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  FormatV(fmt, args);
  va_end(args);
}

void CString::AppendFormat(const char16_t* fmt, ...) {
  // Formats into a separate string because FormatV clears its target, then appends the result.
  CString more;
  va_list args;
  va_start(args, fmt);
  more.FormatV(fmt, args);
  va_end(args);
  m_str += more.m_str;
}

CString FormatText(const char16_t* fmt, ...) {
  CString s;
  va_list args;
  va_start(args, fmt);
  s.FormatV(fmt, args);
  va_end(args);
  return s;
}
