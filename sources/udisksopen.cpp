// The udisks2 side of device access: one D-Bus call on the system bus, which polkit answers
// with the user's authentication prompt.

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sources/deviceaccess.h"

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
// The password prompt waits for the user; the bus's usual 25 s would cut it off.
constexpr uint64_t kPromptTimeoutUs = 300ull * 1000 * 1000;

// udisks2 names a block device's object after its kernel name, with every byte that is not a
// letter, a digit or '_' written as "_xx".
std::string ObjectPathOf(const std::string& devicePath) {
  char real[PATH_MAX];
  std::string name = ::realpath(devicePath.c_str(), real) ? real : devicePath;
  name = name.substr(name.rfind('/') + 1);
  std::string path = "/org/freedesktop/UDisks2/block_devices/";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      path += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02x", c);
      path += hex;
    }
  }
  return path;
}

std::string ErrorText(const sd_bus_error& error, int r) {
  if (error.name && std::strstr(error.name, "ServiceUnknown")) return "the udisks2 service is not running";
  if (error.name && std::strstr(error.name, "NotAuthorized"))
    return "authentication was refused or cancelled";
  if (error.message && *error.message) return error.message;
  return std::strerror(-r);
}

}  // namespace

int OpenThroughUDisks(const std::string& devicePath, const std::string& mode, std::string* why) {
  std::string dummy;
  if (!why) why = &dummy;
  if (mode != "r") {
    *why = "only read access is ever asked for";
    return -1;
  }
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    *why = std::string("no system bus (") + std::strerror(-r) + ")";
    return -1;
  }
  sd_bus_set_allow_interactive_authorization(bus, 1);
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int fd = -1;
  const std::string object = ObjectPathOf(devicePath);
  r = sd_bus_message_new_method_call(bus, &call, kService, object.c_str(), "org.freedesktop.UDisks2.Block",
                                     "OpenDevice");
  if (r >= 0) r = sd_bus_message_append(call, "sa{sv}", "r", 0);
  if (r >= 0) r = sd_bus_call(bus, call, kPromptTimeoutUs, &error, &reply);
  if (r < 0) {
    *why = ErrorText(error, r);
  } else {
    int lent = -1;
    r = sd_bus_message_read(reply, "h", &lent);
    // The reply owns its descriptor; ours is a copy.
    if (r >= 0 && lent >= 0) fd = ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) *why = "udisks2 gave no descriptor";
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return fd;
}
