// MTS test media: transport packets built by bytes, camcorder-like M2TS made by ffmpeg, and a
// walk of the video-fragment scan over an image held in memory.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "scan/candidate.h"
#include "scan/mtsscan.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/tools.h"

namespace mtstest {

namespace fs = std::filesystem;

// A run of 192-byte packets cycling over the tracked PIDs and one untracked PID, every
// counter counting on from start[pid] (PAT, video, audio, graphics). A run that opens a stream
// starts with the PAT at counter 0 and a zero time code.
struct PacketRun {
  std::vector<BYTE> bytes;
  int next[4] = {0, 0, 0, 0};  // the counters a following run must start with
};
inline PacketRun MakePackets(size_t packets, const int (&start)[4], bool withGraphics = true) {
  static constexpr WORD kPids[] = {0x0000, 0x1011, 0x1011, 0x1011, 0x0100, 0x1100, 0x1011, 0x1200};
  PacketRun run;
  std::memcpy(run.next, start, sizeof(start));
  run.bytes.assign(packets * 192, 0xFF);
  for (size_t i = 0; i < packets; ++i) {
    BYTE* p = run.bytes.data() + i * 192;
    WORD pid = kPids[i % 8];
    if (pid == 0x1200 && !withGraphics) pid = 0x1FFF;
    p[0] = 0;
    p[1] = BYTE(i >> 16);
    p[2] = BYTE(i >> 8);
    p[3] = BYTE(i);
    p[4] = 0x47;
    p[5] = BYTE((pid == 0 ? 0x40 : 0x00) | (pid >> 8));
    p[6] = BYTE(pid);
    int cc = 0;
    const int k = pid == 0 ? 0 : pid == 0x1011 ? 1 : pid == 0x1100 ? 2 : pid == 0x1200 ? 3 : -1;
    if (k >= 0) {
      cc = run.next[k];
      run.next[k] = (cc + 1) % 16;
    }
    p[7] = BYTE(0x10 | cc);
  }
  return run;
}

inline void Noise(std::vector<BYTE>& bytes, unsigned seed) {
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const UINT64 v = rng();
    std::memcpy(bytes.data() + i, &v, std::min<size_t>(8, bytes.size() - i));
  }
}

using testsupport::HaveTool;
using testsupport::ReadAll;
using testsupport::Shell;

// A 4 s M2TS of about 4 MiB on the camcorder PIDs: ffmpeg's M2TS mode puts the video on 0x1011
// and the first audio on 0x1100. With graphics, a second audio is moved onto 0x1200 so that every
// tracked PID occurs throughout; without, the one audio is AC-3 and 0x1200 never occurs. Empty
// when ffmpeg failed.
inline std::vector<BYTE> MakeCamcorderStream(const fs::path& dir, bool withGraphics = true) {
  const fs::path out = dir / (withGraphics ? "cam.mts" : "cam-ac3.mts");
  const std::string video =
      "ffmpeg -y -v error -f lavfi -i testsrc=duration=4:size=320x240:rate=25 -f lavfi -i sine=duration=4 ";
  const std::string coding =
      "-c:v libx264 -preset ultrafast -b:v 8M -minrate 8M -maxrate 8M -bufsize 2M -x264-params nal-hrd=cbr ";
  const std::string cmd =
      withGraphics
          ? video + "-f lavfi -i sine=frequency=880:duration=4 -map 0 -map 1 -map 2 " + coding +
                "-c:a aac -streamid 2:4608 -f mpegts -mpegts_m2ts_mode 1 " + out.string()
          : video + "-map 0 -map 1 " + coding + "-c:a ac3 -f mpegts -mpegts_m2ts_mode 1 " + out.string();
  if (!Shell(cmd)) return {};
  return ReadAll(out);
}

// The fragment scan over an image in memory, block by block as the deep scan hands them over;
// the records it filed, in table order.
inline SectorInfoVector ScanImage(std::vector<BYTE> image, bool dataEnds = true) {
  image.resize((image.size() + SCAN_BLOCK_BYTES - 1) / SCAN_BLOCK_BYTES * SCAN_BLOCK_BYTES, 0);
  // The current job's run: the count of fragments stays there for the test to read.
  ScanRun& run = testsupport::CurrentRun();
  run.mts.reset();
  MakeSectorInfoTable(run, image.size() / 512);
  FreeCarveWindow(run);
  MtsScanProgress progress{};
  for (size_t off = 0; off < image.size(); off += SCAN_BLOCK_BYTES) {
    ReadBlock block;
    block.data = image.data() + off;
    block.firstSector = off / 512;
    block.result = 1;
    HandMtsBlock(run, block, progress);
  }
  FinishMtsFragmentScan(run, dataEnds);
  FreeCarveWindow(run);
  SectorInfoVector records;
  CollectSectorInfo(run, records, false, nullptr);
  return records;
}

}  // namespace mtstest
