// The typed layout of a FAT boot sector and the record of its corrections.
#include "parsefilesystem/fatbootlayout.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/byteorder.h"
#include "sources/partinfo.h"

namespace {

// The "FAT32" type name at byte 82 settles it alone. Without it, the sector counts as FAT32 when
// byte 54 does not name FAT16 and the root entry count at byte 17 is 0. So an unnamed sector with
// 512 root entries is not FAT32.
bool Fat32Form(const BYTE* b) {
  if (std::memcmp(b + 82, "FAT32", 5) == 0) return true;
  // Boot sectors of other formatters may leave the type names out: no fixed root is FAT32's.
  return std::memcmp(b + 54, "FAT16", 5) != 0 && Le16(b + 17) == 0;
}

// Gives the label that Describe prints for a field. A value outside the enum falls through to
// "field".
const char* FieldName(FatField f) {
  switch (f) {
    case FatField::SectorSize:
      return "bytes per sector";
    case FatField::ClusterSize:
      return "sectors per cluster";
    case FatField::ReservedSectors:
      return "reserved sectors";
    case FatField::TableCount:
      return "number of FATs";
    case FatField::RootEntries:
      return "root entries";
    case FatField::SmallTotal:
      return "16-bit total sectors";
    case FatField::SmallTableSectors:
      return "16-bit sectors per FAT";
    case FatField::TableSectors:
      return "sectors per FAT";
    case FatField::RootCluster:
      return "root cluster";
    case FatField::TotalSectors:
      return "total sectors";
    case FatField::ClusterCount:
      return "cluster count";
  }
  return "field";
}

// Gives the reason Describe prints in brackets after each correction. An unlisted value reads as
// "the device".
const char* EvidenceText(LayoutEvidence e) {
  switch (e) {
    case LayoutEvidence::Fat32Form:
      return "a FAT32 boot sector keeps it 0";
    case LayoutEvidence::TableCopies:
      return "the copies of the table open there alike";
    case LayoutEvidence::SecondCopy:
      return "the second copy of the table opens there";
    case LayoutEvidence::FirstTable:
      return "the first table opens there";
    case LayoutEvidence::BackupBoot:
      return "the backup boot sector, borne out by the device";
    case LayoutEvidence::RootFolder:
      return "the root folder lies there";
    case LayoutEvidence::SubFolders:
      return "the root's sub-folders lie at their clusters";
    case LayoutEvidence::Chains:
      return "the files' chains hold what their sizes need";
    case LayoutEvidence::TableClusters:
      return "the table holds no more clusters";
    case LayoutEvidence::DeviceEnd:
      return "the device ends there";
    case LayoutEvidence::SectorSize:
      return "the table opens where 512-byte sectors put it";
    case LayoutEvidence::Bitmap:
      return "the allocation bitmap holds a bit for each cluster";
    case LayoutEvidence::ClusterCount:
      return "the cluster count the bitmap bears out needs it";
  }
  return "the device";
}

}  // namespace

// The fat32 flag is decided first because it picks the offsets for the table size and root
// cluster. Fields the other form lacks keep FatBootLayout's defaults.
FatBootLayout ReadFatBootLayout(const BYTE* b) {
  FatBootLayout l;
  l.fat32 = Fat32Form(b);
  l.bytesPerSector = Le16(b + 11);
  l.sectorsPerCluster = b[13];
  l.reservedSectors = Le16(b + 14);
  l.tableCount = b[16];
  l.largeTotal = Le32(b + 32);
  if (l.fat32) {
    l.largeTableSectors = Le32(b + 36);
    l.rootCluster = Le32(b + 44);
  } else {
    l.rootEntries = Le16(b + 17);
    l.smallTotal = Le16(b + 19);
    l.smallTableSectors = Le16(b + 22);
    // Only FAT32 keeps a 32-bit table size: a FAT16 one without its 16-bit count has none.
    if (l.smallTableSectors == 0) l.largeTableSectors = Le32(b + 36);
  }
  return l;
}

// Each value is cut to its field's width, so a reservedSectors of 70000 is stored as 4464. Bytes
// 36 and 44 are written only for FAT32. A FAT16 layout's largeTableSectors, read from byte 36 when
// the 16-bit count is 0, is never written back.
void PutFatBootLayout(const FatBootLayout& l, BYTE* b) {
  PutLe16(b + 11, WORD(l.bytesPerSector));
  b[13] = BYTE(l.sectorsPerCluster);
  PutLe16(b + 14, WORD(l.reservedSectors));
  b[16] = BYTE(l.tableCount);
  PutLe16(b + 17, WORD(l.rootEntries));
  PutLe16(b + 19, WORD(l.smallTotal));
  PutLe16(b + 22, WORD(l.smallTableSectors));
  PutLe32(b + 32, l.largeTotal);
  if (l.fat32) {
    PutLe32(b + 36, l.largeTableSectors);
    PutLe32(b + 44, l.rootCluster);
  }
}

// Keeps at most one record per field, holding the first said value. A later note replaces taken
// and evidence. One that returns to the first value drops the record: noting 32→34 and then 34→32
// leaves nothing.
void LayoutCorrections::Note(FatField field, UINT64 said, UINT64 taken, LayoutEvidence evidence) {
  if (said == taken) return;
  for (LayoutCorrection& c : changes)
    if (c.field == field) {
      if (c.said == taken) {
        // The index comes from the element's address. The return right after keeps the loop from
        // running on past the erase.
        changes.erase(changes.begin() + (&c - changes.data()));
      } else {
        c.taken = taken;
        c.evidence = evidence;
      }
      return;
    }
  changes.push_back({field, said, taken, evidence});
}

// Goes through Note, so a field corrected in both records ends as one change, from the earliest
// said value to the latest taken.
void LayoutCorrections::Append(const LayoutCorrections& later) {
  for (const LayoutCorrection& c : later.changes) Note(c.field, c.said, c.taken, c.evidence);
}

// A new record is built and filled rather than the shared one being edited. Anything still holding
// the old pointer keeps its contents unchanged.
void KeepLayoutCorrections(PartInfo& part, const LayoutCorrections& corrected) {
  if (!corrected.Changed()) return;
  auto record = std::make_shared<LayoutCorrections>();
  if (part.layoutCorrections) *record = *part.layoutCorrections;
  record->Append(corrected);
  part.layoutCorrections = std::move(record);
}

std::string LayoutCorrections::Describe() const {
  std::string out;
  for (const LayoutCorrection& c : changes) {
    char line[200];
    // Entries are joined with "; ", and each is cut to the 200-byte buffer.
    std::snprintf(line, sizeof line, "%s%s: said %llu, taken %llu (%s)", out.empty() ? "" : "; ",
                  FieldName(c.field), static_cast<unsigned long long>(c.said),
                  static_cast<unsigned long long>(c.taken), EvidenceText(c.evidence));
    out += line;
  }
  return out;
}

// Notes all three 16-bit fields, but Note ignores those already 0. A FAT32 sector with these
// fields at 0 yields no change.
LayoutCorrections Fat32FormZeros(const BYTE* b) {
  LayoutCorrections out;
  if (!Fat32Form(b)) return out;
  out.Note(FatField::RootEntries, Le16(b + 17), 0, LayoutEvidence::Fat32Form);
  out.Note(FatField::SmallTotal, Le16(b + 19), 0, LayoutEvidence::Fat32Form);
  out.Note(FatField::SmallTableSectors, Le16(b + 22), 0, LayoutEvidence::Fat32Form);
  return out;
}
