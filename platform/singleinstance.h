// The named mutex that keeps one copy of the program running per user and name.
//
// The name is held by an flock on "vantomir-<name>.lock" in the user's private runtime folder
// (the session's $XDG_RUNTIME_DIR when it is the user's own with mode 0700, else the "run" folder
// of the user's state folder, $XDG_STATE_HOME/vantomir/run or ~/.local/state/vantomir/run):
// the kernel frees it when the holder ends, however it ends, and other users never see it. The
// holder listens on "vantomir-<name>.sock" beside it; a second copy sends "activate" there, and
// the holder's listener thread calls the activation handler (the main window brings itself
// forward). Both sides check the peer's uid (SO_PEERCRED): a request from another user is
// ignored, and a listener of another user is never believed. When no private folder can be
// had, an abstract socket whose name carries the uid holds the name instead; since any user
// can bind that name, it counts as held only when its listener is of this user.
#pragma once

#include <functional>
#include <string>

#include "platform/cstring.h"

// Takes the name for this process. Returns the held mutex, or null when another process of this
// user holds the name (alreadyExists = TRUE) or nothing could hold it (alreadyExists = FALSE).
HANDLE CreateSingleRunMutex(const CString& name, BOOL& alreadyExists);
// Releases the name; null is ignored.
void CloseSingleRunMutex(HANDLE mutex);

// handler runs on the listener thread each time another copy of this user asks this one to come
// forward. Requests that arrive while no handler is set are dropped.
void SetSingleRunActivateHandler(HANDLE mutex, std::function<void()> handler);

// Asks this user's copy that holds name to come forward. TRUE when the request was delivered.
BOOL ActivateRunningInstance(const CString& name);

// The folder that holds this user's lock and socket files; empty when none is private.
std::string SingleRunFolder();
