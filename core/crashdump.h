// Crash dumps: the name of a dump, the crash handler's set-up, and the upload of a dump that
// an earlier run left behind.
//
// A dump is written by the crash guard (platform/crashguard.h) into the dump folder as
// "<stem>_HHMM.dmp", stem "%u%s%u_%s_%s" (revision, brand, 3, "1" when a device read failed
// in this run else "0", machine id) cut to 54 characters. The next start uploads the first
// one it finds, with the user's consent and a report-server address, and deletes it once sent.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr int DUMP_STEM_MAX_CHARS = 54;
// More dumps than this in the folder: the oldest go, so undelivered dumps cannot pile up.
constexpr size_t DUMP_KEEP_MAX = 5;

struct CrashHandlerSettings {
  CString folder;                                     // GetCrashDumpFolder()
  CString brand;                                      // the Base.dat value "Brand"
  BOOL brandGroupA = FALSE;                           // the name takes only the brand's first character
  const std::atomic<DWORD>* readErrorSeen = nullptr;  // the device layer's flag, read at the crash
};

// Where dumps are written and looked for: the user's private state folder, never the program
// folder, which an installed copy shares with every user (and root may be able to write).
// Empty when the user has none: no dump is written.
CString GetCrashDumpFolder();

// Installs the crash guard with these settings (a second call replaces them). TRUE when the
// signal handlers are in place.
BOOL InstallCrashHandler(const CrashHandlerSettings& settings);

// Letters, digits, '-', '_' and '.' stay; anything else becomes '_'.
// The name says which build and brand crashed, never which machine: a dump may travel.
CString MakeDumpStem(const CString& brand, BOOL brandGroupA, BOOL readError);
CString MakeDumpName(const CString& stem, unsigned hour, unsigned minute);

// The ".dmp" files of the folder (regular files only), by name.
void FindDumpFiles(const CString& folder, std::vector<CString>& paths, std::vector<CString>& names);

enum class DumpUploadResult {
  kSent,            // delivered, then deleted
  kKept,            // not allowed to leave (no consent, address or machine id) or not delivered
  kDeletedBadSize,  // empty or DUMP_MAX_BYTES and over: deleted unsent
  kMissing,         // could not be opened
};
DumpUploadResult UploadDumpFile(const CString& path);

// At start: trims the folder to the DUMP_KEEP_MAX newest dumps, then uploads the first one.
void UploadOldDump(const CString& folder);
