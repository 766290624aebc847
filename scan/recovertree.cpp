// Writing store entries: one file under its own name, or a folder tree walked depth-first.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "core/progress.h"
#include "scan/chaincheck.h"
#include "scan/founddata.h"
#include "scan/recoverwrite.h"
#include "scan/volumedevices.h"
#include "sources/filestore.h"

namespace {

// What the writer needs of an entry, copied under the store's lock so that no lock is held
// while the device is read (a read may ask the user to reconnect it).
struct EntryCopy {
  CString name;
  FileInfo info;  // flags, size, times, first sector; no owned buffers
  std::vector<DWORD> children;
  RunExtentList extents;
  bool extentsOk = false;
  bool outside = false;  // extents left out lie in another partition
  DWORD sourceId = 0;    // the store source whose device holds the data
};

bool CopyEntry(DWORD id, DWORD index, EntryCopy& out, bool withChildren, bool withExtents) {
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  const FileInfo* file = store.ResolveEntry(id, index);
  if (!file || !file->name) return false;
  out.name = CString(file->name);
  out.info.flags = file->flags;
  out.info.size = file->size;
  out.info.created = file->created;
  out.info.modified = file->modified;
  out.info.firstLba = file->firstLba;
  out.info.typeId = file->typeId;
  out.info.index = file->index;
  if (withChildren && file->IsFolder()) {
    if (IsViewId(id))
      store.GetViewChildren(id, index, out.children);
    else
      store.GetChildren(id, index, out.children);
  }
  if (withExtents && file->IsFile())
    out.extentsOk = GetFileExtents(id, index, out.extents, &out.sourceId, &out.outside) != FALSE;
  return true;
}

// Whether name in dirFd is a regular file that this job did not write itself (a link, a folder
// or anything else is not): two found files of one name both stay.
bool ReplaceableAt(int dirFd, const std::string& name, const std::set<SavedFileId>& ownFiles) {
  struct stat st;
  return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         !ownFiles.count({st.st_dev, st.st_ino});
}

// Gives the written file `from` the name, or a free numbered one when it is taken, replacing
// nothing: the free name is taken first, then the file is moved onto it.
bool RenameToFreeName(int dirFd, const std::string& from, const std::string& name, mode_t mode,
                      std::string* used) {
  const int fd = CreateSaveFile(dirFd, name, mode, used);
  if (fd < 0) return false;
  close(fd);
  if (renameat(dirFd, from.c_str(), dirFd, used->c_str()) == 0) return true;
  unlinkat(dirFd, used->c_str(), 0);
  return false;
}

// Replaces a regular file of the given name with the complete temporary file (the rename
// replaces the entry itself and never writes through a link). When the name was taken meanwhile
// by anything else, the file gets a free numbered name instead, replacing nothing.
bool ReplaceWithWrittenFile(int dirFd, const std::string& temp, const std::string& name, mode_t mode,
                            const std::set<SavedFileId>& overwrite, std::string* used) {
  if (ReplaceableAt(dirFd, name, overwrite) && renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0) {
    *used = name;
    return true;
  }
  return RenameToFreeName(dirFd, temp, name, mode, used);
}

// How the writer takes the data of a file whose extents hold a guess (a broken live chain read
// on, a deleted file read on from its first cluster).
enum class GuessTake : BYTE {
  AsResolved,   // the extents as the volume's map left them
  WholeMarked,  // whole, and the file marked damaged: the user sees it is a guess
  CutAtBreak,   // the file ends at its break, or where its structure shows its own bytes end
  CutAtHeader,  // the file ends where another file's header starts: the rest is that file's
};

struct GuessFacts {
  bool held;  // another file holds a cluster of it: the extents already end there
  GuessCheck check;
  bool bridged;     // a live chain read on past its break inside the size
  bool broken;      // the chain broke and nothing bridged it
  bool keepMode;    // the user keeps what was read of damaged files
  UINT64 headerAt;  // a deleted file's unchecked guess meets another file's header there (0: not)
};

struct GuessRule {
  bool (*applies)(const GuessFacts&);
  GuessTake take;
};

// First match wins. A held cluster settles a deleted file before any check; a refused guess is
// never written; a deleted file's guess that nothing checks ends where another file's header
// starts; a live chain's guess that nothing checks is written whole and marked under "keep", else
// the file ends at its break; anything else (a guess that holds, or none) is read as resolved.
constexpr GuessRule GUESS_RULES[] = {
    {[](const GuessFacts& f) { return f.held; }, GuessTake::AsResolved},
    {[](const GuessFacts& f) { return f.check == GuessCheck::Refused; }, GuessTake::CutAtBreak},
    {[](const GuessFacts& f) { return f.check == GuessCheck::None && f.headerAt != 0; },
     GuessTake::CutAtHeader},
    {[](const GuessFacts& f) { return f.check == GuessCheck::None && f.bridged && !f.broken && f.keepMode; },
     GuessTake::WholeMarked},
    {[](const GuessFacts& f) { return f.check == GuessCheck::None && f.bridged; }, GuessTake::CutAtBreak},
    {[](const GuessFacts&) { return true; }, GuessTake::AsResolved},
};

// What is copied of a file, and what its copy is marked with.
struct CopyPlan {
  RunExtentList extents;
  bool chainBroken = false;  // what follows the break is unknown, or a guess no check confirmed
  bool overwritten = false;  // and another file holds its clusters after the break
};

CopyPlan PlanCopy(const RecoverJob& job, DeviceHandle& device, const EntryCopy& e) {
  CopyPlan plan;
  plan.extents = e.extents;
  GuessFacts facts{};
  facts.held = e.extents.heldBy != ClusterHolder::Nobody;
  UINT64 cutAt = 0;  // where the guess starts, or where a refused guess's own bytes end
  facts.check =
      facts.held ? GuessCheck::None : CheckGuessedData(device, e.info.typeId, e.extents, e.info.size, &cutAt);
  facts.bridged = e.extents.bridgedFrom != 0 && e.extents.bridgedFrom < e.info.size;
  facts.broken = e.extents.chainBroken;
  facts.keepMode = job.readErrorMode == READERR_KEEP;
  facts.headerAt = facts.held || facts.check != GuessCheck::None
                       ? 0
                       : DeletedGuessHeaderAt(device, e.extents, e.info.size);
  GuessTake take = GuessTake::AsResolved;
  for (const GuessRule& rule : GUESS_RULES)
    if (rule.applies(facts)) {
      take = rule.take;
      break;
    }
  if (take == GuessTake::CutAtBreak) CutAtGuess(plan.extents, cutAt);
  if (take == GuessTake::CutAtHeader) CutAtGuess(plan.extents, facts.headerAt);
  plan.chainBroken = plan.extents.chainBroken || take == GuessTake::WholeMarked;
  plan.overwritten = facts.held || take == GuessTake::CutAtHeader;
  return plan;
}

struct CopyOutcome {
  BOOL ok = TRUE;
  bool sourceFailed = false;
  int writeErrno = 0;  // what the target said when it failed
  UINT64 written = 0;
};

CopyOutcome CopyData(RecoverJob& job, DeviceHandle& device, CopyProgressRecord& progress, int fd,
                     const EntryCopy& e, const CopyPlan& plan) {
  CopyOutcome out;
  if (e.info.size == 0) return out;
  if (e.info.flags & FILE_RESIDENT) {
    out.ok = CopyResidentData(device, progress, fd, e.info, &out.sourceFailed);
    out.written = out.ok ? e.info.size : 0;
  } else {
    out.ok = CopyFileRuns(job, device, progress, fd, plan.extents, e.info.size, job.readErrorMode,
                          &out.written, &out.sourceFailed);
    // A file that ends at its break is not the whole file, however well the part read.
    if (out.ok && plan.chainBroken) {
      out.ok = FALSE;
      out.sourceFailed = true;
    }
  }
  if (!out.ok && !out.sourceFailed) out.writeErrno = errno;
  return out;
}

// Gives the written file its name (its own, a free numbered one, or the damaged one) or removes
// it, and counts it.
BOOL SettleWrittenFile(RecoverJob& job, int dirFd, const std::string& dirPath, const std::string& name,
                       const std::string& writtenName, bool replacing, const EntryCopy& e,
                       const CopyPlan& plan, CopyOutcome out, bool zeroed) {
  const bool overwrite = job.existingPolicy == EXISTING_OVERWRITE;
  // Sectors that did not read never leave a file under its own name: it is kept under the
  // damaged name when the read-error mode keeps what was read, else left out. A failed write
  // leaves nothing.
  const bool damaged = (out.ok && zeroed) ||
                       (!out.ok && out.sourceFailed && job.readErrorMode != READERR_CLEAR && out.written > 0);
  if (damaged) out.ok = FALSE;
  std::string used = writtenName;
  const bool keep =
      damaged ? RenameToFreeName(dirFd, writtenName, DamagedName(name), job.fileMode, &used)
              : out.ok && (!replacing || ReplaceWithWrittenFile(dirFd, writtenName, name, job.fileMode,
                                                                job.savedFiles, &used));
  struct stat st;
  if (keep && overwrite && fstatat(dirFd, used.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    job.savedFiles.insert({st.st_dev, st.st_ino});
  if (!keep) {
    // The reason: the write's, else the source's, else the naming's (a failed rename).
    const int renameErrno = errno;
    unlinkat(dirFd, writtenName.c_str(), 0);
    SaveFail reason = SaveFailFromErrno(out.writeErrno ? out.writeErrno : renameErrno);
    if (!out.writeErrno && out.sourceFailed)
      reason = e.outside          ? SaveFail::OutsidePartition
               : plan.overwritten ? SaveFail::Overwritten
               : plan.chainBroken ? SaveFail::ChainBroken
                                  : SaveFail::SourceUnreadable;
    NoteSaveFailure(job, dirPath + "/" + name, reason);
    out.ok = FALSE;
    out.written = 0;
  } else {
    job.lastWrittenPath = dirPath + "/" + used;
    const bool heldDamaged = damaged && plan.overwritten;
    const bool chainDamaged = damaged && plan.chainBroken && !plan.overwritten;
    job.unconfirmed.push_back({job.lastWrittenPath, out.written, out.ok != FALSE, chainDamaged, heldDamaged});
    job.unflushed.push_back({job.lastWrittenPath, out.written, out.ok != FALSE, chainDamaged, heldDamaged});
    if (damaged) job.bytesDamaged += out.written;
    if (chainDamaged) ++job.filesChainBroken;
    if (heldDamaged) ++job.filesOverwritten;
    if (damaged && job.damagedFiles.size() < SAVE_FAIL_LIST_MAX)
      job.damagedFiles.push_back(job.lastWrittenPath);
    // A whole file under another name than its own: its name was taken.
    if (out.ok && used != name && used != RefusedCharsFixedName(name)) ++job.filesRenamed;
  }
  job.bytesWritten += out.written;
  if (out.ok) {
    ++job.filesWritten;
  } else {
    ++job.filesFailed;
    if (keep) ++job.filesDamaged;
  }
  return out.ok;
}

BOOL WriteEntryFile(RecoverJob& job, VolumeDevices& devices, CopyProgressRecord& progress, const EntryCopy& e,
                    int dirFd, const std::string& dirPath) {
  SetProgressName(progress, e.name.GetString());
  progress.currentSize = e.info.size;
  progress.currentDone = 0;
  const bool hasData = e.info.size != 0 && !(e.info.flags & FILE_NO_DATA) && e.extentsOk;
  DeviceHandle* device = hasData ? devices.ForSource(e.sourceId) : nullptr;
  const std::string name = SafeNameComponent(e.name);
  if (hasData && !device) {
    // The volume's device is gone or holds another medium now: nothing is written from it.
    job.deviceFailed = TRUE;
    ++job.filesFailed;
    NoteSaveFailure(job, dirPath + "/" + name, SaveFail::SourceUnreadable);
    ++progress.filesDone;
    return FALSE;
  }
  // Nothing of it can be read (known by name only, or no data inside its volume): it is counted
  // failed once and no file is made for it, never one written empty and removed again.
  if ((e.info.flags & FILE_NO_DATA) || (e.info.size != 0 && !e.extentsOk)) {
    ++job.filesFailed;
    NoteSaveFailure(job, dirPath + "/" + name,
                    (e.info.flags & FILE_NO_DATA)               ? SaveFail::NoData
                    : e.extents.heldBy != ClusterHolder::Nobody ? SaveFail::Overwritten
                    : e.outside                                 ? SaveFail::OutsidePartition
                                                                : SaveFail::SourceUnreadable);
    ++progress.filesDone;
    PublishProgress(&progress);
    return FALSE;
  }
  // A file is written under its final name (or the free numbered one) at once. Only a file
  // that replaces an older one is written aside first, so that a failed copy leaves the old
  // one in place.
  const bool replacing =
      job.existingPolicy == EXISTING_OVERWRITE && ReplaceableAt(dirFd, name, job.savedFiles);
  std::string writtenName;
  const int fd =
      CreateSaveFile(dirFd, replacing ? std::string(SAVE_TEMP_NAME) : name, job.fileMode, &writtenName);
  if (fd < 0) {
    ++job.filesFailed;
    NoteSaveFailure(job, dirPath + "/" + name, SaveFailFromErrno(errno));
    ++progress.filesDone;
    return FALSE;
  }
  if (job.ownerUid != uid_t(-1) && fchown(fd, job.ownerUid, gid_t(-1)) != 0) {
    // The copy stays readable to its owner only; the viewer may then fail to open it.
  }
  const UINT64 zeroedBefore = job.unreadableSectors;
  const CopyPlan plan = device ? PlanCopy(job, *device, e) : CopyPlan{};
  CopyOutcome out = device ? CopyData(job, *device, progress, fd, e, plan) : CopyOutcome{};
  SetSavedFileTimes(fd, e.info, &job.creationTimeRefused);
  // A deferred write error (NFS, quota) shows only at close.
  if (close(fd) != 0) {
    if (out.ok || out.sourceFailed) out.writeErrno = errno;
    out.ok = FALSE;
    out.sourceFailed = false;
  }
  const BOOL ok = SettleWrittenFile(job, dirFd, dirPath, name, writtenName, replacing, e, plan, out,
                                    job.unreadableSectors > zeroedBefore);
  ++progress.filesDone;
  PublishProgress(&progress);
  ConfirmWrittenFiles(job, devices, false);
  if (job.unflushed.size() >= SAVE_FLUSH_EVERY_FILES) FlushSavedFiles(job, dirFd);
  return ok && !devices.Failed();
}

BOOL WalkTree(RecoverJob& job, VolumeDevices& devices, CopyProgressRecord& progress, DWORD id, DWORD index,
              int dirFd, const std::string& dirPath, BOOL checkedOnly, DWORD depth,
              std::set<std::pair<DWORD, DWORD>>& visited) {
  if (job.Stopped() || devices.Failed()) return FALSE;
  EntryCopy e;
  if (!CopyEntry(id, index, e, true, true)) return FALSE;
  if (checkedOnly) {
    const WORD state = WORD(e.info.flags & FILE_CHECK_MASK);
    if (state != CHECK_ALL && state != CHECK_PART) return FALSE;
  }
  if (!e.info.IsFolder()) return WriteEntryFile(job, devices, progress, e, dirFd, dirPath);
  // A damaged parent chain can make a folder its own descendant.
  const std::string folderName = SafeNameComponent(e.name);
  if (depth >= SAVE_TREE_MAX_DEPTH || !visited.insert({id, index}).second) {
    ++job.foldersFailed;
    NoteSaveFailure(job, dirPath + "/" + folderName, SaveFail::FolderLoop, true);
    return FALSE;
  }
  std::string used;
  bool made = false;
  const int sub = OpenSaveDir(dirFd, folderName, &used, &made);
  if (sub < 0) {
    ++job.foldersFailed;
    NoteSaveFailure(job, dirPath + "/" + folderName, SaveFailFromErrno(errno), true);
    job.filesLeftOut += FilesBelow(id, index, checkedOnly);
    return FALSE;
  }
  const std::string subPath = dirPath + "/" + used;
  if (made) job.madeTree.push_back(subPath);
  for (DWORD child : e.children) {
    if (job.Stopped() || devices.Failed()) break;
    WalkTree(job, devices, progress, id, child, sub, subPath, checkedOnly, depth + 1, visited);
  }
  close(sub);
  return TRUE;
}

}  // namespace

DWORD FilesBelow(DWORD id, DWORD index, BOOL checkedOnly) {
  FileStore& store = TheFileStore();
  FileTotals totals;
  if (IsViewId(id))
    store.SumViewFiles(id, index, totals);
  else if (checkedOnly)
    store.SumCheckedFiles(id, index, totals);
  else
    store.SumFiles(id, index, totals);
  return totals.files;
}

void ConfirmWrittenFiles(RecoverJob& job, VolumeDevices& devices, bool force) {
  switch (devices.CheckMedia(force)) {
    case VolumeDevices::MediaCheck::Skipped:
      return;
    case VolumeDevices::MediaCheck::Same:
      job.unconfirmed.clear();
      return;
    case VolumeDevices::MediaCheck::Changed:
      break;
  }
  job.deviceFailed = TRUE;
  if (job.lostDevice.IsEmpty()) job.lostDevice = devices.FailedDevice();
  // Files a failed flush already took from the recovered ones are counted failed once.
  std::set<std::string> unstored;
  for (const SaveFailure& f : job.failures)
    if (f.reason == SaveFail::NotFlushed) unstored.insert(f.path);
  std::set<std::string> removed;
  for (const RecoverJob::WrittenFile& f : job.unconfirmed) {
    if (unlink(f.path.c_str()) != 0) continue;
    removed.insert(f.path);
    if (!f.whole) {
      job.bytesWritten -= std::min(job.bytesWritten, f.bytes);
      job.bytesDamaged -= std::min(job.bytesDamaged, f.bytes);
      --job.filesDamaged;
      if (f.chainBroken) --job.filesChainBroken;
      if (f.overwritten) --job.filesOverwritten;
    } else if (unstored.count(f.path)) {
      job.bytesUnconfirmed -= std::min(job.bytesUnconfirmed, f.bytes);
      --job.filesUnconfirmed;
    } else {
      job.bytesWritten -= std::min(job.bytesWritten, f.bytes);
      --job.filesWritten;
      ++job.filesFailed;
    }
  }
  // Gone files are no longer anyone's to flush, nor to list as damaged or unconfirmed.
  const auto gone = [&](const std::string& path) { return removed.count(path) != 0; };
  std::erase_if(job.unflushed, [&](const RecoverJob::WrittenFile& f) { return gone(f.path); });
  std::erase_if(job.damagedFiles, gone);
  job.failCounts[size_t(SaveFail::NotFlushed)] -= DWORD(std::erase_if(
      job.failures, [&](const SaveFailure& f) { return f.reason == SaveFail::NotFlushed && gone(f.path); }));
  job.unconfirmed.clear();
  job.lastWrittenPath.clear();
}

BOOL SaveFileToDir(RecoverJob& job, VolumeDevices& devices, CopyProgressRecord& progress, DWORD id,
                   DWORD index, int dirFd, const std::string& dirPath) {
  EntryCopy e;
  if (!CopyEntry(id, index, e, false, true) || e.info.IsFolder()) return FALSE;
  return WriteEntryFile(job, devices, progress, e, dirFd, dirPath);
}

BOOL SaveDirTree(RecoverJob& job, VolumeDevices& devices, CopyProgressRecord& progress, DWORD id, DWORD index,
                 int dirFd, const std::string& dirPath, BOOL checkedOnly) {
  std::set<std::pair<DWORD, DWORD>> visited;
  return WalkTree(job, devices, progress, id, index, dirFd, dirPath, checkedOnly, 0, visited);
}
