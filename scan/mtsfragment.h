// MTS (M2TS) fragments: runs of 192-byte transport packets (a 4-byte time code, then a 188-byte
// packet that begins with 0x47) whose continuity counters follow each other on the PIDs a
// camcorder stream carries, the checks that find them and the record filed for each.
#pragma once

#include <array>
#include <cstddef>

#include "platform/wintypes.h"

constexpr DWORD MTS_PACKET_BYTES = 192;
constexpr DWORD MTS_SYNC_AT = 4;  // the sync byte follows the time code
constexpr BYTE MTS_SYNC_BYTE = 0x47;
constexpr DWORD MTS_CHUNK_PACKETS = 2048;
constexpr DWORD MTS_CHUNK_BYTES = MTS_PACKET_BYTES * MTS_CHUNK_PACKETS;  // 393,216: 768 sectors
constexpr DWORD MTS_CHUNK_SECTORS = MTS_CHUNK_BYTES / 512;
// An end this far into its last sector keeps that sector: a packet cut by the end of a cluster
// leaves at most 191 bytes there, so a longer tail is the stream's own last data.
constexpr DWORD MTS_TAIL_KEEP_BYTES = 320;
constexpr size_t MTS_FRAGMENT_RECORD_BYTES = 68;  // stored form: 17 little-endian words

// Program association table, video, first audio and presentation-graphics PIDs of a camcorder
// stream, in this order; every other PID is passed over.
constexpr DWORD MTS_TRACKED_PIDS = 4;
constexpr std::array<WORD, MTS_TRACKED_PIDS> MtsTrackedPids = {0x0000, 0x1011, 0x1100, 0x1200};
// A counter per tracked PID, -1 while the PID has not occurred.
using MtsCounters = std::array<int, MTS_TRACKED_PIDS>;
constexpr MtsCounters MTS_NO_COUNTERS = {-1, -1, -1, -1};

enum : DWORD {
  MTS_SEARCHING = 0,
  MTS_IN_START_FRAGMENT = 1,  // began at a stream start
  MTS_IN_FRAGMENT = 2,        // began in the middle of a stream
};

// What a fragment record keeps (the payload of kinds 207 and 208).
struct MtsFragmentInfo {
  DWORD state = MTS_SEARCHING;
  UINT64 firstSector = 0;
  DWORD firstOffset = 0;   // of the first packet in the first sector: 0, 64 or 128
  UINT64 endPosition = 0;  // bytes from the first sector to the end of the last good packet
  MtsCounters firstCc = MTS_NO_COUNTERS;
  UINT64 endSector = 0;  // exclusive
  DWORD goodBytes = 0;   // good packet bytes in the last chunk examined
  MtsCounters lastCc = MTS_NO_COUNTERS;
};

// Stored form (saved scans): state, first sector (2 words), offset, end position (2 words), the
// four first counters, end sector (2 words), good bytes, the four last counters.
void WriteMtsFragmentInfo(const MtsFragmentInfo& info, BYTE out[MTS_FRAGMENT_RECORD_BYTES]);
// False for a record no scan could have made (counters outside -1..15, an end before the start).
bool ReadMtsFragmentInfo(const BYTE in[MTS_FRAGMENT_RECORD_BYTES], MtsFragmentInfo& info);

// The index of pid among the tracked PIDs, or -1.
int TrackedPidIndex(DWORD pid);
// Three packets in a row start at byte offset k (0, 64 or 128) of the sector: the first of the
// three bytes at 4 + k, 196 + k and 388 + k. bytes must hold 517 + k of them; -1 when none.
int FindPacketStart(const BYTE* bytes, size_t length);
// 2048 packets from offset on, each with its sync byte and, on a tracked PID, the counter after
// the last one (first and last are filled as PIDs occur). False when the chunk is too short.
bool CheckPacketRun(const BYTE* chunk, size_t length, size_t offset, MtsCounters& first, MtsCounters& last);
// As CheckPacketRun from offset 0, going on from the counters of a fragment; goodBytes are
// those of the packets before the first one that does not continue it.
bool ContinuePacketRun(const BYTE* chunk, size_t length, MtsCounters& first, MtsCounters& last,
                       DWORD* goodBytes);
// A chunk that starts a stream: a program association table packet with counter 0 opening a
// payload, then 2048 good packets whose tracked PIDs all start at counter 0. last gets the
// counters reached.
bool CheckStreamStart(const BYTE* chunk, size_t length, MtsCounters& last);
