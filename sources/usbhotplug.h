// USB storage coming and going: which block-device events of udev mean that, a debounce that
// turns a burst of them into one tick, and the udev monitor that delivers them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

// The properties of one udev event (ACTION, SUBSYSTEM, DEVTYPE, ID_BUS, ID_USB_DRIVER, ...).
using UdevProperties = std::map<std::string, std::string>;

enum class UsbStorageChange { None, Arrival, Removal };

// A block device (whole disk or partition) behind a USB bus that was added, removed, or whose
// medium changed (a card reader: treated as an arrival, so the device list is read again).
// Everything else (other buses, other subsystems, other actions) is None.
UsbStorageChange ClassifyBlockEvent(const UdevProperties& props);

// Every event re-arms its kind; a kind becomes due once `delayMs` passed since its last event.
// Times are milliseconds of any steady clock.
class UsbChangeDebounce {
 public:
  explicit UsbChangeDebounce(uint64_t delayMs = 1000) : m_delayMs(delayMs) {}
  void Note(UsbStorageChange change, uint64_t nowMs);
  // The kinds due at now (arrival first), each given once.
  std::vector<UsbStorageChange> TakeDue(uint64_t nowMs);
  // Milliseconds until the next kind is due (0 when one is due now), -1 when none is armed.
  int64_t NextDueIn(uint64_t nowMs) const;

 private:
  uint64_t m_delayMs;
  bool m_armed[2] = {false, false};  // arrival, removal
  uint64_t m_lastMs[2] = {0, 0};
};

// A udev monitor on the "block" subsystem. Poll its descriptor for reading, then Receive.
class UdevBlockMonitor {
 public:
  UdevBlockMonitor() = default;
  ~UdevBlockMonitor();
  UdevBlockMonitor(const UdevBlockMonitor&) = delete;
  UdevBlockMonitor& operator=(const UdevBlockMonitor&) = delete;

  // False when udev cannot be reached (no udev daemon, a container): hot-plug is then unseen.
  bool Open();
  int Fd() const;
  // The properties of one pending event; false when none is pending.
  bool Receive(UdevProperties& props);

 private:
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
};
