// The runtime folder the toolkit keeps its sockets and locks in. Without $XDG_RUNTIME_DIR it
// would make one named for the user in the shared temporary folder, where any other user can
// take that name first; the program's own private folder (SingleRunFolder) is used instead.
#pragma once

#include <string>
#include <vector>

// With $XDG_RUNTIME_DIR unset, sets it for this process to SingleRunFolder(); called before the
// toolkit starts. TRUE when it was set here.
bool UsePrivateRuntimeFolder();
// The environment for a program this one starts ("NAME=value" entries): as the process's, but
// without a runtime folder that UsePrivateRuntimeFolder set (that folder is ours, not theirs).
std::vector<std::string> ChildEnvironment();
