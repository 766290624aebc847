// Device access and sector reads. Every sector the program reads from a disk, a partition, an
// image file or a memory device passes ReadSectors: one process-wide lock, requests of at most
// the read unit, a bounded wait per request, zero-filled where nothing was read, and counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/scanshared.h"
#include "platform/cstring.h"
#include "platform/sync.h"
#include "platform/wintypes.h"
#include "sources/deviceaccess.h"
#include "sources/devicesource.h"
#include "sources/imagemarks.h"
#include "sources/mediumprint.h"
#include "sources/partinfo.h"

// Error codes kept in LastReadError. They are the Windows numbers, because reports and message
// texts print them.
enum : DWORD {
  DEVERR_NONE = 0,
  DEVERR_FILE_NOT_FOUND = 2,  // gone: the node vanished
  DEVERR_ACCESS_DENIED = 5,
  DEVERR_INVALID_HANDLE = 6,
  DEVERR_CRC = 23,  // unreadable sectors
  DEVERR_GEN_FAILURE = 31,
  DEVERR_HANDLE_EOF = 38,  // short read at the end of the medium
  DEVERR_INVALID_PARAMETER = 87,
  DEVERR_NO_SUCH_DEVICE = 433,  // gone: unplugged, no medium
  DEVERR_IO_INCOMPLETE = 996,   // the request did not finish within its wait
  DEVERR_FILE_INVALID = 1006,   // gone
};

// 2, 433 and 1006: the device went away.
BOOL IsDeviceGoneError(DWORD code);
// The Windows number for an errno; gone is the source's own verdict on it.
DWORD DeviceErrorFromErrno(int err, bool gone);

constexpr UINT64 SPARSE_SECTOR_BASE = UINT64(1) << 48;  // reads from here on are zeros
constexpr DWORD SCAN_BLOCK_SECTORS = SCAN_BLOCK_SECTOR_COUNT;
constexpr UINT64 USB_SMALL_DEVICE_SECTORS = 293601280;  // 140 GiB: USB sources below use 256-sector requests

// What a job expects of the medium it reads (expectedmedia.cpp), shared by the job that took it.
struct ExpectedMedium;
using ExpectedMediumRef = std::shared_ptr<ExpectedMedium>;

// An open device or image file. Copies share the byte source; closing one copy leaves the
// others readable until they close too.
struct DeviceHandle {
  std::shared_ptr<ByteSource> handle;  // null when closed
  CString name;                        // the source's caption, or the path when opened by path
  CString path;
  UINT64 lastSector = 0;    // last sector ReadSectors reads, inclusive
  DWORD gaveUp = 0;         // the user declined to reconnect
  UINT64 lengthBytes = 0;   // the medium's length at open, 0 when unknown
  DWORD sectorBytes = 512;  // the medium's logical sector (4096 on some USB disks); reads stay in 512s
  DeviceIdentity identity;  // taken at open; a reconnect must find the same medium
  // Sectors past lastSector fail to read instead of reading as zeros: a found file's data must not
  // take the end of a source (an image cut short, a device that shrank) for zeros of its own.
  bool pastEndUnreadable = false;
  // Sectors of zeros of an image that may lack sectors fail to read (ReadImageZerosAsUnreadable):
  // set before the open on handles whose bytes go into a file or an image; kept by a reconnect.
  bool imageZerosUnreadable = false;
  // Whole scan blocks read through this handle count here (the scan's own handle); kept by a
  // reconnect.
  ScanReadCounts* scanCounts = nullptr;
  // Every ReadSectors call through this handle is noted here when set (a recovery's handles, so
  // that a look at the medium re-reads samples where the recovery read); kept by a reconnect.
  ReadTrail* readTrail = nullptr;
  // The medium the job reading through this handle expects at path, set before the open (a
  // recovery's handle on its scan's source: that scan's own medium). Null, or another path's:
  // the medium registered at path, if any, is expected.
  ExpectedMediumRef medium;

  void CopyFrom(const DeviceHandle& other) { *this = other; }
  void Free() {
    name.Empty();
    path.Empty();
  }
  bool IsOpen() const { return handle != nullptr; }
};

// Process-wide read state. DeviceLock is held for the whole of every ReadSectors call that
// touches a device; no caller may hold it while waiting for the user.
extern CCriticalSection& DeviceLock;
extern std::atomic<DWORD> ReadUnit;       // sectors per request: 256 at start, then by BeginSourceJob
extern std::atomic<DWORD> LastReadError;  // set by each failed request, never cleared
extern std::atomic<int> LastReadErrno;    // the errno behind it (0 for a time-out)
extern std::atomic<DWORD> ReadErrorSeen;  // 1 once any request failed
// Counted ReadSectors calls that are not whole scan blocks on a scan's handle (those count in
// the handle's scanCounts), and the failed ones.
extern std::atomic<uint32_t> OtherReadCount;
extern std::atomic<uint32_t> OtherReadFailCount;

// A job on source in mode (a RecoveryMode value) begins: the read unit is chosen for it (64
// sectors when imaging a device, 256 for a USB source on a device below 140 GiB, else 2048), and
// the media an earlier job expected are forgotten. The job itself keeps its source.
void BeginSourceJob(const PartInfo& source, int mode);

// The expected media: the medium the job's source was found on when its scan first opened it,
// and the devices its listed volumes are read from (a partition node), each by path with its
// identity and a print of sectors read from it (sources/mediumprint.h). Every later open of such
// a path (the end of the scan, parsers, recovery, previews) must find the same identity and the
// same bytes at the printed sectors; anything else, or a medium gone to 0 bytes, fails the open
// as a lost device and sets ScanSourceLost. BeginSourceJob forgets them all: a newly chosen
// source is taken as it is.
//
// The scan opened its source through h: h.path is expected with h's identity and a print read
// through h now, in place of any earlier expectation of the scan's source.
// The record is the job's to keep: what it expects of its source, even once a later job's
// expectations have taken its place here.
ExpectedMediumRef ExpectScanSource(DeviceHandle& h);
// A listed volume is read through h (opened on its own node, e.g. a partition): h.path becomes
// expected as the scan's source is, if it is not already, and the volume's boot sector, read
// through h, joins its print. FALSE when h is not open, or h's medium is not the one expected at
// its path.
BOOL ExpectVolumeDevice(DeviceHandle& h, UINT64 bootSector);
// Adds a sector (a found volume's boot sector), read through h now, to the print of h.path's
// expected medium; FALSE when h.path is not expected or the sector does not read. The print
// keeps at most MEDIUM_PRINT_MAX_SECTORS sectors.
BOOL ExpectSectorOnMedium(DeviceHandle& h, UINT64 sector);
// The scan read the block of count sectors at first through h into data: one sector of it joins
// h.path's expected medium as a data sample (sources/mediumprint.h). Nothing when h.path is not
// expected or its medium was in a writable mount when the scan began.
void SampleScanBlock(DeviceHandle& h, UINT64 first, DWORD count, const BYTE* data);
void ForgetExpectedMedia();
// Whether what h has just opened at path may be read for the job: nothing is expected at path, or
// its identity and print are the expected ones (h.medium when it was taken at path, else the
// medium registered there). The print's sectors are read through h.
bool MatchesExpectedMedium(const CString& path, DeviceHandle& h);
// Whether medium is what a job expects at path (it was taken there).
bool IsMediumAt(const ExpectedMediumRef& medium, const CString& path);
// During long work on an open handle: whether h's medium still has its identity and print
// (TRUE when nothing is expected at h.path; expected as MatchesExpectedMedium tells). With h.readTrail set,
// the data samples of the blocks read since the last look are read again as well, and the trail is cleared
// when all match. A medium changed under the open descriptor answers FALSE and is lost as at an open
// (ScanSourceLost, LastReadError DEVERR_NO_SUCH_DEVICE). A few dozen sector reads, not counted among the
// job's reads.
BOOL MediumUnchanged(DeviceHandle& h);
DeviceIdentity ScanSourceIdentity();

// What a scan knows of its source's medium, kept in a saved scan so that a later run finds the
// same medium again: the identity, the print and the data samples of the scan source's
// expectation.
struct KeptMedium {
  DeviceIdentity identity;
  std::vector<SectorPrint> print;
  uint64_t totalSectors = 0;        // of the samples' medium, 0 when it kept none
  std::vector<DataSample> samples;  // by block
};
// A job's expectation of its source as it stands now (samples by block); false for none.
bool CopyKeptMedium(const ExpectedMediumRef& medium, KeptMedium* out);
// A resumed scan opened its source through h (ExpectScanSource done): the saved print and data
// samples join the expectation, so that later opens are checked against what the whole scan read.
void AddKeptToScanSource(DeviceHandle& h, const KeptMedium& kept);
// A resumed scan whose source cannot be opened now: the kept medium becomes the expected one at
// path, so that what is connected there later is read only when it is that medium.
ExpectedMediumRef ExpectKeptMedium(const CString& path, const KeptMedium& kept);
// Whether h reads the kept medium: the same length, with withIdentity the same serial and by-id
// name as well (a file's inode is left out: a copy put back is the same medium), the printed
// sectors, and up to MEDIUM_CHECK_DATA_SECTORS data samples spread over the kept ones. A sector
// that no longer reads proves nothing; a medium gone does not match.
bool MatchesKeptMedium(DeviceHandle& h, const KeptMedium& kept, bool withIdentity);
extern std::atomic<DWORD> ScanSourceLost;  // 1 once the job's source went away or was replaced
// A read of path found its medium gone: when path is expected, ScanSourceLost is set.
void NoteSourceGone(const CString& path);
// The medium at path was found to hold other bytes than the job read (what the job found is no
// longer there): its expectation fails every later open, as a medium replaced.
void NoteMediumReplaced(const CString& path);
// The medium at path was found replaced: lost for good, no open takes it again.
bool MediumReplaced(const CString& path);
// What the user is told when the job's medium at path went away or was replaced: an image file
// gone is named as a file to put back, a device as one to connect again; a medium replaced as
// lost for good. A path the job never opened is an image file when it names a regular file now,
// or names nothing outside /dev.
CString SourceLostText(const CString& path);

BOOL OpenDevice(const PartInfo& source, DeviceHandle& h);
// As OpenDevice, but takes whatever medium is there now: for describing the devices present (the
// device list), never for reading a job's source.
BOOL OpenPresentDevice(const PartInfo& source, DeviceHandle& h);
// A 32-bit key of the medium a source lies on and of its place there: the device's serial and
// by-id name (which follow the medium from plug to plug, unlike /dev names) with the source's
// first sector and length. A block node's identity is taken from sysfs and udev without opening
// it (a user who may not open the node gets the key root gets); anything else is opened. 0 when
// the medium tells neither serial nor by-id name, or cannot be opened: such sources can only be
// recognised by their names.
DWORD SourceIdentityKey(const PartInfo& source);
// For a device path the user may not open, asks the system for read access (it may show its
// password prompt; read-only, never writable) so that later opens read through it. FALSE, with
// the message that says how to get access, when it was not granted. TRUE as well when the path
// opens, or fails for any reason but permission (the job reports those). A command (reader
// Command) with no authentication agent to ask starts one in its terminal (TerminalAuthAgent).
BOOL EnsureDeviceReadable(const CString& devicePath, CString* message,
                          AdviceReader reader = AdviceReader::Window);
// Reopens the device of source into h, but only when it is the medium h.identity names (the
// identity taken at the first open): after an unplug the same node name may belong to another
// disk. The by-id name follows the medium when the kernel gave it a new node name. With no
// identity known any medium is taken. On failure h is left as it was.
BOOL ReopenSameDevice(const PartInfo& source, DeviceHandle& h);
// As OpenDevice; a USB source that cannot be opened is offered for reconnection.
BOOL OpenDeviceRetry(const PartInfo& source, DeviceHandle& h);
// Opens by path. Block devices are always read-only; readOnly FALSE is honoured for regular
// files only and refused for anything else.
BOOL OpenDeviceFile(const CString& path, DeviceHandle& h, BOOL readOnly);
// Opens a memory buffer as a device (parsers and tests read it like a disk).
BOOL OpenMemoryDevice(std::vector<uint8_t> bytes, const CString& name, DeviceHandle& h);
void CloseDevice(DeviceHandle& h);
UINT64 GetDeviceLength(DeviceHandle& h);

// Reads count sectors from first into buf (count x 512 bytes, any alignment). What is not read
// (from a failed request on, past lastSector, at or above sector 2^48) is zeros. A request that
// runs past lastSector is cut there and still succeeds, unless h.pastEndUnreadable is set: then it
// fails (LastReadError DEVERR_HANDLE_EOF) after reading what lies before the end.
// A read that fails before the medium's end first asks whether the medium is still there (its
// length now, what lies under it, its identity and node): a medium gone or shrunk below the read
// fails it as gone (LastReadError DEVERR_NO_SUCH_DEVICE, ScanSourceLost when expected).
BOOL ReadSectors(DeviceHandle& h, void* buf, UINT64 first, DWORD count);
// What one read came to, the medium's going told by the read itself rather than by LastReadError,
// which another thread's read may have set since.
enum class ReadResult { Read, Failed, Gone };
ReadResult ReadSectorsResult(DeviceHandle& h, void* buf, UINT64 first, DWORD count);
// As ReadSectors, into a buffer of bufBytes (aligned to kIoAlign) that the reads land in directly,
// several at once. A read that outlives its wait keeps that buffer: buf is then given a fresh
// one holding what was read. readBytes: the bytes read from first on before the first failure;
// gone: the read failed because its medium went away.
BOOL ReadSectorsInto(DeviceHandle& h, std::shared_ptr<BYTE>& buf, size_t bufBytes, UINT64 first, DWORD count,
                     size_t* readBytes = nullptr, bool* gone = nullptr);
// A read of count sectors at first that failed, done again (sources/reread.cpp): in pieces,
// stepping ahead ever further past pieces that fail in a row, then back for the edges of each
// stretch that did not read, sector by sector from both ends. What reads is kept and only the
// sectors that do not read, or that lie inside a failing stretch too long to read one by one, are
// zeros and unreadable: a wholly failing stretch costs a few reads, not one per sector. A device
// that goes away meanwhile ends the re-read (deviceGone); sectors past lastSector are left as they
// are, or with h.pastEndUnreadable count as unreadable.
// An image whose every sector of zeros fails (ImageUnread::Unknown, read for a file or an image)
// is read again piece by piece, a failed piece sector by sector: its failures lie among readable
// sectors all the way.
// untilUnreadable: the re-read goes forward only and ends at the first sector that does not read
// (what comes after it is not wanted, and each bad sector can cost the device's whole retry time).
constexpr DWORD REREAD_PIECE_SECTORS = 256;
// A failing stretch read sector by sector whole when it is no longer than this; a longer one is
// read in pieces again, and left unread when none of them reads.
constexpr DWORD REREAD_SCRAPE_SECTORS = REREAD_PIECE_SECTORS;
struct RereadOutcome {
  UINT64 unreadable = 0;  // sectors that did not read (one by one, or in a failing stretch)
  DWORD leadingRead = 0;  // sectors read from first on, up to the first one that did not read
  bool anyRead = false;
  bool deviceGone = false;
  DWORD goneAt = 0;  // with deviceGone: the sectors from first on that were tried before it went
  std::vector<SectorSpan> unreadSpans;  // where the unreadable sectors are, in order
};
// One read of a re-read: as ReadSectorsResult, but neither counted again nor followed by a look
// at the medium (the failed read it repeats was). readBytes: the bytes read from first on before
// it failed.
ReadResult RereadSectors(DeviceHandle& h, void* buf, UINT64 first, DWORD count, size_t* readBytes);
RereadOutcome RereadInPieces(DeviceHandle& h, BYTE* data, UINT64 first, DWORD count,
                             bool untilUnreadable = false);
// As ReadSectors; when the device went away the user is asked to reconnect it, and the read is
// repeated on the same medium (a different medium under the same name is refused).
BOOL ReadSectorsRetry(DeviceHandle& h, void* buf, UINT64 first, DWORD count);
BOOL ReadSectorsRetryInto(DeviceHandle& h, std::shared_ptr<BYTE>& buf, size_t bufBytes, UINT64 first,
                          DWORD count);
// Some USB bridges answer a "USBC" sector in front of the data: read one sector further then.
BOOL ReadSectorsSkipUsbc(DeviceHandle& h, void* buf, UINT64 first, DWORD count);
BOOL IsUsbcSector(DeviceHandle& h, UINT64 sector);
constexpr DWORD USBC_MAGIC = 0x43425355;  // "USBC", little-endian
// One request of the read layer; ReadSectors alone calls it, holding DeviceLock.
BOOL ReadDeviceOverlapped(DeviceHandle& h, void* buf, UINT64 offset, DWORD bytes);
// One sector of a medium's print into out (512 bytes): the bounded wait of every request, but
// neither counted among the job's reads nor left in LastReadError: checking a medium is not
// reading it for the job.
enum class PrintRead { Read, Unreadable, Gone, Hung };
PrintRead ReadPrintSector(DeviceHandle& h, UINT64 sector, BYTE* out);

BOOL GetDeviceModelName(DeviceHandle& h, CString& name);
BOOL IsUsbDevice(DeviceHandle& h);
// TRIM (discard) support of the disk the handle lies on.
BOOL IsTrimDevice(DeviceHandle& h);
// Free bytes available on the file system holding path; 0 on failure.
UINT64 GetDriveFreeBytes(const CString& path);

// Test seam: the waits per request (below 128 KiB, and larger); 0 restores 4 s and 8 s.
void SetReadWaitLimits(DWORD smallMs, DWORD largeMs);
