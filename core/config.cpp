// Loading of Base.dat and the configuration archive, and the table getters.
#include "core/config.h"

#include <climits>
#include <mutex>
#include <optional>

#include "core/inifile.h"
#include "core/memory.h"
#include "core/memzip.h"
#include "core/pathutil.h"
#include "core/skinimage.h"
#include "core/trace.h"
#include "core/wholefile.h"
#include "platform/byteorder.h"
#include "platform/sync.h"
#include "recoverydat.h"

namespace {

// Storage that is ready before any constructor of the program runs and is never destroyed:
// other threads may still read the tables while the process ends.
template <class T>
union NoDestroy {
  // The constexpr constructor value-initialises the member at compile time. The empty destructor
  // means the member's own destructor never runs, so the table outlives static destruction.
  constexpr NoDestroy() : value() {}
  ~NoDestroy() {}
  T value;
};

// constinit requires constant initialisation, so no table depends on the order in which static
// constructors in other files run.
constinit NoDestroy<CfgTable> g_baseCfgTable;
constinit NoDestroy<CfgTable> g_softCfgTable;
constinit NoDestroy<CfgTable> g_langTable;

}  // namespace

// The public references bind to the union members and reach the same storage that is never
// destroyed.
constinit CfgTable& BaseCfgTable = g_baseCfgTable.value;
constinit CfgTable& SoftCfgTable = g_softCfgTable.value;
constinit CfgTable& LangTable = g_langTable.value;
// Each flag is set only after its table has been filled; the getters return empty text while it is
// FALSE.
constinit std::atomic<BOOL> LangTableLoaded{FALSE};
constinit std::atomic<BOOL> SoftCfgLoaded{FALSE};

namespace {

std::mutex g_stateLock;  // guards the two texts below
// These are allocated on the heap so that their lifetime does not end with static destruction,
// like the tables.
std::optional<CfgSources>* g_sourceOverride = new std::optional<CfgSources>;
CString* g_detailCode = new CString;

// Copies under the lock so the caller works on one snapshot; an override from SetCfgSources wins
// over the defaults.
CfgSources CurrentSources() {
  std::lock_guard<std::mutex> lock(g_stateLock);
  return g_sourceOverride->has_value() ? **g_sourceOverride : GetDefaultCfgSources();
}

// A text member of the archive as UTF-16 units (little-endian bytes, any alignment).
BOOL ReadTextMember(const CString& name, const BYTE* archive, DWORD archiveSize, std::u16string& text) {
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!UnzipMemberFromMem(name, &data, &size, archive, archiveSize)) return FALSE;
  // size / 2 drops a trailing odd byte. Example: 7 bytes become 3 units and the seventh byte is
  // ignored.
  text.resize(size / 2);
  for (DWORD i = 0; i < size / 2; ++i) text[i] = char16_t(Le16(data + 2 * i));
  MemFree(data);
  return TRUE;
}

// Reads, checks and descrambles the configuration archive, then loads the configuration
// values and language texts. On TRUE *image holds the descrambled archive (a MemAlloc block
// the caller frees), so the skin pictures come from the same verified bytes.
BOOL LoadCfgArchive(CString& errorText, BYTE** image, DWORD* size) {
  // Takes one snapshot so the path, expected size, digest and mask all come from the same sources
  // even if they are swapped meanwhile.
  const CfgSources sources = CurrentSources();
  BYTE* data = nullptr;
  DWORD length = 0;
  if (!ReadWholeFile(sources.archivePath, &data, &length) || length == 0) {
    errorText = u"GetSoftCfgFromFile err 1";
    return FALSE;
  }
  // Both checks run on the bytes as stored, before descrambling. A wrong size short-circuits, so
  // the digest is not computed.
  if (length != sources.archiveSize || CMd5::GetMd5Text(data, length) != sources.archiveMd5) {
    MemFree(data);
    errorText = u"GetSoftCfgFromFile err 3";
    return FALSE;
  }
  // Descrambles in place, so LoadVerCfg and LoadLangFile read the plain archive from the same
  // buffer.
  DescrambleCfgArchive(data, length, sources.archiveMask);
  // Both loaders look up Brand, Version and Language in BaseCfgTable, so ReadBaseCfg must have run
  // first.
  if (!LoadVerCfg(data, length)) {
    MemFree(data);
    errorText = u"GetSoftCfgFromFile err 4";
    return FALSE;
  }
  if (!LoadLangFile(data, length)) {
    MemFree(data);
    errorText = u"GetSoftCfgFromFile err 5";
    return FALSE;
  }
  *image = data;
  *size = length;
  // On success ownership of data passes to the caller through *image.
  return TRUE;
}

// The runtime's text-to-integer rule: leading white space, an optional sign, digits up to the
// first other character; 0 without digits; clamped to the int range.
int TextToInt(const CString& text) {
  // Example: "  -12ab" skips the blanks, takes the sign and the digits 12, stops at 'a' and
  // returns -12.
  const std::u16string& s = text.Str();
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  long long value = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    value = value * 10 + (s[i] - u'0');
    // Capping at INT_MAX + 1 rather than INT_MAX lets "-2147483648" come out as exactly INT_MIN,
    // while still keeping value * 10 far from long long overflow.
    if (value > (long long)INT_MAX + 1) value = (long long)INT_MAX + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return int(value);
}

}  // namespace

// Compares language codes without regard to case and skips rows whose language is null; the first
// matching row wins.
CString PackedFailureText(const CString& language) {
  for (const auto& row : RECOVERY_DAT_FAILURE_TEXTS)
    if (row.language && language.CompareNoCase(row.language) == 0) return CString(row.text);
  return CString();
}

// baseDatRetryMs keeps its default of 1000 ms.
CfgSources GetDefaultCfgSources() {
  CfgSources sources;
  const CString folder = GetProgramDataDir();
  sources.baseDatPath = JoinPath(folder, u"Base.dat");
  sources.archivePath = JoinPath(folder, u"Recovery.dat");
  sources.archiveSize = RECOVERY_DAT_SIZE;
  sources.archiveMd5 = RECOVERY_DAT_MD5;
  sources.archiveMask = RECOVERY_DAT_MASK;
  return sources;
}

void SetCfgSources(const CfgSources& sources) {
  std::lock_guard<std::mutex> lock(g_stateLock);
  *g_sourceOverride = sources;
}

void ResetCfgSources() {
  std::lock_guard<std::mutex> lock(g_stateLock);
  g_sourceOverride->reset();
}

void ResetSoftCfgForTest() {
  BaseCfgTable.ClearForTest();
  SoftCfgTable.ClearForTest();
  LangTable.ClearForTest();
  LangTableLoaded = FALSE;
  SoftCfgLoaded = FALSE;
  ResetSkinImagesForTest();
}

// Example: with mask 0x1234, byte 0 is XORed with 0x34 and byte 1 with 0x12, and so on in pairs;
// with size 5 the loop stops at i = 4.
void DescrambleCfgArchive(BYTE* image, DWORD size, WORD mask) {
  for (DWORD i = 0; i + 1 < size; i += 2) {
    image[i] ^= BYTE(mask & 0xFF);
    image[i + 1] ^= BYTE(mask >> 8);
  }
}

// ReadIniString also reports FALSE for an empty value, so a missing or empty key, including the
// optional Owner, costs one retry wait.
BOOL ReadBaseDatValue(const CString& key, CString& value) {
  const CfgSources sources = CurrentSources();
  if (ReadIniString(sources.baseDatPath, u"Setting", key, value)) return TRUE;
  // An installer may still be writing the file: one more look a moment later.
  Sleep(sources.baseDatRetryMs);
  return ReadIniString(sources.baseDatPath, u"Setting", key, value);
}

BOOL ReadBaseCfg(CString& errorText) {
  static const struct {
    const char16_t* key;
    const char16_t* error;
  } required[] = {
      {u"Brand", u"ReadBaseCfg err 1"},
      {u"Version", u"ReadBaseCfg err 2"},
      {u"language", u"ReadBaseCfg err 3"},
  };
  CString value;
  // The first missing required key stops the read with its own error text. Each value is stored
  // under its key plus ':', the form the configuration lines use.
  for (const auto& item : required) {
    if (!ReadBaseDatValue(item.key, value)) {
      errorText = item.error;
      return FALSE;
    }
    SetCfgValue(BaseCfgTable, CString(item.key) + u":", value);
  }
  if (ReadBaseDatValue(u"Owner", value)) SetCfgValue(BaseCfgTable, u"Owner:", value);
  return TRUE;
}

// Each line is tried against the keys in list order, and the first key that stores something ends
// the search. Example: Version "V2" and line "V2-Key: 17" store "17" under "V2-Key:". A line for
// another version matches no key and is dropped.
BOOL LoadVerCfg(const BYTE* archive, DWORD archiveSize) {
  std::u16string text;
  if (!ReadTextMember(GetBaseCfg(u"Brand") + u"/VerCfg.txt", archive, archiveSize, text)) return FALSE;
  std::vector<CString> lines;
  if (!SplitTextLines(text.data(), DWORD(text.size()), lines)) return FALSE;
  std::vector<CString> keys;
  InitSoftCfgKeys(keys);
  const CString version = GetBaseCfg(u"Version");
  for (const CString& line : lines) {
    for (const CString& key : keys) {
      if (AddVerCfgLine(line, version, key)) break;
    }
  }
  return TRUE;
}

BOOL LoadLangFile(const BYTE* archive, DWORD archiveSize) {
  std::u16string text;
  const CString name = FormatText(u"Lang/%s.txt", GetBaseCfg(u"Language").GetString());
  if (!ReadTextMember(name, archive, archiveSize, text)) return FALSE;
  std::vector<CString> lines;
  // The result is not needed here because an empty list is caught after the loop.
  SplitTextLines(text.data(), DWORD(text.size()), lines);
  for (const CString& line : lines) AddLangLine(line);
  // An empty language file returns FALSE and leaves LangTableLoaded FALSE.
  if (lines.empty()) return FALSE;
  LangTableLoaded = TRUE;
  return TRUE;
}

// Loads and checks the archive but discards the image, and it does not set SoftCfgLoaded.
BOOL GetSoftCfgFromFile(CString& errorText) {
  BYTE* image = nullptr;
  DWORD size = 0;
  if (!LoadCfgArchive(errorText, &image, &size)) return FALSE;
  MemFree(image);
  return TRUE;
}

BOOL InitSoftCfg(CString& errorText) {
  if (!ReadBaseCfg(errorText)) return FALSE;
  BYTE* image = nullptr;
  DWORD size = 0;
  if (!LoadCfgArchive(errorText, &image, &size)) return FALSE;
  // Set before the Key check because GetSoftCfg returns empty while the flag is FALSE. A missing
  // Key still fails start-up but leaves the tables loaded and the flag TRUE.
  SoftCfgLoaded = TRUE;
  if (GetSoftCfg(u"Key").IsEmpty()) {
    MemFree(image);
    return FALSE;
  }
  // The pictures come from the image that passed the size and digest check; reading the
  // file a second time would take whatever is there now, unchecked.
  LoadSkinImages(image, size);
  MemFree(image);
  return TRUE;
}

CString GetBaseCfg(const CString& key) {
  CString value;
  GetCfgValue(BaseCfgTable, key, value);
  return value;
}

// The version-specific entry wins over the "Default-" one for the same folded key.
CString GetSoftCfg(const CString& key) {
  if (!SoftCfgLoaded || key.IsEmpty()) return CString();
  const CString folded = FoldCfgKey(key);
  const CString version = GetBaseCfg(u"Version");
  CString value;
  if (GetCfgValue(SoftCfgTable, version + u"-" + folded, value)) return value;
  if (GetCfgValue(SoftCfgTable, u"Default-" + folded, value)) return value;
  TraceText(u"****** Get soft cfg failed: " + version + u" " + folded);
  return CString();
}

CString GetLangText(const CString& key) {
  CString value;
  if (!LangTableLoaded || key.IsEmpty()) return value;
  GetCfgValue(LangTable, key, value);
  return value;
}

CString GetLangTextForCount(UINT64 count, const CString& oneKey, const CString& otherKey) {
  // A count of one whose oneKey text is empty falls back to otherKey's text.
  const CString one = count == 1 ? GetLangText(oneKey) : CString();
  return one.IsEmpty() ? GetLangText(otherKey) : one;
}

CString FilesWord(UINT64 count) { return GetLangTextForCount(count, u"File", u"Files"); }

// Text without leading digits, or an empty value, gives 0.
int GetSoftKeyNum() { return TextToInt(GetSoftCfg(u"Key")); }

void SetSoftDetailCode(const CString& code) {
  std::lock_guard<std::mutex> lock(g_stateLock);
  *g_detailCode = code;
}

// Copies the code under the lock and builds the text outside it, so the lock is not held while the
// tables are read.
CString GetSoftDetailText() {
  CString detail;
  {
    std::lock_guard<std::mutex> lock(g_stateLock);
    detail = *g_detailCode;
  }
  CString text = GetBaseCfg(u"Owner") + u"-" + detail + u"-" + GetBaseCfg(u"Version");
  for (char16_t& ch : text.Str()) ch = FoldUpper(ch);
  return text;
}
