/*
 * Keeps the one hook set: Set copies it in, Get returns a reference.
 */
#include "scan/scanhookset.h"

namespace {
ScanStepHooks StepHooks;
}  // namespace

void SetScanStepHooks(const ScanStepHooks& hooks) { StepHooks = hooks; }
const ScanStepHooks& GetScanStepHooks() { return StepHooks; }
