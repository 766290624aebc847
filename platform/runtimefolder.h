// The runtime folder the toolkit keeps its sockets and locks in. Without a usable
// $XDG_RUNTIME_DIR it would make one named for the user in the shared temporary folder, where any
// other user can take that name first; the program's own private folder (SingleRunFolder) is used
// instead, or without a usable home a new private folder of its own.
#pragma once

#include <string>
#include <vector>

// Whether folder may hold this user's private runtime files: an absolute path to a folder (not a
// link) that the user owns, with mode 0700, and can write in.
bool IsPrivateRunFolder(const std::string& folder);
// With $XDG_RUNTIME_DIR unset, empty, or naming anything but a private run folder, sets it for this
// process to SingleRunFolder(), or where that cannot be had to a new private folder in the
// temporary folder; called before the toolkit starts. TRUE when it was set here.
bool UsePrivateRuntimeFolder();
// TRUE once UsePrivateRuntimeFolder has set the variable: its value is then ours, not the session's.
bool RuntimeFolderSetHere();
// The environment for a program this one starts ("NAME=value" entries): as the process's, but
// with the session's own runtime folder (or none) in place of the one UsePrivateRuntimeFolder set.
std::vector<std::string> ChildEnvironment();
