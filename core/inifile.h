// A small INI reader in the manner of the Windows profile functions, for Base.dat.
#pragma once

#include "platform/cstring.h"

// Longest value a profile read hands back (a 260-unit buffer with its terminator).
constexpr int INI_VALUE_MAX_CHARS = 259;

// Reads key in [section] of the file at path. Section and key names compare without regard
// to letter case; blanks around names and values are dropped, and one pair of matching quotes
// around a value too. Lines starting with ';' or '#' are comments. The file may be UTF-8 (with
// or without a byte-order mark) or UTF-16LE with a byte-order mark. The value is cut to
// maxChars characters, never inside a surrogate pair. FALSE (value empty) when the file,
// section or key is missing.
BOOL ReadIniString(const CString& path, const CString& section, const CString& key, CString& value,
                   int maxChars = INI_VALUE_MAX_CHARS);

// The same over text already in memory.
BOOL FindIniString(const std::u16string& text, const CString& section, const CString& key, CString& value,
                   int maxChars = INI_VALUE_MAX_CHARS);
