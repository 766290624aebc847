// A paused scan's medium looked at again before the scan reads on: the user may have changed the
// card, or rewritten the image file in place, while it waited.
#pragma once

#include <time.h>

#include <vector>

#include "scan/savedfindings.h"
#include "scan/scanrun.h"
#include "sources/device.h"

// What tells an image file rewritten in place, whatever bytes it got and wherever: its size and
// modification time. Nothing is known of a device node.
struct ImageStamp {
  bool known = false;
  UINT64 size = 0;
  timespec modified{};
};
ImageStamp TakeImageStamp(const DeviceHandle& h);

// As a pause begins, while the medium is still the one read: the prints of a spread of what the
// scan has found so far.
std::vector<FindingPrint> PrintRunFindings(ScanRun& run, DeviceHandle& h);

// At the resume: whether h still reads the scanned medium (what the scan expects of it, scanned):
// its identity and print (MediumUnchanged), an image file's size and time as at its open (stamp),
// and the saved-scan check (MatchSavedMedium) of the findings' prints taken at the pause, the
// kept medium, the blocks done and the scan's findings read again. Anything else is lost as at an
// open (ScanSourceLost, LastReadError DEVERR_NO_SUCH_DEVICE) and never taken again.
bool SameMediumAfterPause(ScanRun& run, DeviceHandle& h, const ImageStamp& stamp,
                          const std::vector<FindingPrint>& atPause, const ExpectedMediumRef& scanned);
