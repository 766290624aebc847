// Payloads of the video records: sample tables (byte positions of video samples from a moov
// atom, or of places on the device that look like the start of one), what a moov and an mdat
// atom say, and their stored form in saved scans.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "core/timetext.h"
#include "platform/wintypes.h"

constexpr DWORD SAMPLE_TABLE_TAGS = 5;
// A stored table of more values than this is skipped when read back.
constexpr DWORD SAMPLE_TABLE_MAX_STORED = 0xFFFFF;

struct SampleTable {
  std::vector<DWORD> values;
  // The low bytes of the first few values; carried into saved scans, read by nothing.
  BYTE tags[SAMPLE_TABLE_TAGS] = {};
};

struct SampleTableList {
  std::vector<std::unique_ptr<SampleTable>> tables;

  // A missing table is ignored; a missing list is made.
  static void Push(std::unique_ptr<SampleTableList>& list, std::unique_ptr<SampleTable> table);
};

// A table of the values with tag bytes from the first k of them; null for fewer than k values.
std::unique_ptr<SampleTable> MakeSampleTable(const std::vector<DWORD>& values, DWORD k);

// Stored form: u32 table count, then per table u32 n, n u32 values and the 5 tag bytes, all
// little-endian. A missing list writes nothing.
void WriteSampleTableList(std::vector<BYTE>& out, const SampleTableList* list);
// Reads one list at offset, which moves past it. A table of more than SAMPLE_TABLE_MAX_STORED
// values is skipped and left out of the list. False when the data ends inside the list (offset
// then stays where it was and list is untouched).
bool ReadSampleTableList(std::span<const BYTE> in, size_t& offset, std::unique_ptr<SampleTableList>& list);

// What one moov atom says about its movie (payload of a kind-201 record in state 4).
struct MoovInfo {
  UINT64 position = 0;  // absolute byte position of the moov header on the device
  DWORD atomSize = 0;
  PackedTime created = 0;  // local time; 0 when the movie names none
  DWORD duration = 0;      // whole seconds
  // One table: the file offset of every sample of the first video track (low 32 bits).
  std::unique_ptr<SampleTableList> samples;
};

// An mdat atom header found at any byte (payload of a kind-202 record).
struct MdatInfo {
  UINT64 position = 0;  // absolute byte position of the header on the device
  UINT64 size = 0;      // the atom size, 64-bit when the header says so
};

constexpr size_t MOOV_INFO_STORED_BYTES = 56;
constexpr size_t MDAT_INFO_STORED_BYTES = 16;
// Stored MoovInfo: u64 position, u32 atom size, u32 created, 32 zero bytes, u32 duration, a u32
// that held the list's address (written 0), then the sample-table list in its stored form.
void WriteMoovInfo(std::vector<BYTE>& out, const MoovInfo& info);
bool ReadMoovInfo(std::span<const BYTE> in, size_t& offset, MoovInfo& info);
// Stored MdatInfo: u64 position, u64 size.
void WriteMdatInfo(std::vector<BYTE>& out, const MdatInfo& info);
bool ReadMdatInfo(std::span<const BYTE> in, size_t& offset, MdatInfo& info);
