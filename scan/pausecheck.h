// A paused scan's medium looked at again before the scan reads on: the user may have changed the
// card, or rewritten the image file in place, while it waited.
#pragma once

#include <vector>

#include "scan/savedfindings.h"
#include "scan/scanrun.h"
#include "sources/device.h"

// As a pause begins, while the medium is still the one read: the prints of a spread of what the
// scan has found so far.
std::vector<FindingPrint> PrintRunFindings(ScanRun& run, DeviceHandle& h);

// At the resume: whether h still reads the scanned medium, as a saved scan is checked: its
// identity, print and (an image file) size and time (MediumUnchanged), the findings' prints taken
// at the pause, and the scan's findings read again. Anything else is lost as at an open
// (ScanSourceLost, LastReadError DEVERR_NO_SUCH_DEVICE) and never taken again.
bool SameMediumAfterPause(ScanRun& run, DeviceHandle& h, const std::vector<FindingPrint>& atPause);
