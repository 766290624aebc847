/*
 * Turns udev block-device events into USB storage arrivals and removals, then merges bursts of
 * them. UdevBlockMonitor::Receive copies one pending event's properties into a map.
 * ClassifyBlockEvent maps that map to Arrival, Removal or None. UsbChangeDebounce::Note re-arms
 * the matching kind, TakeDue releases a kind once the delay has passed since its last event, and
 * NextDueIn gives the wait for a poll timeout. Open must succeed before Fd and Receive yield
 * anything.
 */
#include "sources/usbhotplug.h"

#include <libudev.h>

#include <utility>

namespace {

// A missing key reads as the empty string, so every comparison against a named value simply fails.
std::string Get(const UdevProperties& props, const char* key) {
  auto it = props.find(key);
  return it == props.end() ? std::string() : it->second;
}

// The usb_id builtin sets ID_BUS=usb for sticks and UAS disks alike; the driver and the path
// say the same where a rule left ID_BUS out.
bool IsOnUsb(const UdevProperties& props) {
  // Any one of the three signals is enough; the ID_PATH substring is the last resort.
  if (Get(props, "ID_BUS") == "usb") return true;
  const std::string driver = Get(props, "ID_USB_DRIVER");
  if (driver == "usb-storage" || driver == "uas") return true;
  return Get(props, "ID_PATH").find("-usb-") != std::string::npos;
}

// Arrival is slot 0, everything else slot 1, so None must be filtered out before use, as Note
// does.
int Slot(UsbStorageChange change) { return change == UsbStorageChange::Arrival ? 0 : 1; }

}  // namespace

UsbStorageChange ClassifyBlockEvent(const UdevProperties& props) {
  if (Get(props, "SUBSYSTEM") != "block") return UsbStorageChange::None;
  const std::string type = Get(props, "DEVTYPE");
  if (type != "disk" && type != "partition") return UsbStorageChange::None;
  if (!IsOnUsb(props)) return UsbStorageChange::None;
  const std::string action = Get(props, "ACTION");
  if (action == "add") return UsbStorageChange::Arrival;
  if (action == "remove") return UsbStorageChange::Removal;
  if (action == "change" && Get(props, "DISK_MEDIA_CHANGE") == "1") return UsbStorageChange::Arrival;
  return UsbStorageChange::None;
}

void UsbChangeDebounce::Note(UsbStorageChange change, uint64_t nowMs) {
  if (change == UsbStorageChange::None) return;
  // A later event of the same kind overwrites the time and pushes the due moment out: with delay
  // 1000, events at 0 and 800 make it due at 1800.
  m_armed[Slot(change)] = true;
  m_lastMs[Slot(change)] = nowMs;
}

std::vector<UsbStorageChange> UsbChangeDebounce::TakeDue(uint64_t nowMs) {
  std::vector<UsbStorageChange> due;
  for (UsbStorageChange c : {UsbStorageChange::Arrival, UsbStorageChange::Removal}) {
    const int i = Slot(c);
    // Disarming here makes each kind fire once per burst; armed at 500 with delay 1000, it is due
    // from now=1500.
    if (m_armed[i] && nowMs >= m_lastMs[i] + m_delayMs) {
      m_armed[i] = false;
      due.push_back(c);
    }
  }
  return due;
}

int64_t UsbChangeDebounce::NextDueIn(uint64_t nowMs) const {
  int64_t next = -1;
  for (int i = 0; i < 2; ++i) {
    if (!m_armed[i]) continue;
    const uint64_t at = m_lastMs[i] + m_delayMs;
    // Clamped to 0 once overdue so the unsigned difference never wraps; the smallest wait over the
    // armed slots wins.
    const int64_t in = at > nowMs ? int64_t(at - nowMs) : 0;
    if (next < 0 || in < next) next = in;
  }
  return next;
}

UdevBlockMonitor::~UdevBlockMonitor() {
  if (m_monitor) udev_monitor_unref(m_monitor);
  if (m_udev) udev_unref(m_udev);
}

bool UdevBlockMonitor::Open() {
  // Repeat calls are harmless, and a udev context kept from a failed attempt is reused on retry.
  if (m_monitor) return true;
  if (!m_udev) m_udev = udev_new();
  if (!m_udev) return false;
  m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  if (!m_monitor) return false;
  if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0) {
    // The half-set-up monitor is dropped so Fd returns -1 and a later Open can try again.
    udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    return false;
  }
  return true;
}

int UdevBlockMonitor::Fd() const { return m_monitor ? udev_monitor_get_fd(m_monitor) : -1; }

bool UdevBlockMonitor::Receive(UdevProperties& props) {
  // Cleared first so a false return leaves an empty map, not the previous event.
  props.clear();
  udev_device* dev = m_monitor ? udev_monitor_receive_device(m_monitor) : nullptr;
  if (!dev) return false;
  for (udev_list_entry* e = udev_device_get_properties_list_entry(dev); e; e = udev_list_entry_get_next(e)) {
    const char* value = udev_list_entry_get_value(e);
    props[udev_list_entry_get_name(e)] = value ? value : "";
  }
  // Normally among the properties already; taken from the device where a sender left them out.
  const std::pair<const char*, const char*> basics[] = {{"ACTION", udev_device_get_action(dev)},
                                                        {"SUBSYSTEM", udev_device_get_subsystem(dev)},
                                                        {"DEVTYPE", udev_device_get_devtype(dev)}};
  for (const auto& [key, value] : basics)
    if (value && !props.count(key)) props[key] = value;
  // Released only after every string has been copied out of the device.
  udev_device_unref(dev);
  return true;
}
