#include "scan/recyclebinjob.h"

#include <gtest/gtest.h>

#include "scantestutil.h"
#include "sources/device.h"
#include "sources/filestore.h"
#include "sources/sourcelists.h"

namespace {

// The recycle-bin job runs on its job as a deep scan does: it becomes the current job (the one
// recovery pauses, whose source and mode the pages read) and ends on the job's word. The mode the
// user picked stays as it was.
TEST(RecycleBinJob, RunsOnItsJobAsTheCurrentOne) {
  SetSourceLists({}, {});  // no fixed volume: the parse ends at once
  auto job = std::make_shared<DeepScanJob>();
  job->source.kind = PART_KIND_RECYCLEBIN;
  job->source.caption = u"Recycle Bin";
  job->mode = MODE_RECYCLE_BIN;
  const int modeBefore = RecoveryMode.exchange(MODE_DEEP);
  ASSERT_TRUE(StartRecycleBinJob(job));
  EXPECT_EQ(CurrentDeepScanJob(), job);
  EXPECT_EQ(CurrentDeepScanJob()->mode, MODE_RECYCLE_BIN);
  EXPECT_EQ(RecoveryMode.load(), MODE_DEEP);
  EXPECT_EQ(CurrentJobSource().caption, job->source.caption);
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(job->state.load(), SCAN_FINISHED);
  EXPECT_EQ(CurrentDeepScanState(), DWORD(SCAN_FINISHED));
  // A second job is refused while one is counted in, and leaves the current one alone.
  ReserveJobThread();
  EXPECT_FALSE(StartRecycleBinJob(std::make_shared<DeepScanJob>()));
  CancelJobThreadReservation();
  EXPECT_EQ(CurrentDeepScanJob(), job);
  RecoveryMode = modeBefore;
  TheFileStore().Reset(nullptr, FALSE);
}

}  // namespace
