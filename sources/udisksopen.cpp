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

#include "core/trace.h"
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

// What the service's answer means for the user; the bus's own words go to the trace only.
AccessRefusal RefusalOf(const sd_bus_error& error, int r) {
  const std::string name = error.name ? error.name : "";
  TraceText(CString::FromUtf8("udisks2 OpenDevice: " + name + " " +
                              (error.message ? error.message : std::strerror(-r))));
  if (name.find("ServiceUnknown") != std::string::npos) return AccessRefusal::NoDiskService;
  // polkit would have asked for the password, but no authentication agent was there to ask.
  if (name == "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain") return AccessRefusal::NoPrompt;
  if (name == "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed" ||
      name == "org.freedesktop.UDisks2.Error.NotAuthorized")
    return AccessRefusal::Refused;
  return AccessRefusal::Failed;
}

}  // namespace

int OpenThroughUDisks(const std::string& devicePath, const std::string& mode, AccessRefusal* why) {
  AccessRefusal dummy;
  if (!why) why = &dummy;
  *why = AccessRefusal::None;
  if (mode != "r") {
    *why = AccessRefusal::WriteAsked;
    return -1;
  }
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    TraceText(CString::FromUtf8(std::string("no system bus: ") + std::strerror(-r)));
    *why = AccessRefusal::NoSystemBus;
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
    *why = RefusalOf(error, r);
  } else {
    int lent = -1;
    r = sd_bus_message_read(reply, "h", &lent);
    // The reply owns its descriptor; ours is a copy.
    if (r >= 0 && lent >= 0) fd = ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) *why = AccessRefusal::NoDescriptor;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return fd;
}
