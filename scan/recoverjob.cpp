#include "scan/recoverjob.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/config.h"
#include "core/pathtext.h"
#include "core/pathutil.h"
#include "core/progress.h"
#include "core/report.h"
#include "core/timetext.h"
#include "core/trace.h"
#include "core/uihooks.h"
#include "platform/hookholder.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "scan/deepscanjob.h"
#include "scan/founddata.h"
#include "scan/volumedevices.h"
#include "sources/device.h"
#include "sources/filestore.h"

extern char** environ;

RecoverTotalsRecord RecoverTotals;
std::atomic<DWORD> RecoverJobActive{0};
CString LastSaveDir;

namespace {

HookHolder<RecoverJobHooks>& Holder() {
  static auto* holder = new HookHolder<RecoverJobHooks>;  // never destroyed: threads may call at exit
  return *holder;
}

RecoverJobHooks Hooks() { return Holder().Get(); }

struct TempFile {
  std::string path;
  UINT64 size;
};
std::mutex g_tempLock;
std::vector<TempFile> g_tempFiles;

BOOL SpawnViewer(const std::vector<std::string>& argv) {
  if (argv.size() == 2 && argv[0] == "xdg-open") return ShellOpenUrl(CString::FromUtf8(argv[1]));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return FALSE;
  // Reap it without waiting here.
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return TRUE;
}
std::atomic<OpenViewerFn> g_viewer{&SpawnViewer};

void Message(const CString& text) { ShowMessageDlg(text, CString(), CString()); }

void CountItem(DWORD id, DWORD index, CopyProgressRecord& progress) {
  FileTotals totals;
  if (IsViewId(id))
    TheFileStore().SumViewFiles(id, index, totals);
  else
    TheFileStore().SumFiles(id, index, totals);
  progress.totalFiles = totals.files;
  progress.totalBytes = totals.bytes;
}

void UpdateTotals(const RecoverJob& job) {
  RecoverTotals.lastDamaged = job.filesDamaged;
  RecoverTotals.lastChainBroken = job.filesChainBroken;
  RecoverTotals.lastOverwritten = job.filesOverwritten;
  if (job.filesWritten >= 1) {
    // The files recovered whole, their number and their size alike: the damaged are told apart.
    const UINT64 whole = job.bytesWritten - std::min(job.bytesWritten, job.bytesDamaged);
    RecoverTotals.totalBytes += whole;
    RecoverTotals.totalFiles += job.filesWritten;
    RecoverTotals.lastFiles = job.filesWritten;
    RecoverTotals.lastBytes = whole;
  } else {
    RecoverTotals.lastFiles = 0;
    RecoverTotals.lastBytes = 0;
  }
}

// Ends a job: 3 only when it was not stopped and nothing made it fail as a whole.
void EndJob(RecoverJob& job, bool finished) {
  std::atomic_ref<uint32_t> state(job.state);
  uint32_t expected = SCAN_RUNNING;
  state.compare_exchange_strong(expected, finished ? SCAN_FINISHED : SCAN_STOP);
  RecoverJobActive = 0;
}

// At the job's end: the media are looked at once more (what was written since the last look is
// removed if one changed), and a failed volume device is noted: what was not read is told as a
// lost source.
void NoteDevices(RecoverJob& job, VolumeDevices& devices) {
  ConfirmWrittenFiles(job, devices, true);
  if (!devices.Failed()) return;
  job.deviceFailed = TRUE;
  if (job.lostDevice.IsEmpty()) job.lostDevice = devices.FailedDevice();
  // What was read from the refused medium is gone again: the folders made for it go too, the
  // deepest first, each only while empty.
  for (auto it = job.madeTree.rbegin(); it != job.madeTree.rend(); ++it) rmdir(it->c_str());
  job.madeTree.clear();
}

// The device of an item's store source, opened before anything is written; an item of a view
// may gather files of several sources, whose devices open as the walk meets them.
bool OpenItemDevice(VolumeDevices& devices, DWORD id) { return IsViewId(id) || devices.OpenSources({id}); }

int OpenFolder(const CString& path) {
  return open(path.ToUtf8().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The save folder, refused when it lies on the source.
int OpenSaveTarget(RecoverJob& job, CString& saveDir) {
  bool made = false;
  const bool got = GetSaveDir(job.targetFolder, saveDir, &made);
  if (made && job.madeFolder.IsEmpty()) job.madeFolder = saveDir;
  if (!got) return -1;
  if (CheckTargetNotOnSource(saveDir, CurrentJobSource()) != TARGET_OK) {
    job.targetRefused = TRUE;
    return -1;
  }
  return OpenFolder(saveDir);
}

// Whether another process still has the file open: a write lease is granted only when no
// one else has it open.
bool InUse(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool busy = false;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0)
    fcntl(fd, F_SETLEASE, F_UNLCK);
  else
    busy = errno == EAGAIN || errno == EBUSY;
  close(fd);
  return busy;
}

// Each source under a folder named by its title, as its root shows it; the title carries the
// volume label, a name from the disk like any other. A source of which nothing is to be written
// gets no folder.
void WriteSources(RecoverJob& job, VolumeDevices& devices, CopyProgressRecord& progress, int dir,
                  const std::string& base, const std::vector<DWORD>& sources, BOOL checkedOnly) {
  FileStore& store = TheFileStore();
  // Every volume's device is opened before anything is written: one that is gone or holds
  // another medium now ends the job with nothing written.
  if (!devices.OpenSources(sources)) {
    NoteDevices(job, devices);
    return;
  }
  for (DWORD s : sources) {
    if (job.Stopped() || devices.Failed()) break;
    std::vector<DWORD> children;
    if (checkedOnly)
      store.GetCheckedRootChildren(s, children);
    else
      store.GetChildren(s, ROOT_FOLDER_INDEX, children);
    if (children.empty()) continue;
    CString title;
    int sourceDir = -1;
    std::string sourcePath = base;
    if (store.GetFile(s, ROOT_FOLDER_INDEX) && store.GetSourceTitle(s, title)) {
      std::string used;
      const std::string name = SafeNameComponent(title);
      bool made = false;
      sourceDir = OpenSaveDir(dir, name, &used, &made);
      if (sourceDir < 0) {
        // Its files are never mixed into the save folder: they are left out below their
        // folder, as below any folder that cannot be made, and told.
        ++job.foldersFailed;
        NoteSaveFailure(job, base + "/" + name, SaveFailFromErrno(errno), true);
        for (DWORD c : children) job.filesLeftOut += FilesBelow(s, c, checkedOnly);
        continue;
      }
      sourcePath = base + "/" + used;
      if (made) job.madeTree.push_back(sourcePath);
    } else {
      sourceDir = dup(dir);
    }
    if (sourceDir < 0) continue;
    job.sourceId = s;
    for (DWORD c : children) {
      job.fileIndex = c;
      SaveDirTree(job, devices, progress, s, c, sourceDir, sourcePath, checkedOnly);
    }
    // Per source: a failed flush then casts doubt on one source's files only.
    FlushSavedFiles(job, sourceDir);
    close(sourceDir);
  }
  // The user declined to reconnect a device that went away: the rest was never read.
  NoteDevices(job, devices);
}

}  // namespace

void SetRecoverJobHooks(const RecoverJobHooks& hooks) { Holder().Set(hooks); }
RecoverJobHooks GetRecoverJobHooks() { return Hooks(); }

OpenViewerFn SetOpenViewerFn(OpenViewerFn fn) { return g_viewer.exchange(fn ? fn : &SpawnViewer); }

uid_t InvokingUserId() {
  if (geteuid() != 0) return uid_t(-1);
  for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      char* end = nullptr;
      const unsigned long uid = std::strtoul(v, &end, 10);
      if (end && *end == 0 && uid != 0) return uid_t(uid);
    }
  }
  return uid_t(-1);
}

std::vector<std::string> BuildOpenArgv(const std::string& path) {
  const uid_t uid = InvokingUserId();
  if (uid != uid_t(-1)) {
    if (const passwd* pw = getpwuid(uid); pw && pw->pw_name)
      return {"runuser", "-u", pw->pw_name, "--", "xdg-open", path};
  }
  return {"xdg-open", path};
}

BOOL GetSaveDir(const CString& target, CString& out, bool* made) {
  if (made) *made = false;
  const CString saveDir = GetSoftCfg(u"SaveDir");
  CString folder = target;
  while (folder.GetLength() > 1 && folder[folder.GetLength() - 1] == u'/')
    folder = folder.Left(folder.GetLength() - 1);
  const int slash = folder.ReverseFind(u'/');
  if (saveDir.IsEmpty() || (slash >= 0 && folder.Mid(slash + 1) == saveDir)) {
    out = folder;
  } else {
    out = JoinPath(folder, saveDir);
    if (mkdir(out.ToUtf8().c_str(), 0755) == 0) {
      if (made) *made = true;
    } else if (errno != EEXIST) {
      return FALSE;
    }
  }
  LastSaveDir = out;
  struct stat st;
  return stat(out.ToUtf8().c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? TRUE : FALSE;
}

BOOL CheckMustScanEnd(const CString& action) {
  const DWORD state = CurrentDeepScanState();
  if ((state == SCAN_RUNNING || state == SCAN_PAUSED) && GetSoftCfg(u"MustScanEnd") == u"1") {
    Message(FormatText(GetLangText(u"MustScanEndToHand").GetString(), GetLangText(action).GetString()));
    return FALSE;
  }
  return TRUE;
}

void AddTempFile(const std::string& path, UINT64 size) {
  std::lock_guard<std::mutex> guard(g_tempLock);
  g_tempFiles.push_back({path, size});
}

size_t TempFileCount() {
  std::lock_guard<std::mutex> guard(g_tempLock);
  return g_tempFiles.size();
}

BOOL CloseTempFileToOpenNew() {
  DWORD count = 0;
  UINT64 bytes = 0;
  {
    std::lock_guard<std::mutex> guard(g_tempLock);
    std::vector<TempFile> kept;
    for (const TempFile& f : g_tempFiles) {
      struct stat st;
      if (lstat(f.path.c_str(), &st) != 0) continue;
      if (!InUse(f.path) && unlink(f.path.c_str()) == 0) continue;
      kept.push_back(f);
      ++count;
      bytes += f.size;
    }
    g_tempFiles.swap(kept);
  }
  if (count <= TEMP_COPIES_IN_USE_MAX && bytes <= TEMP_BYTES_IN_USE_MAX) return TRUE;
  Message(GetLangText(u"CloseTempFileToOpenNew"));
  return FALSE;
}

CString LogCopyResult(const CopyProgressRecord& progress) {
  CString detail = GetSoftDetailText();
  detail.MakeUpper();
  CString text =
      FormatText(u"%s copy data: %s / %s     ", detail.GetString(),
                 GetSizeText(progress.bytesDone).GetString(), GetSizeText(progress.totalBytes).GetString());
  text += FormatText(u"File num: %u / %u", progress.filesDone, progress.totalFiles);
  return text;
}

void QuickOpenFileThread(RecoverJob* job) {
  JobThreadGuard guard(u"QuickOpenFileThread");
  RecoverJobActive = 1;
  CopyProgressRecord progress{};
  progress.kind = PROGRESS_FILE_COPY;
  CountItem(job->sourceId, job->fileIndex, progress);
  ReportText(28, TRUE, u"Quick open file");
  bool ok = false;
  VolumeDevices devices(job->scanMedium);
  const int dir = OpenItemDevice(devices, job->sourceId) ? OpenFolder(job->targetFolder) : -1;
  if (dir >= 0) {
    ok = SaveFileToDir(*job, devices, progress, job->sourceId, job->fileIndex, dir,
                       job->targetFolder.ToUtf8());
    close(dir);
  }
  NoteDevices(*job, devices);
  ok = ok && !job->deviceFailed;
  // An Open is not a recovery: it leaves the run's totals alone.
  RecoverTotals.lastFiles = 0;
  RecoverTotals.lastBytes = 0;
  ReportText(28, TRUE, LogCopyResult(progress));
  EndJob(*job, ok);
}

void SaveCurrFileThread(RecoverJob* job) {
  JobThreadGuard guard(u"SaveCurrFileThread");
  RecoverJobActive = 1;
  CopyProgressRecord progress{};
  progress.kind = PROGRESS_FILE_COPY;
  CountItem(job->sourceId, job->fileIndex, progress);
  bool ok = false;
  job->filesChecked = progress.totalFiles;
  CString saveDir;
  const int dir = OpenSaveTarget(*job, saveDir);
  if (dir >= 0) {
    job->savePath = saveDir.ToUtf8();
    VolumeDevices devices(job->scanMedium);
    if (OpenItemDevice(devices, job->sourceId))
      SaveDirTree(*job, devices, progress, job->sourceId, job->fileIndex, dir, job->savePath, FALSE);
    NoteDevices(*job, devices);
    EndRecoverWrite(*job, dir);
    ok = !job->deviceFailed;
  }
  if (dir >= 0) close(dir);
  UpdateTotals(*job);
  EndJob(*job, ok);
}

void SaveAllToDirThread(RecoverJob* job) {
  JobThreadGuard guard(u"SaveAllToDirThread");
  RecoverJobActive = 1;
  CopyProgressRecord progress{};
  progress.kind = PROGRESS_FILE_COPY;
  FileStore& store = TheFileStore();
  std::vector<DWORD> sources;
  store.GetCheckedSources(sources);
  for (DWORD s : sources) {
    std::vector<DWORD> children;
    store.GetCheckedRootChildren(s, children);
    FileTotals totals;
    for (DWORD c : children) store.SumCheckedFiles(s, c, totals);
    progress.totalFiles += totals.files;
    progress.totalBytes += totals.bytes;
  }
  job->filesChecked = progress.totalFiles;
  bool ok = false;
  CString saveDir;
  const int dir = OpenSaveTarget(*job, saveDir);
  if (dir >= 0) {
    job->savePath = saveDir.ToUtf8();
    VolumeDevices devices(job->scanMedium);
    WriteSources(*job, devices, progress, dir, job->savePath, sources, TRUE);
    EndRecoverWrite(*job, dir);
    ok = !job->deviceFailed;
  }
  if (dir >= 0) close(dir);
  UpdateTotals(*job);
  EndJob(*job, ok);
}

BOOL RunJobUnderProgress(void (*body)(RecoverJob*), RecoverJob& job, HWND parent) {
  if (!ShowProgressDlg(&job.state, parent)) return FALSE;
  std::thread worker(body, &job);
  CloseProgressDlg();
  // The dialog closes as soon as Stop is pressed; the thread still finishes its piece.
  worker.join();
  return std::atomic_ref<uint32_t>(job.state).load() == SCAN_FINISHED ? TRUE : FALSE;
}

BOOL OpenFoundFile(DWORD id, DWORD index, HWND parent) {
  if (!CheckMustScanEnd(u"Open")) return FALSE;
  UINT64 size = 0;
  {
    FileStore& store = TheFileStore();
    auto guard = store.Lock();
    const FileInfo* file = store.ResolveEntry(id, index);
    if (!file || file->IsFolder()) return FALSE;
    size = file->size;
  }
  const CString temp = JoinPath(GetProgramStateDir(), u"DataRecoveryTemp");
  // Traversable by the invoking user's viewer; each copy is readable by its owner only.
  if (mkdir(temp.ToUtf8().c_str(), 0711) != 0 && errno != EEXIST) return FALSE;
  if (CheckTargetNotOnSource(temp, CurrentJobSource()) != TARGET_OK) {
    Message(GetLangText(u"SaveDirInRecoverPart"));
    return FALSE;
  }
  if (!CloseTempFileToOpenNew()) return FALSE;
  RecoverJob job;
  job.scanMedium = TheFileStore().ScanMedium();
  job.targetFolder = temp;
  job.sourceId = id;
  job.fileIndex = index;
  // A copy being viewed is never replaced under the viewer: a new copy gets a free name.
  job.existingPolicy = EXISTING_NEW_NAME;
  // One unreadable sector should not leave the viewer an empty file.
  job.readErrorMode = READERR_KEEP;
  job.fileMode = 0600;
  job.ownerUid = InvokingUserId();
  const BOOL paused = PauseCurrentDeepScan();
  const BOOL ok = RunJobUnderProgress(&QuickOpenFileThread, job, parent);
  if (paused) ResumeCurrentDeepScan();
  if (!job.lastWrittenPath.empty()) AddTempFile(job.lastWrittenPath, size);
  if (!ok) return FALSE;
  // The copy really written (a taken name gets a number), never a stale one.
  return g_viewer.load()(BuildOpenArgv(job.lastWrittenPath));
}

namespace {

BOOL RunRecoverCommand(void (*body)(RecoverJob*), RecoverJob& job, HWND parent) {
  const BOOL paused = PauseCurrentDeepScan();
  const BOOL ok = RunJobUnderProgress(body, job, parent);
  if (paused) ResumeCurrentDeepScan();
  // Refused before it wrote anything, or by a medium that took back all it wrote: the folders
  // made for it go again.
  if (!ok && job.filesWritten == 0 && job.filesDamaged == 0 && (job.filesFailed == 0 || job.deviceFailed) &&
      !job.madeFolder.IsEmpty()) {
    RemoveMadeFolders(LastSaveDir, job.madeFolder);
    RemoveMadeFolders(job.targetFolder, job.madeFolder);
  }
  if (job.deviceFailed) {
    const CString lost = job.lostDevice.IsEmpty() ? CurrentJobSource().devicePath : job.lostDevice;
    Message(SourceLostText(lost));
  } else if (ok) {
    ReportRecoverEnd(job, parent);
  } else if (job.targetRefused) {
    Message(GetLangText(u"SaveDirInRecoverPart"));
  } else {
    Message(GetLangText(u"RecoverTerminat"));
  }
  return ok;
}

// The scanned medium went away or was replaced and is not back: nothing could be read from it,
// so the user is told that before being asked for a folder.
bool ScannedMediumGone() {
  if (ScanSourceLost.load() == 0) return false;
  const PartInfo source = CurrentJobSource();
  if (source.devicePath.IsEmpty()) return false;
  bool back = false;
  if (!MediumReplaced(source.devicePath)) {
    // Opens only the medium the scan expects there.
    DeviceHandle h;
    back = OpenDevice(source, h) != FALSE;
    CloseDevice(h);
  }
  if (!back) Message(SourceLostText(source.devicePath));
  return !back;
}

bool AskOptions(DWORD files, UINT64 bytes, HWND parent, RecoverJob& job) {
  if (ScannedMediumGone()) return false;
  auto dlg = Hooks().saveParamDlg;
  CString folder;
  DWORD policy = 0, mode = READERR_DEFAULT;
  if (!dlg || !dlg(files, bytes, parent, &folder, &policy, &mode, &job.madeFolder)) return false;
  job.targetFolder = folder;
  job.existingPolicy = policy;
  job.readErrorMode = mode;
  return true;
}

}  // namespace

BOOL SaveCurrentFile(DWORD id, DWORD index, HWND parent) {
  if (!CheckMustScanEnd(u"Recover")) return FALSE;
  if (!TheFileStore().ResolveEntry(id, index)) return FALSE;
  // The target's free space is weighed against what the files take there, holes left out.
  FileTotals totals;
  if (IsViewId(id))
    TheFileStore().SumViewFiles(id, index, totals, &FileTargetBytes);
  else
    TheFileStore().SumFiles(id, index, totals, &FileTargetBytes);
  RecoverJob job;
  job.scanMedium = TheFileStore().ScanMedium();
  if (!AskOptions(totals.files, totals.bytes, parent, job)) return FALSE;
  ReportText(28, TRUE, u"Quick save file");
  OtherReadFailCount = 0;
  OtherReadCount = 0;
  job.sourceId = id;
  job.fileIndex = index;
  return RunRecoverCommand(&SaveCurrFileThread, job, parent);
}

BOOL RecoverSelectedFiles(DWORD files) {
  if (!CheckMustScanEnd(u"Recover")) return FALSE;
  FileStore& store = TheFileStore();
  for (DWORD s = FOUND_FILES_SOURCE; s < store.SourceCount(); ++s) {
    WORD state = 0;
    store.UpdateFolderCheckState(s, ROOT_FOLDER_INDEX, &state);
  }
  std::vector<DWORD> sources;
  store.GetCheckedSources(sources);
  if (sources.empty()) {
    Message(GetLangText(u"SelRecoverFile"));
    return FALSE;
  }
  // The target's free space is weighed against what the files take there, holes left out.
  FileTotals need;
  for (DWORD s : sources) store.SumCheckedFiles(s, ROOT_FOLDER_INDEX, need, &FileTargetBytes);
  RecoverJob job;
  job.scanMedium = TheFileStore().ScanMedium();
  if (!AskOptions(files, need.bytes, nullptr, job)) return FALSE;
  ReportText(2, TRUE, CString());
  OtherReadFailCount = 0;
  OtherReadCount = 0;
  RecoverTotals = RecoverTotalsRecord();
  RunRecoverCommand(&SaveAllToDirThread, job, nullptr);
  return TRUE;
}

BOOL RecoverAllToFolder(const CString& folder, RecoverJob& job) {
  FileStore& store = TheFileStore();
  job.scanMedium = store.ScanMedium();
  std::vector<DWORD> sources;
  for (DWORD s = FOUND_FILES_SOURCE; s < store.SourceCount(); ++s) sources.push_back(s);
  if (CheckTargetNotOnSource(folder, CurrentJobSource()) != TARGET_OK) {
    job.targetRefused = TRUE;
    return FALSE;
  }
  const int dir = OpenFolder(folder);
  if (dir < 0) return FALSE;
  for (DWORD s : sources) {
    FileTotals totals;
    store.SumFiles(s, ROOT_FOLDER_INDEX, totals);
    job.filesChecked += totals.files;
  }
  CopyProgressRecord progress{};
  progress.kind = PROGRESS_FILE_COPY;
  job.savePath = folder.ToUtf8();
  VolumeDevices devices(job.scanMedium);
  WriteSources(job, devices, progress, dir, job.savePath, sources, FALSE);
  EndRecoverWrite(job, dir);
  close(dir);
  return job.filesFailed == 0 && job.foldersFailed == 0 && !job.flushFailed && !job.deviceFailed ? TRUE
                                                                                                 : FALSE;
}
