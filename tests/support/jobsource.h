// Makes a scan job of a source the current one without running it, as a started scan is: what
// recovery, saved scans and the pages read of "the scan" comes from it.
#pragma once

#include <memory>

#include "scan/deepscanjob.h"

namespace testsupport {

inline std::shared_ptr<DeepScanJob> UseJobSource(const PartInfo& source, int mode = MODE_DEEP) {
  auto job = std::make_shared<DeepScanJob>();
  job->source = source;
  job->mode = mode;
  MakeCurrentJob(job);
  return job;
}

// The run of the current job, made (an empty job) when there is none: the tables a test fills and
// reads without a scan, and that a scan's own readers (saved scans, parsers' findings) see.
inline ScanRun& CurrentRun() {
  std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  if (!job) job = UseJobSource(PartInfo());
  return job->run;
}

}  // namespace testsupport
