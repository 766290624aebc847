#include "scan/mp4cuts.h"

#include <algorithm>
#include <bit>

#include "platform/byteorder.h"

namespace {

constexpr UINT64 kSector = 512;
constexpr UINT64 kLastSampleSpan = 0x200004;  // a last sample's units end within this
constexpr int kUnitsPerSample = 256;          // units walked in one sample at most

// A length prefix at file offset p whose unit ends by `end` and whose header byte has its
// forbidden bit clear, as every H.264 and H.265 unit has.
bool UnitAt(const DeviceByteReader& read, UINT64 device, UINT64 p, UINT64 end, DWORD* length) {
  BYTE b[5];
  if (!read(device, b, sizeof(b))) return false;
  *length = Be32(b);
  return *length != 0 && *length <= end - p - 4 && (b[4] & 0x80) == 0;
}

// Inside one unit the true cut leaves no escaped run on either side; a wrong one takes in
// bytes of the other place, which (zeros, text, tables) mostly hold such runs.
bool PickCleanCut(const FragmentCut& cut, const DeviceByteReader& read, UINT64* at) {
  const UINT64 lo = cut.lo, hi = cut.hi;
  if (hi < lo + 3 || hi - lo > CUT_READ_MAX) return MostAlignedOffset(lo, hi, at);
  const size_t len = size_t(hi - lo);
  std::vector<BYTE> a(len), b(len);
  if (!read(lo + cut.fromBase, a.data(), len) || !read(lo + cut.toBase, b.data(), len))
    return MostAlignedOffset(lo, hi, at);
  auto escaped = [](const std::vector<BYTE>& v, size_t q) {
    return v[q] == 0 && v[q + 1] == 0 && v[q + 2] <= 2;
  };
  // Runs ending within the first j bytes of the old reading; runs starting at j or later in
  // the new one.
  std::vector<DWORD> before(len + 1, 0), after(len + 1, 0);
  for (size_t j = 3; j <= len; ++j) before[j] = before[j - 1] + (escaped(a, j - 3) ? 1 : 0);
  for (size_t j = len - 2; j-- > 0;) after[j] = after[j + 1] + (escaped(b, j) ? 1 : 0);
  bool found = false;
  DWORD best = 0;
  for (UINT64 x = (lo + kSector - 1) / kSector * kSector; x <= hi; x += kSector) {
    const DWORD runs = before[x - lo] + after[x - lo];
    if (!found || runs < best || (runs == best && std::countr_zero(x) > std::countr_zero(*at))) {
      found = true;
      best = runs;
      *at = x;
    }
  }
  return found;
}

// Samples before the last one placed by a hit that must read as units too before a sample's
// failure to read says anything.
constexpr size_t kFoundSamplesChecked = 3;

// The end of sample i's span in the file.
UINT64 SampleEnd(const std::vector<UINT64>& M, size_t i) {
  return i + 1 < M.size() ? M[i + 1] : M[i] + kLastSampleSpan;
}

enum class SampleRead { kUnit, kNoUnit, kUnreadable };

// Whether sample i's first unit reads right at device position R[i]; what cannot be read tells
// nothing.
SampleRead ReadSample(const std::vector<UINT64>& M, const std::vector<UINT64>& R, size_t i,
                      const DeviceByteReader& read) {
  BYTE probe[5];
  if (!read(R[i], probe, sizeof(probe))) return SampleRead::kUnreadable;
  DWORD length = 0;
  return UnitAt(read, R[i], M[i], SampleEnd(M, i), &length) ? SampleRead::kUnit : SampleRead::kNoUnit;
}

}  // namespace

bool FindMissingTail(const std::vector<UINT64>& M, const std::vector<UINT64>& R, size_t lastFound,
                     const DeviceByteReader& read, UINT64* end) {
  const size_t n = M.size();
  if (!read || R.size() != n || lastFound >= n) return false;
  for (size_t i = lastFound > kFoundSamplesChecked ? lastFound - kFoundSamplesChecked : 0; i <= lastFound;
       ++i)
    if (ReadSample(M, R, i, read) != SampleRead::kUnit) return false;
  size_t k = lastFound + 1;
  SampleRead state = SampleRead::kUnit;
  while (k < n && (state = ReadSample(M, R, k, read)) == SampleRead::kUnit) ++k;
  if (k == n || state != SampleRead::kNoUnit) return false;
  // The units of sample k - 1 that read right are the file's own: the data ends after them.
  const UINT64 base = R[k] - M[k], stop = SampleEnd(M, k - 1);
  UINT64 p = M[k - 1], lo = p + 5;
  DWORD length = 0;
  for (int u = 0; u < kUnitsPerSample && p + 5 <= stop && UnitAt(read, p + base, p, stop, &length); ++u) {
    lo = p + 5;
    p += 4 + UINT64(length);
  }
  // Without a sector start between them the data ends where sample k would begin.
  UINT64 x = 0;
  *end = MostAlignedOffset(lo + base, M[k] + base, &x) ? x - base : M[k];
  return true;
}

bool MostAlignedOffset(UINT64 lo, UINT64 hi, UINT64* out) {
  if (lo > hi) return false;
  for (int bit = 63; bit >= 9; --bit) {
    const UINT64 step = UINT64(1) << bit;
    const UINT64 x = hi / step * step;
    if (x >= lo) {
      *out = x;
      return true;
    }
  }
  return false;
}

bool LocateFragmentCut(const std::vector<UINT64>& M, size_t first, size_t last, FragmentCut& cut,
                       const DeviceByteReader& read, UINT64* at) {
  if (!read || last >= M.size() || first > last) return false;
  if (cut.fromBase % kSector != 0 || cut.toBase % kSector != 0 || cut.fromBase == cut.toBase) return false;
  bool oldSeen = false, newSeen = false;
  UINT64 oldUnitEnd = 0;  // where the last unit read at the old place ends
  for (size_t i = first; i <= last; ++i) {
    const UINT64 end = i + 1 < M.size() ? M[i + 1] : M[i] + kLastSampleSpan;
    UINT64 p = M[i];
    for (int u = 0; u < kUnitsPerSample && p + 5 <= end; ++u) {
      DWORD oldLength = 0, newLength = 0;
      const bool oldOk = UnitAt(read, p + cut.fromBase, p, end, &oldLength);
      const bool newOk = UnitAt(read, p + cut.toBase, p, end, &newLength);
      // Both places agreeing (or neither) says nothing about the cut.
      if (oldOk == newOk) break;
      if (oldOk) {
        cut.lo = std::max(cut.lo, p + 5);
        oldUnitEnd = p + 4 + UINT64(oldLength);
        oldSeen = true;
        p += 4 + UINT64(oldLength);
      } else {
        cut.hi = std::min(cut.hi, p);
        newSeen = true;
        p += 4 + UINT64(newLength);
      }
    }
  }
  if ((!newSeen && cut.needNew) || (!oldSeen && cut.needOld)) return false;
  if (cut.oldEnd >= cut.lo && cut.oldEnd <= cut.hi && cut.oldEnd % kSector == 0) {
    *at = cut.oldEnd;
    return true;
  }
  if (oldSeen && cut.lo <= cut.hi && cut.hi <= oldUnitEnd) return PickCleanCut(cut, read, at);
  return MostAlignedOffset(cut.lo, cut.hi, at);
}
