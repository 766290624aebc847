// What Linux tells about its block devices: sysfs, the udev database, libblkid, mountinfo and
// statvfs, behind one view. The view reads everything under a root folder, so tests can hand it a
// fake tree (root/sys/block, root/dev, root/proc/self/mountinfo) and see cases no test machine has.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Facts that tell whether a reopened device is still the one we were reading.
struct DeviceIdentity {
  uint64_t lengthBytes = 0;
  std::string serial;    // disk serial, WWN or loop backing file; empty when none is known
  std::string byIdName;  // name of the node under /dev/disk/by-id, empty when none
  uint64_t fileDev = 0;  // image files, and the backing file of a loop device: its st_dev and st_ino
  uint64_t fileIno = 0;
  bool imageFile = false;  // a regular file (a disk image) rather than a device

  bool IsKnown() const { return lengthBytes != 0 || !serial.empty() || !byIdName.empty() || fileIno != 0; }
  // Same medium: equal length, and equal serial / by-id name / inode wherever both sides know one;
  // a serial or an inode known on one side only is another medium.
  bool SameDevice(const DeviceIdentity& other) const;
};

// One whole-disk block device as sysfs describes it.
struct BlockDisk {
  std::string name;      // kernel name: "sda", "nvme0n1"
  std::string devPath;   // node to open: root + "/dev/" + name
  uint64_t sectors = 0;  // 512-byte units (sysfs "size")
  uint32_t logicalBlock = 512;
  bool usb = false;  // sits behind a USB bus
  bool removable = false;
  bool rotational = false;
  bool discard = false;  // TRIM: the queue accepts discards
  std::string model;     // vendor and model text, blanks trimmed
  DeviceIdentity identity;
};

// One partition of a disk (sysfs "start" and "size", both in 512-byte units).
struct BlockPartition {
  std::string name;     // "sda1"
  std::string devPath;  // root + "/dev/" + name
  uint64_t start = 0;
  uint64_t sectors = 0;
  int number = 0;  // sysfs "partition"
};

// File system on a device, as libblkid (or the udev database, when the node cannot be read) knows it.
struct FsProbe {
  bool found = false;   // a file system (blkid usage "filesystem") was recognised
  std::string type;     // blkid TYPE: "ntfs", "vfat", "exfat", "ext4", ...
  std::string version;  // blkid VERSION: "FAT12", "FAT16", "FAT32", ...
  std::string label;    // UTF-8
  int readError = 0;    // errno when the node could not be opened for probing
};

struct MountEntry {
  unsigned major = 0, minor = 0;
  std::string root;        // the mounted subtree of the file system
  std::string mountPoint;  // unescaped
  std::string fsType;
  std::string source;
  bool readOnly = false;  // "ro" in the mount's or the file system's options
};

// Whether a path (real, absolute) lies at or below a mount point; "" is no mount point.
bool IsUnderMountPoint(const std::string& path, const std::string& mountPoint);

class LinuxBlockView {
 public:
  // root "" is the running system.
  explicit LinuxBlockView(std::string root = std::string());

  const std::string& Root() const { return m_root; }
  bool IsRealSystem() const { return m_root.empty(); }

  // Whole-disk devices worth offering (sd, nvme, mmcblk, vd, xvd, hd, and loop devices with a
  // backing file), in natural order of their kernel names.
  std::vector<BlockDisk> ListDisks() const;
  std::vector<BlockPartition> ListPartitions(const std::string& diskName) const;
  // A sysfs attribute under root/sys/block/<name>/..., blanks and line ends trimmed; "" when absent.
  std::string ReadBlockAttr(const std::string& name, const std::string& attr) const;

  FsProbe ProbeFs(const std::string& devName) const;
  std::vector<MountEntry> Mounts() const;
  // The mount a path (real, absolute) lies in: the deepest mount point above it, the latest of
  // mounts on the same point; false when none is.
  bool MountHolding(const std::string& path, MountEntry* out) const;
  // The first mount point of the device, "" when it is not mounted.
  std::string MountPointOf(const std::string& devName) const;
  // Whether the block device with this number, or for a whole disk any of its partitions, is
  // mounted writable: the system may then write to it while we read.
  bool InWritableMount(dev_t rdev) const;
  // statvfs of a mount point (taken under root): total and free bytes; false when it fails.
  bool FreeSpace(const std::string& mountPoint, uint64_t* totalBytes, uint64_t* freeBytes) const;

  // Identity of the block device with this device number (partitions carry their disk's serial).
  DeviceIdentity IdentityOf(dev_t rdev, uint64_t lengthBytes) const;
  // Major:minor text of a kernel name ("8:17"), "" when sysfs does not know it.
  std::string DevNumberText(const std::string& name) const;
  // Kernel name of a device number: "sdb1"; "" when sysfs has no such device (it went away).
  std::string NameOf(dev_t rdev) const;
  // The bytes a loop device (or a partition of one) with this number can still read from its
  // backing file: the file's size now past the loop's offset (and the partition's start). A loop
  // device keeps its size when its file is cut short, and fails every read past the cut.
  // UINT64_MAX when the device is no loop device or its file cannot be looked at.
  uint64_t LoopBackingBytes(dev_t rdev) const;
  // The by-id node of a kernel name, as a path under root/dev/disk/by-id; "" when none.
  std::string ByIdPath(const std::string& byIdName) const;

 private:
  DeviceIdentity IdentityOfName(const std::string& name, bool partition) const;
  bool FillDisk(const std::string& name, BlockDisk& disk) const;
  std::string Path(const std::string& rel) const { return m_root + rel; }
  std::string ReadMountInfoText() const;

  std::string m_root;
};

// The view the program uses; tests may point it at a fake tree (and back with "").
std::shared_ptr<const LinuxBlockView> SystemBlockView();
void SetSystemBlockRoot(const std::string& root);

// Natural order of kernel names: digit runs compare as numbers ("nvme0n2" < "nvme0n10").
bool KernelNameLess(const std::string& a, const std::string& b);
// Blanks and line ends trimmed from both ends.
std::string TrimBlanks(const std::string& text);
