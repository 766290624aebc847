#include "scan/scansavemedium.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/config.h"
#include "scan/scansave.h"
#include "scan/scansaveindex.h"
#include "sources/imagemarks.h"
#include "sources/mediumprint.h"

namespace {

constexpr DWORD kPrintEntryBytes = 16, kSampleBytes = 24;
// Sectors read again over the blank blocks a save marks done, when nothing else proves its medium:
// at most this many in all, and per block.
constexpr size_t kBlankSectorsChecked = 1024, kBlankSectorsPerBlock = 64;

bool WriteText(ScanSaveStream& s, const std::string& text) {
  return s.WriteU32(DWORD(text.size())) && s.Write(text.data(), text.size());
}

std::string Cut(const std::string& text) { return text.substr(0, SCAN_SAVE_IDENTITY_TEXT_MAX); }

DWORD IdentityBytes(const DeviceIdentity& id) {
  return DWORD(8 + 1 + 4 + Cut(id.serial).size() + 4 + Cut(id.byIdName).size());
}

bool ReadText(ScanSaveStream& s, DWORD& left, std::string& out) {
  DWORD n = 0;
  if (left < 4 || !s.ReadU32(n) || n > SCAN_SAVE_IDENTITY_TEXT_MAX || n > left - 4) return false;
  out.assign(n, '\0');
  left -= 4 + n;
  return s.Read(out.data(), n);
}

bool ReadIdentity(ScanSaveStream& s, DWORD bytes, DeviceIdentity& id, DWORD* used) {
  DWORD left = bytes;
  BYTE image = 0;
  if (left < 9 || !s.ReadU64(id.lengthBytes) || !s.Read(&image, 1)) return false;
  left -= 9;
  id.imageFile = image != 0;
  const bool ok = ReadText(s, left, id.serial) && ReadText(s, left, id.byIdName);
  *used = bytes - left;
  return ok;
}

bool ReadPrint(ScanSaveStream& s, DWORD bytes, KeptMedium& kept, DWORD* used) {
  DWORD left = bytes, count = 0;
  auto take = [&](DWORD n) {
    if (left < n) return false;
    left -= n;
    return true;
  };
  *used = 0;
  if (!take(4) || !s.ReadU32(count) || count > MEDIUM_PRINT_MAX_SECTORS || !take(count * kPrintEntryBytes))
    return false;
  kept.print.resize(count);
  for (SectorPrint& p : kept.print)
    if (!s.ReadU64(p.sector) || !s.ReadU64(p.hash)) return false;
  if (!take(12) || !s.ReadU64(kept.totalSectors) || !s.ReadU32(count) || count > MEDIUM_DATA_SAMPLES_MAX ||
      !take(count * kSampleBytes))
    return false;
  kept.samples.resize(count);
  for (DataSample& d : kept.samples)
    if (!s.ReadU64(d.blockFirst) || !s.ReadU32(d.blockSectors) || !s.ReadU32(d.offset) || !s.ReadU64(d.hash))
      return false;
  *used = bytes - left;
  return true;
}

// The hashes of sectors of one byte repeated: the data sample of a block that holds nothing else
// (the unwritten part of a card), alike on every medium.
const std::vector<UINT64>& UniformSectorHashes() {
  static const std::vector<UINT64> hashes = [] {
    std::vector<UINT64> all;
    BYTE sector[512];
    for (int v = 0; v < 256; ++v) {
      std::memset(sector, v, sizeof(sector));
      all.push_back(SectorPrintHash(sector));
    }
    std::sort(all.begin(), all.end());
    return all;
  }();
  return hashes;
}

bool IsBlankSample(const DataSample& d) {
  const std::vector<UINT64>& uniform = UniformSectorHashes();
  return std::binary_search(uniform.begin(), uniform.end(), d.hash);
}

bool IsUniform(const BYTE* sector) {
  return std::all_of(sector, sector + 512, [&](BYTE b) { return b == sector[0]; });
}

// The samples, at most `most` spread over them, read again: false when one differs or the medium
// went. A sector that no longer reads proves nothing; *proven counts those read and equal.
bool SamplesAgree(DeviceHandle& h, const std::vector<DataSample>& samples, size_t most, size_t* proven) {
  BYTE sector[512];
  const size_t n = samples.size();
  for (size_t i = 0; i < std::min(n, most); ++i) {
    const DataSample& d = samples[SpreadPick(i, n, most)];
    const PrintRead read = ReadPrintSector(h, d.blockFirst + d.offset, sector);
    if (read == PrintRead::Gone) return false;
    if (read == PrintRead::Hung) return true;
    if (read != PrintRead::Read) continue;
    if (SectorPrintHash(sector) != d.hash) return false;
    ++*proven;
  }
  return true;
}

// The blocks marked done that held nothing when the scan read them (their sample one byte
// repeated) must hold nothing still: one sector per block cannot tell that pictures were put in
// there since, so sectors spread over each such block, and over all of them, are read again.
bool BlankBlocksStillBlank(DeviceHandle& h, const std::vector<DataSample>& blank,
                           const std::vector<UINT64>& done, size_t* proven) {
  std::vector<const DataSample*> blocks;
  for (const DataSample& d : blank)
    if (std::binary_search(done.begin(), done.end(), d.blockFirst / SECTORS_PER_BLOCK)) blocks.push_back(&d);
  if (blocks.empty()) return true;
  const size_t per = std::clamp<size_t>(kBlankSectorsChecked / blocks.size(), 1, kBlankSectorsPerBlock);
  const size_t count = std::min(blocks.size(), kBlankSectorsChecked / per);
  const UINT64 sectors = h.lengthBytes / 512;
  BYTE sector[512];
  for (size_t i = 0; i < count; ++i) {
    const DataSample& d = *blocks[SpreadPick(i, blocks.size(), count)];
    for (size_t k = 0; k < per; ++k) {
      const UINT64 at = d.blockFirst + UINT64(d.blockSectors) * (2 * k + 1) / (2 * per);
      if (at >= sectors) return false;
      const PrintRead read = ReadPrintSector(h, at, sector);
      if (read == PrintRead::Gone) return false;
      if (read == PrintRead::Hung) return true;
      if (read != PrintRead::Read) continue;
      if (!IsUniform(sector)) return false;
      ++*proven;
    }
  }
  return true;
}

// Whether the save places anything past the end of a medium of `sectors`.
bool PastEnd(const SavedMedium& medium, bool records, const SectorInfoVector& findings, UINT64 sectors) {
  for (const FindingPrint& p : medium.findings)
    if (p.sector >= sectors || p.sectors > sectors - p.sector) return true;
  for (const SectorInfo& r : findings)
    if (r.start >= sectors) return true;
  if (!records) return false;
  for (const SectorPrint& p : medium.kept.print)
    if (p.sector >= sectors) return true;
  for (const DataSample& d : medium.kept.samples)
    if (d.blockFirst + d.offset >= sectors) return true;
  return false;
}

// Another device by what names it (serial, by-id name), whatever its size.
bool OtherDevice(DeviceIdentity saved, DeviceIdentity now) {
  if (saved.serial.empty() && saved.byIdName.empty()) return false;
  saved.lengthBytes = now.lengthBytes;
  saved.fileDev = saved.fileIno = now.fileDev = now.fileIno = 0;
  return !saved.SameDevice(now);
}

}  // namespace

namespace {

// Whether the regular file at path is whole bytes long and ends with this program's image
// trailer, read into tail.
bool EndsWithImageTrailer(const CString& path, UINT64 whole, uint8_t (&tail)[IMAGE_TRAILER_BYTES]) {
  struct stat st;
  const std::string name = path.ToUtf8();
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || UINT64(st.st_size) != whole)
    return false;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read =
      ::pread(fd, tail, sizeof(tail), off_t(whole - IMAGE_TRAILER_BYTES)) == ssize_t(sizeof(tail));
  ::close(fd);
  return read && IsImageTrailer(tail, whole);
}

}  // namespace

UINT64 ImageSectorsForSave(const CString& path, UINT64 sectors) {
  uint8_t tail[IMAGE_TRAILER_BYTES];
  return sectors != 0 && EndsWithImageTrailer(path, sectors * 512, tail) ? sectors - 1 : sectors;
}

bool FitSaveToImageRead(const DeviceHandle& h, SavedMedium& medium, UINT64& mapBlocks) {
  if (!h.IsOpen() || h.lengthBytes == 0) return false;
  const UINT64 whole = h.lengthBytes + IMAGE_TRAILER_BYTES, dataSectors = h.lengthBytes / 512;
  const UINT64 blocks = (dataSectors + SECTORS_PER_BLOCK - 1) / SECTORS_PER_BLOCK;
  if (mapBlocks != 0 && mapBlocks != blocks + 1) return false;
  if (medium.hasIdentity && medium.kept.identity.lengthBytes != whole) return false;
  if (mapBlocks == 0 && !medium.hasIdentity) return false;
  uint8_t tail[IMAGE_TRAILER_BYTES];
  if (!EndsWithImageTrailer(h.path, whole, tail)) return false;
  const UINT64 hash = SectorPrintHash(tail);
  bool matches = true;
  KeptMedium kept = medium.kept;
  std::erase_if(kept.print, [&](const SectorPrint& p) {
    if (p.sector < dataSectors) return false;
    matches = matches && p.sector == dataSectors && p.hash == hash;
    return true;
  });
  std::erase_if(kept.samples, [&](const DataSample& d) {
    if (d.blockFirst + d.offset < dataSectors) return false;
    matches = matches && d.blockFirst + d.offset == dataSectors && d.hash == hash;
    return true;
  });
  if (!matches) return false;
  kept.identity.lengthBytes = h.lengthBytes;
  medium.kept = std::move(kept);
  if (mapBlocks != 0) mapBlocks = blocks;
  return true;
}

bool WriteMediumRecords(ScanSaveStream& s, UINT64 at, const std::vector<FindingPrint>& findings,
                        const KeptMedium* medium) {
  if (findings.empty() && !medium) return true;
  if (!WriteFindingPrints(s, findings)) return false;
  if (!medium) return WriteMediumAt(s, at);
  KeptMedium kept = *medium;
  if (kept.print.size() > MEDIUM_PRINT_MAX_SECTORS) kept.print.resize(MEDIUM_PRINT_MAX_SECTORS);
  if (kept.samples.size() > MEDIUM_DATA_SAMPLES_MAX) kept.samples.resize(MEDIUM_DATA_SAMPLES_MAX);
  if (!WriteIdentityRecord(s, kept.identity)) return false;
  const DWORD printBytes =
      DWORD(4 + kept.print.size() * kPrintEntryBytes + 12 + kept.samples.size() * kSampleBytes);
  if (!s.Write(SCAN_SAVE_PRINT_TAG, 4) || !s.WriteU32(printBytes) || !s.WriteU32(DWORD(kept.print.size())))
    return false;
  for (const SectorPrint& p : kept.print)
    if (!s.WriteU64(p.sector) || !s.WriteU64(p.hash)) return false;
  if (!s.WriteU64(kept.totalSectors) || !s.WriteU32(DWORD(kept.samples.size()))) return false;
  for (const DataSample& d : kept.samples)
    if (!s.WriteU64(d.blockFirst) || !s.WriteU32(d.blockSectors) || !s.WriteU32(d.offset) ||
        !s.WriteU64(d.hash))
      return false;
  return WriteMediumAt(s, at);
}

bool WriteIdentityRecord(ScanSaveStream& s, const DeviceIdentity& id) {
  const BYTE image = id.imageFile ? 1 : 0;
  return s.Write(SCAN_SAVE_IDENTITY_TAG, 4) && s.WriteU32(IdentityBytes(id)) && s.WriteU64(id.lengthBytes) &&
         s.Write(&image, 1) && WriteText(s, Cut(id.serial)) && WriteText(s, Cut(id.byIdName));
}

bool WriteMediumAt(ScanSaveStream& s, UINT64 firstAt) {
  return s.Write(SCAN_SAVE_MEDIUM_AT_TAG, 4) &&
         s.WriteU32(SCAN_SAVE_MEDIUM_AT_BYTES - SCAN_SAVE_TAG_HEAD_BYTES) && s.WriteU64(firstAt);
}

bool ReadMediumRecord(ScanSaveStream& s, const BYTE tag[4], DWORD bytes, SavedMedium& medium, DWORD* used) {
  *used = 0;
  if (std::memcmp(tag, SCAN_SAVE_IDENTITY_TAG, 4) == 0) {
    DeviceIdentity id;
    if (ReadIdentity(s, bytes, id, used)) {
      medium.kept.identity = id;
      medium.hasIdentity = true;
    } else {
      medium.damaged = true;
    }
    return true;
  }
  if (std::memcmp(tag, SCAN_SAVE_PRINT_TAG, 4) == 0) {
    KeptMedium kept;
    if (ReadPrint(s, bytes, kept, used)) {
      medium.kept.print = std::move(kept.print);
      medium.kept.totalSectors = kept.totalSectors;
      medium.kept.samples = std::move(kept.samples);
      medium.hasPrint = true;
    } else {
      medium.damaged = true;
    }
    return true;
  }
  if (std::memcmp(tag, SCAN_SAVE_FINDINGS_TAG, 4) == 0) {
    if (ReadFindingPrints(s, bytes, medium.findings, used))
      medium.hasFindings = true;
    else
      medium.damaged = true;
    return true;
  }
  return false;
}

SavedMediumCheck MatchSavedMedium(DeviceHandle& h, const SavedMedium& savedMedium,
                                  const SectorInfoVector& findings, UINT64 mapBlocks, bool withIdentity,
                                  std::vector<UINT64>* readAgain) {
  if (readAgain) readAgain->clear();
  if (!h.IsOpen()) return SavedMediumCheck::NotOpened;
  const DeviceIdentity now = h.handle->Identity();
  const bool records = (savedMedium.hasIdentity || savedMedium.hasPrint) && !savedMedium.damaged;
  if (h.lengthBytes == 0 || now.lengthBytes == 0) return SavedMediumCheck::Absent;
  SavedMedium medium = savedMedium;
  FitSaveToImageRead(h, medium, mapBlocks);
  const UINT64 sectors = h.lengthBytes / 512;
  const UINT64 blocks = (sectors + SECTORS_PER_BLOCK - 1) / SECTORS_PER_BLOCK;
  if (withIdentity && records && medium.hasIdentity && OtherDevice(medium.kept.identity, now))
    return SavedMediumCheck::Absent;
  // The map covers the device the scan was made of, block for block.
  if (mapBlocks != 0 && blocks != mapBlocks) return SavedMediumCheck::Other;
  if (PastEnd(medium, records, findings, sectors)) return SavedMediumCheck::Other;
  size_t proven = 0, blankRead = 0;
  std::vector<DataSample> blank;
  if (records) {
    KeptMedium kept = medium.kept;
    if (!medium.hasIdentity) kept.identity = now;
    std::vector<DataSample> telling;
    for (const DataSample& d : kept.samples) (IsBlankSample(d) ? blank : telling).push_back(d);
    kept.samples.clear();
    if (!MatchesKeptMedium(h, kept, withIdentity && medium.hasIdentity) ||
        !SamplesAgree(h, telling, MEDIUM_CHECK_DATA_SECTORS, &proven) ||
        !SamplesAgree(h, blank, MEDIUM_CHECK_DATA_SECTORS, &blankRead))
      return SavedMediumCheck::Other;
  }
  if (medium.hasFindings) {
    const FindingsAgreement found = CheckFindingPrints(h, medium.findings);
    if (!found.agrees) return SavedMediumCheck::Other;
    proven += found.proven;
  } else if (!FindingsAgree(h, findings)) {
    return SavedMediumCheck::Other;
  }
  if (proven != 0) return SavedMediumCheck::Same;
  // Only blank blocks to go by: they are looked at more closely. The print's fixed places prove
  // nothing alone: every card of one layout has them alike.
  size_t stillBlank = 0;
  if (!BlankBlocksStillBlank(h, blank, medium.done, &stillBlank)) return SavedMediumCheck::Other;
  if (stillBlank == 0) return SavedMediumCheck::Unchecked;
  // The sectors read tell a card with pictures put in between them from the one saved only by
  // chance: no block done counts as done until it is read whole again.
  if (readAgain) *readAgain = medium.done;
  return SavedMediumCheck::Same;
}

SavedMediumCheck CheckSavedScanMedium(const CString& dataPath, const PartInfo& source, bool withIdentity) {
  SavedMedium medium;
  SectorInfoVector findings;
  UINT64 mapBlocks = 0;
  if (!ReadScanSaveMedium(dataPath, medium, findings, mapBlocks)) return SavedMediumCheck::BadSave;
  DeviceHandle h;
  if (!OpenPresentDevice(source, h)) {
    // No node, no device behind it, no medium in it: nothing is connected there. Any other
    // refusal (permission) is the scan's to tell.
    const int err = LastReadErrno;
    return err == ENOENT || err == ENXIO || err == ENODEV || err == ENOMEDIUM ? SavedMediumCheck::Absent
                                                                              : SavedMediumCheck::NotOpened;
  }
  const SavedMediumCheck check = MatchSavedMedium(h, medium, findings, mapBlocks, withIdentity);
  CloseDevice(h);
  return check;
}

bool SavedScanUnusable(SavedMediumCheck check) {
  return check == SavedMediumCheck::Unchecked || check == SavedMediumCheck::BadSave;
}

CString SavedScanRefusalText(SavedMediumCheck check, const CString& dataPath, const CString& device) {
  if (SavedScanUnusable(check)) {
    // Named as the list of saved scans names it; a file no entry lists, by its path.
    const CString saved = ScanSaveTimeOf(dataPath);
    return FormatText(GetLangText(u"SavedScanUnchecked").GetString(),
                      saved.IsEmpty() ? dataPath.GetString() : saved.GetString(), device.GetString());
  }
  switch (check) {
    case SavedMediumCheck::Same:
      return CString();
    case SavedMediumCheck::Other:
      return FormatText(GetLangText(u"SavedScanOtherMedium").GetString(), device.GetString());
    case SavedMediumCheck::Absent:
      return FormatText(GetLangText(u"LoadSSFNoDevNamed").GetString(), device.GetString());
    default:
      return GetLangText(u"LoadSaveDataFailed");
  }
}
