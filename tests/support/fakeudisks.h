// A stand-in for the system's disk service on a private bus: a bus daemon made the system bus
// for this process, and a service that answers Block.OpenDevice for one device with a
// descriptor of a file, or refuses with the error udisks2 gives (a dismissed password prompt, no
// authentication agent to ask...).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"
#include "support/tools.h"

namespace testsupport {

class FakeUDisks {
 public:
  FakeUDisks() = default;
  FakeUDisks(const FakeUDisks&) = delete;
  FakeUDisks& operator=(const FakeUDisks&) = delete;
  ~FakeUDisks() { Shutdown(); }

  // Stops the service and the bus; a death-test child that leaves by _Exit calls it itself.
  void Shutdown() {
    StopService();
    if (daemonPid_ > 0) ::kill(daemonPid_, SIGTERM);
    daemonPid_ = 0;
    if (oldAddress_.empty())
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_.c_str(), 1);
  }

  static bool Available() { return ShellStatus("command -v dbus-daemon >/dev/null") == 0; }

  // Starts the bus and makes it this process's system bus.
  bool StartBus() {
    address_ = "unix:path=" + dir_ / "bus";
    if (ShellStatus("dbus-daemon --session --fork --address=" + address_ + " --print-pid=3 3>" +
                    (dir_ / "pid")) != 0)
      return false;
    std::ifstream(dir_ / "pid") >> daemonPid_;
    const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (old) oldAddress_ = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    return daemonPid_ > 0;
  }

  // Serves the block object udisks2 names after the device objectName ("disk_2eimg" for
  // "disk.img"), lending descriptors of file.
  bool StartService(const std::string& objectName, const std::string& file) {
    file_ = file;
    if (sd_bus_new(&service_) < 0 || sd_bus_set_address(service_, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(service_, 1) < 0 || sd_bus_start(service_) < 0)
      return false;
    const std::string object = "/org/freedesktop/UDisks2/block_devices/" + objectName;
    if (sd_bus_add_object_vtable(service_, nullptr, object.c_str(), "org.freedesktop.UDisks2.Block", kVtable,
                                 this) < 0 ||
        sd_bus_request_name(service_, "org.freedesktop.UDisks2", 0) < 0)
      return false;
    serving_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(service_, nullptr) > 0) continue;
        sd_bus_wait(service_, 50000);
      }
    });
    return true;
  }

  void StopService() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    if (service_) sd_bus_flush_close_unref(service_);
    service_ = nullptr;
  }

  // The udisks2 error OpenDevice answers with; null: it lends the descriptor.
  std::atomic<const char*> refusal{nullptr};
  static constexpr const char* kDismissed = "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed";
  static constexpr const char* kNoAgent = "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain";
  static constexpr const char* kNotAuthorized = "org.freedesktop.UDisks2.Error.NotAuthorized";
  // The modes OpenDevice was asked for; read after StopService.
  std::vector<std::string> modes;

 private:
  static int OnOpenDevice(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeUDisks*>(data);
    const char* mode = nullptr;
    if (sd_bus_message_read(m, "s", &mode) < 0 || sd_bus_message_skip(m, "a{sv}") < 0) return -EINVAL;
    self->modes.push_back(mode);
    if (const char* error = self->refusal.load()) return sd_bus_reply_method_errorf(m, error, "refused");
    const int fd = ::open(self->file_.c_str(), O_RDONLY | O_CLOEXEC);
    const int r = sd_bus_reply_method_return(m, "h", fd);
    ::close(fd);
    return r;
  }
  static inline const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("OpenDevice", "sa{sv}", "h", OnOpenDevice, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  TempDir dir_{"vudisks"};
  std::string address_, oldAddress_, file_;
  pid_t daemonPid_ = 0;
  sd_bus* service_ = nullptr;
  std::thread serving_;
  std::atomic<bool> stop_{false};
};

}  // namespace testsupport
