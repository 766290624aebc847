#include "scan/scanhookset.h"

namespace {
ScanFsCalls FsCalls;
ScanStepHooks StepHooks;
}  // namespace

void SetScanFsCalls(const ScanFsCalls& calls) { FsCalls = calls; }
const ScanFsCalls& GetScanFsCalls() { return FsCalls; }
void SetScanStepHooks(const ScanStepHooks& hooks) { StepHooks = hooks; }
const ScanStepHooks& GetScanStepHooks() { return StepHooks; }
