// The watcher's wiring: classified events through the debounce to one call per burst and kind.
#include "dialogs/usbwatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <vector>

namespace {

UdevProperties Event(const char* action, const char* bus) {
  return {{"ACTION", action}, {"SUBSYSTEM", "block"}, {"DEVTYPE", "disk"}, {"ID_BUS", bus}};
}

// Runs the event loop until done() or the limit.
template <typename F>
bool SpinUntil(F done, int limitMs = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

}  // namespace

TEST(UsbWatcherTest, ABurstOfEventsReachesTheOwnerOncePerKind) {
  std::vector<UsbStorageChange> got;
  CUsbWatcher watcher([&](UsbStorageChange c) { got.push_back(c); }, 40);
  watcher.Start();  // udev may be out of reach here; events handed in by hand flow either way
  watcher.OnEvent(Event("add", "usb"));
  watcher.OnEvent(Event("add", "ata"));  // not USB: ignored
  watcher.OnEvent(Event("add", "usb"));
  watcher.OnEvent(Event("remove", "usb"));
  watcher.OnEvent(Event("add", "usb"));
  ASSERT_TRUE(SpinUntil([&] { return got.size() >= 2; }));
  // Nothing more comes: each kind was due once.
  SpinUntil([] { return false; }, 300);  // time for a stray second tick to show
  EXPECT_EQ(got.size(), 2u);
  EXPECT_NE(std::find(got.begin(), got.end(), UsbStorageChange::Arrival), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), UsbStorageChange::Removal), got.end());
}
