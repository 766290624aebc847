// Watches udev for USB storage coming and going and tells its owner once per burst, about a
// second after the burst's last event (the main window's USB arrival and removal ticks).
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

#include "sources/usbhotplug.h"

class QSocketNotifier;

class CUsbWatcher : public QObject {
 public:
  using Handler = std::function<void(UsbStorageChange)>;
  using Clock = std::function<uint64_t()>;  // milliseconds of a steady clock

  explicit CUsbWatcher(Handler handler, uint64_t delayMs = 1000, Clock clock = {});
  ~CUsbWatcher() override;

  // Starts listening on the user-interface thread's event loop; false when udev cannot be
  // reached (the program then simply does not see hot-plug).
  bool Start();
  // One event as udev delivers it; the monitor calls this, tests call it directly.
  void OnEvent(const UdevProperties& props);

 private:
  void OnReadable();
  void OnTick();
  void Rearm();

  Handler m_handler;
  Clock m_clock;
  UsbChangeDebounce m_debounce;
  QTimer m_timer;
  UdevBlockMonitor m_monitor;
  std::unique_ptr<QSocketNotifier> m_notifier;
};
