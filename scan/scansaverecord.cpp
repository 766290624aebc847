/*
 * Turns each found-structure record into its stored bytes and back. The writer puts the record's
 * head, then a payload chosen by its kind and, for some kinds, by whether its state is VALID_OK.
 * The reader takes the same head and branches on the same kind and state to rebuild the payload as
 * a shared object on the record. Nothing in the stream marks where a payload ends, so the two
 * branch chains must stay in step or every later record is read from the wrong place. Index-record
 * files are stored as their fixed serialized bytes plus a length-prefixed UTF-16LE name.
 */
#include "scan/scansaverecord.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parsentfs.h"
#include "scan/filedetail.h"
#include "scan/foundpayloads.h"
#include "scan/mtsfragment.h"
#include "scan/videorecords.h"

namespace {

// The kinds whose payload is a whole copy of the sector they were found in.
bool IsSectorCopyKind(DWORD kind) {
  return kind == KEY_MBR || kind == KEY_EBR || kind == KEY_NTFS_DBR || kind == KEY_FAT16_DBR ||
         kind == KEY_FAT32_DBR || kind == KEY_EXFAT_DBR;
}
// The sample-list kinds form one range of kind numbers, so any kind added inside that range is
// treated as a sample list by both writer and reader.
bool IsSampleListKind(DWORD kind) { return kind >= VIDEO_SAMPLE_SIZE && kind <= VIDEO_SAMPLE_01; }

// Appends raw bytes; multi-byte values go through Put16, Put32 and Put64, so they are stored
// little-endian on any host.
void Put(std::vector<BYTE>& out, const void* bytes, size_t n) {
  const BYTE* p = static_cast<const BYTE*>(bytes);
  out.insert(out.end(), p, p + n);
}
void Put16(std::vector<BYTE>& out, WORD v) {
  BYTE b[2];
  PutLe16(b, v);
  Put(out, b, 2);
}
void Put32(std::vector<BYTE>& out, DWORD v) {
  BYTE b[4];
  PutLe32(b, v);
  Put(out, b, 4);
}
void Put64(std::vector<BYTE>& out, UINT64 v) {
  BYTE b[8];
  PutLe64(b, v);
  Put(out, b, 8);
}
void PutZeros(std::vector<BYTE>& out, size_t n) { out.insert(out.end(), n, 0); }

// A missing hit is stored as an all-zero head; both lengths then read back as 0, so the reader
// takes no name or run bytes after it.
void AppendFileRecordHit(std::vector<BYTE>& out, const FileRecordHit* hit) {
  if (!hit) return PutZeros(out, STORED_FILE_RECORD_HIT_BYTES);
  // The lengths are 16-bit fields; a record of at most 4 KiB never comes near them.
  const WORD nameLength = WORD(std::min<size_t>(hit->name.size(), 0xFFFF));
  // Only nameLength units and runsLength bytes are written below, so the stored lengths always
  // match the bytes that follow, even when clamped.
  const WORD runsLength = WORD(std::min<size_t>(hit->runs.size(), 0xFFFF));
  Put32(out, hit->recordNumber);
  Put32(out, hit->parent);
  Put32(out, hit->created);
  Put32(out, hit->modified);
  // The name's and the run list's addresses meant nothing in a file: the first word keeps the
  // size of a record larger than 1024 bytes (0, as before, for those of 1024), the second a
  // folder's first index cluster.
  Put32(out, hit->recordBytes > MFT_RECORD_BYTES ? hit->recordBytes : 0);
  Put32(out, hit->indexCluster);
  Put16(out, nameLength);
  Put16(out, runsLength);
  Put64(out, hit->size);
  Put64(out, hit->allocated);
  // The flags byte sits at offset 44: six u32 (24 bytes), two u16 (28), two u64 (44), so the head
  // is 45 bytes, matching STORED_FILE_RECORD_HIT_BYTES.
  out.push_back(hit->flags);
  for (WORD i = 0; i < nameLength; ++i) Put16(out, hit->name[i]);
  Put(out, hit->runs.data(), runsLength);
}

// A null hit is stored as a default-constructed one. Six u32 (24 bytes) plus three counts and one
// pad byte make 28 bytes.
void AppendFatDirHit(std::vector<BYTE>& out, const FatDirHitInfo* hit) {
  const FatDirHitInfo h = hit ? *hit : FatDirHitInfo();
  for (DWORD v : {h.sectorKind, h.created, h.dotCluster, h.dotDotCluster, h.lowestCluster, h.highestCluster})
    Put32(out, v);
  out.push_back(h.entries);
  out.push_back(h.longNameEntries);
  out.push_back(h.dirEntries);
  // Pad byte; ReadFatDirHit ignores the 28th byte.
  out.push_back(0);
}

// Fixed-size payload bytes, or zeros for a record that lost its payload.
template <class Bytes>
void AppendBlock(std::vector<BYTE>& out, const Bytes* block, size_t n) {
  // block must hold at least n bytes.
  if (block)
    Put(out, block->data(), n);
  else
    PutZeros(out, n);
}

template <class T>
bool ReadBytes(ScanSaveStream& s, T* out, size_t n) {
  return n <= s.Remaining() && s.Read(out, n);
}

// The stored sample tables, read through ReadSampleTableList. Tables it would skip for their size
// are skipped here first, so that what is held never exceeds what it keeps.
bool ReadSampleTables(ScanSaveStream& s, std::unique_ptr<SampleTableList>& list) {
  // Rebuilds the tables into kept in the layout ReadSampleTableList parses: a u32 count, then each
  // table as u32 n and n*4 + SAMPLE_TABLE_TAGS bytes. The first four bytes hold the count, patched
  // once the oversized tables are known. Each table's size is checked against the bytes left
  // before kept grows, so a damaged count cannot make it grow past the file.
  DWORD count = 0;
  if (!s.ReadU32(count)) return false;
  std::vector<BYTE> kept(4);
  DWORD keptCount = 0;
  for (DWORD i = 0; i < count; ++i) {
    DWORD n = 0;
    if (!s.ReadU32(n)) return false;
    // Computed in 64 bits so n*4 cannot wrap. For example, n = 3 gives 12 + SAMPLE_TABLE_TAGS
    // bytes.
    const UINT64 rest = UINT64(n) * 4 + SAMPLE_TABLE_TAGS;
    if (rest > s.Remaining()) return false;
    if (n > SAMPLE_TABLE_MAX_STORED) {
      if (!s.Skip(rest)) return false;
      continue;
    }
    Put32(kept, n);
    const size_t at = kept.size();
    kept.resize(at + size_t(rest));
    if (!s.Read(kept.data() + at, size_t(rest))) return false;
    ++keptCount;
  }
  // The count of tables actually kept, which is lower than count when any were skipped.
  PutLe32(kept.data(), keptCount);
  size_t offset = 0;
  return ReadSampleTableList(kept, offset, list);
}

// The stored moov is its fixed head followed by its tables. Head and filtered tables are joined
// again so ReadMoovInfo parses a buffer that no longer holds the oversized tables.
bool ReadMoov(ScanSaveStream& s, SectorInfo& r) {
  std::vector<BYTE> head(MOOV_INFO_STORED_BYTES);
  std::unique_ptr<SampleTableList> tables;
  if (!ReadBytes(s, head.data(), head.size()) || !ReadSampleTables(s, tables)) return false;
  std::vector<BYTE> stored = head;
  WriteSampleTableList(stored, tables.get());
  auto info = std::make_shared<MoovInfo>();
  size_t offset = 0;
  if (!ReadMoovInfo(stored, offset, *info)) return false;
  r.payload = std::move(info);
  return true;
}

bool ReadFileRecordHit(ScanSaveStream& s, SectorInfo& r) {
  BYTE h[STORED_FILE_RECORD_HIT_BYTES];
  if (!ReadBytes(s, h, sizeof(h))) return false;
  auto hit = std::make_shared<FileRecordHit>();
  hit->recordNumber = Le32(h);
  hit->parent = Le32(h + 4);
  hit->created = Le32(h + 8);
  hit->modified = Le32(h + 12);
  hit->recordBytes = MftRecordSizeOr1024(Le32(h + 16));
  hit->indexCluster = Le32(h + 20);
  const WORD nameLength = Le16(h + 24), runsLength = Le16(h + 26);
  hit->size = Le64(h + 28);
  hit->allocated = Le64(h + 36);
  hit->flags = h[44];
  // Two bytes per name unit; each unit is decoded little-endian, mirroring Put16 in
  // AppendFileRecordHit.
  std::vector<BYTE> name(size_t(nameLength) * 2);
  if (!ReadBytes(s, name.data(), name.size())) return false;
  hit->name.resize(nameLength);
  for (size_t i = 0; i < nameLength; ++i) hit->name[i] = char16_t(Le16(name.data() + 2 * i));
  hit->runs.resize(runsLength);
  if (!ReadBytes(s, hit->runs.data(), runsLength)) return false;
  r.payload = std::move(hit);
  return true;
}

bool ReadFatDirHit(ScanSaveStream& s, SectorInfo& r) {
  BYTE b[FAT_DIR_HIT_BYTES];
  if (!ReadBytes(s, b, sizeof(b))) return false;
  auto hit = std::make_shared<FatDirHitInfo>();
  hit->sectorKind = Le32(b);
  hit->created = Le32(b + 4);
  hit->dotCluster = Le32(b + 8);
  hit->dotDotCluster = Le32(b + 12);
  hit->lowestCluster = Le32(b + 16);
  hit->highestCluster = Le32(b + 20);
  hit->entries = b[24];
  hit->longNameEntries = b[25];
  hit->dirEntries = b[26];
  r.payload = std::move(hit);
  return true;
}

// Mirrors AppendSectorInfoRecord branch for branch. A kind with no branch there has no stored
// payload, so it returns true with nothing read. Moov, mdat and sample-list records not in
// VALID_OK were written without a payload, so their state must gate the read too.
bool ReadPayload(ScanSaveStream& s, SectorInfo& r) {
  const DWORD kind = r.kind;
  const bool valid = r.state == VALID_OK;
  if (kind < FIRST_NON_FILE_KIND) {
    BYTE present = 0;
    if (!ReadBytes(s, &present, 1)) return false;
    // The writer stores only 0 or 1. Any value but 1 means no detail bytes follow.
    if (present != 1) return true;
    BYTE b[FILE_DETAIL_BYTES];
    if (!ReadBytes(s, b, sizeof(b))) return false;
    r.payload = std::make_shared<FileDetail>(FileDetailFromBytes(b));
    return true;
  }
  // The ftyp payload is a second copy of the size, and this copy overwrites the one taken from the
  // head.
  if (kind == VIDEO_FTYP) return s.Remaining() >= 8 && s.ReadU64(r.size);
  if (kind == VIDEO_MOOV && valid) return ReadMoov(s, r);
  if (kind == VIDEO_MDAT && valid) {
    BYTE b[MDAT_INFO_STORED_BYTES];
    auto info = std::make_shared<MdatInfo>();
    size_t offset = 0;
    if (!ReadBytes(s, b, sizeof(b)) || !ReadMdatInfo(b, offset, *info)) return false;
    r.payload = std::move(info);
    return true;
  }
  if (IsSampleListKind(kind) && valid) {
    std::unique_ptr<SampleTableList> list;
    if (!ReadSampleTables(s, list)) return false;
    // A scan makes a list only with a table in it.
    if (list && !list->tables.empty()) r.payload = std::shared_ptr<SampleTableList>(std::move(list));
    return true;
  }
  if (kind == MTS_FRAGMENT_START || kind == VIDEO_MTS) {
    BYTE b[MTS_FRAGMENT_RECORD_BYTES];
    auto info = std::make_shared<MtsFragmentInfo>();
    if (!ReadBytes(s, b, sizeof(b)) || !ReadMtsFragmentInfo(b, *info)) return false;
    r.payload = std::move(info);
    return true;
  }
  if (IsSectorCopyKind(kind)) {
    auto copy = std::make_shared<SectorCopy>();
    if (!ReadBytes(s, copy->data(), copy->size())) return false;
    r.payload = std::move(copy);
    return true;
  }
  if (kind == KEY_FILE_RECORD) return ReadFileRecordHit(s, r);
  // The index record's value goes into payloadValue, not into a shared payload.
  if (kind == KEY_DIR_ENTRY) return s.Remaining() >= 4 && s.ReadU32(r.payloadValue);
  if (kind == KEY_FAT_DIR) return ReadFatDirHit(s, r);
  if (kind == KEY_EXFAT_DIR_ENTRY) {
    auto sets = std::make_shared<ExfatEntrySetBytes>();
    if (!ReadBytes(s, sets->data(), sets->size())) return false;
    r.payload = std::move(sets);
    return true;
  }
  return true;
}

}  // namespace

// WriteSectorInfoHead fills SECTOR_INFO_BYTES, but only the first STORED_RECORD_HEAD_BYTES (18)
// are stored.
void AppendSectorInfoRecord(std::vector<BYTE>& out, const SectorInfo& r) {
  BYTE head[SECTOR_INFO_BYTES];
  WriteSectorInfoHead(r, head);
  Put(out, head, STORED_RECORD_HEAD_BYTES);
  const DWORD kind = r.kind;
  const bool valid = r.state == VALID_OK;
  if (kind < FIRST_NON_FILE_KIND) {
    const FileDetail* detail = r.Payload<FileDetail>();
    out.push_back(detail ? 1 : 0);
    if (detail) {
      BYTE b[FILE_DETAIL_BYTES];
      FileDetailToBytes(*detail, b);
      Put(out, b, sizeof(b));
    }
  } else if (kind == VIDEO_FTYP) {
    Put64(out, r.size);
  } else if (kind == VIDEO_MOOV && valid) {
    // A valid moov without its info is stored as a default one, so the reader still finds every
    // byte it expects.
    const MoovInfo none;
    const MoovInfo* info = r.Payload<MoovInfo>();
    WriteMoovInfo(out, info ? *info : none);
  } else if (kind == VIDEO_MDAT && valid) {
    const MdatInfo* info = r.Payload<MdatInfo>();
    WriteMdatInfo(out, info ? *info : MdatInfo());
  } else if (IsSampleListKind(kind) && valid) {
    // A missing list is stored as an empty one: the reader expects the list's count here.
    const SampleTableList empty;
    const SampleTableList* list = r.Payload<SampleTableList>();
    WriteSampleTableList(out, list ? list : &empty);
  } else if (kind == MTS_FRAGMENT_START || kind == VIDEO_MTS) {
    // Zeroed, so a record without its fragment info stores zeros in the same fixed size.
    BYTE b[MTS_FRAGMENT_RECORD_BYTES] = {};
    if (const MtsFragmentInfo* info = r.Payload<MtsFragmentInfo>()) WriteMtsFragmentInfo(*info, b);
    Put(out, b, sizeof(b));
  } else if (IsSectorCopyKind(kind)) {
    AppendBlock(out, r.Payload<SectorCopy>(), std::tuple_size_v<SectorCopy>);
  } else if (kind == KEY_FILE_RECORD) {
    AppendFileRecordHit(out, r.Payload<FileRecordHit>());
  } else if (kind == KEY_DIR_ENTRY) {
    Put32(out, r.payloadValue);
  } else if (kind == KEY_FAT_DIR) {
    AppendFatDirHit(out, r.Payload<FatDirHitInfo>());
  } else if (kind == KEY_EXFAT_DIR_ENTRY) {
    AppendBlock(out, r.Payload<ExfatEntrySetBytes>(), EXFAT_ENTRY_SET_BYTES);
  }
}

// record is cleared first and replaced only after the payload reads whole, so a failed read leaves
// it empty.
bool ReadSectorInfoRecord(ScanSaveStream& stream, SectorInfo& record) {
  record = SectorInfo();
  // Zeroed so the bytes past the stored 18 read as zero when ReadSectorInfoHead decodes the full
  // head size.
  BYTE head[SECTOR_INFO_BYTES] = {};
  if (!ReadBytes(stream, head, STORED_RECORD_HEAD_BYTES)) return false;
  SectorInfo r = ReadSectorInfoHead(head);
  if (!ReadPayload(stream, r)) return false;
  record = std::move(r);
  return true;
}

void AppendStoredFileInfo(std::vector<BYTE>& out, const FileInfo& file) {
  BYTE b[FILEINFO_SAVED_SIZE];
  SerializeFileInfo(file, b);
  Put(out, b, sizeof(b));
  const size_t units = FileNameLength(file.name);
  // A name too long to store gets length 0 and no name bytes. For example, 300 units make 600
  // bytes, which is above 520, so 0 is stored.
  const DWORD bytes = units * 2 <= STORED_FILE_NAME_MAX_BYTES ? DWORD(units * 2) : 0;
  Put32(out, bytes);
  for (size_t i = 0; i < bytes / 2; ++i) Put16(out, file.name[i]);
}

bool ReadStoredFileInfo(ScanSaveStream& stream, FileInfo& file) {
  BYTE b[FILEINFO_SAVED_SIZE];
  DWORD bytes = 0;
  if (!ReadBytes(stream, b, sizeof(b)) || stream.Remaining() < 4 || !stream.ReadU32(bytes)) return false;
  // Checked before reading into the fixed 520-byte buffer below.
  if (bytes > STORED_FILE_NAME_MAX_BYTES) return false;
  BYTE name[STORED_FILE_NAME_MAX_BYTES];
  if (!ReadBytes(stream, name, bytes)) return false;
  // Reached only after every stored byte has been read, so a failed read leaves file untouched.
  DeserializeFileInfo(b, &file);
  // No extra block is stored: a length without its block would invite a read of nothing.
  file.extraLength = 0;
  // With an odd length, the last byte is consumed but not used. A length under 2 leaves the name
  // as DeserializeFileInfo set it.
  if (bytes >= 2) {
    char16_t units[STORED_FILE_NAME_MAX_BYTES / 2];
    for (DWORD i = 0; i < bytes / 2; ++i) units[i] = char16_t(Le16(name + 2 * i));
    file.name = DuplicateFileName(units, bytes / 2);
  }
  return true;
}
