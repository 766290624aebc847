// The named mutex that keeps one copy of the program running per name.
//
// The name is held by binding an abstract Unix-domain socket "\0vantomir-<name>": the kernel
// frees it when the holder ends, however it ends, and a second copy can reach the first
// through it. The holder listens on it; a second copy sends "activate", and the holder's
// listener thread calls the activation handler (the main window brings itself forward). When
// no socket can be made, an flock on "vantomir-<name>.lock" in the runtime folder
// ($XDG_RUNTIME_DIR, else a private folder under /tmp) holds the name instead, without
// activation.
#pragma once

#include <functional>

#include "platform/cstring.h"

// Takes the name for this process. Returns the held mutex, or null when another process holds
// the name (alreadyExists = TRUE) or nothing could hold it (alreadyExists = FALSE).
HANDLE CreateSingleRunMutex(const CString& name, BOOL& alreadyExists);
// Releases the name; null is ignored.
void CloseSingleRunMutex(HANDLE mutex);

// handler runs on the listener thread each time another copy asks this one to come forward.
// Requests that arrive while no handler is set are dropped.
void SetSingleRunActivateHandler(HANDLE mutex, std::function<void()> handler);

// The lock-file form alone (what CreateSingleRunMutex falls back to); it cannot activate.
HANDLE CreateSingleRunLockFile(const CString& name, BOOL& alreadyExists);

// Asks the copy that holds name to come forward. TRUE when the request was delivered.
BOOL ActivateRunningInstance(const CString& name);
