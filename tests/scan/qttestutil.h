// QuickTime test media: files made by ffmpeg at test time, walked by their top-level atoms.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/byteorder.h"
#include "platform/wintypes.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace qttest {

namespace fs = std::filesystem;

using testsupport::HaveTool;
using testsupport::ReadAll;
using testsupport::Shell;
using testsupport::TempDir;

struct Atom {
  std::string type;
  size_t offset;
  UINT64 size;
};
// The top-level atoms of a file (32-bit and 64-bit sizes).
inline std::vector<Atom> TopAtoms(const std::vector<BYTE>& f) {
  std::vector<Atom> out;
  size_t p = 0;
  while (p + 8 <= f.size()) {
    UINT64 size = Be32(f.data() + p);
    if (size == 1 && p + 16 <= f.size())
      size = UINT64(Be32(f.data() + p + 8)) << 32 | Be32(f.data() + p + 12);
    if (size < 8) break;
    out.push_back({std::string(reinterpret_cast<const char*>(f.data() + p + 4), 4), p, size});
    p += size;
  }
  return out;
}
inline const Atom* FindAtom(const std::vector<Atom>& atoms, const char* type) {
  for (const Atom& a : atoms)
    if (a.type == type) return &a;
  return nullptr;
}

// The clip with free + mdat turned into one mdat with a 64-bit size over the same bytes, as a
// muxer writes a file whose data passes 4 GiB.
inline std::vector<BYTE> WithWideMdat(std::vector<BYTE> f) {
  const std::vector<Atom> atoms = TopAtoms(f);
  const Atom* fr = FindAtom(atoms, "free");
  const Atom* md = FindAtom(atoms, "mdat");
  if (!fr || !md || fr->offset + 8 != md->offset) return {};
  PutBe32(f.data() + fr->offset, 1);
  std::memcpy(f.data() + fr->offset + 4, "mdat", 4);
  PutBe64(f.data() + fr->offset + 8, md->size + 8);
  return f;
}

// The file offsets of the first video stream's packets, as ffprobe reads them.
inline std::vector<UINT64> VideoPacketOffsets(const std::string& file) {
  std::vector<UINT64> out;
  FILE* f = popen(
      ("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 " + file).c_str(), "r");
  if (!f) return out;
  unsigned long long v;
  while (fscanf(f, "%llu", &v) == 1) out.push_back(v);
  pclose(f);
  return out;
}

// A cut at an odd multiple of the cluster size inside a video sample, from about `fraction` of
// the samples on, where no larger boundary lies between that sample's first unit and the next
// sample: the units read at the two places leave that one cluster boundary.
inline UINT64 ClusterCut(const std::vector<UINT64>& m, double fraction, UINT64 cluster) {
  auto up = [](UINT64 v, UINT64 to) { return (v + to - 1) / to * to; };
  for (size_t k = size_t(fraction * double(m.size())); k + 1 < m.size(); ++k) {
    const UINT64 c = up(m[k] + 5, cluster);
    if ((c / cluster) % 2 == 1 && c < m[k + 1] && up(m[k] + 5, 2 * cluster) > m[k + 1]) return c;
  }
  return 0;
}

// The benchmark's clip: five seconds of H.264 test pattern and AAC sine tone.
inline std::string ClipCommand(const std::string& out, const std::string& extra = "") {
  return "ffmpeg -y -f lavfi -i testsrc=duration=5:size=320x240:rate=25 -f lavfi -i sine=duration=5 "
         "-pix_fmt yuv420p -c:v libx264 -c:a aac -shortest " +
         extra + " " + out;
}

}  // namespace qttest
