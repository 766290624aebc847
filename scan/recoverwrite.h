// Writing recovered files: safe names from disk data, creation without following links or
// replacing anything, checked writes, file times, and the one check that keeps a target
// folder off the source device.
//
// Every name that comes from a disk (file and folder names, volume labels in captions,
// recycle-bin paths) goes through SafeNameComponent and is created relative to an open
// folder descriptor, so nothing can land outside the target folder whatever the name holds.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "parsefilesystem/runlist.h"
#include "platform/cstring.h"
#include "scan/volumedevices.h"
#include "sources/device.h"
#include "sources/fileinfo.h"
#include "sources/partinfo.h"

constexpr size_t SAFE_NAME_MAX_BYTES = 255;          // NAME_MAX in UTF-8 bytes
constexpr size_t SAFE_NAME_MAX_EXT_BYTES = 32;       // an extension kept when a long name is cut
constexpr DWORD SAVE_NAME_NUMBER_MAX = 1023;         // " (1)" .. " (1023)"
constexpr DWORD SAVE_TREE_MAX_DEPTH = 256;           // deeper folder chains come only from damage
constexpr DWORD COPY_PIECE_SECTORS = 8192;           // 4 MiB
constexpr char SAVE_TEMP_NAME[] = ".vantomir-part";  // a file being written

// What to do when a sector of a file cannot be read. A file with unreadable sectors never
// keeps its own name looking complete: it is left out, or kept under a name marked damaged.
enum : DWORD {
  READERR_CLEAR = 0,   // the file is left out: nothing of it stays in the target
  READERR_KEEP = 1,    // what was read before the first bad sector stays, under the damaged name
  READERR_IGNORE = 2,  // unreadable sectors are written as zeros, under the damaged name
};
// Either way a file of which nothing was read (its first sector, or every sector, bad) is left
// out and counted as failed.
// Where the options dialog starts and what the headless recovery takes unless told otherwise.
constexpr DWORD READERR_DEFAULT = READERR_KEEP;
// The language key of a mode's text: the options dialog and the headless tool say the same.
const char16_t* ReadErrorModeTextKey(DWORD mode);
// Put before the extension of a file kept with unreadable sectors: "a.jpg" -> "a (damaged).jpg".
constexpr char SAVE_DAMAGED_MARK[] = " (damaged)";

// What to do when the target folder already holds a name a recovered file takes. Only a
// regular file is ever replaced; a link, a folder or anything else always means a free name.
enum : DWORD {
  EXISTING_ASK = 0,        // not offered: treated as EXISTING_NEW_NAME
  EXISTING_OVERWRITE = 1,  // a regular file of that name is replaced
  EXISTING_NEW_NAME = 2,   // the file gets a free name: "a (1).jpg"
};

using SavedFileId = std::pair<dev_t, ino_t>;

// Why a checked file or folder was not written. The target's reasons come first: on a tie the
// main reason is the one the user can do something about.
enum class SaveFail : BYTE {
  TargetFull,        // no space or quota left
  TooLarge,          // over the target's file-size limit
  NameRefused,       // the target refuses the name, even with its odd characters replaced
  WriteError,        // any other error writing, closing or naming it
  NotFlushed,        // written, but the target failed to store it (may be incomplete)
  SourceUnreadable,  // its sectors or its place on the source could not be read
  ChainBroken,       // its chain of clusters breaks before its size (or was read on and fails its type)
  OutsidePartition,  // its data lies in another partition (its volume's partition was made smaller)
  NoData,            // known by its name only
  FolderLoop,        // a folder found inside itself: damaged folder links
  Overwritten,       // a deleted file whose clusters another file holds now (from its first on)
  Count
};
// The language key of a reason's text.
const char16_t* SaveFailTextKey(SaveFail reason);
// The reason a failed create, write, close or rename gives by its errno.
SaveFail SaveFailFromErrno(int err);
constexpr size_t SAVE_FAIL_LIST_MAX = 100000;  // names kept for the list; the rest only counted
// An earlier run's list larger than this is replaced as a whole, not read for what still holds.
constexpr size_t SAVE_FAIL_LIST_READ_MAX = size_t(64) << 20;
// A flush after that many files bounds the doubt a failed flush casts, and the list it needs;
// more often stalls the writer (each flush waits for the target to store everything).
constexpr size_t SAVE_FLUSH_EVERY_FILES = 65536;

struct SaveFailure {
  std::string path;
  SaveFail reason;
  bool folder;
};

// The kind-3 progress record of a copy job (648 bytes).
struct CopyProgressRecord {
  DWORD kind;  // PROGRESS_FILE_COPY
  DWORD reserved;
  DWORD totalFiles;
  DWORD filesDone;
  UINT64 totalBytes;
  UINT64 bytesDone;
  UINT64 currentSize;
  UINT64 currentDone;
  char16_t currentName[260];
  BYTE unused[80];
};
static_assert(sizeof(CopyProgressRecord) == 648);
static_assert(offsetof(CopyProgressRecord, currentName) == 48);
// Puts the name into the record, cut at a character boundary so the NUL always stays.
void SetProgressName(CopyProgressRecord& progress, const char16_t* name);

// One open, save or recovery job. The job thread reads it; the progress dialog writes
// SCAN_STOP into the state word.
struct RecoverJob {
  uint32_t state = 0;    // ScanState values; 3 only when the job really finished
  CString targetFolder;  // chosen by the user (not from disk data)
  DWORD sourceId = 0;    // a store source id, or a view id (0x10000 | view)
  // The medium of the scan whose results it reads (the store's, taken when the job is made): its
  // reads of that scan's source must find it, whatever is expected at the same path since.
  ExpectedMediumRef scanMedium;
  DWORD fileIndex = 0;
  DWORD existingPolicy = EXISTING_NEW_NAME;
  DWORD readErrorMode = READERR_DEFAULT;
  mode_t fileMode = 0644;      // Open writes 0600 copies
  uid_t ownerUid = uid_t(-1);  // when set, created copies are handed to this user
  // The uppermost folder made for this job (by its options or its "SaveDir"); removed again,
  // with what is below it, while empty when the job writes nothing.
  CString madeFolder;
  // The folders the job made inside the save folder (a source's, the tree's), in the order made:
  // those still empty go again when a medium refuses the job.
  std::vector<std::string> madeTree;

  // Results of the run.
  DWORD filesWritten = 0;
  DWORD filesFailed = 0;   // not recovered whole, the damaged and unconfirmed ones included
  DWORD filesDamaged = 0;  // of those, kept under the damaged name
  // Of the damaged, those whose chain of clusters is broken on the source (every sector read; what
  // follows the break is missing, zeros or an unconfirmed guess).
  DWORD filesChainBroken = 0;
  // Of the damaged, the deleted files another file took from a cluster on (every sector read;
  // they end where the other file begins).
  DWORD filesOverwritten = 0;
  // Of those, written whole under their names, but the target did not confirm it stored them
  // (a failed flush): they stay, as what reached the target may be all there is.
  DWORD filesUnconfirmed = 0;
  UINT64 bytesWritten = 0;      // of the files written whole and the damaged ones
  UINT64 bytesUnconfirmed = 0;  // of the unconfirmed files, apart from bytesWritten
  UINT64 bytesDamaged = 0;      // of bytesWritten, the damaged files' bytes
  DWORD foldersFailed = 0;
  BOOL deviceFailed = FALSE;
  CString lostDevice;  // the device that failed, when known
  BOOL targetRefused = FALSE;
  // Sectors of the files not read whole that did not read, or lie past the source's end or past
  // their extents: under "ignore" all of them (written as zeros), under "skip" and "keep" each
  // file's first bad sector and those known without a read.
  UINT64 unreadableSectors = 0;
  bool creationTimeRefused = false;  // the target keeps no creation time
  std::string lastWrittenPath;       // the path the last file really went to
  // Files written since the media were last found unchanged: removed when a medium turns out to
  // have changed under the job, so nothing read from another medium stays under a found name.
  struct WrittenFile {
    std::string path;
    UINT64 bytes;
    bool whole;                // counted in filesWritten, else among the damaged
    bool chainBroken = false;  // a damaged one counted in filesChainBroken
    bool overwritten = false;  // a damaged one counted in filesOverwritten
  };
  std::vector<WrittenFile> unconfirmed;
  // Files written since the target last stored everything (syncfs): a failed flush makes them
  // doubtful, and they are then counted failed rather than recovered.
  std::vector<WrittenFile> unflushed;
  bool flushFailed = false;
  // What was not written, and why: written + failed + left out = checked.
  DWORD filesChecked = 0;
  DWORD filesLeftOut = 0;  // below a folder that could not be made: never tried
  DWORD filesRenamed = 0;  // saved under a free numbered name, theirs being taken
  DWORD failCounts[size_t(SaveFail::Count)] = {};
  std::vector<SaveFailure> failures;      // the first SAVE_FAIL_LIST_MAX
  std::vector<std::string> damagedFiles;  // where the damaged ones went, the first SAVE_FAIL_LIST_MAX
  std::string failListPath;               // the list of them written into the target, when it was
  std::string savePath;                   // the save folder: the list names paths below it
  // When the job was made (the coarse clock file times come from): an earlier run's list of
  // failures is older.
  timespec createdAt = [] {
    timespec t{};
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return t;
  }();
  // Files this job wrote (kept with EXISTING_OVERWRITE only): never replaced by a later one.
  std::set<SavedFileId> savedFiles;
  // The read buffer of every file the job copies (COPY_PIECE_SECTORS), made at first use.
  std::shared_ptr<BYTE> readBuffer;

  bool Stopped() const { return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(state)).load() == 2; }
};

// Notes a file or folder that was not written (path: where it would have gone).
void NoteSaveFailure(RecoverJob& job, const std::string& path, SaveFail reason, bool folder = false);
// Files and folders noted above: not written, or written but not confirmed stored (damaged
// files, which are written and told apart, not among them).
DWORD FailuresNoted(const RecoverJob& job);
// The most frequent reason of what was not written (the first of the table on a tie); files
// the target did not confirm were written, so theirs counts only when nothing else failed.
SaveFail MainSaveFail(const RecoverJob& job);
// Has the target store what was written so far (syncfs of its file system). On failure every
// whole file written since the last good flush stays, but turns from recovered into
// unconfirmed ("not flushed"): counted apart, and in the list of failures.
BOOL FlushSavedFiles(RecoverJob& job, int dirFd);
// Test seam for the flush call; null restores syncfs(2).
using RecoverFlushFn = int (*)(int fd);
RecoverFlushFn SetRecoverFlushFn(RecoverFlushFn fn);
// Writes the list of what was not written into dirFd (the save folder, dirPath) under the
// language's list name, one line each: the reason, a tab, the path below the save folder. Sets
// job.failListPath; FALSE when nothing failed or the list could not be written. The folder
// keeps only the list of the run that wrote into it last: an earlier run's list (a regular file
// made before this job) is replaced, or removed when nothing failed this time.
BOOL WriteFailureList(RecoverJob& job, int dirFd, const std::string& dirPath);

// One path component from a name found on disk: UTF-16 to UTF-8 (unpaired surrogates become
// '_'), '/', '\\', NUL and control characters become '_', ':' a blank, "." and ".." and an
// empty name "_" forms, cut to 255 bytes on a character boundary keeping a short extension.
std::string SafeNameComponent(const char16_t* name);
std::string SafeNameComponent(const CString& name);
// "a.JPG" with n 1 -> "a (1).jpg"; "a" -> "a (1)"; kept within 255 bytes.
std::string NumberedName(const std::string& name, DWORD n);
// A folder has no extension: "a (fat.img)" with n 1 -> "a (fat.img) (1)".
std::string NumberedFolderName(const std::string& name, DWORD n);
// "a.JPG" -> "a (damaged).JPG"; kept within 255 bytes.
std::string DamagedName(const std::string& name);

// The name with the characters FAT, exFAT and NTFS targets refuse replaced: the second try of
// CreateSaveFile when the target refuses a name.
std::string RefusedCharsFixedName(const std::string& name);

// Creates a new file in dirFd: O_EXCL | O_NOFOLLOW, never truncating or replacing anything;
// a taken name (a file, a folder, a link) gets " (n)". When the file system refuses the name
// itself, one more round with the refused characters replaced. Returns the descriptor, or -1
// (errno set) when no free name was found; usedName gets the name really created.
int CreateSaveFile(int dirFd, const std::string& name, mode_t mode, std::string* usedName);
// Opens, creating it when missing, a folder in dirFd without following links; a taken name
// that is not a folder gets " (n)". Returns a descriptor or -1; *made tells whether it was made.
int OpenSaveDir(int dirFd, const std::string& name, std::string* usedName, bool* made = nullptr);

// Writes all bytes, retrying short writes and EINTR. FALSE on any error (ENOSPC, EIO...).
BOOL WriteAllChecked(int fd, const void* data, size_t count);
// Test seam for the write call; null restores write(2).
using RecoverWriteFn = ssize_t (*)(int fd, const void* data, size_t count);
RecoverWriteFn SetRecoverWriteFn(RecoverWriteFn fn);

// Sets the last-write and last-access times from the entry's modified time, and the
// creation time where the target file system lets us (ntfs-3g's crtime attribute).
// FALSE when the modified time could not be set. creationRefused, when given, is set once the
// target refuses the creation time, and then spares the next files the attempt.
BOOL SetSavedFileTimes(int fd, const FileInfo& file, bool* creationRefused = nullptr);

// The target-on-source check. Every writer calls it before writing anything.
enum : DWORD {
  TARGET_OK = 0,
  TARGET_ON_SOURCE = 1,   // the folder lies on the source partition or disk range
  TARGET_UNREADABLE = 2,  // the folder cannot be examined
};
// Compares block devices: the target folder's device (through dm, md and LVM to the disks
// below) against the source's device and sector range. A folder on the source partition,
// on another partition of a source disk inside the scanned range, or on a volume built on
// either, is refused. An image-file source is refused only when the target lies on a device
// made from that same file.
DWORD CheckTargetNotOnSource(const CString& folder, const PartInfo& source);
// The block-device part of the check: whether the device dev overlaps sectors
// [first, first + count) of the block device sourceDev, by the sysfs tree under sysRoot.
bool BlockDeviceOverlaps(dev_t dev, dev_t sourceDev, UINT64 first, UINT64 count, const std::string& sysRoot);
// Test seam: the sysfs root ("/sys" by default).
void SetSysfsRootForTest(const std::string& root);

// Sectors of the file from its byte from on (sector-aligned) that no read can give: past the
// source's end (a source that counts them unreadable) or past the extents.
UINT64 KnownUnreadableFrom(const DeviceHandle& h, const RunExtentList& extents, UINT64 size, UINT64 from);
// Copies a file's extents into fd in pieces of 4 MiB by the read-error mode. Returns TRUE
// when every piece was read (or ignored) and written; bytes written into *written. On a FALSE
// return, *sourceFailed tells whether the source was at fault (unread sectors, extents short
// of the size, a stop) rather than the write.
BOOL CopyFileRuns(RecoverJob& job, DeviceHandle& device, CopyProgressRecord& progress, int fd,
                  const RunExtentList& extents, UINT64 size, DWORD readErrorMode, UINT64* written,
                  bool* sourceFailed = nullptr);
// Appends n bytes of a file being copied, counted in copied and the progress record. FALSE when
// the write failed.
BOOL WriteCopiedBytes(int fd, const BYTE* data, UINT64 n, UINT64& copied, CopyProgressRecord& progress);
// Passes over n bytes of a hole in a file being copied, counted as WriteCopiedBytes counts: the
// target keeps it as a hole where its file system can, so that huge holes take no space there.
// A hole at the file's end gets its length from EndFileCopy. FALSE when the target could
// neither seek nor take the zeros.
BOOL SkipCopiedHole(int fd, UINT64 n, UINT64& copied, CopyProgressRecord& progress);
// Extents that end before the size (a broken chain, runs refused) leave the rest of the file
// unknown: under "ignore" it is passed over as SkipCopiedHole passes a hole (zeros, taking no
// room where the target keeps holes) and counted among the job's unreadable sectors, so the file
// is kept whole under the damaged name. FALSE when the target took neither.
BOOL PassUnreadableTail(RecoverJob& job, int fd, UINT64 size, UINT64& copied, CopyProgressRecord& progress);
// How a copy of a file of size bytes ends once copied were written: short of the size, or with
// nothing read (anyRead false), it failed at the source; a failed copy the read-error mode leaves
// out is emptied. Sets *written and *sourceFailed; returns whether the copy succeeded.
BOOL EndFileCopy(int fd, UINT64 size, DWORD readErrorMode, BOOL ok, bool readFailed, bool anyRead,
                 UINT64 copied, UINT64* written, bool* sourceFailed);
// The resident data of an NTFS file (at most one MFT record). On FALSE, *sourceFailed tells
// whether the record could not be read rather than the data written.
BOOL CopyResidentData(DeviceHandle& device, CopyProgressRecord& progress, int fd, const FileInfo& file,
                      bool* sourceFailed = nullptr);

// Looks whether the job's media are still the scanned ones (forced: now, else when it is due).
// Unchanged: the files written so far are confirmed. Changed: every file written since the last
// look is removed and uncounted, and the job is told its source was lost.
void ConfirmWrittenFiles(RecoverJob& job, VolumeDevices& devices, bool force);

// Writes one file of the store into dirFd under its own (made safe) name. The data goes to a
// temporary file that takes the name only when complete: a file whose writing failed (full
// target, size limit) is removed, never left looking recovered; one whose source sectors
// failed is left out or kept under the damaged name, as the read-error mode says. TRUE when
// all of its data was read and written; the job's counters and lastWrittenPath are updated
// either way. The data is read from the device of the file's own volume, taken from devices;
// a volume whose device cannot be opened sets deviceFailed and writes nothing of the file.
BOOL SaveFileToDir(RecoverJob& job, VolumeDevices& devices, CopyProgressRecord& progress, DWORD id,
                   DWORD index, int dirFd, const std::string& dirPath);
// The files a walk would write below an item (checkedOnly: the checked ones).
DWORD FilesBelow(DWORD id, DWORD index, BOOL checkedOnly);
// Writes an item (file or folder tree) of the store into dirFd. checkedOnly: only checked or
// partly checked entries. FALSE when the item was skipped or the walk was stopped.
BOOL SaveDirTree(RecoverJob& job, VolumeDevices& devices, CopyProgressRecord& progress, DWORD id, DWORD index,
                 int dirFd, const std::string& dirPath, BOOL checkedOnly);
