/*
 * Checks the sector signature matcher against a table of sample sectors, each a 512-byte buffer of
 * filler with byte patterns placed at offsets. Each row runs through both the first-byte dispatch
 * and the plain in-order matcher, which must agree on type and hit. A second suite walks every row
 * of FORMAT_ROWS, checking its end rule and that its test accepts at least one sample from the
 * same table, so a new format row needs a sample row. A seeded random run then compares the two
 * matchers, state included, on 200,000 random and mutated sectors.
 */
#include "scan/signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scan/formattable.h"
#include "sources/filetype.h"

namespace {

// One sample sector: its test name, the patches placed on the filler, and the type expected back.
struct Row {
  const char* name;
  std::vector<std::pair<size_t, std::string>> bytes;  // (offset, bytes)
  DWORD type;                                         // FILE_TYPE_NONE: no hit
};

// Builds bytes from ints so zero bytes are kept; a string literal turned into std::string stops at
// its first zero byte.
std::string B(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s.push_back(char(c));
  return s;
}

// Patches are copied in row order, so a later one overwrites an earlier one where they overlap;
// the random test passes a random filler instead of 0x55.
std::vector<BYTE> Sector(const Row& r, BYTE fill = 0x55) {
  std::vector<BYTE> s(512, fill);
  for (const auto& [off, bytes] : r.bytes) std::memcpy(s.data() + off, bytes.data(), bytes.size());
  return s;
}

// Positive cases and near misses, one row each. A near miss falls through to no hit (the filler
// byte 0x55 matches nothing).
const Row kRows[] = {
    {"zeros", {{0, B({0, 0, 0, 0})}}, FILE_TYPE_NONE},
    {"filler 7F", {{0, std::string(8, '\x7F')}}, FILE_TYPE_NONE},
    {"ole", {{0, B({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})}}, FT_DOC},
    {"ole near", {{0, B({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE0})}}, FILE_TYPE_NONE},
    {"mdb", {{4, "Standard J"}}, FT_MDB},
    {"accdb", {{0, B({0, 1, 0, 0})}, {4, "Standard ACE DB"}}, FT_ACCDB},
    {"chm", {{0, "ITSF"}, {8, B({60})}}, FT_CHM},
    {"chm near", {{0, "ITSF"}, {8, B({61})}}, FILE_TYPE_NONE},
    {"pdf", {{0, "%PDF-1.4"}}, FT_PDF},
    {"pdf near", {{0, "%PDF-2.0"}}, FILE_TYPE_NONE},
    {"hlp", {{0, B({0x3F, 0x5F, 3, 0})}}, FT_HLP},
    {"hlp 2", {{0, B({0x4C, 0x4E, 2, 0})}}, FT_HLP},
    {"pub", {{0, B({1, 0xC3, 0x5B, 0x50})}}, FT_PUB},
    {"mht bom", {{0, B({0xEF, 0xBB, 0xBF, 0x4D})}, {4, "IME-"}}, FT_MHT},
    {"mht", {{0, "MIME-Version"}}, FT_MHT},
    {"mht from", {{0, "From: a"}}, FT_MHT},
    {"png", {{0, B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})}}, FT_PNG},
    {"gif89", {{0, "GIF89a"}}, FT_GIF},
    {"gif near", {{0, "GIF88a"}}, FILE_TYPE_NONE},
    {"mkv", {{0, B({0x1A, 0x45, 0xDF, 0xA3})}}, FT_MKV},
    {"cab", {{0, B({'M', 'S', 'C', 'F', 0, 0, 0, 0})}}, FT_CAB},
    {"cab near", {{0, B({'M', 'S', 'C', 'F', 0, 0, 0, 1})}}, FILE_TYPE_NONE},
    {"cab isc", {{0, "ISc("}}, FT_CAB},
    {"mcb", {{0, "MCVL"}}, FT_MCB},
    {"rtf", {{0, "{\\rtf1"}}, FT_RTF},
    {"rtf prefixed", {{0, "abc{\\rtf1"}}, FT_RTF},
    {"jpeg e0", {{0, B({0xFF, 0xD8, 0xFF, 0xE0})}}, FT_JPG},
    {"jpeg e1", {{0, B({0xFF, 0xD8, 0xFF, 0xE1})}}, FT_JPG},
    {"jpeg near", {{0, B({0xFF, 0xD8, 0xFF, 0xE2})}}, FILE_TYPE_NONE},
    {"mts", {{0, B({0, 0x55, 0x55, 0x55, 0x47, 0x40, 0x00, 0x10})}}, FT_MTS},
    {"m2t", {{0, B({0x47, 0x48, 0x10, 0x11, 0, 0, 1})}}, FT_M2T},
    {"psd", {{0, B({'8', 'B', 'P', 'S', 0, 1, 0, 0})}}, FT_PSD},
    {"psd v2", {{0, B({'8', 'B', 'P', 'S', 0, 2, 0, 0})}}, FILE_TYPE_NONE},
    {"bmp 40", {{0, "BM"}, {7, B({0})}, {9, B({0})}, {14, B({40, 0})}}, FT_BMP},
    {"bmp 108", {{0, "BM"}, {7, B({0})}, {9, B({0})}, {14, B({108, 0})}}, FT_BMP},
    {"bmp near", {{0, "BM"}, {7, B({0})}, {9, B({0})}, {14, B({41, 0})}}, FILE_TYPE_NONE},
    {"tif le", {{0, B({0x49, 0x49, 0x2A, 0})}}, FT_TIF},
    {"tif be", {{0, B({0x4D, 0x4D, 0, 0x2A})}}, FT_TIF},
    {"orf", {{0, "IIRO"}}, FT_TIF},
    {"rw2", {{0, B({0x49, 0x49, 0x55, 0})}}, FT_TIF},
    {"id3", {{0, B({'I', 'D', '3', 3})}}, FT_MP3},
    {"id3 near", {{0, B({'I', 'D', '3', 5})}}, FILE_TYPE_NONE},
    {"midi", {{0, "MThd"}}, FT_MID},
    {"asf", {{0, B({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11})}}, FT_WMV},
    {"mpeg audio", {{0, B({0xFF, 0xFA, 0x90, 0x40})}}, FT_MP3},
    {"mpeg audio 2", {{0, B({0xFF, 0xE3, 0x20, 0xC0})}}, FT_MP3},
    {"ogg", {{0, "OggS"}}, FT_OGG},
    {"ape", {{0, "MAC "}}, FT_APE},
    {"7z", {{0, B({0x37, 0x7A, 0xBC, 0xAF, 0x27})}}, FT_7Z},
    {"zip", {{0, B({'P', 'K', 3, 4})}}, FT_ZIP},
    {"zip near", {{0, B({'P', 'K', 5, 6})}}, FILE_TYPE_NONE},
    {"rar", {{0, B({'R', 'a', 'r', '!', 0x1A, 7, 0})}}, FT_RAR},
    {"jar", {{0, B({0x5F, 0x27, 0xA8, 0x89})}}, FT_JAR},
    {"flv", {{0, B({'F', 'L', 'V', 1})}}, FT_FLV},
    {"ram", {{0, B({'.', 'r', 'a', 0xFD})}}, FT_RAM},
    {"rmvb", {{0, ".RMF"}}, FT_RMVB},
    {"riff", {{0, "RIFF"}}, FT_RIFF},
    {"m4a", {{4, "ftypM4A "}}, FT_M4A},
    {"3gp", {{4, "ftyp3gp4"}}, FT_3GP},
    {"m4v", {{4, "ftypM4V "}}, FT_M4V},
    {"isom", {{4, "ftypisom"}}, FT_MP4},
    {"mp42", {{4, "ftypmp42"}}, FT_MP4},
    {"avc1", {{4, "ftypavc1"}}, FT_MP4},
    {"qt", {{4, "ftypqt  "}}, FT_MOV},
    {"unknown brand", {{4, "ftypabcd"}}, FT_MOV},
    {"mpeg ps", {{0, B({0, 0, 1, 0xBA, 0x21, 0, 1, 0})}}, FT_MPG},
    {"mpeg ps 2", {{0, B({0, 0, 1, 0xBA, 0x44, 0, 4, 0})}}, FT_MPG},
    {"mpeg ps near", {{0, B({0, 0, 1, 0xBA, 0x45, 0, 4, 0})}}, FILE_TYPE_NONE},
    {"exe", {{0, B({'M', 'Z', 0x90, 0, 3, 0})}}, FT_EXE},
    {"exe near", {{0, B({'M', 'Z', 0x90, 3, 3, 0})}}, FILE_TYPE_NONE},
    {"dwg", {{0, B({'A', 'C', '1', '0', '1', '8', 0, 0})}}, FT_DWG},
    {"dwg near", {{0, B({'A', 'C', '1', '0', '1', '7', 0, 0})}}, FILE_TYPE_NONE},
    {"eps", {{0, B({0xC5, 0xD0, 0xD3, 0xC6, 32, 0, 0, 0})}}, FT_EPS},
    {"dsw", {{0, "Micr"}, {28, "orks"}}, FT_DSW},
    {"sln", {{0, "Micr"}, {24, "Solu"}}, FT_SLN},
    {"sln bom", {{0, B({0xEF, 0xBB, 0xBF, 0x0D})}, {28, " Sol"}}, FT_SLN},
    {"ui xml", {{0, "<Ui xmlns"}}, FT_XML},
    {"xml decl", {{0, "<?xml"}}, FT_HTML},
    {"head", {{0, "<HEAD>"}}, FT_HTML},
    {"script", {{0, "<script"}}, FT_HTML},
    {"utf16 html", {{0, B({0xFF, 0xFE, 0x3C, 0})}}, FT_HTML},
    {"class", {{0, B({0xCA, 0xFE, 0xBA, 0xBE})}}, FT_CLASS},
    {"html crlf", {{0, "\r\n\r\n<html>"}}, FT_HTML},
    {"html 10 breaks", {{0, std::string(10, '\n') + "<!DOCTYPE"}}, FT_HTML},
    {"html 11 breaks", {{0, std::string(11, '\n') + "<html"}}, FILE_TYPE_NONE},
    {"fat32 table",
     {{0, B({0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F})}, {8, std::string(504, '\0')}},
     KEY_FAT32_FAT_TABLE},
    {"exfat root dir",
     {{0, B({0x83, 1, 'A', 0}) + std::string(28, '\0')},
      {32, B({0x81})},
      {64, B({0x82})},
      {96, B({0x85, 2})},
      {128, B({0xC0})},
      {160, B({0xC1})},
      {192, B({0})}},
     KEY_EXFAT_DIR_ENTRY},
    {"exfat entry sets",
     {{0, B({0x85, 2})}, {32, B({0xC0})}, {64, B({0xC1})}, {96, B({0})}},
     KEY_EXFAT_DIR_ENTRY},
    // A sector that several tests claim gets the first: "Standard J" at 4 beats the later ftyp
    // and MZ tests, and an OLE header with "ftyp" at 4 is still OLE.
    {"order mz vs mdb", {{0, "MZ\0\0"}, {4, "Standard J"}}, FT_MDB},
    {"order jpeg vs ftyp", {{0, B({0xFF, 0xD8, 0xFF, 0xE0})}, {4, "ftypisom"}}, FT_JPG},
};

class SignatureTable : public testing::TestWithParam<Row> {};

TEST_P(SignatureTable, GivesTheFirstMatchingType) {
  const Row& r = GetParam();
  std::vector<BYTE> s = Sector(r);
  // Fresh states for each row and the same sector number 100 for both, so neither matcher carries
  // history from another row.
  SignatureMatchState fast, plain;
  DWORD t1 = 0, t2 = 0;
  bool hit = MatchFileSignature(s.data(), &t1, 100, fast);
  bool hitPlain = MatchFileSignaturePlain(s.data(), &t2, 100, plain);
  EXPECT_EQ(t1, r.type);
  EXPECT_EQ(hit, r.type != FILE_TYPE_NONE);
  // The plain matcher must agree with the dispatched one on both type and hit.
  EXPECT_EQ(t2, t1);
  EXPECT_EQ(hitPlain, hit);
}

INSTANTIATE_TEST_SUITE_P(Rows, SignatureTable, testing::ValuesIn(kRows), [](const auto& info) {
  std::string n;
  // gtest names take only letters, digits and underscores, so every other character becomes an
  // underscore; the unsigned char cast keeps isalnum defined for bytes above 127.
  for (char c : std::string(info.param.name)) n.push_back(isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return n;
});

// Every row of the format table: its test accepts a sample header of its own type (a stopping row
// stops on its sample), and its type's end rule is there: the validator the carving looks up, or
// the mark that the format has none.
class FormatTableRow : public testing::TestWithParam<size_t> {};

TEST_P(FormatTableRow, MatchesASampleAndHasItsEndRule) {
  const FormatRow& row = FORMAT_ROWS[GetParam()];
  // A row with a type must have its end rule set, and the validator looked up for the type must be
  // the row's own, or null when the row marks none.
  if (row.type != FILE_TYPE_NONE) {
    ASSERT_NE(row.end.kind, FormatEnd::kUnset);
    EXPECT_EQ(ValidatorOfType(row.type), row.end.kind == FormatEnd::kValidator ? row.end.validator : nullptr);
  }
  // A row without a test has nothing to sample.
  if (!row.test) return;
  bool sampled = false;
  for (const Row& r : kRows) {
    std::vector<BYTE> s = Sector(r);
    SignatureMatchState state;
    // The answer is read three ways: a stopping row counts only when it stops on a no-hit sample,
    // SIG_ROW_TYPE stands for the row's own type, and any other non-negative answer is a type that
    // must equal the sample's.
    const int answer = row.test(s.data(), 100, state);
    if (row.type == FILE_TYPE_NONE)
      sampled = sampled || (answer == SIG_STOP && r.type == FILE_TYPE_NONE);
    else if (answer == SIG_ROW_TYPE)
      sampled = sampled || r.type == row.type;
    else if (answer >= 0)
      sampled = sampled || r.type == DWORD(answer);
  }
  EXPECT_TRUE(sampled) << "no sample header for the row of type " << row.type;
}

INSTANTIATE_TEST_SUITE_P(Rows, FormatTableRow, testing::Range(size_t(0), FORMAT_ROW_COUNT),
                         [](const auto& info) {
                           // The index keeps each name unique even when several rows share a type.
                           return "Row" + std::to_string(info.param) + "_Type" +
                                  std::to_string(FORMAT_ROWS[info.param].type);
                         });

// The first-byte dispatch must give exactly what the tests run in order give, sector by sector,
// state included. Random sectors rarely match, so half of them are mutated copies of the table's
// positive rows and of their first bytes.
TEST(Signature, DispatchEqualsPlainOrderOnRandomAndMutatedSectors) {
  // A fixed seed makes any failing sector number reproducible.
  std::mt19937_64 rng(12345);
  SignatureMatchState fast, plain;
  std::vector<BYTE> s(512);
  size_t hits = 0;
  for (int i = 0; i < 200000; ++i) {
    // Even iterations are fully random bytes; odd ones take a random row, near misses included, on
    // a random filler and change zero to two of its first 40 bytes.
    if (i % 2 == 0) {
      for (auto& b : s) b = BYTE(rng());
    } else {
      const Row& r = kRows[rng() % (sizeof(kRows) / sizeof(kRows[0]))];
      s = Sector(r, BYTE(rng()));
      int flips = int(rng() % 3);
      for (int f = 0; f < flips; ++f) s[rng() % 40] = BYTE(rng());
    }
    // Sparse first bytes and zero runs exercise the early exits.
    if (i % 7 == 0) std::memset(s.data(), 0, 4 + rng() % 8);
    DWORD t1, t2;
    // Both states carry across iterations together with the increasing sector number i, so
    // state-dependent tests see the same history in both matchers.
    bool h1 = MatchFileSignature(s.data(), &t1, UINT64(i), fast);
    bool h2 = MatchFileSignaturePlain(s.data(), &t2, UINT64(i), plain);
    ASSERT_EQ(t1, t2) << "sector " << i;
    ASSERT_EQ(h1, h2) << "sector " << i;
    // The exFAT directory sector remembered in each state must also agree after every sector.
    ASSERT_EQ(fast.lastExfatDirSector, plain.lastExfatDirSector);
    hits += h1;
  }
  // Over 50,000 hits shows the mutated half really reaches the matching paths rather than missing
  // everywhere.
  EXPECT_GT(hits, 50000u);
}

}  // namespace
