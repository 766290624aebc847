#include "scan/mtsfragment.h"

#include <algorithm>
#include <cstring>

#include "parsefilesystem/fsdefs.h"

namespace {

constexpr size_t kStartProbeBytes = 388 + 128 + 1;  // the third sync byte at the largest offset
constexpr size_t kPacketHeaderBytes = MTS_SYNC_AT + 4;

DWORD PacketPid(const BYTE* p) { return DWORD(p[MTS_SYNC_AT + 1] & 0x1F) << 8 | p[MTS_SYNC_AT + 2]; }
int PacketCounter(const BYTE* p) { return p[MTS_SYNC_AT + 3] & 0x0F; }

// One packet of a run: its sync byte, and on a tracked PID the counter after the last one.
bool TakePacket(const BYTE* p, MtsCounters& first, MtsCounters& last) {
  if (p[MTS_SYNC_AT] != MTS_SYNC_BYTE) return false;
  const int i = TrackedPidIndex(PacketPid(p));
  if (i < 0) return true;
  const int cc = PacketCounter(p);
  if (last[i] >= 0 && cc != (last[i] + 1) % 16) return false;
  if (first[i] < 0) first[i] = cc;
  last[i] = cc;
  return true;
}

bool ValidCounter(int cc) { return cc >= -1 && cc <= 15; }

}  // namespace

int TrackedPidIndex(DWORD pid) {
  for (DWORD i = 0; i < MTS_TRACKED_PIDS; ++i)
    if (MtsTrackedPids[i] == pid) return int(i);
  return -1;
}

void WriteMtsFragmentInfo(const MtsFragmentInfo& f, BYTE out[MTS_FRAGMENT_RECORD_BYTES]) {
  PutLe32(out, f.state);
  PutLe64(out + 4, f.firstSector);
  PutLe32(out + 12, f.firstOffset);
  PutLe64(out + 16, f.endPosition);
  for (DWORD i = 0; i < MTS_TRACKED_PIDS; ++i) PutLe32(out + 24 + 4 * i, DWORD(f.firstCc[i]));
  PutLe64(out + 40, f.endSector);
  PutLe32(out + 48, f.goodBytes);
  for (DWORD i = 0; i < MTS_TRACKED_PIDS; ++i) PutLe32(out + 52 + 4 * i, DWORD(f.lastCc[i]));
}

bool ReadMtsFragmentInfo(const BYTE in[MTS_FRAGMENT_RECORD_BYTES], MtsFragmentInfo& f) {
  MtsFragmentInfo r;
  r.state = Le32(in);
  r.firstSector = Le64(in + 4);
  r.firstOffset = Le32(in + 12);
  r.endPosition = Le64(in + 16);
  for (DWORD i = 0; i < MTS_TRACKED_PIDS; ++i) r.firstCc[i] = int(Le32(in + 24 + 4 * i));
  r.endSector = Le64(in + 40);
  r.goodBytes = Le32(in + 48);
  for (DWORD i = 0; i < MTS_TRACKED_PIDS; ++i) r.lastCc[i] = int(Le32(in + 52 + 4 * i));
  if (r.state > MTS_IN_FRAGMENT || r.firstOffset > 128 || r.firstOffset % 64 != 0 ||
      r.endSector <= r.firstSector)
    return false;
  for (DWORD i = 0; i < MTS_TRACKED_PIDS; ++i)
    if (!ValidCounter(r.firstCc[i]) || !ValidCounter(r.lastCc[i])) return false;
  f = r;
  return true;
}

int FindPacketStart(const BYTE* b, size_t length) {
  if (length < kStartProbeBytes) return -1;
  for (int k : {0, 64, 128})
    if (b[MTS_SYNC_AT + k] == MTS_SYNC_BYTE && b[196 + k] == MTS_SYNC_BYTE && b[388 + k] == MTS_SYNC_BYTE)
      return k;
  return -1;
}

bool CheckPacketRun(const BYTE* chunk, size_t length, size_t offset, MtsCounters& first, MtsCounters& last) {
  // The last packet's header must lie in the chunk.
  if (offset > length ||
      length - offset < size_t(MTS_CHUNK_PACKETS - 1) * MTS_PACKET_BYTES + kPacketHeaderBytes)
    return false;
  const BYTE* p = chunk + offset;
  if (p[MTS_SYNC_AT] != MTS_SYNC_BYTE || p[MTS_PACKET_BYTES + MTS_SYNC_AT] != MTS_SYNC_BYTE) return false;
  for (DWORD i = 0; i < MTS_CHUNK_PACKETS; ++i, p += MTS_PACKET_BYTES)
    if (!TakePacket(p, first, last)) return false;
  return true;
}

bool ContinuePacketRun(const BYTE* chunk, size_t length, MtsCounters& first, MtsCounters& last,
                       DWORD* goodBytes) {
  DWORD good = 0, trusted = 0;
  // Other PIDs the chunk has carried. A packet on one it has not, just before the run breaks, is
  // as likely the sectors after a cut that hold the sync byte by chance (1 in 256): it neither ends
  // the fragment past the cut nor keeps a sector of them. On a tracked PID its counter decides.
  std::array<DWORD, 16> seen{};
  size_t seenCount = 0;
  const size_t packets = std::min<size_t>(length / MTS_PACKET_BYTES, MTS_CHUNK_PACKETS);
  bool all = true;
  for (size_t i = 0; i < packets && all; ++i) {
    const BYTE* p = chunk + i * MTS_PACKET_BYTES;
    all = TakePacket(p, first, last);
    if (!all) break;
    good += MTS_PACKET_BYTES;
    const DWORD pid = PacketPid(p);
    if (TrackedPidIndex(pid) >= 0 ||
        std::find(seen.begin(), seen.begin() + seenCount, pid) != seen.begin() + seenCount)
      trusted = good;
    else if (seenCount < seen.size())
      seen[seenCount++] = pid;
  }
  if (goodBytes) *goodBytes = all ? good : trusted;
  return all && packets == MTS_CHUNK_PACKETS;
}

bool CheckStreamStart(const BYTE* chunk, size_t length, MtsCounters& last) {
  if (length < MTS_CHUNK_BYTES) return false;
  static constexpr BYTE kPatStart[4] = {MTS_SYNC_BYTE, 0x40, 0x00, 0x10};
  if (chunk[0] > 1 || std::memcmp(chunk + MTS_SYNC_AT, kPatStart, sizeof(kPatStart)) != 0) return false;
  last = MTS_NO_COUNTERS;
  const BYTE* p = chunk;
  for (DWORD i = 0; i < MTS_CHUNK_PACKETS; ++i, p += MTS_PACKET_BYTES) {
    if (p[MTS_SYNC_AT] != MTS_SYNC_BYTE) return false;
    const int k = TrackedPidIndex(PacketPid(p));
    if (k < 0) continue;
    const int cc = PacketCounter(p);
    // Each tracked PID opens at counter 0 and counts on from there.
    if (cc != (last[k] < 0 ? 0 : (last[k] + 1) % 16)) return false;
    last[k] = cc;
  }
  return true;
}
