// The udisks2 call itself, against a stand-in disk service on a private bus: the method, the
// object named after the device, mode "r", the descriptor taken from the reply, and the reasons
// told for a refusal and for a missing service.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sources/deviceaccess.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

using testsupport::ShellStatus;
using testsupport::TempDir;

struct FakeDisks {
  std::string file;  // what OpenDevice lends
  bool refuse = false;
  std::vector<std::string> modes;
};

int OnOpenDevice(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* fake = static_cast<FakeDisks*>(data);
  const char* mode = nullptr;
  if (sd_bus_message_read(m, "s", &mode) < 0 || sd_bus_message_skip(m, "a{sv}") < 0) return -EINVAL;
  fake->modes.push_back(mode);
  if (fake->refuse)
    return sd_bus_reply_method_errorf(m, "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", "dismissed");
  const int fd = ::open(fake->file.c_str(), O_RDONLY | O_CLOEXEC);
  const int r = sd_bus_reply_method_return(m, "h", fd);
  ::close(fd);
  return r;
}

const sd_bus_vtable kBlockVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenDevice", "sa{sv}", "h", OnOpenDevice, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

class UDisksBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ShellStatus("command -v dbus-daemon >/dev/null") != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    address = "unix:path=" + dir / "bus";
    ASSERT_EQ(ShellStatus("dbus-daemon --session --fork --address=" + address + " --print-pid=3 3>" +
                          (dir / "pid")),
              0);
    std::ifstream(dir / "pid") >> daemonPid;
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old) oldAddress = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    disk = dir / "disk.img";
    testsupport::WriteAll(disk, std::string(4096, 'U'));
    fake.file = disk;
  }
  void TearDown() override {
    StopService();
    if (daemonPid > 0) ::kill(daemonPid, SIGTERM);
    if (oldAddress.empty())
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress.c_str(), 1);
  }

  // The stand-in service: the name and one block object, "disk.img" escaped as udisks2 does.
  void StartService() {
    ASSERT_GE(sd_bus_new(&service), 0);
    ASSERT_GE(sd_bus_set_address(service, address.c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(service, 1), 0);
    ASSERT_GE(sd_bus_start(service), 0);
    ASSERT_GE(sd_bus_add_object_vtable(service, nullptr, "/org/freedesktop/UDisks2/block_devices/disk_2eimg",
                                       "org.freedesktop.UDisks2.Block", kBlockVtable, &fake),
              0);
    ASSERT_GE(sd_bus_request_name(service, "org.freedesktop.UDisks2", 0), 0);
    serving = std::thread([this] {
      while (!stop) {
        if (sd_bus_process(service, nullptr) > 0) continue;
        sd_bus_wait(service, 50000);
      }
    });
  }
  void StopService() {
    stop = true;
    if (serving.joinable()) serving.join();
    if (service) sd_bus_flush_close_unref(service);
    service = nullptr;
  }

  TempDir dir{"vudisks"};
  std::string address, oldAddress, disk;
  pid_t daemonPid = 0;
  FakeDisks fake;
  sd_bus* service = nullptr;
  std::thread serving;
  std::atomic<bool> stop{false};
};

TEST_F(UDisksBus, LendsAReadOnlyDescriptorOrSaysWhyNot) {
  std::string why;
  EXPECT_EQ(OpenThroughUDisks(disk, "r", &why), -1);
  EXPECT_EQ(why, "the udisks2 service is not running");

  StartService();
  const int fd = OpenThroughUDisks(disk, "r", &why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  char byte = 0;
  EXPECT_EQ(::pread(fd, &byte, 1, 100), 1);
  EXPECT_EQ(byte, 'U');
  ::close(fd);

  fake.refuse = true;
  EXPECT_EQ(OpenThroughUDisks(disk, "r", &why), -1);
  EXPECT_EQ(why, "authentication was refused or cancelled");
  StopService();
  EXPECT_EQ(fake.modes, (std::vector<std::string>{"r", "r"}));
}

}  // namespace
