// The start-up worker: the start report, the upload of a dump left by an earlier run, and the
// update check, once per run on a thread of their own.
#pragma once

#include "core/updatecheck.h"
#include "platform/cstring.h"

struct SoftStartSettings {
  CString osVersion;
  CString dumpFolder;  // where crash dumps are written
  UpdateCheckOptions update;
};

// The work in its order: the start report first, so that the exit rule lets the reports after
// it leave; then the dump; then the update check, which may take several seconds.
void SoftStartWork(const SoftStartSettings& settings);
// Runs SoftStartWork on a detached thread. FALSE when no thread could be started.
BOOL StartSoftStartThread(const SoftStartSettings& settings);
