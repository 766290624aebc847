/*
 * Runs the start report, the upload of an old dump and the update check, in that order, on one
 * detached thread.
 */
#include "core/softstart.h"

#include <system_error>

#include "core/crashdump.h"
#include "core/reportsender.h"
#include "platform/sync.h"

void SoftStartWork(const SoftStartSettings& settings) {
  ReportSoftStart(settings.osVersion);
  if (!settings.dumpFolder.IsEmpty()) UploadOldDump(settings.dumpFolder);
  CheckSoftUpdate(settings.update);
}

BOOL StartSoftStartThread(const SoftStartSettings& settings) {
  try {
    // The thread works on its own copy of the settings.
    StartDetachedThread([settings] { SoftStartWork(settings); });
  } catch (const std::system_error&) {
    return FALSE;
  }
  return TRUE;
}
