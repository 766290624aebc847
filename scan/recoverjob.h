// Open and recovery jobs: copy one found file into the temporary folder and hand it to the
// desktop's viewer, recover the current item, or recover every checked file, each on its own
// thread under the progress dialog.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "scan/recoverwrite.h"

constexpr DWORD TEMP_COPIES_IN_USE_MAX = 10;
constexpr UINT64 TEMP_BYTES_IN_USE_MAX = 536870912;  // 512 MiB

// Totals of the run: all jobs since the last Recover-checked command, and the last job.
struct RecoverTotalsRecord {
  UINT64 totalBytes = 0;
  DWORD totalFiles = 0;
  DWORD lastFiles = 0;
  UINT64 lastBytes = 0;
  DWORD lastDamaged = 0;      // kept under the damaged name by the last job
  DWORD lastChainBroken = 0;  // of those, the ones whose chain of clusters is broken
  DWORD lastOverwritten = 0;  // and the deleted ones another file took from a cluster on
};
extern RecoverTotalsRecord RecoverTotals;    // written by one job thread at a time
extern std::atomic<DWORD> RecoverJobActive;  // 1 while a job thread runs
extern CString LastSaveDir;                  // the folder the last Recover wrote into

// What the jobs need from the dialogs above them; installed at start-up. Without them the
// options dialog is cancelled and no finished dialog is shown.
struct RecoverJobHooks {
  // The recovery options: folder, existing-file policy and read-error mode, and the uppermost
  // folder the dialog made for that folder (empty when it made none). TRUE on OK. bytes is what
  // the files take on a target that keeps holes, which its free space is weighed against.
  using SaveParamDlgFn = BOOL(DWORD files, UINT64 bytes, HWND parent, CString* folder, DWORD* policy,
                              DWORD* readErrorMode, CString* madeFolder);
  SaveParamDlgFn* saveParamDlg = nullptr;
  void (*finishedDlg)(const CString& summary, HWND parent) = nullptr;
};
// Held in a HookHolder: set at any time; the getter returns a copy.
void SetRecoverJobHooks(const RecoverJobHooks& hooks);
RecoverJobHooks GetRecoverJobHooks();

// Starts the viewer on a file: "xdg-open" with an argument vector; when the program runs as
// root through sudo or pkexec, as the invoking user. Tests replace it.
using OpenViewerFn = BOOL (*)(const std::vector<std::string>& argv);
OpenViewerFn SetOpenViewerFn(OpenViewerFn fn);
std::vector<std::string> BuildOpenArgv(const std::string& path);
// The user who started the program through sudo or pkexec; (uid_t)-1 when none.
uid_t InvokingUserId();

// The job threads' bodies (each run on its own thread by the commands; tests call them).
void QuickOpenFileThread(RecoverJob* job);
void SaveCurrFileThread(RecoverJob* job);
void SaveAllToDirThread(RecoverJob* job);

// The "SaveDir" subfolder of the target (the target itself when it already ends in it); *made
// tells that it made that subfolder.
BOOL GetSaveDir(const CString& target, CString& out, bool* made = nullptr);
BOOL CheckMustScanEnd(const CString& action);
// Prunes the temporary copies no longer in use; FALSE (after telling the user) when too many
// are still open.
BOOL CloseTempFileToOpenNew();
void AddTempFile(const std::string& path, UINT64 size);
size_t TempFileCount();
CString LogCopyResult(const CopyProgressRecord& progress);
// Failures up to this many are named in the message; more are in the list file.
constexpr DWORD RECOVER_FAIL_NAMES_SHOWN = 3;
// The lines that tell what a finished job did not write: how many files and folders and the main
// reason, files left out below them, where the list is (or the names when few), a failed flush,
// files saved under new names. Empty when there is nothing to tell.
CString RecoverFailureText(const RecoverJob& job);
// Whether the job wrote nothing of what was checked, and failed at some.
bool RecoveredNothing(const RecoverJob& job);
// Ends a flushed job's writing: the last flush of the target, then the list of what failed.
void EndRecoverWrite(RecoverJob& job, int dirFd);
void ReportRecoverEnd(const RecoverJob& job, HWND parent);

// Runs the thread body on a new thread under the progress dialog and waits for the thread to
// end before returning (a stopped job never runs beside the next one). TRUE for state 3.
BOOL RunJobUnderProgress(void (*body)(RecoverJob*), RecoverJob& job, HWND parent);

// The commands (user-interface thread).
BOOL OpenFoundFile(DWORD id, DWORD index, HWND parent);
BOOL SaveCurrentFile(DWORD id, DWORD index, HWND parent);
BOOL RecoverSelectedFiles(DWORD files);

// Headless "recover all": every file of every source from the found-files source on, each
// source under a folder named by its caption, straight into folder (no "SaveDir" subfolder).
// TRUE when every file and folder was written and the target confirmed storing them.
BOOL RecoverAllToFolder(const CString& folder, RecoverJob& job);
