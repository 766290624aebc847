// Program folder, path joining, and the rules that make recovered file and folder names
// acceptable to the target file system (often FAT, exFAT or NTFS, whatever the host is).
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// The program file's folder with a trailing '/'; empty when it cannot be had.
CString GetExeDir();

// The folder Base.dat and Recovery.dat are read from: the program folder when they are there
// (a build tree, a portable copy), else, for a program installed as <prefix>/bin/vantomir,
// <prefix>/share/vantomir/ when they are there; the program folder otherwise. With '/'.
CString GetProgramDataDir();
// The folder the program writes into (saved scans, temporary copies): the program folder when
// the configuration is not read from an installed share folder and the folder is writable,
// else $XDG_STATE_HOME/vantomir/ (default ~/.local/state/vantomir/), made when missing.
// With '/'.
CString GetProgramStateDir();
// The user's own state folder, $XDG_STATE_HOME/vantomir/ (default ~/.local/state/vantomir/),
// made when missing and closed to other users; empty when none of the user's own can be had.
// With '/'.
CString GetUserStateDir();
// The same for a given program folder (tests).
CString ProgramDataDirFor(const CString& exeDir);
CString ProgramStateDirFor(const CString& exeDir);

// folder + '/' + name; no separator is added when the folder is empty or already ends in
// '/' or '\'.
CString JoinPath(const CString& folder, const CString& name);
// The last component of a path, trailing slashes aside: "sdb1" of "/dev/sdb1", "b" of "/a/b/";
// the whole text when it has no slash.
CString LastPathComponent(const CString& path);

// TRUE when a file or folder of exactly that name exists (no patterns); one trailing '/'
// is ignored.
BOOL IsPathExist(const CString& path);

// Makes the absolute folder path with every missing folder above it (mode for those made).
// TRUE when it is a folder afterwards; FALSE for a relative path or when a part cannot be made.
BOOL MakeFolderPath(const CString& path, unsigned mode);
// Removes the folders from deepest up to top, inside top only, while they are empty: what was
// made for a job that wrote nothing goes again, and nothing that holds a file is touched.
void RemoveMadeFolders(const CString& deepest, const CString& top);

// Creates the folder; when the name is refused, retries once with its last component
// mended by FixLastPathName and leaves the mended path in `path`. TRUE when the path
// exists afterwards (an existing one counts).
BOOL CreateDirFixName(CString& path);

// The value as one plain path component: '/', '\\' and control characters become '_'; "."
// and ".." become empty. For values from outside that name a folder or a key part.
CString SafePathComponent(CString part);

// Replaces each character of the last component that is not printable ASCII, is one of
// the nine characters FAT/NTFS refuse (" * / \ : < > ? |), and is not a CJK ideograph
// (U+4E00-U+9FA5) by a random decimal digit. One trailing '/' is dropped first. FALSE
// (path unchanged) for fewer than 4 characters or a path without '/'.
BOOL FixLastPathName(CString& path);

// Every ':' becomes a blank: the target file systems refuse it in names, and no Linux
// path carries a drive colon worth keeping.
void ReplaceColonInPath(CString& path);

// The text after the last '.', lower-cased. FALSE (ext empty) for a null or 1-character
// path, no '.', a '.' at index 0, or a '.' that belongs to a folder ('/' or '\' after it).
BOOL GetFileExtLower(const char16_t* path, CString& ext);

// Folder and file names of a path, in order. '/' and '\' both separate (the recycle-bin
// index stores Windows paths); a leading drive ("C:") is dropped and doubled separators
// name no part. FALSE for an empty or one-character path or one that ends in a separator;
// the parts found before that stay in `parts`.
BOOL SplitPathParts(const CString& path, std::vector<CString>& parts);

// Appends the name and full path of every regular file in the folder (no subfolders,
// devices, sockets or pipes), sorted by name. The process's current directory is left alone.
void ListDirFiles(std::vector<CString>& names, std::vector<CString>& paths, const CString& folder);

// A guarded block (tag 576) of count + 1 characters: the first count characters of the
// text with the nine reserved characters and every character below 32 replaced by '_'.
// Always TRUE.
BOOL AllocSafeFileName(char16_t** out, const char16_t* text, DWORD count);

// The 8 name bytes of a short (8.3) directory entry. A deleted entry's 0xE5 is accepted as
// the first byte; a byte with the top bit set takes the next byte with it (double-byte).
BOOL IsValidShortName(const BYTE* name, DWORD length);

// The 3 extension bytes of a short directory entry; blanks are accepted.
BOOL IsValidShortExt(const BYTE* ext);

// One of the nine characters that FAT, exFAT and NTFS refuse in names.
bool IsReservedNameChar(char16_t ch);
