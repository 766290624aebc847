// The media a job's reads must find again: the scanned source and the devices its listed volumes
// are read from, each by path with the identity and the print its first open found.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "sources/device.h"
#include "sources/mediumprint.h"

namespace {

// One sampled sector of each block the scan read; shared by the copies of an expectation, filled
// and sorted under ExpectedLock.
struct DataSamples {
  uint64_t totalSectors = 0;
  std::vector<DataSample> all;
  bool sorted = true;
};

}  // namespace

struct ExpectedMedium {
  std::string path;
  DeviceIdentity identity;
  std::vector<SectorPrint> print;
  std::shared_ptr<DataSamples> samples;  // null: the medium keeps none
  bool scanSource = false;
  bool fromSave = false;  // known from a saved scan, whose identity holds no inode
  bool replaced = false;  // found to hold other bytes than the job read: never taken again
};

namespace {

// Never held while reading: a read may note its device gone, which takes it.
std::mutex& ExpectedLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
// Each record is shared with the job that expects it (ExpectedMediumRef): the job keeps what it
// expects of its source when a later job's expectations have taken its place here.
std::vector<ExpectedMediumRef>& Expected() {
  static auto* expected = new std::vector<ExpectedMediumRef>();
  return *expected;
}

// ExpectedLock held.
ExpectedMedium* FindExpected(const std::string& path) {
  for (const ExpectedMediumRef& m : Expected())
    if (m->path == path) return m.get();
  return nullptr;
}

bool CopyExpected(const std::string& path, ExpectedMedium* out) {
  std::lock_guard<std::mutex> lock(ExpectedLock());
  const ExpectedMedium* m = FindExpected(path);
  if (m) *out = *m;
  return m != nullptr;
}

// What h's job expects at path: h's own medium when it was taken there, else the one registered.
bool CopyJobMedium(const CString& path, const DeviceHandle& h, ExpectedMedium* out) {
  const std::string key = path.ToUtf8();
  if (!h.medium || h.medium->path != key) return CopyExpected(key, out);
  std::lock_guard<std::mutex> lock(ExpectedLock());
  *out = *h.medium;
  return true;
}

// Adds one printed sector unless the print is full or has it already. ExpectedLock held.
void AddToPrint(std::vector<SectorPrint>& print, const SectorPrint& one) {
  if (print.size() >= MEDIUM_PRINT_MAX_SECTORS) return;
  for (const SectorPrint& p : print)
    if (p.sector == one.sector) return;
  print.push_back(one);
}

// Reads the sectors at places through h. What does not read is left out; a device that hangs or
// went away ends the print where it is.
std::vector<SectorPrint> TakePrint(DeviceHandle& h, const std::vector<uint64_t>& places) {
  std::vector<SectorPrint> print;
  BYTE sector[512];
  for (uint64_t place : places) {
    const PrintRead r = ReadPrintSector(h, place, sector);
    if (r == PrintRead::Read) print.push_back({place, SectorPrintHash(sector)});
    if (r == PrintRead::Hung || r == PrintRead::Gone) break;
  }
  return print;
}

std::vector<SectorPrint> TakeFixedPrint(DeviceHandle& h) {
  return TakePrint(h, MediumPrintPlaces(h.lengthBytes, h.handle->InWritableMount()));
}

// Whether h still reads the printed bytes. Other bytes, or a device gone, are another medium; a
// sector that no longer reads proves nothing (a failing disk stays the scanned one), and a device
// that hangs ends the check: its reads will tell.
bool PrintMatches(DeviceHandle& h, const std::vector<SectorPrint>& print) {
  BYTE sector[512];
  for (const SectorPrint& p : print) {
    const PrintRead r = ReadPrintSector(h, p.sector, sector);
    if (r == PrintRead::Gone) return false;
    if (r == PrintRead::Hung) return true;
    if (r == PrintRead::Read && SectorPrintHash(sector) != p.hash) return false;
  }
  return true;
}

// The same device, a file's inode aside when the expectation cannot know it.
bool SameIdentity(DeviceIdentity was, DeviceIdentity now, bool fileFree) {
  if (fileFree) was.fileDev = was.fileIno = now.fileDev = now.fileIno = 0;
  return was.SameDevice(now);
}

bool Matches(const ExpectedMedium& m, DeviceHandle& h, const DeviceIdentity& found) {
  if (m.replaced) return false;
  if (m.identity.IsKnown() && !SameIdentity(m.identity, found, m.fromSave)) return false;
  return PrintMatches(h, m.print);
}

// The sectors sampled by the scan in the blocks h has read since the last look. ExpectedLock held.
std::vector<SectorPrint> SamplesReadSince(const ExpectedMedium& m, const ReadTrail& trail) {
  if (!m.samples || trail.Empty()) return {};
  DataSamples& samples = *m.samples;
  if (!samples.sorted) {
    std::stable_sort(samples.all.begin(), samples.all.end(),
                     [](const DataSample& a, const DataSample& b) { return a.blockFirst < b.blockFirst; });
    // A block read more than once keeps its first sample.
    samples.all.erase(
        std::unique(samples.all.begin(), samples.all.end(),
                    [](const DataSample& a, const DataSample& b) { return a.blockFirst == b.blockFirst; }),
        samples.all.end());
    samples.sorted = true;
  }
  return SamplesToCheck(samples.all, trail, MEDIUM_CHECK_DATA_SECTORS);
}

// Whether the data h's job read since the last look is still the scanned medium's: the samples of
// its blocks are read again. A medium mounted writable since the scan is not asked: its data moves.
bool DataMatches(DeviceHandle& h, const ExpectedMedium& m) {
  if (!h.readTrail || !m.samples) return true;
  std::vector<SectorPrint> again;
  {
    std::lock_guard<std::mutex> lock(ExpectedLock());
    again = SamplesReadSince(m, *h.readTrail);
  }
  if (again.empty() || h.handle->InWritableMount()) return true;
  return PrintMatches(h, again);
}

// The job's one scanned medium, first in the list, in the place of the one before and of any
// other expectation of its path.
ExpectedMediumRef BecomeScanSource(ExpectedMedium m) {
  auto one = std::make_shared<ExpectedMedium>(std::move(m));
  std::lock_guard<std::mutex> lock(ExpectedLock());
  auto& all = Expected();
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const ExpectedMediumRef& e) { return e->scanSource || e->path == one->path; }),
            all.end());
  all.insert(all.begin(), one);
  return one;
}

}  // namespace

void ForgetExpectedMedia() {
  std::lock_guard<std::mutex> lock(ExpectedLock());
  Expected().clear();
}

ExpectedMediumRef ExpectScanSource(DeviceHandle& h) {
  if (!h.IsOpen() || h.path.IsEmpty()) return nullptr;
  ExpectedMedium m;
  m.path = h.path.ToUtf8();
  m.identity = h.identity;
  m.scanSource = true;
  m.print = TakeFixedPrint(h);
  // The system rewrites the data of a medium it has mounted writable: only its head is printed.
  if (!h.handle->InWritableMount()) {
    m.samples = std::make_shared<DataSamples>();
    m.samples->totalSectors = h.lengthBytes / 512;
  }
  return BecomeScanSource(std::move(m));
}

BOOL ExpectVolumeDevice(DeviceHandle& h, UINT64 bootSector) {
  if (!h.IsOpen() || h.path.IsEmpty()) return FALSE;
  ExpectedMedium known;
  if (CopyExpected(h.path.ToUtf8(), &known)) {
    if (!Matches(known, h, h.identity)) return FALSE;
  } else {
    ExpectedMedium m;
    m.path = h.path.ToUtf8();
    m.identity = h.identity;
    m.print = TakeFixedPrint(h);
    std::lock_guard<std::mutex> lock(ExpectedLock());
    // Another thread may have registered it meanwhile: the first print stands.
    if (!FindExpected(m.path)) Expected().push_back(std::make_shared<ExpectedMedium>(std::move(m)));
  }
  ExpectSectorOnMedium(h, bootSector);
  return TRUE;
}

BOOL ExpectSectorOnMedium(DeviceHandle& h, UINT64 sector) {
  if (!h.IsOpen() || h.path.IsEmpty()) return FALSE;
  BYTE bytes[512];
  if (ReadPrintSector(h, sector, bytes) != PrintRead::Read) return FALSE;
  const SectorPrint one{sector, SectorPrintHash(bytes)};
  std::lock_guard<std::mutex> lock(ExpectedLock());
  ExpectedMedium* m = FindExpected(h.path.ToUtf8());
  if (!m) return FALSE;
  AddToPrint(m->print, one);
  return TRUE;
}

void SampleScanBlock(DeviceHandle& h, UINT64 first, DWORD count, const BYTE* data) {
  if (!h.IsOpen() || h.path.IsEmpty() || count == 0) return;
  DataSample one;
  one.blockFirst = first;
  one.blockSectors = count;
  {
    std::lock_guard<std::mutex> lock(ExpectedLock());
    ExpectedMedium* m = FindExpected(h.path.ToUtf8());
    if (!m || !m->samples || m->samples->all.size() >= MEDIUM_DATA_SAMPLES_MAX ||
        !BlockIsSampled(first, count, m->samples->totalSectors))
      return;
  }
  one.offset = SampleSectorOf(data, count);
  one.hash = SectorPrintHash(data + size_t(one.offset) * 512);
  std::lock_guard<std::mutex> lock(ExpectedLock());
  ExpectedMedium* m = FindExpected(h.path.ToUtf8());
  if (!m || !m->samples || m->samples->all.size() >= MEDIUM_DATA_SAMPLES_MAX) return;
  std::vector<DataSample>& all = m->samples->all;
  if (!all.empty() && all.back().blockFirst >= first) m->samples->sorted = false;
  all.push_back(one);
}

bool MatchesExpectedMedium(const CString& path, DeviceHandle& h) {
  ExpectedMedium m;
  if (!CopyJobMedium(path, h, &m)) return true;
  return Matches(m, h, h.identity);
}

bool IsMediumAt(const ExpectedMediumRef& medium, const CString& path) {
  return medium && !path.IsEmpty() && medium->path == path.ToUtf8();
}

BOOL MediumUnchanged(DeviceHandle& h) {
  ExpectedMedium m;
  if (!h.IsOpen() || !CopyJobMedium(h.path, h, &m)) return TRUE;
  // Asked again, not the identity taken at the open: a card reader's node, or a read-only loop
  // device given another backing file, stays open across the change.
  if (Matches(m, h, h.handle->Identity()) && DataMatches(h, m)) {
    if (h.readTrail) h.readTrail->Clear();
    return TRUE;
  }
  LastReadErrno = ENODEV;
  LastReadError = DEVERR_NO_SUCH_DEVICE;
  ScanSourceLost = 1;
  return FALSE;
}

DeviceIdentity ScanSourceIdentity() {
  std::lock_guard<std::mutex> lock(ExpectedLock());
  for (const ExpectedMediumRef& m : Expected())
    if (m->scanSource) return m->identity;
  return DeviceIdentity();
}

bool CopyKeptMedium(const ExpectedMediumRef& medium, KeptMedium* out) {
  if (!medium) return false;
  std::lock_guard<std::mutex> lock(ExpectedLock());
  const ExpectedMedium& m = *medium;
  *out = KeptMedium();
  out->identity = m.identity;
  out->print = m.print;
  if (m.samples) {
    out->totalSectors = m.samples->totalSectors;
    out->samples = m.samples->all;
    std::stable_sort(out->samples.begin(), out->samples.end(),
                     [](const DataSample& a, const DataSample& b) { return a.blockFirst < b.blockFirst; });
  }
  return true;
}

void AddKeptToScanSource(DeviceHandle& h, const KeptMedium& kept) {
  if (!h.IsOpen() || h.path.IsEmpty()) return;
  std::lock_guard<std::mutex> lock(ExpectedLock());
  ExpectedMedium* m = FindExpected(h.path.ToUtf8());
  if (!m || !m->scanSource) return;
  for (const SectorPrint& p : kept.print) AddToPrint(m->print, p);
  // Samples place blocks on one medium size only.
  if (!m->samples || m->samples->totalSectors != kept.totalSectors) return;
  std::vector<DataSample>& all = m->samples->all;
  for (const DataSample& d : kept.samples) {
    if (all.size() >= MEDIUM_DATA_SAMPLES_MAX) break;
    all.push_back(d);
  }
  m->samples->sorted = false;
}

ExpectedMediumRef ExpectKeptMedium(const CString& path, const KeptMedium& kept) {
  if (path.IsEmpty()) return nullptr;
  ExpectedMedium m;
  m.path = path.ToUtf8();
  m.identity = kept.identity;
  m.print = kept.print;
  m.scanSource = m.fromSave = true;
  if (kept.totalSectors != 0) {
    m.samples = std::make_shared<DataSamples>();
    m.samples->totalSectors = kept.totalSectors;
    m.samples->all = kept.samples;
    m.samples->sorted = false;
  }
  return BecomeScanSource(std::move(m));
}

bool MatchesKeptMedium(DeviceHandle& h, const KeptMedium& kept, bool withIdentity) {
  if (!h.IsOpen()) return false;
  const DeviceIdentity now = h.handle->Identity();
  if (kept.identity.lengthBytes != now.lengthBytes) return false;
  if (withIdentity && kept.identity.IsKnown() && !SameIdentity(kept.identity, now, true)) return false;
  if (!PrintMatches(h, kept.print)) return false;
  std::vector<SectorPrint> again;
  const size_t n = kept.samples.size(), most = MEDIUM_CHECK_DATA_SECTORS;
  for (size_t i = 0; i < std::min(n, most); ++i) {
    const DataSample& d = kept.samples[SpreadPick(i, n, most)];
    again.push_back({d.blockFirst + d.offset, d.hash});
  }
  return PrintMatches(h, again);
}

void NoteMediumReplaced(const CString& path) {
  std::lock_guard<std::mutex> lock(ExpectedLock());
  ExpectedMedium* m = FindExpected(path.ToUtf8());
  if (m) m->replaced = true;
}

bool MediumReplaced(const CString& path) {
  std::lock_guard<std::mutex> lock(ExpectedLock());
  const ExpectedMedium* m = FindExpected(path.ToUtf8());
  return m && m->replaced;
}

void NoteSourceGone(const CString& path) {
  const std::string key = path.ToUtf8();
  std::lock_guard<std::mutex> lock(ExpectedLock());
  if (!key.empty() && FindExpected(key)) ScanSourceLost = 1;
}

CString SourceLostText(const CString& path) {
  const std::string key = path.ToUtf8();
  ExpectedMedium m;
  bool imageFile = false, replaced = false;
  if (CopyExpected(key, &m)) {
    imageFile = m.identity.imageFile;
    replaced = m.replaced;
  } else {
    struct stat st;
    if (::stat(key.c_str(), &st) == 0)
      imageFile = S_ISREG(st.st_mode);
    else
      imageFile = key.starts_with("/") && !key.starts_with("/dev/");
  }
  // A medium replaced is never taken again: nothing is to be put back or connected again.
  const char16_t* text = replaced ? (imageFile ? u"LsImageFileChanged" : u"LsSourceReplaced")
                                  : (imageFile ? u"LsImageFileLost" : u"LsSourceLost");
  return FormatText(GetLangText(text).GetString(), path.GetString());
}
