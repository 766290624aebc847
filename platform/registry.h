// The registry store: string values of "SOFTWARE\A\B" keys, kept as one small key/value
// file per key, "<root>/A/B/registry.ini". The root is $VANTOMIR_REGISTRY_ROOT when set,
// else $XDG_CONFIG_HOME, else ~/.config.
//
// A key is its folder. Reads and writes never create it: a missing key makes every read and
// write fail, as a registry key that was never created would. RegCreateKey makes it (the
// program does that at its first start, in place of an installer).
//
// The file is UTF-8 text, one "name=value" line per value; backslash, control characters,
// '=' in names and unpaired UTF-16 surrogates are escaped, so every UTF-16 value comes back
// unchanged. Writes replace the file atomically (temporary file + rename) under an flock on
// "registry.ini.lock" in the key's folder, so two running copies never lose an update.
// Value names compare without letter case, as the registry's do.
#pragma once

#include <functional>
#include <string>

#include "platform/cstring.h"

// The designed read buffer of the program's registry reads: 260 bytes, i.e. 129 characters
// and the terminator.
constexpr DWORD REG_VALUE_BUFFER_CHARS = 130;

// The folder of the store's root, without a trailing '/'. Empty when none can be found.
std::string RegRootFolder();
// The user's home folder: $HOME, else the password database's; empty when neither has one.
std::string UserHomeFolder();

// The folder that holds key (e.g. "SOFTWARE\A\B"). FALSE when the name is not usable: it must
// start with "SOFTWARE" and every further part must be a plain path component (not empty, not
// "." or "..", no '/', no control characters, at most 255 bytes).
BOOL RegKeyFolder(const CString& key, std::string& folder);

BOOL RegKeyExists(const CString& key);
// Creates the key's folder (and the folders above it) when missing. TRUE when it exists after.
BOOL RegCreateKey(const CString& key);

// Reads a string value as a read into a buffer of bufferChars UTF-16 units would: FALSE when
// the key or the value is missing or the value and its terminator do not fit. The text ends at
// its first NUL.
BOOL RegReadString(const CString& key, const CString& name, CString& value,
                   DWORD bufferChars = REG_VALUE_BUFFER_CHARS);

// Sets a string value. TRUE when it was written.
BOOL RegWriteString(const CString& key, const CString& name, const CString& value);

// Read-modify-write of one value under the key's lock. update gets whether the value could be
// read (same rule as RegReadString) and the value (empty when not), and returns whether to write
// the value it leaves there. TRUE when a value was written.
using RegValueUpdate = std::function<bool(BOOL readOk, CString& value)>;
BOOL RegUpdateString(const CString& key, const CString& name, const RegValueUpdate& update,
                     DWORD bufferChars = REG_VALUE_BUFFER_CHARS);
