// Matching a movie's sample offsets against the sample hits found on the device: anchors of a
// few samples whose spacing the hits repeat, extended sample by sample to either side.
#include <algorithm>

#include "scan/mp4rebuild.h"

namespace {

constexpr UINT64 kSector = 512;

// From the sample at `base` (its device position H[baseHit]) towards `stop`, one sample at a time
// (step +1 or -1): each sample whose expected position is a hit gets it. Ends at stop or after
// MATCH_EXTEND_MISSES samples in a row without a hit; the last sample matched.
size_t ExtendMatch(const std::vector<UINT64>& M, const std::vector<UINT64>& H, std::vector<UINT64>& R,
                   size_t base, size_t baseHit, size_t stop, int step) {
  DWORD misses = 0;
  for (size_t b = base + step; b != stop && misses < MATCH_EXTEND_MISSES; b += step) {
    bool found = false;
    size_t s = baseHit;
    if (step > 0) {
      const UINT64 expected = H[baseHit] + (M[b] - M[base]);
      while (++s < H.size() && H[s] < expected) {
      }
      found = s < H.size() && H[s] == expected;
    } else if (M[base] - M[b] <= H[baseHit]) {
      const UINT64 expected = H[baseHit] - (M[base] - M[b]);
      while (s-- > 0 && H[s] > expected) {
      }
      found = s < H.size() && H[s] == expected;
    }
    if (found) {
      R[b] = H[s];
      base = b;
      baseHit = s;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return base;
}

}  // namespace

bool FindSampleRun(const std::vector<UINT64>& M, size_t index, const std::vector<UINT64>& H, size_t* hit) {
  if (index + MATCH_RUN_SAMPLES + 1 >= M.size()) return false;
  for (size_t i = 0; i < H.size(); ++i) {
    if ((H[i] & (kSector - 1)) != (M[index] & (kSector - 1))) continue;
    size_t j = i + 1;
    bool found = true;
    for (DWORD k = 1; k <= MATCH_RUN_SAMPLES && found; ++k) {
      const UINT64 sought = H[i] + (M[index + k] - M[index]);
      while (j < H.size() && H[j] < sought) ++j;
      found = j < H.size() && H[j] == sought;
    }
    if (found) {
      *hit = i;
      return true;
    }
  }
  return false;
}

bool MatchSamples(const std::vector<UINT64>& M, const std::vector<UINT64>& H, std::vector<UINT64>& R) {
  const size_t n = M.size();
  R.assign(n, 0);
  if (n == 6 || n == 7) return true;
  // Too few samples for any anchor run: every search fails.
  if (n <= 5) return false;
  size_t a = 1, lastMatched = 0;
  DWORD failures = 0;
  while (a + 6 < n) {
    size_t c = 0;
    if (!FindSampleRun(M, a, H, &c)) {
      if (++failures > MATCH_ANCHOR_FAILURES) return false;
      a += MATCH_ANCHOR_STEP;
      continue;
    }
    failures = 0;
    R[a] = H[c];
    // Back to the last sample matched before: the anchor search steps over up to two samples of
    // a new fragment, and without them the fragment would seem to begin later than it does.
    if (a > lastMatched + 1) ExtendMatch(M, H, R, a, c, lastMatched, -1);
    lastMatched = ExtendMatch(M, H, R, a, c, n, +1);
    a = lastMatched + 1;
  }
  return true;
}

bool ExtrapolateSampleEnds(const std::vector<UINT64>& M, std::vector<UINT64>& R) {
  const size_t n = M.size();
  size_t f = n, l = 0, m = 0;
  for (size_t i = 0; i < n; ++i) {
    if (R[i] == 0) continue;
    if (f == n) f = i;
    l = i;
    ++m;
  }
  if (m == 0 || m < n / 4 || f > MATCH_FIRST_SAMPLE_MAX) return false;
  for (size_t i = 0; i < f; ++i) R[i] = M[i] - M[f] + R[f];
  for (size_t i = l + 1; i < n; ++i) R[i] = M[i] - M[l] + R[l];
  return true;
}

bool MatchMoovToHits(const std::vector<UINT64>& M, const std::vector<UINT64>& H, std::vector<UINT64>& R) {
  if (H.size() < M.size() / 2) return false;
  if (!MatchSamples(M, H, R) || !ExtrapolateSampleEnds(M, R)) return false;
  for (size_t i = 1; i < R.size(); ++i)
    if (R[i] == 0) R[i] = R[i - 1] + (M[i] - M[i - 1]);
  return true;
}

void RemoveUsedHits(std::vector<UINT64>& H, std::vector<UINT64> R) {
  std::sort(R.begin(), R.end());
  std::vector<UINT64> kept;
  kept.reserve(H.size());
  size_t r = 0;
  for (UINT64 h : H) {
    while (r < R.size() && R[r] < h) ++r;
    if (r < R.size() && R[r] == h) {
      ++r;
      continue;
    }
    kept.push_back(h);
  }
  H.swap(kept);
}
