#include "scan/signature.h"

#include <array>

#include "scan/formattable.h"
#include "sources/filetype.h"

namespace {

// For every first byte, the signature rows that can accept it, in table order. Rows that do not
// look at byte 0 are in every list at their own place, so the first match is the same as in the
// table. The rows' tests and types are copied side by side: the per-sector loop reads nothing else.
struct Dispatch {
  std::array<std::array<uint8_t, SIGNATURE_ROWS_MAX>, 256> rows{};
  std::array<uint8_t, 256> count{};
  std::array<SignatureTestFn, SIGNATURE_ROWS_MAX> test{};
  std::array<DWORD, SIGNATURE_ROWS_MAX> type{};
  size_t signatureRows = 0;
  Dispatch() {
    for (; signatureRows < FORMAT_ROW_COUNT && FORMAT_ROWS[signatureRows].test; ++signatureRows) {
      test[signatureRows] = FORMAT_ROWS[signatureRows].test;
      type[signatureRows] = FORMAT_ROWS[signatureRows].type;
    }
    for (int b = 0; b < 256; ++b) {
      for (size_t t = 0; t < signatureRows; ++t) {
        const FormatRow& row = FORMAT_ROWS[t];
        bool accepts = row.firstBytes == nullptr;
        for (size_t i = 0; !accepts && i < row.firstByteCount; ++i) accepts = BYTE(row.firstBytes[i]) == b;
        if (accepts) rows[b][count[b]++] = uint8_t(t);
      }
    }
  }
};
const Dispatch kDispatch;

// The answer of row t's test; false to go on with the next row.
inline bool Answer(size_t t, int r, DWORD* type, bool* hit) {
  if (r == SIG_NO_MATCH) return false;
  *hit = r != SIG_STOP;
  if (*hit) *type = r == SIG_ROW_TYPE ? kDispatch.type[t] : DWORD(r);
  return true;
}

}  // namespace

bool MatchFileSignaturePlain(const BYTE* sector, DWORD* type, UINT64 sectorNo, SignatureMatchState& state) {
  *type = FILE_TYPE_NONE;
  bool hit = false;
  for (size_t t = 0; t < kDispatch.signatureRows; ++t)
    if (Answer(t, kDispatch.test[t](sector, sectorNo, state), type, &hit)) return hit;
  return false;
}

bool MatchFileSignature(const BYTE* sector, DWORD* type, UINT64 sectorNo, SignatureMatchState& state) {
  *type = FILE_TYPE_NONE;
  const BYTE b = sector[0];
  const uint8_t n = kDispatch.count[b];
  const uint8_t* list = kDispatch.rows[b].data();
  bool hit = false;
  for (uint8_t i = 0; i < n; ++i) {
    const uint8_t t = list[i];
    if (Answer(t, kDispatch.test[t](sector, sectorNo, state), type, &hit)) return hit;
  }
  return false;
}
