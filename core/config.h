// Configuration tables: Base.dat, the configuration values of Recovery.dat (with the
// web parameters merged in later) and the language texts.
#pragma once

#include <vector>

#include "platform/cstring.h"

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

// Any thread, any time after start-up; each returns a new string, empty when missing.
CString GetBaseCfg(const CString& key);
CString GetSoftCfg(const CString& key);
CString GetLangText(const CString& key);
int GetSoftKeyNum();
CString GetSoftDetailText();
