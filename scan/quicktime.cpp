#include "scan/quicktime.h"

#include "scan/sectorinfo.h"

using qt::Be32;
using qt::Be64;
using qt::FourCc;

namespace {

constexpr DWORD kMoov = FourCc("moov"), kMdat = FourCc("mdat"), kFtyp = FourCc("ftyp");

// ValidQtFile's state words: 0 moov atoms seen, 1 mdat atoms seen, 2-3 where the last atom
// that was taken starts, 4 its type.
enum { kMoovSeen = 0, kMdatSeen = 1, kLastAtomLow = 2, kLastAtomHigh = 3, kLastAtomType = 4 };

bool IsAlnum(BYTE b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

}  // namespace

bool IsKnownQtAtom(DWORD type) {
  // Every type the parser handles is made of letters and digits, so that test alone decides.
  return IsAlnum(BYTE(type >> 24)) && IsAlnum(BYTE(type >> 16)) && IsAlnum(BYTE(type >> 8)) && IsAlnum(BYTE(type));
}

DWORD ValidQtFile(Candidate& c, const CarveView& view) {
  UINT64 pos = c.position;
  for (;;) {
    BYTE h[16];
    c.position = pos;
    c.readLength = sizeof(h);
    const DWORD r = ReadCandidateData(c, view, h);
    if (r == VALID_GET_MORE) return r;
    if (r != 1) {
      // The last atom taken claimed a size that leads nowhere: the file ends where it starts.
      if (pos != 0) {
        pos = c.state[kLastAtomLow] | UINT64(c.state[kLastAtomHigh]) << 32;
        if (c.state[kLastAtomType] == kMoov) --c.state[kMoovSeen];
        if (c.state[kLastAtomType] == kMdat) --c.state[kMdatSeen];
      }
      break;
    }
    UINT64 size = Be32(h);
    const DWORD type = Be32(h + 4);
    if (size == 1) {
      size = Be64(h + 8);
      if (size < 16) break;
    } else if (size < 8) {
      break;  // 0 ends the file; 2 to 7 cannot hold a header
    }
    if (!IsKnownQtAtom(type) || (type == kMoov && c.state[kMoovSeen]) || (type == kMdat && c.state[kMdatSeen]))
      break;
    // A second file type box starts the next file.
    if (type == kFtyp && pos != 0) break;
    if (size > ~UINT64(0) - pos) break;
    if (type == kMoov) ++c.state[kMoovSeen];
    if (type == kMdat) ++c.state[kMdatSeen];
    c.state[kLastAtomLow] = DWORD(pos);
    c.state[kLastAtomHigh] = DWORD(pos >> 32);
    c.state[kLastAtomType] = type;
    pos += size;
  }
  c.position = pos;
  if (!c.state[kMoovSeen] || !c.state[kMdatSeen] || pos == 0) return VALID_FAILED;
  c.size = pos;
  // The brand the matcher read names the file (an M4A stays audio); only a file found without
  // one is filed as MOV.
  if (c.type == 150 || c.type == VIDEO_MDAT) c.type = QT_CARVED_TYPE;
  return VALID_OK;
}

void InstallQuickTime() {
  for (DWORD type : QT_FILE_TYPES) RegisterValidator(type, ValidQtFile);
}
