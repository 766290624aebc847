// The udisks2 call itself, against a stand-in disk service on a private bus: the method, the
// object named after the device, mode "r", the descriptor taken from the reply, and the reasons
// told for each refusal, for a missing service and for a missing bus, as the user reads them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config.h"
#include "sources/deviceaccess.h"
#include "support/fakeudisks.h"
#include "support/files.h"
#include "support/langfiles.h"
#include "support/tempdir.h"

namespace {

using testsupport::FakeUDisks;
using testsupport::TempDir;

class UDisksBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeUDisks::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
    // The advice is read from the shipped English texts.
    for (const auto& [key, text] : langfiles::Load("EN")) AddLangLine(CString(key + u":" + text));
    LangTableLoaded = TRUE;
    disk = dir / "disk.img";
    testsupport::WriteAll(disk, std::string(4096, 'U'));
  }
  TempDir dir{"vudisks"};
  std::string disk;
};

TEST_F(UDisksBus, LendsAReadOnlyDescriptorOrSaysWhyNot) {
  FakeUDisks udisks;
  ASSERT_TRUE(udisks.StartBus());

  AccessRefusal why = AccessRefusal::None;
  EXPECT_EQ(OpenThroughUDisks(disk, "r", &why), -1);
  EXPECT_EQ(why, AccessRefusal::NoDiskService);

  // "disk.img" escaped as udisks2 does.
  ASSERT_TRUE(udisks.StartService("disk_2eimg", disk));
  const int fd = OpenThroughUDisks(disk, "r", &why);
  ASSERT_GE(fd, 0) << AccessRefusalText(why).ToUtf8();
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  char byte = 0;
  EXPECT_EQ(::pread(fd, &byte, 1, 100), 1);
  EXPECT_EQ(byte, 'U');
  ::close(fd);

  udisks.refusal = FakeUDisks::kDismissed;
  EXPECT_EQ(OpenThroughUDisks(disk, "r", &why), -1);
  EXPECT_EQ(why, AccessRefusal::Refused);
  udisks.StopService();
  EXPECT_EQ(udisks.modes, (std::vector<std::string>{"r", "r"}));
}

// Each answer of the service as the user is told it in the permission box. With no
// authentication agent nobody was asked: the advice says no prompt could be shown and what would
// show one, and never that the user refused. No reason reaches the user in the bus's jargon.
TEST_F(UDisksBus, EachRefusalIsToldAsAPlainSentence) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    const char* name;
    const char* error;  // the service's answer; null: no service, "" no bus at all
    AccessRefusal why;
    std::vector<std::u16string> says, never;
    AdviceReader reader = AdviceReader::Window;
  };
  const Case cases[] = {
      {"no authentication agent",
       FakeUDisks::kNoAgent,
       AccessRefusal::NoPrompt,
       {u"No password prompt could be shown", u"authentication agent", u"desktop",
        u"pkttyagent --process " + CString::FromUtf8(pid).Str()},
       {u"refused", u"cancelled", u"NotAuthorized"}},
      // The headless tool asks in its terminal itself: told this, it had none. An agent started
      // beforehand in the shell would serve only the shell, so the advice never names one.
      {"no authentication agent, told by a command",
       FakeUDisks::kNoAgent,
       AccessRefusal::NoPrompt,
       {u"No password prompt could be shown", u"only in a terminal", u"Run it in a terminal", u"pkttyagent"},
       {u"--fallback", u"--process", u"&", CString::FromUtf8(pid).Str(), u"same command again", u"refused",
        u"NotAuthorized"},
       AdviceReader::Command},
      {"prompt dismissed",
       FakeUDisks::kDismissed,
       AccessRefusal::Refused,
       {u"refused", u"cancelled"},
       {u"pkttyagent", u"NotAuthorized"}},
      {"not authorized", FakeUDisks::kNotAuthorized, AccessRefusal::Refused, {u"refused"}, {u"pkttyagent"}},
      {"any other error",
       "org.freedesktop.UDisks2.Error.Failed",
       AccessRefusal::Failed,
       {u"could not open"},
       {u"org.freedesktop", u"refused"}},
      {"no disk service",
       nullptr,
       AccessRefusal::NoDiskService,
       {u"udisks2", u"not running"},
       {u"ServiceUnknown", u"org.freedesktop"}},
      {"no system bus", "", AccessRefusal::NoSystemBus, {u"message bus"}, {u"No such file", u"system bus ("}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUDisks udisks;
    const bool noBus = c.error && !*c.error;
    const char* oldAddress = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string kept = oldAddress ? oldAddress : "";
    if (noBus) {
      // A bus address where no bus listens.
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "nobus")).c_str(), 1);
    } else {
      ASSERT_TRUE(udisks.StartBus());
      if (c.error) {
        ASSERT_TRUE(udisks.StartService("disk_2eimg", disk));
        udisks.refusal = c.error;
      }
    }
    AccessRefusal why = AccessRefusal::None;
    EXPECT_EQ(OpenThroughUDisks(disk, "r", &why), -1);
    EXPECT_EQ(why, c.why);
    if (noBus && oldAddress) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    if (noBus && !oldAddress) ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const CString advice = DeviceAccessAdvice(disk, EACCES, why, c.reader);
    for (const std::u16string& part : c.says) EXPECT_GE(advice.Find(part.c_str()), 0) << advice.ToUtf8();
    for (const std::u16string& part : c.never) EXPECT_LT(advice.Find(part.c_str()), 0) << advice.ToUtf8();
  }
}

}  // namespace
