/*
 * Names, writes and later uploads crash dumps. InstallCrashHandler turns the folder, the stem head
 * (revision, name-safe brand, "3_") and the local UTC offset into fixed byte buffers in g_parts,
 * then publishes them through g_partsReady. FillDumpPath, called by the crash guard from the
 * signal handler, only copies those buffers, the read-error flag, the hour and the minute into a
 * path. On the next start UploadOldDump lists the folder's ".dmp" files and deletes the oldest
 * beyond DUMP_KEEP_MAX. It then hands the first remaining file to UploadDumpFile, which deletes it
 * once sent or when its size is out of range.
 */
#include "core/crashdump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/appversion.h"
#include "core/pathutil.h"
#include "core/reportpacket.h"
#include "core/reportsender.h"
#include "core/softexit.h"
#include "platform/crashguard.h"

namespace {

// What the handler needs, prepared at set-up: it may not allocate or format.
struct CrashNameParts {
  // Holds UTF-8 copies cut to the buffer size less one byte, so each stays terminated even when
  // the text is longer.
  char folder[2048];   // with '/'
  char stemHead[256];  // revision, brand, "3_"
  // Kept as a pointer and read only when the handler runs, so the name shows whether a read error
  // had happened by the moment of the crash.
  const std::atomic<DWORD>* readErrorSeen;
  // Fixed at set-up because the handler cannot ask for local time; a clock change after set-up
  // therefore shifts the hour written into later names.
  long utcOffset;  // seconds east of UTC when the handler was set up
};
CrashNameParts g_parts;
// Stored false first and true last by InstallCrashHandler, so the handler never uses parts that
// are only half rewritten.
std::atomic<bool> g_partsReady{false};

bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'_' || c == u'.';
}

CString NameSafe(const CString& text) {
  CString out = text;
  for (int i = 0; i < out.GetLength(); ++i)
    if (!IsNameChar(out[i])) out.SetAt(i, u'_');
  return out;
}

CString StemHead(const CString& brand, BOOL brandGroupA) {
  const CString b = brandGroupA ? brand.Left(1) : brand;
  return FormatText(u"%u", APP_REVISION) + NameSafe(b) + u"3_";
}

void CopyText(char* out, size_t size, const std::string& text) {
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// Copies at most maxChars characters, stops one byte short of size for the terminator, and returns
// the new end. Example: size 8, at 5, text "abcd" writes 'a' and 'b', puts 0 at index 7 and
// returns 7.
size_t Append(char* out, size_t at, size_t size, const char* text, size_t maxChars) {
  for (size_t i = 0; text[i] && i < maxChars && at + 1 < size; ++i) out[at++] = text[i];
  out[at] = 0;
  return at;
}

// Runs in the signal handler: fixed buffers and plain arithmetic only.
bool FillDumpPath(char* path, size_t size) {
  // Returns false before set-up has finished and during a soft exit; the guard then gets no path.
  if (!g_partsReady.load() || SoftExiting.load()) return false;
  size_t at = Append(path, 0, size, g_parts.folder, size);
  const size_t stemStart = at;
  at = Append(path, at, size, g_parts.stemHead, DUMP_STEM_MAX_CHARS);
  const bool readError = g_parts.readErrorSeen && g_parts.readErrorSeen->load() != 0;
  const char flag[2] = {readError ? '1' : '0', 0};
  // The flag shares the stem limit with the head. A 10-character head leaves it 44 characters,
  // while a head of 54 characters leaves it 0 and the flag is dropped, as MakeDumpStem's cut does.
  at = Append(path, at, size, flag, size_t(DUMP_STEM_MAX_CHARS) - (at - stemStart));
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The double modulo keeps the second of the day in 0..86399 even when the sum is negative.
  // Example: a sum of -3600 gives -3600 % 86400 = -3600, plus 86400 = 82800, which is hour 23 and
  // minute 0.
  const long day = long((now.tv_sec + g_parts.utcOffset) % 86400 + 86400) % 86400;
  const unsigned hour = unsigned(day / 3600), minute = unsigned(day / 60 % 60);
  const char tail[] = {'_',
                       char('0' + hour / 10),
                       char('0' + hour % 10),
                       char('0' + minute / 10),
                       char('0' + minute % 10),
                       '.',
                       'd',
                       'm',
                       'p',
                       0};
  // sizeof tail counts the terminating 0, and Append stops at that 0.
  at = Append(path, at, size, tail, sizeof tail);
  // False when the buffer filled up, because a cut path may have lost its ".dmp" ending.
  return at + 1 < size;
}

bool IsDumpName(const CString& name) { return name.GetLength() > 4 && name.Right(4) == u".dmp"; }

time_t ModifiedTime(const CString& path) {
  struct stat st {};
  return stat(path.ToUtf8().c_str(), &st) == 0 ? st.st_mtime : 0;
}

}  // namespace

CString MakeDumpStem(const CString& brand, BOOL brandGroupA, BOOL readError) {
  // Cuts head and flag together, matching what FillDumpPath writes under the same limit.
  const CString stem = StemHead(brand, brandGroupA) + (readError ? u"1" : u"0");
  return stem.Left(DUMP_STEM_MAX_CHARS);
}

CString MakeDumpName(const CString& stem, unsigned hour, unsigned minute) {
  // The modulo keeps each field to two digits, for example hour 125 becomes "25".
  return stem + FormatText(u"_%02u%02u.dmp", hour % 100, minute % 100);
}

CString GetCrashDumpFolder() { return GetUserStateDir(); }

BOOL InstallCrashHandler(const CrashHandlerSettings& settings) {
  g_partsReady.store(false);
  CString folder = settings.folder;
  // Adds the trailing '/' so the handler can append the stem straight after the folder.
  if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != u'/') folder += u'/';
  CopyText(g_parts.folder, sizeof g_parts.folder, folder.ToUtf8());
  CopyText(g_parts.stemHead, sizeof g_parts.stemHead,
           StemHead(settings.brand, settings.brandGroupA).ToUtf8());
  g_parts.readErrorSeen = settings.readErrorSeen;
  const time_t now = time(nullptr);
  tm local{};
  // tm_gmtoff is in seconds east of UTC; 0 when localtime_r fails.
  g_parts.utcOffset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
  // With no folder the parts stay unready and the guard gets no path, but the guard is still
  // installed.
  g_partsReady.store(!folder.IsEmpty());
  return InstallCrashGuard(&FillDumpPath);
}

void FindDumpFiles(const CString& folder, std::vector<CString>& paths, std::vector<CString>& names) {
  paths.clear();
  names.clear();
  std::vector<CString> allNames, allPaths;
  ListDirFiles(allNames, allPaths, folder);
  for (size_t i = 0; i < allNames.size(); ++i) {
    if (!IsDumpName(allNames[i])) continue;
    names.push_back(allNames[i]);
    paths.push_back(allPaths[i]);
  }
}

DumpUploadResult UploadDumpFile(const CString& path) {
  const std::string file = path.ToUtf8();
  std::ifstream in(file, std::ios::binary);
  if (!in) return DumpUploadResult::kMissing;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // An empty file, or one of DUMP_MAX_BYTES or more, is deleted without being sent.
  if (size <= 0 || size >= std::streamoff(DUMP_MAX_BYTES)) {
    in.close();
    unlink(file.c_str());
    return DumpUploadResult::kDeletedBadSize;
  }
  const ReportSenderSettings settings = GetReportSenderSettings();
  // Without a machine id, a server address and consent, the dump stays for a later start.
  if (settings.machineId.empty() || settings.serverAddress.IsEmpty() || !settings.joinImprove)
    return DumpUploadResult::kKept;
  std::vector<BYTE> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return DumpUploadResult::kKept;
  in.close();
  const size_t slash = file.rfind('/');
  // Only the file name goes into the packet, not the folder path.
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const std::vector<BYTE> packet = BuildDumpPacket(name, bytes.data(), bytes.size());
  if (!SendPacket(packet.data(), DWORD(packet.size()))) return DumpUploadResult::kKept;
  unlink(file.c_str());
  return DumpUploadResult::kSent;
}

void UploadOldDump(const CString& folder) {
  std::vector<CString> paths, names;
  FindDumpFiles(folder, paths, names);
  // Example: 8 dumps with a limit of 5 makes the loop run for i = 0..2 and delete the 3 oldest. A
  // file whose stat fails has time 0, so it sorts first and is deleted first. The folder is then
  // listed again so that paths holds only the survivors.
  if (paths.size() > DUMP_KEEP_MAX) {
    std::vector<std::pair<time_t, CString>> byAge;
    for (const CString& p : paths) byAge.emplace_back(ModifiedTime(p), p);
    std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i + DUMP_KEEP_MAX < byAge.size(); ++i) unlink(byAge[i].second.ToUtf8().c_str());
    FindDumpFiles(folder, paths, names);
  }
  // Only one dump is uploaded per start, the first in listing order.
  if (!paths.empty()) UploadDumpFile(paths.front());
}
