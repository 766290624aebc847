/*
 * Tests CString's printf-style formatting, its UTF-8 conversion in both directions and its editing
 * methods, each against expected UTF-16 text.
 */
#include "platform/cstring.h"

#include <gtest/gtest.h>

TEST(CStringFormat, WindowsWideRules) {
  struct Case {
    CString got;
    const char16_t* want;
  };
  const char16_t wide[] = u"wide";
  // Specifiers follow Windows wide rules: %s and %ls take UTF-16 while %S takes UTF-8, %I64X is
  // 64-bit hex, %n prints nothing, a null %s prints "(null)", and %hd keeps 16 bits, so 70000
  // becomes 4464.
  Case cases[] = {
      {FormatText(u"%d-%02d-%02d  %02d:%02d:%02d", 2024, 1, 5, 7, 8, 9), u"2024-01-05  07:08:09"},
      {FormatText(u"%s|%S|%ls", wide, "utf8 \xC3\xA9", wide), u"wide|utf8 \u00e9|wide"},
      {FormatText(u"%llu %I64X %lu", 18446744073709551615ull, 0xABCDEF0123ull, 4000000000u),
       u"18446744073709551615 ABCDEF0123 4000000000"},
      {FormatText(u"%.2f(%s)", 1.5, u"KB"), u"1.50(KB)"},
      {FormatText(u"%c%c %5s|%-3s|", u'A', 0x4E2D, u"ab", u"x"), u"A\u4e2d    ab|x  |"},
      {FormatText(u"100%% %x %n", 255, nullptr), u"100% ff "},
      {FormatText(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {FormatText(u"%d %hd", -5, 70000), u"-5 4464"},
  };
  // Streams the produced text as UTF-8 so that a failing case shows what came out.
  for (const auto& c : cases) EXPECT_EQ(c.got, CString(c.want)) << c.got.ToUtf8();
}

TEST(CStringText, Utf8RoundTripAndBadInput) {
  std::string text = "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80";
  EXPECT_EQ(CString::FromUtf8(text).ToUtf8(), text);
  EXPECT_EQ(CString::FromUtf8(text).GetLength(), 9);                   // emoji is a surrogate pair
  EXPECT_EQ(CString::FromUtf8("\xC0\xAF"), CString(u"\uFFFD\uFFFD"));  // overlong form refused
  // A three-byte sequence cut off after two bytes yields one replacement character for each
  // leftover byte.
  EXPECT_EQ(CString::FromUtf8("a\xE4\xB8"), CString(u"a\uFFFD\uFFFD"));
}

TEST(CStringText, EditingOperations) {
  CString s(u"  Hello World  ");
  s.Trim();
  EXPECT_EQ(s, u"Hello World");
  EXPECT_EQ(s.Left(5), u"Hello");
  EXPECT_EQ(s.Right(5), u"World");
  EXPECT_EQ(s.Mid(6, 100), u"World");
  EXPECT_EQ(s.Mid(50), u"");
  EXPECT_EQ(s.Find(u"World"), 6);
  // The index is of the last match: 'o' is at 7, not at 4.
  EXPECT_EQ(s.ReverseFind(u'o'), 7);
  EXPECT_EQ(s.CompareNoCase(u"HELLO world"), 0);
  CString u(u"\u00c9T\u00c9 \u0416");
  // Lowers letters beyond ASCII too and returns the string.
  EXPECT_EQ(u.MakeLower(), u"\u00e9t\u00e9 \u0436");
  CString r(u"a.b.c");
  EXPECT_EQ(r.Replace(u".", u".."), 2);
  EXPECT_EQ(r, u"a..b..c");
  int start = 0;
  CString list(u"jpg;jpeg;;jpe");
  // The empty field between ";;" yields no token. After the last token an empty result comes back
  // and start is set to -1.
  EXPECT_EQ(list.Tokenize(u";", start), u"jpg");
  EXPECT_EQ(list.Tokenize(u";", start), u"jpeg");
  EXPECT_EQ(list.Tokenize(u";", start), u"jpe");
  EXPECT_EQ(list.Tokenize(u";", start), u"");
  EXPECT_EQ(start, -1);
}
