// Configuration tables: Base.dat, the configuration values of Recovery.dat (with the
// web parameters merged in later) and the language texts.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "platform/cstring.h"

// Longest line of a configuration or language file; longer lines are cut.
constexpr int CFG_LINE_MAX_CHARS = 1023;

// Process-wide tables, never destroyed.
extern CfgTable& BaseCfgTable;
extern CfgTable& SoftCfgTable;
extern CfgTable& LangTable;
extern std::atomic<BOOL> LangTableLoaded;
extern std::atomic<BOOL> SoftCfgLoaded;

BOOL InitSoftCfg(CString& errorText);
BOOL ReadBaseCfg(CString& errorText);
BOOL ReadBaseDatValue(const CString& key, CString& value);
BOOL GetSoftCfgFromFile(CString& errorText);
BOOL LoadVerCfg(const BYTE* archive, DWORD archiveSize);
BOOL LoadLangFile(const BYTE* archive, DWORD archiveSize);
void InitSoftCfgKeys(std::vector<CString>& keys);

BOOL SplitTextLines(const char16_t* text, DWORD unitCount, std::vector<CString>& lines);
void SplitParagraphs(const CString& text, std::vector<CString>& parts);
BOOL GetValueAfterKey(const CString& line, const CString& prefix, CString& value);
BOOL AddVerCfgLine(const CString& line, const CString& version, const CString& key);
void AddLangLine(const CString& line);

// The configuration archive is stored scrambled: each little-endian 16-bit unit is XORed with
// the mask (a trailing odd byte stays). The same call scrambles and descrambles. The mask is
// obfuscation, not protection; the size and digest checks guard the content.
void DescrambleCfgArchive(BYTE* image, DWORD size, WORD mask);

// Any thread, any time after start-up; each returns a new string, empty when missing.
CString GetBaseCfg(const CString& key);
CString GetSoftCfg(const CString& key);
CString GetLangText(const CString& key);
// The text of oneKey for a count of one, when the language has it; else that of otherKey.
CString GetLangTextForCount(UINT64 count, const CString& oneKey, const CString& otherKey);
// The word after a count of files: "file" for one, "files" otherwise.
CString FilesWord(UINT64 count);
// The start-up failure text ("CfgReadFailed") of a language ("EN", "CN") as its language file
// held it when the program was built: the language files are in the configuration archive, so
// when that cannot be read only this copy is left. Empty for a language the build had no file of.
CString PackedFailureText(const CString& language);
int GetSoftKeyNum();
CString GetSoftDetailText();
// The application's detail code that GetSoftDetailText puts between owner and version; the
// application object sets it once it has read it.
void SetSoftDetailCode(const CString& code);

// Where the configuration comes from. By default the program folder's Base.dat and
// Recovery.dat, with the size, digest and mask of the archive this build packed.
struct CfgSources {
  CString baseDatPath;
  CString archivePath;
  DWORD archiveSize = 0;
  std::string archiveMd5;  // 32 upper-case hexadecimal digits
  WORD archiveMask = 0;
  DWORD baseDatRetryMs = 1000;  // wait before the second read of an empty Base.dat value
};
CfgSources GetDefaultCfgSources();
// Test seam: load from other files with their own expectations.
void SetCfgSources(const CfgSources& sources);
void ResetCfgSources();
// Test seam: empties the three tables and the skin table and clears both flags.
void ResetSoftCfgForTest();
