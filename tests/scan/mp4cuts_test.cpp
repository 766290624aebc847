// Where a fragmented video's data moves: the cut found from the units read at both places.
#include "scan/mp4cuts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/byteorder.h"

namespace {

TEST(FragmentCuts, MostAlignedOffsetInARange) {
  struct Case {
    UINT64 lo, hi;
    bool found;
    UINT64 at;
  } cases[] = {
      {5, 65536, true, 65536},                     // the top of the range
      {65541, 98304, true, 98304},                 // 3 x 32 KiB: no 64 KiB multiple inside
      {0x10005, 0x1F000, true, 0x18000},           // the 32 KiB multiple beats the 4 KiB ones
      {4096 * 5 + 5, 4096 * 6 - 1, true, 0x5800},  // only sector multiples: the 2 KiB one
      {100, 400, false, 0},                        // no sector start at all
      {0x30000, 0x20000, false, 0},                // an empty range
  };
  for (const Case& c : cases) {
    UINT64 at = 0;
    EXPECT_EQ(MostAlignedOffset(c.lo, c.hi, &at), c.found) << c.lo;
    if (c.found) {
      EXPECT_EQ(at, c.at) << c.lo;
    }
  }
}

// A file of samples made of length-prefixed units, its first part at device byte fromBase and the
// rest, from the cut on, at toBase, in noise. The new place lies before the file offsets it holds.
struct Layout {
  std::vector<BYTE> device = std::vector<BYTE>(8 << 20);
  std::vector<UINT64> samples;
  UINT64 fromBase = 5 << 20, toBase = 0;

  Layout(size_t sampleCount, size_t unitsPerSample, UINT64 unitBytes, UINT64 cut, bool zeros = false) {
    std::mt19937 rng(7);
    for (BYTE& b : device) b = zeros ? 0 : BYTE(rng());
    std::vector<BYTE> file(4096);
    for (size_t i = 0; i < file.size(); ++i) file[i] = BYTE(rng());
    for (size_t s = 0; s < sampleCount; ++s) {
      samples.push_back(file.size());
      for (size_t u = 0; u < unitsPerSample; ++u) {
        const size_t at = file.size();
        file.resize(at + unitBytes);
        // Coded data never holds 00 00 00, 00 00 01 or 00 00 02: the coder escapes them.
        for (size_t i = at + 4; i < file.size(); ++i)
          file[i] = i >= 2 && file[i - 1] == 0 && file[i - 2] == 0 ? BYTE(3 + rng() % 253) : BYTE(rng());
        PutBe32(file.data() + at, DWORD(unitBytes - 4));
        file[at + 4] = 0x41;  // a coded slice
      }
    }
    toBase = (UINT64(3) << 16) - cut;  // modulo 2^64: the fragment sits at 192 KiB
    std::memcpy(device.data() + fromBase, file.data(), cut);
    std::memcpy(device.data() + (toBase + cut), file.data() + cut, file.size() - cut);
  }
  DeviceByteReader Reader() const {
    return [this](UINT64 pos, BYTE* out, size_t n) {
      if (pos > device.size() || device.size() - pos < n) return false;
      std::memcpy(out, device.data() + pos, n);
      return true;
    };
  }
};

TEST(FragmentCuts, TheCutIsTheClusterBoundaryBetweenTheUnitsReadAtEachPlace) {
  struct Case {
    const char* what;
    size_t units;
    UINT64 unitBytes, cut;
    bool zeros = false;  // the places around hold zeros rather than noise
  } cases[] = {
      // One unit per sample: the 64 KiB boundary inside the split sample is the only one.
      {"64 KiB cluster, one unit per sample", 1, 30000, 5 * 65536},
      // Ten units per sample narrow the range to one unit: an odd 4 KiB boundary is found too.
      {"4 KiB cluster inside a sample of ten units", 10, 3000, 75 * 4096},
      // Zeros around the fragments: only the true cut leaves no escaped run in the unit, though
      // the 64 KiB boundary 327680 lies in the same sample.
      {"4 KiB cluster, one unit per sample, zeros around", 1, 30000, 77 * 4096, true},
  };
  for (const Case& c : cases) {
    Layout l(40, c.units, c.unitBytes, c.cut, c.zeros);
    FragmentCut cut;
    cut.fromBase = l.fromBase;
    cut.toBase = l.toBase;
    cut.lo = l.samples.front();
    cut.hi = l.samples.back();
    UINT64 at = 0;
    ASSERT_TRUE(LocateFragmentCut(l.samples, 0, l.samples.size() - 1, cut, l.Reader(), &at)) << c.what;
    EXPECT_EQ(at, c.cut) << c.what;
    EXPECT_LE(cut.lo, c.cut) << c.what;
    EXPECT_GE(cut.hi, c.cut) << c.what;
  }
}

TEST(FragmentCuts, NoCutWithoutEvidenceOnBothSides) {
  Layout l(40, 1, 30000, 5 * 65536);
  const size_t last = l.samples.size() - 1;
  UINT64 at = 0;
  FragmentCut cut{l.fromBase, l.toBase, l.samples.front(), l.samples.back()};
  EXPECT_FALSE(LocateFragmentCut(l.samples, 0, last, cut, DeviceByteReader(), &at)) << "no reader";
  // Only samples of the new place walked: nothing says where the old place ends.
  cut = FragmentCut{l.fromBase, l.toBase, 300000, l.samples.back()};
  EXPECT_FALSE(LocateFragmentCut(l.samples, 12, last, cut, l.Reader(), &at));
  // Unless the header gives that end (here before the cut).
  cut.needOld = false;
  EXPECT_TRUE(LocateFragmentCut(l.samples, 12, last, cut, l.Reader(), &at));
  EXPECT_EQ(at, 5u * 65536);
  // Both places the same, or not on sector starts: no cut.
  cut = FragmentCut{l.fromBase, l.fromBase, l.samples.front(), l.samples.back()};
  EXPECT_FALSE(LocateFragmentCut(l.samples, 0, last, cut, l.Reader(), &at));
  cut = FragmentCut{l.fromBase + 7, l.toBase, l.samples.front(), l.samples.back()};
  EXPECT_FALSE(LocateFragmentCut(l.samples, 0, last, cut, l.Reader(), &at));
}

}  // namespace
