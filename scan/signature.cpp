#include "scan/signature.h"

#include <array>
#include <bitset>
#include <cstring>
#include <vector>

#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parseexfat.h"
#include "sources/filetype.h"

SignatureMatchState ScanMatchState;

void ResetScanMatchState() { ScanMatchState = SignatureMatchState(); }

namespace {

constexpr int kNoMatch = -1;  // go on with the next test
constexpr int kStop = -2;     // no type, and no further test

inline bool At(const BYTE* s, size_t off, const char* bytes, size_t n) {
  return std::memcmp(s + off, bytes, n) == 0;
}

using TestFn = int (*)(const BYTE* s, UINT64 sectorNo, SignatureMatchState& st);

// One row per test, in the order that decides between tests claiming the same sector. firstBytes
// lists every first byte the test can accept; empty means the test does not look at byte 0.
struct SignatureTest {
  const char* firstBytes;
  size_t firstByteCount;
  TestFn test;
};

#define FIRST(bytes) bytes, sizeof(bytes) - 1
#define ANY_FIRST nullptr, 0

int QtBrand(const BYTE* s) {
  if (At(s, 8, "M4A ", 4)) return 69;
  if (At(s, 8, "3gp", 3)) return 68;
  if (At(s, 8, "M4V ", 4)) return 71;
  // MP4 brands; QuickTime ("qt  ") and unknown brands stay MOV.
  static const char* const kMp4[] = {"isom", "mmp4", "mp41", "mp42", "avc1", "iso2",
                                     "iso3", "iso4", "iso5", "iso6", "dash"};
  for (const char* b : kMp4)
    if (At(s, 8, b, 4)) return 72;
  return 67;
}

int Html(const BYTE* s) {
  size_t k = 0;
  while (k < 11 && (s[k] == 0x0D || s[k] == 0x0A)) ++k;
  if (k > 10) return kNoMatch;
  static const char* const kStarts[] = {"<html", "<HTML", "<!doctyp",  "<!DOCTYP",
                                        "<!--",  "<?xml", "<xs:schema"};
  for (const char* t : kStarts)
    if (At(s, k, t, std::strlen(t))) return 79;
  return kNoMatch;
}

const SignatureTest kTests[] = {
    // 1, 2: empty and filler sectors end the search.
    {FIRST("\x00"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return Le32(s) == 0 ? kStop : kNoMatch; }},
    {FIRST("\x7F"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F", 8) ? kStop : kNoMatch;
     }},
    {FIRST("\xD0"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) ? 36 : kNoMatch;
     }},
    {ANY_FIRST,
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 4, "Standard J", 10) ? 77 : kNoMatch; }},
    {FIRST("\x00"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\x00\x01\x00\x00", 4) && At(s, 4, "Standard ACE DB", 15) ? 78 : kNoMatch;
     }},
    {FIRST("I"), [](const BYTE* s, UINT64,
                    SignatureMatchState&) { return At(s, 0, "ITSF", 4) && s[8] == 60 ? 39 : kNoMatch; }},
    {FIRST("%"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "%PDF-1.", 7) ? 40 : kNoMatch; }},
    {FIRST("\x3F"
           "L"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\x3F\x5F\x03\x00", 4) || At(s, 0, "\x4C\x4E\x02\x00", 4) ? 41 : kNoMatch;
     }},
    {FIRST("\x01"), [](const BYTE* s, UINT64,
                       SignatureMatchState&) { return At(s, 0, "\x01\xC3\x5B\x50", 4) ? 42 : kNoMatch; }},
    {FIRST("\xEF"
           "M"
           "F"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\xEF\xBB\xBF\x4DIME-", 8) || At(s, 0, "MIME-Ver", 8) || At(s, 0, "From:", 5)
                  ? 43
                  : kNoMatch;
     }},
    {FIRST("\x89"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\x89PNG\x0D\x0A\x1A\x0A", 8) ? 44 : kNoMatch;
     }},
    {FIRST("G"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "GIF8", 4) && (s[4] == '7' || s[4] == '9') && s[5] == 'a' ? 45 : kNoMatch;
     }},
    {FIRST("\x1A"), [](const BYTE* s, UINT64,
                       SignatureMatchState&) { return At(s, 0, "\x1A\x45\xDF\xA3", 4) ? 86 : kNoMatch; }},
    {FIRST("M"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "MSCF\0\0\0\0", 8) ? 84 : kNoMatch; }},
    {FIRST("I"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "ISc(", 4) ? 84 : kNoMatch; }},
    {FIRST("M"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "MCVL", 4) ? 145 : kNoMatch; }},
    {ANY_FIRST,
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 3, "{\\rtf1", 6) || At(s, 0, "{\\rtf1", 6) ? 164 : kNoMatch;
     }},
    {FIRST("\xFF"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       if (!At(s, 0, "\xFF\xD8\xFF", 3)) return kNoMatch;
       switch (s[3]) {
         case 0xDB:
         case 0xE0:
         case 0xE1:
         case 0xEB:
         case 0xEE:
         case 0xFE:
         case 0xC4:
         case 0xE9:
           return 46;
         default:
           return kNoMatch;
       }
     }},
    {FIRST("\x00"
           "\x01"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return (s[0] == 0 || s[0] == 1) && At(s, 4, "\x47\x40\x00\x10", 4) ? 88 : kNoMatch;
     }},
    {FIRST("\x47"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\x47\x48\x10\x11", 4) && s[4] == 0 && s[5] == 0 && s[6] == 1 ? 143 : kNoMatch;
     }},
    {FIRST("8"), [](const BYTE* s, UINT64,
                    SignatureMatchState&) { return At(s, 0, "8BPS\x00\x01\x00\x00", 8) ? 47 : kNoMatch; }},
    {FIRST("B"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "BM", 2) && s[7] == 0 && s[9] == 0 && s[15] == 0 &&
                      (s[14] == 12 || s[14] == 40 || s[14] == 108 || s[14] == 124)
                  ? 48
                  : kNoMatch;
     }},
    {FIRST("I"
           "M"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\x49\x49\x2A\x00", 4) || At(s, 0, "\x4D\x4D\x00\x2A", 4) || At(s, 0, "IIRO", 4) ||
                      At(s, 0, "\x49\x49\x55\x00", 4)
                  ? 51
                  : kNoMatch;
     }},
    {FIRST("I"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "ID3", 3) && s[3] >= 2 && s[3] <= 4 ? 54 : kNoMatch;
     }},
    {FIRST("M"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "MThd", 4) ? 57 : kNoMatch; }},
    {FIRST("\x30"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8) ? 108 : kNoMatch;
     }},
    // MPEG audio frame headers without a tag: an MP3 stream.
    {FIRST("\xFF"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\xFF\xFA\x90\x40", 4) || At(s, 0, "\xFF\xE3\x20\xC0", 4) ? 54 : kNoMatch;
     }},
    {FIRST("O"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "OggS", 4) ? 55 : kNoMatch; }},
    {FIRST("M"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "MAC ", 4) ? 56 : kNoMatch; }},
    {FIRST("7"), [](const BYTE* s, UINT64,
                    SignatureMatchState&) { return At(s, 0, "\x37\x7A\xBC\xAF\x27", 5) ? 60 : kNoMatch; }},
    {FIRST("P"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "PK\x03\x04", 4) ? 61 : kNoMatch; }},
    {FIRST("R"), [](const BYTE* s, UINT64,
                    SignatureMatchState&) { return At(s, 0, "Rar!\x1A\x07\x00", 7) ? 62 : kNoMatch; }},
    {FIRST("_"), [](const BYTE* s, UINT64,
                    SignatureMatchState&) { return At(s, 0, "\x5F\x27\xA8\x89", 4) ? 63 : kNoMatch; }},
    {FIRST("F"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "FLV\x01", 4) ? 64 : kNoMatch; }},
    {FIRST("."),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, ".ra\xFD", 4) ? 65 : kNoMatch; }},
    {FIRST("."),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, ".RMF", 4) ? 66 : kNoMatch; }},
    {FIRST("R"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "RIFF", 4) ? 147 : kNoMatch; }},
    {ANY_FIRST,
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 4, "ftyp", 4) ? QtBrand(s) : kNoMatch; }},
    {FIRST("\x00"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\x00\x00\x01\xBA", 4) &&
                      (At(s, 4, "\x21\x00\x01\x00", 4) || At(s, 4, "\x44\x00\x04\x00", 4))
                  ? 82
                  : kNoMatch;
     }},
    {FIRST("M"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "MZ", 2) && s[3] <= 2 && s[5] <= 2 ? 74 : kNoMatch;
     }},
    {FIRST("A"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       if (!At(s, 0, "AC10", 4) || s[6] != 0 || s[7] != 0) return kNoMatch;
       static const char* const kVersions[] = {"18", "15", "14", "13", "09", "12", "21", "24", "27"};
       for (const char* v : kVersions)
         if (At(s, 4, v, 2)) return 75;
       return kNoMatch;
     }},
    {FIRST("\xC5"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\xC5\xD0\xD3\xC6", 4) && Le32(s + 4) == 32 ? 146 : kNoMatch;
     }},
    {FIRST("M"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       if (!At(s, 0, "Micr", 4)) return kNoMatch;
       if (At(s, 28, "orks", 4)) return 80;
       return At(s, 24, "Solu", 4) ? 81 : kNoMatch;
     }},
    {FIRST("\xEF"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "\xEF\xBB\xBF\x0D", 4) && At(s, 28, " Sol", 4) ? 81 : kNoMatch;
     }},
    {FIRST("<"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "<Ui xmln", 8) ? 163 : kNoMatch; }},
    {FIRST("<"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return At(s, 0, "<?xm", 4) ? 79 : kNoMatch; }},
    {FIRST("<"
           "\xFF"
           "\xEF"),
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return At(s, 0, "<HEAD>", 6) || At(s, 0, "<script", 7) || At(s, 0, "\xFF\xFE\x3C\x00", 4) ||
                      At(s, 0, "\xEF\xBB\xBF\x3C", 4)
                  ? 79
                  : kNoMatch;
     }},
    {FIRST("\xCA"), [](const BYTE* s, UINT64,
                       SignatureMatchState&) { return At(s, 0, "\xCA\xFE\xBA\xBE", 4) ? 148 : kNoMatch; }},
    {ANY_FIRST,
     [](const BYTE* s, UINT64, SignatureMatchState&) {
       return IsFat32TableStart(s) ? int(KEY_FAT32_FAT_TABLE) : kNoMatch;
     }},
    {FIRST("\x83"
           "\x03"),
     [](const BYTE* s, UINT64 n, SignatureMatchState& st) {
       if (s[32] != 0x81 || s[64] != 0x82 || !IsExfatRootDirSector(s)) return kNoMatch;
       st.lastExfatDirSector = n;
       return int(KEY_EXFAT_DIR_ENTRY);
     }},
    {FIRST("\x85"
           "\xC0"
           "\xC1"
           "\x05"
           "\x40"
           "\x41"
           "\x83"
           "\x03"),
     [](const BYTE* s, UINT64 n, SignatureMatchState& st) {
       if (!CheckExfatEntrySets(s, 0)) return kNoMatch;
       bool continues = st.lastExfatDirSector != ~UINT64(0) && n == st.lastExfatDirSector + 1;
       st.lastExfatDirSector = n;
       return continues ? kStop : int(KEY_EXFAT_DIR_ENTRY);
     }},
    {FIRST("\x0D"
           "\x0A"
           "<"),
     [](const BYTE* s, UINT64, SignatureMatchState&) { return Html(s); }},
};
constexpr int kTestCount = int(sizeof(kTests) / sizeof(kTests[0]));
static_assert(kTestCount == 52);

bool Finish(int r, DWORD* type) {
  if (r >= 0) {
    *type = DWORD(r);
    return true;
  }
  return false;
}

// For every first byte, the tests that can accept it, in table order. Tests that do not look at
// byte 0 are in every list at their own place, so the first match is the same as in the table.
struct Dispatch {
  std::array<std::array<uint8_t, kTestCount>, 256> tests{};
  std::array<uint8_t, 256> count{};
  Dispatch() {
    for (int b = 0; b < 256; ++b) {
      for (int t = 0; t < kTestCount; ++t) {
        const SignatureTest& row = kTests[t];
        bool accepts = row.firstBytes == nullptr;
        for (size_t i = 0; !accepts && i < row.firstByteCount; ++i) accepts = BYTE(row.firstBytes[i]) == b;
        if (accepts) tests[b][count[b]++] = uint8_t(t);
      }
    }
  }
};
const Dispatch kDispatch;

}  // namespace

bool MatchFileSignaturePlain(const BYTE* sector, DWORD* type, UINT64 sectorNo, SignatureMatchState& state) {
  *type = FILE_TYPE_NONE;
  for (int t = 0; t < kTestCount; ++t) {
    int r = kTests[t].test(sector, sectorNo, state);
    if (r != kNoMatch) return Finish(r, type);
  }
  return false;
}

bool MatchFileSignature(const BYTE* sector, DWORD* type, UINT64 sectorNo, SignatureMatchState& state) {
  *type = FILE_TYPE_NONE;
  const BYTE b = sector[0];
  const uint8_t n = kDispatch.count[b];
  const uint8_t* list = kDispatch.tests[b].data();
  for (uint8_t i = 0; i < n; ++i) {
    int r = kTests[list[i]].test(sector, sectorNo, state);
    if (r != kNoMatch) return Finish(r, type);
  }
  return false;
}

bool MatchFileSignature(const BYTE* sector, DWORD* type, UINT64 sectorNo) {
  return MatchFileSignature(sector, type, sectorNo, ScanMatchState);
}

int SignatureTestCount() { return kTestCount; }
