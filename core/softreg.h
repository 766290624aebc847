// The program's registry values, the run-state and run counters, the system text of reports and
// the brand predicates.
//
// The values live under the key "SOFTWARE\<Company>\<LocalName>" of the registry store
// (platform/registry.h). The key is opened, never created, by reads and writes; the program
// makes it once at start-up (InitSoftRegKey with createKey), in place of an installer.
#pragma once

#include "platform/cstring.h"

// Fixes the key from the configuration values "Company" and "LocalName", each made one plain
// path component ('/', '\' and control characters become '_'; an empty, "." or ".." part
// leaves no usable key). Call it once the configuration has loaded and before the web
// parameters are merged, so that they can never move the key. With createKey the key is made
// when missing. Until it is called, every read and write fails.
void InitSoftRegKey(BOOL createKey);
// "SOFTWARE\<Company>\<LocalName>", or empty when no usable key is fixed.
CString GetSoftRegKey();

// TRUE when the value was read and is not empty (at most 129 characters are read; a longer
// value reads as missing).
BOOL ReadSoftRegValue(CString& text, const CString& valueName);
// TRUE when the value was written.
BOOL WriteSoftRegValue(const CString& text, const CString& valueName);

// "RunInfo": n = 1 at start, 0 at a clean exit; brand group A only.
void SetRunInfo(UINT n);
// TRUE when "RunInfo" shows more than two unclean ends in a row; reports it (type 1, queued
// behind the start report).
BOOL CheckLastRunInfo();
// The run number from "RunNum", which advances by one character per call.
DWORD GetRunNum();
// The "Detail" value when it is ASCII letters and digits only, else "0".
CString GetDetailCode();
// "<kernel major>.<kernel minor>.<pointer bits>", e.g. "6.1.64".
void GetOsVersionText(CString& out);

// The Base.dat value "Brand", compared exactly (letter case included) on every call.
BOOL IsBrandGroupA();
BOOL IsBrandGroupB();
BOOL IsHalvixBrand();
// Whether the Base.dat value "Brand" is exactly that name.
BOOL IsBrand(const CString& name);
