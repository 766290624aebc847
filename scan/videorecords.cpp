/*
 * Converts the video record payloads (sample-table lists, moov info, mdat info) to and from their
 * little-endian stored form. Writers append to a byte vector. Readers take a span and an offset,
 * check the bounds, and move the offset only after a full read. ReadMoovInfo reads the trailing
 * list before it fills any field, so a truncated record leaves info as it was.
 */
#include "scan/videorecords.h"

#include <algorithm>

#include "parsefilesystem/fsdefs.h"

void SampleTableList::Push(std::unique_ptr<SampleTableList>& list, std::unique_ptr<SampleTable> table) {
  if (!table) return;
  if (!list) list = std::make_unique<SampleTableList>();
  list->tables.push_back(std::move(table));
}

std::unique_ptr<SampleTable> MakeSampleTable(const std::vector<DWORD>& values, DWORD k) {
  // k values are needed for the tags: with k 3 and two values the result is null. Only the first
  // min(k, SAMPLE_TABLE_TAGS) tags are set, so k 2 sets tags 0 and 1, and tags 2 to 4 stay zero.
  if (values.size() < k) return nullptr;
  auto t = std::make_unique<SampleTable>();
  t->values = values;
  for (DWORD i = 0; i < std::min<DWORD>(k, SAMPLE_TABLE_TAGS); ++i) t->tags[i] = BYTE(values[i]);
  return t;
}

void WriteSampleTableList(std::vector<BYTE>& out, const SampleTableList* list) {
  if (!list) return;
  auto put32 = [&](DWORD v) {
    BYTE b[4];
    PutLe32(b, v);
    out.insert(out.end(), b, b + 4);
  };
  // The table count comes first. An empty list writes only these 4 bytes, which WriteMoovInfo uses
  // in place of a missing list.
  put32(DWORD(list->tables.size()));
  for (const auto& t : list->tables) {
    put32(DWORD(t->values.size()));
    for (DWORD v : t->values) put32(v);
    out.insert(out.end(), t->tags, t->tags + SAMPLE_TABLE_TAGS);
  }
}

bool ReadSampleTableList(std::span<const BYTE> in, size_t& offset, std::unique_ptr<SampleTableList>& list) {
  size_t at = offset;
  auto get32 = [&](DWORD& v) {
    const auto field = Le32At(in, at);
    if (!field) return false;
    v = *field;
    at += 4;
    return true;
  };
  DWORD count = 0;
  if (!get32(count)) return false;
  // Tables collect in a fresh list, so a read that fails partway drops them with it.
  auto read = std::make_unique<SampleTableList>();
  for (DWORD i = 0; i < count; ++i) {
    DWORD n = 0;
    if (!get32(n)) return false;
    // This is what the table still needs: 4 bytes per value plus the tag bytes, so n 3 needs 17.
    // It is computed in 64 bits so that a huge n cannot wrap.
    const UINT64 rest = UINT64(n) * 4 + SAMPLE_TABLE_TAGS;
    if (rest > in.size() - at) return false;
    if (n > SAMPLE_TABLE_MAX_STORED) {
      at += size_t(rest);  // keeps the stream's place for the records after it
      continue;
    }
    auto t = std::make_unique<SampleTable>();
    t->values.resize(n);
    // The return value is not checked because the bound above already proved that n*4 bytes
    // remain.
    for (DWORD& v : t->values) get32(v);
    std::copy_n(in.data() + at, SAMPLE_TABLE_TAGS, t->tags);
    at += SAMPLE_TABLE_TAGS;
    read->tables.push_back(std::move(t));
  }
  offset = at;
  list = std::move(read);
  return true;
}

void WriteMoovInfo(std::vector<BYTE>& out, const MoovInfo& info) {
  // The array is zeroed because only four fields are put, so bytes 16 to 47 and 52 to 55 go out as
  // zeros.
  BYTE b[MOOV_INFO_STORED_BYTES] = {};
  PutLe64(b, info.position);
  PutLe32(b + 8, info.atomSize);
  PutLe32(b + 12, info.created);
  PutLe32(b + 48, info.duration);
  out.insert(out.end(), b, b + sizeof(b));
  // A missing list is written as an empty one (count 0), never left out, because ReadMoovInfo
  // always reads a list after the fixed block.
  SampleTableList empty;
  WriteSampleTableList(out, info.samples ? info.samples.get() : &empty);
}

bool ReadMoovInfo(std::span<const BYTE> in, size_t& offset, MoovInfo& info) {
  if (!InBuffer(offset, MOOV_INFO_STORED_BYTES, in.size())) return false;
  const BYTE* b = in.data() + offset;
  size_t at = offset + MOOV_INFO_STORED_BYTES;
  std::unique_ptr<SampleTableList> list;
  if (!ReadSampleTableList(in, at, list)) return false;
  info.position = Le64(b);
  info.atomSize = Le32(b + 8);
  info.created = Le32(b + 12);
  info.duration = Le32(b + 48);
  info.samples = std::move(list);
  offset = at;
  return true;
}

void WriteMdatInfo(std::vector<BYTE>& out, const MdatInfo& info) {
  // No initializer is needed here: the two 8-byte fields fill all 16 bytes.
  BYTE b[MDAT_INFO_STORED_BYTES];
  PutLe64(b, info.position);
  PutLe64(b + 8, info.size);
  out.insert(out.end(), b, b + sizeof(b));
}

bool ReadMdatInfo(std::span<const BYTE> in, size_t& offset, MdatInfo& info) {
  if (!InBuffer(offset, MDAT_INFO_STORED_BYTES, in.size())) return false;
  info.position = Le64(in.data() + offset);
  info.size = Le64(in.data() + offset + 8);
  offset += MDAT_INFO_STORED_BYTES;
  return true;
}
