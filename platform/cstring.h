// CString: the program's text type, UTF-16 code units over std::u16string.
// Texts become UTF-8 only at the platform edge (POSIX calls, Qt, terminal).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

class CString {
 public:
  CString() = default;
  CString(const char16_t* s) : m_str(s ? s : u"") {}
  CString(const char16_t* s, int length)
      : m_str(s ? std::u16string(s, size_t(length > 0 ? length : 0)) : u"") {}
  CString(std::u16string s) : m_str(std::move(s)) {}
  CString(std::u16string_view s) : m_str(s) {}
  CString(char16_t ch, int repeat = 1) : m_str(size_t(repeat > 0 ? repeat : 0), ch) {}

  static CString FromUtf8(std::string_view utf8);
  std::string ToUtf8() const;

  int GetLength() const { return int(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }
  char16_t GetAt(int i) const { return m_str[size_t(i)]; }
  void SetAt(int i, char16_t ch) { m_str[size_t(i)] = ch; }
  char16_t operator[](int i) const { return m_str[size_t(i)]; }
  const char16_t* GetString() const { return m_str.c_str(); }
  operator const char16_t*() const { return m_str.c_str(); }
  const std::u16string& Str() const { return m_str; }
  std::u16string& Str() { return m_str; }

  CString& operator=(const char16_t* s) {
    m_str = s ? s : u"";
    return *this;
  }
  CString& operator+=(const CString& s) {
    m_str += s.m_str;
    return *this;
  }
  CString& operator+=(const char16_t* s) {
    if (s) m_str += s;
    return *this;
  }
  CString& operator+=(char16_t ch) {
    m_str += ch;
    return *this;
  }
  friend CString operator+(CString a, const CString& b) { return a += b; }
  friend CString operator+(CString a, const char16_t* b) { return a += b; }
  friend CString operator+(const char16_t* a, const CString& b) { return CString(a) += b; }
  friend CString operator+(CString a, char16_t b) { return a += b; }
  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator==(const CString& a, const char16_t* b) { return a.m_str == (b ? b : u""); }
  friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

  int Compare(const char16_t* s) const;        // <0, 0, >0 by code unit
  int CompareNoCase(const char16_t* s) const;  // same after simple case folding

  CString Left(int n) const;
  CString Right(int n) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;

  int Find(char16_t ch, int start = 0) const;
  int Find(const char16_t* s, int start = 0) const;
  int ReverseFind(char16_t ch) const;
  int FindOneOf(const char16_t* set) const;

  CString& MakeLower();
  CString& MakeUpper();
  CString& Trim();
  CString& TrimLeft();
  CString& TrimRight();
  CString& Trim(const char16_t* set);
  CString& TrimLeft(const char16_t* set);
  CString& TrimRight(const char16_t* set);
  int Replace(char16_t oldCh, char16_t newCh);
  int Replace(const char16_t* oldText, const char16_t* newText);
  int Remove(char16_t ch);
  int Insert(int index, const char16_t* s);
  int Delete(int index, int count = 1);
  CString Tokenize(const char16_t* delims, int& start) const;

  // printf with the Windows wide-character rules: %s/%ls take const char16_t*,
  // %S/%hs take UTF-8 const char*, %c takes a UTF-16 unit, 'l' is 32 bits,
  // 'll' and 'I64' are 64 bits; %n is never written.
  void Format(const char16_t* fmt, ...);
  void AppendFormat(const char16_t* fmt, ...);
  void FormatV(const char16_t* fmt, va_list args);

 private:
  std::u16string m_str;
};

// Simple case folding of one UTF-16 unit (ASCII, Latin-1, Latin Extended-A,
// Greek, Cyrillic, full-width Latin); locale independent.
char16_t FoldLower(char16_t ch);
char16_t FoldUpper(char16_t ch);

std::u16string Utf8ToUtf16(std::string_view utf8);
// Appends one code point (at most 0x10FFFF) in UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Formats into a new CString (same rules as CString::Format).
CString FormatText(const char16_t* fmt, ...);
