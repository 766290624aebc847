// The udisks2 call itself, against a stand-in disk service on a private bus: the method, the
// object named after the device, mode "r", the descriptor taken from the reply, and the reasons
// told for a refusal and for a missing service.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sources/deviceaccess.h"
#include "support/fakeudisks.h"
#include "support/files.h"
#include "support/tempdir.h"

namespace {

using testsupport::FakeUDisks;
using testsupport::TempDir;

TEST(UDisksBus, LendsAReadOnlyDescriptorOrSaysWhyNot) {
  if (!FakeUDisks::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir dir{"vudisks"};
  const std::string disk = dir / "disk.img";
  testsupport::WriteAll(disk, std::string(4096, 'U'));
  FakeUDisks udisks;
  ASSERT_TRUE(udisks.StartBus());

  std::string why;
  EXPECT_EQ(OpenThroughUDisks(disk, "r", &why), -1);
  EXPECT_EQ(why, "the udisks2 service is not running");

  // "disk.img" escaped as udisks2 does.
  ASSERT_TRUE(udisks.StartService("disk_2eimg", disk));
  const int fd = OpenThroughUDisks(disk, "r", &why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  char byte = 0;
  EXPECT_EQ(::pread(fd, &byte, 1, 100), 1);
  EXPECT_EQ(byte, 'U');
  ::close(fd);

  udisks.refuse = true;
  EXPECT_EQ(OpenThroughUDisks(disk, "r", &why), -1);
  EXPECT_EQ(why, "authentication was refused or cancelled");
  udisks.StopService();
  EXPECT_EQ(udisks.modes, (std::vector<std::string>{"r", "r"}));
}

}  // namespace
