/*
 * Checks that GetFileInfoTimes turns a record's packed created and modified times into file times,
 * gives the access time the write time's value, and refuses a record without a created time.
 */
#include <gtest/gtest.h>

#include "core/timetext.h"
#include "sources/fileinfo.h"

TEST(GetFileInfoTimes, CreatedTimeDecidesAndAccessCopiesWrite) {
  FileInfo file{};
  file.created = MakePackedTime(2020, 3, 4, 5, 6, 8);
  file.modified = MakePackedTime(2021, 7, 8, 9, 10, 12);
  FileTime c = 0, w = 0, a = 0;
  ASSERT_TRUE(GetFileInfoTimes(file, &c, &w, &a));
  FileTime wantC = 0, wantW = 0;
  ASSERT_TRUE(PackedTimeToFileTime(file.created, &wantC));
  ASSERT_TRUE(PackedTimeToFileTime(file.modified, &wantW));
  EXPECT_EQ(c, wantC);
  EXPECT_EQ(w, wantW);
  EXPECT_EQ(a, wantW);

  file.created = 0;  // a modified time alone is not enough
  EXPECT_FALSE(GetFileInfoTimes(file, &c, &w, &a));
}
