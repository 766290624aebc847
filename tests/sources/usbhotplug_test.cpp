// Which udev events are USB storage coming or going, and the debounce of a burst of them. The
// property sets are what udev sends for these devices (trimmed to the keys that matter).
#include "sources/usbhotplug.h"

#include <gtest/gtest.h>

namespace {

using Change = UsbStorageChange;

// A USB stick as udev reports it: block subsystem, ID_BUS usb, driver usb-storage. The devtype
// argument lets the same set stand for a partition event.
UdevProperties UsbStick(const char* action, const char* devtype = "disk") {
  return {{"ACTION", action},
          {"SUBSYSTEM", "block"},
          {"DEVTYPE", devtype},
          {"DEVNAME", "/dev/sdb"},
          {"ID_BUS", "usb"},
          {"ID_USB_DRIVER", "usb-storage"},
          {"ID_SERIAL", "SanDisk_Cruzer_Blade_4C530001"},
          {"ID_PATH", "pci-0000:00:14.0-usb-0:2:1.0-scsi-0:0:0:0"}};
}

// A UAS disk differs from the stick only in its driver, its node and having a model but no serial;
// it must count the same way.
UdevProperties UasDisk(const char* action) {
  return {{"ACTION", action},
          {"SUBSYSTEM", "block"},
          {"DEVTYPE", "disk"},
          {"DEVNAME", "/dev/sdc"},
          {"ID_BUS", "usb"},
          {"ID_USB_DRIVER", "uas"},
          {"ID_MODEL", "Portable_SSD"},
          {"ID_PATH", "pci-0000:00:14.0-usb-0:3:1.0-scsi-0:0:0:0"}};
}

// A disk on the ata bus whose path holds no usb: never counted.
UdevProperties SataDisk(const char* action) {
  return {{"ACTION", action},
          {"SUBSYSTEM", "block"},
          {"DEVTYPE", "disk"},
          {"DEVNAME", "/dev/sda"},
          {"ID_BUS", "ata"},
          {"ID_ATA", "1"},
          {"ID_PATH", "pci-0000:00:17.0-ata-1"}};
}

// No ID_BUS at all and a path without usb: a missing bus alone does not make a disk USB.
UdevProperties NvmeDisk(const char* action) {
  return {
      {"ACTION", action},          {"SUBSYSTEM", "block"},          {"DEVTYPE", "disk"},
      {"DEVNAME", "/dev/nvme0n1"}, {"ID_MODEL", "Samsung SSD 980"}, {"ID_PATH", "pci-0000:01:00.0-nvme-1"}};
}

// On the USB bus but in the input subsystem, so the bus alone is not enough.
UdevProperties UsbKeyboard(const char* action) {
  return {{"ACTION", action},
          {"SUBSYSTEM", "input"},
          {"ID_BUS", "usb"},
          {"ID_INPUT_KEYBOARD", "1"},
          {"ID_PATH", "pci-0000:00:14.0-usb-0:1:1.0"}};
}

// A reader's media swap arrives as "change" with no ID_BUS. Null leaves DISK_MEDIA_CHANGE out
// entirely rather than setting it empty.
UdevProperties CardReaderMedia(const char* mediaChange) {
  UdevProperties p = {{"ACTION", "change"},
                      {"SUBSYSTEM", "block"},
                      {"DEVTYPE", "disk"},
                      {"DEVNAME", "/dev/sdd"},
                      {"ID_USB_DRIVER", "usb-storage"},
                      {"ID_MODEL", "SD_MMC_Reader"},
                      {"ID_PATH", "pci-0000:00:14.0-usb-0:4:1.0-scsi-0:0:0:2"}};
  if (mediaChange) p["DISK_MEDIA_CHANGE"] = mediaChange;
  return p;
}

}  // namespace

TEST(UsbHotplugTest, OnlyUsbBlockDevicesComingAndGoingCount) {
  struct Case {
    const char* name;
    UdevProperties props;
    Change want;
  };
  // A loop device has neither a bus nor a path.
  UdevProperties loop = {
      {"ACTION", "add"}, {"SUBSYSTEM", "block"}, {"DEVTYPE", "disk"}, {"DEVNAME", "/dev/loop3"}};
  // Same properties as a stick but the usb subsystem: only block events count.
  UdevProperties usbHost = UsbStick("add");
  usbHost["SUBSYSTEM"] = "usb";
  usbHost["DEVTYPE"] = "usb_device";
  // With ID_BUS and the driver removed, the stick is still expected as an arrival from what is
  // left, its ID_PATH among them.
  UdevProperties noBusButPath = UsbStick("add");
  noBusButPath.erase("ID_BUS");
  noBusButPath.erase("ID_USB_DRIVER");
  const Case cases[] = {
      {"stick add", UsbStick("add"), Change::Arrival},
      {"stick partition add", UsbStick("add", "partition"), Change::Arrival},
      {"stick remove", UsbStick("remove"), Change::Removal},
      {"stick partition remove", UsbStick("remove", "partition"), Change::Removal},
      {"stick change without media", UsbStick("change"), Change::None},
      {"stick bind", UsbStick("bind"), Change::None},
      {"uas add", UasDisk("add"), Change::Arrival},
      {"uas remove", UasDisk("remove"), Change::Removal},
      {"usb path only", noBusButPath, Change::Arrival},
      {"sata add", SataDisk("add"), Change::None},
      {"sata remove", SataDisk("remove"), Change::None},
      {"nvme add", NvmeDisk("add"), Change::None},
      {"keyboard add", UsbKeyboard("add"), Change::None},
      {"keyboard remove", UsbKeyboard("remove"), Change::None},
      {"usb device node", usbHost, Change::None},
      {"loop add", loop, Change::None},
      {"card inserted or ejected", CardReaderMedia("1"), Change::Arrival},
      {"card reader other change", CardReaderMedia(nullptr), Change::None},
      {"empty", {}, Change::None},
  };
  // The case name goes into the failure message, since one loop runs every case.
  for (const Case& c : cases) EXPECT_EQ(ClassifyBlockEvent(c.props), c.want) << c.name;
}

TEST(UsbHotplugTest, ABurstGivesOneTickOneSecondAfterItsLastEvent) {
  UsbChangeDebounce d;
  // -1 means nothing is pending.
  EXPECT_EQ(d.NextDueIn(0), -1);
  // Three arrivals within a second.
  d.Note(Change::Arrival, 1000);
  d.Note(Change::Arrival, 1400);
  d.Note(Change::Arrival, 1900);
  // Each event restarts the second: the last arrival came at 1900, so the tick is due at 2900, not
  // 2000.
  EXPECT_TRUE(d.TakeDue(2000).empty());  // a second after the first: the burst goes on
  EXPECT_TRUE(d.TakeDue(2899).empty());
  // 2900 - 2000 = 900.
  EXPECT_EQ(d.NextDueIn(2000), 900);
  EXPECT_EQ(d.TakeDue(2900), std::vector<Change>{Change::Arrival});
  EXPECT_TRUE(d.TakeDue(5000).empty());  // given once
  EXPECT_EQ(d.NextDueIn(5000), -1);

  // Arrival and removal are timed apart; None is ignored.
  d.Note(Change::Removal, 10000);
  d.Note(Change::Arrival, 10500);
  d.Note(Change::None, 10900);
  // The earliest pending one counts: 11000 - 10600 = 400.
  EXPECT_EQ(d.NextDueIn(10600), 400);
  EXPECT_EQ(d.TakeDue(11000), std::vector<Change>{Change::Removal});
  // Once the removal is given, the arrival is next: 11500 - 11000 = 500.
  EXPECT_EQ(d.NextDueIn(11000), 500);
  EXPECT_EQ(d.TakeDue(20000), std::vector<Change>{Change::Arrival});

  d.Note(Change::Removal, 30000);
  d.Note(Change::Arrival, 30000);
  // Both are due at once and come out arrival first, whatever the order they were noted in.
  EXPECT_EQ(d.TakeDue(31000), (std::vector<Change>{Change::Arrival, Change::Removal}));
  EXPECT_EQ(d.NextDueIn(99999), -1);
}
