// Opening web pages and files with the desktop's handler, and choosing a folder.
#pragma once

#include <spawn.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// Opens an http or https address, or an existing local file or folder, with the desktop's
// handler ("xdg-open", then a browser when that is missing). Anything else is refused: the
// text may come from downloaded settings. Never goes through a shell. FALSE for an empty or
// refused text or when no handler could be started.
BOOL ShellOpenUrl(const CString& text);
// Opens an existing local folder with the desktop's handler, as ShellOpenUrl does. FALSE when no
// handler could be started; when one started but ends with a failure status (no program on the
// system shows folders), onFailed runs, on another thread.
BOOL ShellOpenFolder(const CString& path, std::function<void()> onFailed);
// For addresses taken from settings: only http and https, never a local file.
BOOL ShellOpenWebUrl(const CString& url);
// TRUE for an http or https address without blanks or control characters: what
// ShellOpenWebUrl accepts.
BOOL IsWebLink(const CString& text);
// A link the program built itself in its own scheme (for example a chat link): opened only
// when it starts with "<scheme>:" and holds no blank or control character.
BOOL ShellOpenOwnLink(const CString& link, const char* scheme);

// Starts argv[0] (looked up on PATH) with the argument vector (never a shell command line), the
// environment a started program gets (ChildEnvironment) and no signal blocked or ignored;
// actions (null for none) arrange its descriptors. Its pid, for the caller to reap, or -1.
pid_t SpawnProgram(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions);

// Starts argv[0] (looked up on PATH) with the argument vector, without waiting for it.
// TRUE when it started. Tests replace it to see what would be run.
using ShellSpawnFunc = BOOL (*)(const std::vector<std::string>& argv);
ShellSpawnFunc SetShellSpawnFunc(ShellSpawnFunc spawn);  // null restores the real one

// The folder browser. The user interface installs the real dialog at start-up; until then
// it is cancelled. TRUE with a non-empty path, FALSE when cancelled.
BOOL SelectFolder(CString& path, const CString& title);

using SelectFolderHook = BOOL (*)(CString& path, const CString& title);
SelectFolderHook SetSelectFolderHook(SelectFolderHook hook);  // returns the previous one

// Whether the chooser may make a new folder inside this one (the caller's target-on-source
// check).
using FolderWriteCheck = bool (*)(const CString& folder);
// The folder browser for a folder the program writes into: it also lets the user make a new
// folder, inside folders that mayWriteIn (null: any) accepts. Without its own installed
// chooser it asks the plain folder browser. TRUE with a non-empty path, FALSE when cancelled.
BOOL SelectTargetFolder(CString& path, const CString& title, FolderWriteCheck mayWriteIn);

using SelectTargetFolderHook = BOOL (*)(CString& path, const CString& title, FolderWriteCheck mayWriteIn);
SelectTargetFolderHook SetSelectTargetFolderHook(SelectTargetFolderHook hook);  // returns the previous one

// The open-file dialog: one existing file (a disk image or a block-device node), no filter and
// no default name. The user interface installs the real dialog at start-up; until then it is
// cancelled. TRUE with a non-empty path, FALSE when cancelled.
BOOL SelectOpenFile(CString& path, const CString& title);

using SelectOpenFileHook = BOOL (*)(CString& path, const CString& title);
SelectOpenFileHook SetSelectOpenFileHook(SelectOpenFileHook hook);  // returns the previous one
