/*
 * Reads the Linux block layer (sysfs, /dev, /dev/disk/by-id, /proc/self/mountinfo, udev and blkid)
 * to list offered disks and their partitions, tell whether two devices are the same medium, probe
 * filesystems and find mounts and free space. Each LinuxBlockView keeps a root with trailing
 * slashes removed and builds every path it reads through Path, so the same queries can run against
 * a different tree. udev is consulted only when IsRealSystem holds; otherwise identity and probing
 * rest on files alone. One process-wide view sits behind a mutex: SystemBlockView hands out a
 * shared copy, and SetSystemBlockRoot swaps in a new one without disturbing views already handed
 * out.
 */
#include "sources/linuxblock.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// Reads at most 4096 bytes; a missing or unreadable file gives an empty string, which callers
// treat as an absent attribute.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string text;
  char buf[4096];
  in.read(buf, sizeof(buf));
  text.assign(buf, size_t(in.gcount()));
  return text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// An unreadable directory gives no names. Sorting with KernelNameLess puts "sd2" before "sd10",
// which fixes the order of disks and by-id links.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), KernelNameLess);
  return names;
}

// Empty or non-numeric text reads as 0, so a missing size or block attribute becomes zero.
uint64_t ToU64(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  return end == text.c_str() ? 0 : uint64_t(v);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Kernel names of whole disks the program can recover from. Optical drives, RAM disks, zram,
// device-mapper and md arrays are not disks in this sense; loop devices count when attached.
bool IsOfferedDiskName(const std::string& name) {
  static const char* const kPrefixes[] = {"sd", "nvme", "mmcblk", "vd", "xvd", "hd", "loop"};
  for (const char* p : kPrefixes) {
    // A name is judged by the first prefix it starts with. For example, "nvme0n1" has an 'n' at
    // index 5, past "nvme", so it is offered, while "nvme0" has none and is not.
    if (!StartsWith(name, p)) continue;
    // eMMC boot and replay-protected areas are not user data.
    if (StartsWith(name, "mmcblk") &&
        (name.find("boot") != std::string::npos || name.find("rpmb") != std::string::npos))
      return false;
    // The NVMe controller character devices never appear here, only namespaces "nvmeXnY".
    if (StartsWith(name, "nvme") && name.find('n', 4) == std::string::npos) return false;
    return true;
  }
  return false;
}

// mountinfo writes blanks and backslashes as a backslash and three octal digits: "\040" gives
// 4*8+0 = 32, a space, so "/mnt/my\040disk" becomes "/mnt/my disk".
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1])) {
      int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      out += char(v);
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Whether a comma-separated option list holds option.
bool HasOption(const std::string& options, const char* option) {
  // Only whole items match, so "ro" is not found inside "rootcontext=...".
  std::istringstream in(options);
  std::string one;
  while (std::getline(in, one, ','))
    if (one == option) return true;
  return false;
}

// A null device or a missing property both give an empty string.
std::string UdevProperty(udev_device* dev, const char* key) {
  const char* v = dev ? udev_device_get_property_value(dev, key) : nullptr;
  return v ? std::string(v) : std::string();
}

}  // namespace

// Lengths must always match. Serial, by-id name and backing inode are compared only when both
// sides have one. A serial or inode on one side only still fails, while a by-id name on one side
// only does not.
bool DeviceIdentity::SameDevice(const DeviceIdentity& other) const {
  if (lengthBytes != other.lengthBytes) return false;
  if (!serial.empty() && !other.serial.empty() && serial != other.serial) return false;
  if (!byIdName.empty() && !other.byIdName.empty() && byIdName != other.byIdName) return false;
  if (fileIno != 0 && other.fileIno != 0 && (fileIno != other.fileIno || fileDev != other.fileDev))
    return false;
  // A serial or an inode on one side only: the other device cannot prove it is the same one.
  if (serial.empty() != other.serial.empty()) return false;
  if ((fileIno != 0) != (other.fileIno != 0)) return false;
  return true;
}

// Digit runs compare by value after leading zeros are dropped: in "sd9" against "sd10", "9" is
// shorter than "10", so it sorts first. When one name runs out, the one with fewer characters left
// is less, so "sda" < "sda1". Names differing only in leading zeros, like "a01" and "a1", are
// equivalent.
bool KernelNameLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit((unsigned char)a[i]) && std::isdigit((unsigned char)b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit((unsigned char)a[ie])) ++ie;
      while (je < b.size() && std::isdigit((unsigned char)b[je])) ++je;
      std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// Text of blanks alone gives an empty string.
std::string TrimBlanks(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

LinuxBlockView::LinuxBlockView(std::string root) : m_root(std::move(root)) {
  while (!m_root.empty() && m_root.back() == '/') m_root.pop_back();
}

// sysfs values end in a newline, which the trim removes before comparisons such as == "1".
std::string LinuxBlockView::ReadBlockAttr(const std::string& name, const std::string& attr) const {
  return TrimBlanks(ReadSmallFile(Path("/sys/block/" + name + "/" + attr)));
}

std::vector<BlockDisk> LinuxBlockView::ListDisks() const {
  std::vector<BlockDisk> disks;
  for (const std::string& name : ListDir(Path("/sys/block"))) {
    if (!IsOfferedDiskName(name)) continue;
    // A loop device without a backing file has no medium.
    if (StartsWith(name, "loop") && ReadBlockAttr(name, "loop/backing_file").empty()) continue;
    BlockDisk disk;
    if (FillDisk(name, disk)) disks.push_back(std::move(disk));
  }
  return disks;
}

bool LinuxBlockView::FillDisk(const std::string& name, BlockDisk& disk) const {
  disk.name = name;
  disk.devPath = Path("/dev/" + name);
  disk.sectors = ToU64(ReadBlockAttr(name, "size"));
  uint64_t lbs = ToU64(ReadBlockAttr(name, "queue/logical_block_size"));
  // A logical block size outside 512..65536, including 0 when the attribute is missing, falls back
  // to 512.
  disk.logicalBlock = lbs >= 512 && lbs <= 65536 ? uint32_t(lbs) : 512;
  disk.removable = ReadBlockAttr(name, "removable") == "1";
  disk.rotational = ReadBlockAttr(name, "queue/rotational") == "1";
  disk.discard = ToU64(ReadBlockAttr(name, "queue/discard_max_bytes")) > 0;
  // The device's place in the bus tree tells whether it sits behind USB.
  char resolved[PATH_MAX];
  // The resolved sysfs path runs through the device tree, so a "/usb" component means a USB
  // ancestor. If it does not resolve, usb keeps its default.
  if (::realpath(Path("/sys/block/" + name).c_str(), resolved)) {
    std::string p = resolved;
    disk.usb = p.find("/usb") != std::string::npos;
  }
  std::string vendor, product;
  if (StartsWith(name, "mmcblk")) {
    product = ReadBlockAttr(name, "device/name");
  } else {
    vendor = ReadBlockAttr(name, "device/vendor");
    product = ReadBlockAttr(name, "device/model");
  }
  // NVMe and virtio vendor files hold PCI ids, not names.
  if (StartsWith(vendor, "0x")) vendor.clear();
  // The trim keeps a blank vendor or product from leaving stray spaces.
  disk.model = vendor.empty() ? product : TrimBlanks(vendor + " " + product);
  disk.identity = IdentityOfName(name, false);
  // sysfs "size" counts 512-byte units whatever the logical block size, so 1953525168 units give
  // 1000204886016 bytes.
  disk.identity.lengthBytes = disk.sectors * 512;
  return true;
}

// A child directory of the disk holding a "partition" file is a partition. Its start and size are
// in 512-byte units, and the list is sorted by start sector, not by number.
std::vector<BlockPartition> LinuxBlockView::ListPartitions(const std::string& diskName) const {
  std::vector<BlockPartition> parts;
  for (const std::string& sub : ListDir(Path("/sys/block/" + diskName))) {
    std::string base = "/sys/block/" + diskName + "/" + sub + "/";
    if (!Exists(Path(base + "partition"))) continue;
    BlockPartition p;
    p.name = sub;
    p.devPath = Path("/dev/" + sub);
    p.number = int(ToU64(TrimBlanks(ReadSmallFile(Path(base + "partition")))));
    p.start = ToU64(TrimBlanks(ReadSmallFile(Path(base + "start"))));
    p.sectors = ToU64(TrimBlanks(ReadSmallFile(Path(base + "size"))));
    parts.push_back(p);
  }
  std::sort(parts.begin(), parts.end(),
            [](const BlockPartition& a, const BlockPartition& b) { return a.start < b.start; });
  return parts;
}

// Tries three places in turn for "major:minor": the class entry, the disk's own entry, then a
// child of that name under each disk, which finds partitions. Empty when none has it.
std::string LinuxBlockView::DevNumberText(const std::string& name) const {
  std::string t = TrimBlanks(ReadSmallFile(Path("/sys/class/block/" + name + "/dev")));
  if (!t.empty()) return t;
  t = ReadBlockAttr(name, "dev");
  if (!t.empty()) return t;
  for (const std::string& disk : ListDir(Path("/sys/block"))) {
    t = TrimBlanks(ReadSmallFile(Path("/sys/block/" + disk + "/" + name + "/dev")));
    if (!t.empty()) return t;
  }
  return std::string();
}

// /sys/dev/block/M:m links into the device tree, and its last component is the kernel name, e.g.
// ".../sda/sda1" gives "sda1". Empty when the link does not resolve.
std::string LinuxBlockView::NameOf(dev_t rdev) const {
  std::string link =
      Path("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
  char resolved[PATH_MAX];
  if (!::realpath(link.c_str(), resolved)) return std::string();
  std::string p = resolved;
  return p.substr(p.find_last_of('/') + 1);
}

// Gives the bytes of a loop device's backing file past the loop offset and, for a partition, past
// its start. Example: a 100 MiB file, offset 1048576 and start 2048 (1048576 bytes) give 98 MiB.
// It gives UINT64_MAX when the device is not a loop or its backing file is not a regular file stat
// can reach, and 0 when the file is shorter than the skipped part.
uint64_t LinuxBlockView::LoopBackingBytes(dev_t rdev) const {
  const std::string link =
      Path("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
  std::string disk = NameOf(rdev);
  uint64_t start = 0;
  if (Exists(link + "/partition")) {
    start = std::strtoull(TrimBlanks(ReadSmallFile(link + "/start")).c_str(), nullptr, 10) * 512;
    char resolved[PATH_MAX];
    if (!::realpath((link + "/..").c_str(), resolved)) return UINT64_MAX;
    const std::string p = resolved;
    disk = p.substr(p.find_last_of('/') + 1);
  }
  if (!StartsWith(disk, "loop")) return UINT64_MAX;
  // A file deleted while attached is named with " (deleted)": it cannot be looked at.
  const std::string backing = ReadBlockAttr(disk, "loop/backing_file");
  struct stat st;
  if (backing.empty() || backing[0] != '/' || ::stat(Path(backing).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return UINT64_MAX;
  const uint64_t skipped = std::strtoull(ReadBlockAttr(disk, "loop/offset").c_str(), nullptr, 10) + start;
  return uint64_t(st.st_size) > skipped ? uint64_t(st.st_size) - skipped : 0;
}

// An rdev that resolves to no name gives an identity holding only the length.
DeviceIdentity LinuxBlockView::IdentityOf(dev_t rdev, uint64_t lengthBytes) const {
  DeviceIdentity id;
  std::string name = NameOf(rdev);
  if (!name.empty()) {
    std::string link =
        Path("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    bool partition = Exists(link + "/partition");
    id = IdentityOfName(name, partition);
  }
  id.lengthBytes = lengthBytes;
  return id;
}

// The serial comes from udev's ID_SERIAL or ID_WWN first, then from the first non-empty sysfs
// attribute in kSerialAttrs order. The by-id search matches the given name, not its disk, so a
// partition gets its own link.
DeviceIdentity LinuxBlockView::IdentityOfName(const std::string& name, bool partition) const {
  DeviceIdentity id;
  // The serial belongs to the disk; a partition takes its disk's.
  std::string disk = name;
  if (partition) {
    char resolved[PATH_MAX];
    if (::realpath(Path("/sys/class/block/" + name + "/..").c_str(), resolved)) {
      std::string p = resolved;
      disk = p.substr(p.find_last_of('/') + 1);
    }
  }
  if (IsRealSystem()) {
    if (udev* u = udev_new()) {
      udev_device* dev = udev_device_new_from_subsystem_sysname(u, "block", disk.c_str());
      id.serial = UdevProperty(dev, "ID_SERIAL");
      if (id.serial.empty()) id.serial = UdevProperty(dev, "ID_WWN");
      // udev devices and contexts are reference-counted; both are released here on every path.
      if (dev) udev_device_unref(dev);
      udev_unref(u);
    }
  }
  static const char* const kSerialAttrs[] = {"device/serial", "device/wwid", "wwid", "serial",
                                             "loop/backing_file"};
  for (const char* attr : kSerialAttrs) {
    if (!id.serial.empty()) break;
    id.serial = ReadBlockAttr(disk, attr);
  }
  // A loop device's backing path names no medium: another file attached under the same path,
  // detached and attached again, reads other bytes. Its inode tells them apart.
  if (StartsWith(disk, "loop")) {
    const std::string backing = ReadBlockAttr(disk, "loop/backing_file");
    struct stat st;
    if (!backing.empty() && backing[0] == '/' && ::stat(Path(backing).c_str(), &st) == 0) {
      id.fileDev = uint64_t(st.st_dev);
      id.fileIno = uint64_t(st.st_ino);
    }
  }
  // The by-id names point at "../../<name>"; the first in sorted order is the stable choice.
  for (const std::string& link : ListDir(Path("/dev/disk/by-id"))) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(Path("/dev/disk/by-id/" + link).c_str(), target, sizeof(target) - 1);
    if (n <= 0) continue;
    target[n] = 0;
    std::string t = target;
    // Only the target's last component is compared, since links are relative ("../../sda1").
    if (t.substr(t.find_last_of('/') + 1) == name) {
      id.byIdName = link;
      break;
    }
  }
  return id;
}

std::string LinuxBlockView::ByIdPath(const std::string& byIdName) const {
  // Empty names and names with a slash give an empty path, so the result never leaves the by-id
  // folder.
  if (byIdName.empty() || byIdName.find('/') != std::string::npos) return std::string();
  return Path("/dev/disk/by-id/" + byIdName);
}

FsProbe LinuxBlockView::ProbeFs(const std::string& devName) const {
  FsProbe probe;
  std::string path = Path("/dev/" + devName);
  // blkid opens the node read-only; it never writes to it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    probe.readError = errno;
  } else if (blkid_probe pr = blkid_new_probe()) {
    if (blkid_probe_set_device(pr, fd, 0, 0) == 0) {
      blkid_probe_enable_superblocks(pr, 1);
      blkid_probe_set_superblocks_flags(
          pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_VERSION | BLKID_SUBLKS_USAGE);
      // blkid_do_safeprobe returns 0 only for one clear result; ambiguous or absent signatures
      // leave found false. Only USAGE "filesystem" counts, so swap, RAID members and encrypted
      // volumes are not reported.
      if (blkid_do_safeprobe(pr) == 0) {
        const char* v = nullptr;
        size_t len = 0;
        if (blkid_probe_lookup_value(pr, "USAGE", &v, &len) == 0 && v && std::string(v) == "filesystem") {
          probe.found = true;
          if (blkid_probe_lookup_value(pr, "TYPE", &v, &len) == 0 && v) probe.type = v;
          if (blkid_probe_lookup_value(pr, "VERSION", &v, &len) == 0 && v) probe.version = v;
          if (blkid_probe_lookup_value(pr, "LABEL", &v, &len) == 0 && v) probe.label = v;
        }
      }
    }
    blkid_free_probe(pr);
  }
  // The descriptor stays open until after blkid_free_probe, since the probe reads through it.
  if (fd >= 0) ::close(fd);
  // Without read permission the udev database still knows what its own probe found.
  if (probe.readError != 0 && IsRealSystem()) {
    if (udev* u = udev_new()) {
      udev_device* dev = udev_device_new_from_subsystem_sysname(u, "block", devName.c_str());
      if (UdevProperty(dev, "ID_FS_USAGE") == "filesystem") {
        probe.found = true;
        probe.type = UdevProperty(dev, "ID_FS_TYPE");
        probe.version = UdevProperty(dev, "ID_FS_VERSION");
        probe.label = UdevProperty(dev, "ID_FS_LABEL");
      }
      if (dev) udev_device_unref(dev);
      udev_unref(u);
    }
  }
  return probe;
}

// Each mountinfo line holds: id, parent, major:minor, root, mount point, mount options, optional
// fields up to "-", then filesystem type, source and superblock options. Lines with too few fields
// or a malformed device number are skipped.
std::vector<MountEntry> LinuxBlockView::Mounts() const {
  std::vector<MountEntry> mounts;
  std::istringstream in(ReadMountInfoText());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno, root, point, options;
    if (!(ls >> id >> parent >> devno >> root >> point >> options)) continue;
    MountEntry m;
    if (std::sscanf(devno.c_str(), "%u:%u", &m.major, &m.minor) != 2) continue;
    m.root = Unescape(root);
    m.mountPoint = Unescape(point);
    std::string field;
    // The number of optional fields varies, so they are consumed up to the "-" separator.
    while (ls >> field && field != "-") {
    }
    std::string superOptions;
    ls >> m.fsType >> m.source >> superOptions;
    m.source = Unescape(m.source);
    // A mount is read-only when either its own options or its superblock's say "ro".
    m.readOnly = HasOption(options, "ro") || HasOption(superOptions, "ro");
    mounts.push_back(m);
  }
  return mounts;
}

std::string LinuxBlockView::ReadMountInfoText() const {
  // A missing file gives empty text, and Mounts then finds none.
  std::ifstream in(Path("/proc/self/mountinfo"));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The prefix must end on a path boundary: "/mnt/a" is under "/mnt", "/mntx" is not, and "/" holds
// every path.
bool IsUnderMountPoint(const std::string& path, const std::string& mountPoint) {
  if (mountPoint.empty() || path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  return mountPoint == "/" || path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// The longest matching mount point wins, and >= lets a later line at equal length replace an
// earlier one. out must not be null.
bool LinuxBlockView::MountHolding(const std::string& path, MountEntry* out) const {
  bool found = false;
  for (const MountEntry& m : Mounts()) {
    // A later mount on the same point hides the earlier one.
    if (IsUnderMountPoint(path, m.mountPoint) && (!found || m.mountPoint.size() >= out->mountPoint.size())) {
      *out = m;
      found = true;
    }
  }
  return found;
}

std::string LinuxBlockView::MountPointOf(const std::string& devName) const {
  std::string devno = DevNumberText(devName);
  unsigned maj = 0, min = 0;
  bool haveNumber = std::sscanf(devno.c_str(), "%u:%u", &maj, &min) == 2;
  // Matches by device number or by source path, and returns the first mount of the volume's root
  // in mountinfo order.
  for (const MountEntry& m : Mounts()) {
    // A bind mount of a subfolder is not the volume's own mount point.
    if (m.root != "/") continue;
    if ((haveNumber && m.major == maj && m.minor == min) || m.source == "/dev/" + devName)
      return m.mountPoint;
  }
  return std::string();
}

// Gathers the device's own "major:minor" and, for a whole disk, each partition's. It is true when
// any read-write mount uses one of them; an empty number from DevNumberText never matches.
bool LinuxBlockView::InWritableMount(dev_t rdev) const {
  const std::string name = NameOf(rdev);
  std::vector<std::string> numbers{std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev))};
  // A whole disk is written through its partitions' mounts.
  if (!name.empty() && Exists(Path("/sys/block/" + name))) {
    for (const BlockPartition& p : ListPartitions(name)) numbers.push_back(DevNumberText(p.name));
  }
  for (const MountEntry& m : Mounts()) {
    if (m.readOnly) continue;
    const std::string number = std::to_string(m.major) + ":" + std::to_string(m.minor);
    if (std::find(numbers.begin(), numbers.end(), number) != numbers.end()) return true;
  }
  return false;
}

bool LinuxBlockView::FreeSpace(const std::string& mountPoint, uint64_t* totalBytes,
                               uint64_t* freeBytes) const {
  struct statvfs sv;
  if (mountPoint.empty() || ::statvfs(Path(mountPoint).c_str(), &sv) != 0) return false;
  *totalBytes = uint64_t(sv.f_blocks) * sv.f_frsize;
  *freeBytes = uint64_t(sv.f_bavail) * sv.f_frsize;
  return true;
}

namespace {
std::mutex g_viewLock;
std::shared_ptr<const LinuxBlockView>& ViewSlot() {
  // Made on first use with the default constructor and never destroyed, so the slot stays valid
  // during static destruction.
  static auto* slot = new std::shared_ptr<const LinuxBlockView>(std::make_shared<LinuxBlockView>());
  return *slot;
}
}  // namespace

// Returns a copy under the lock: a caller keeps its view even after SetSystemBlockRoot replaces
// the slot.
std::shared_ptr<const LinuxBlockView> SystemBlockView() {
  std::lock_guard<std::mutex> lock(g_viewLock);
  return ViewSlot();
}

void SetSystemBlockRoot(const std::string& root) {
  // The new view is built outside the lock; only the swap happens under it.
  auto view = std::make_shared<LinuxBlockView>(root);
  std::lock_guard<std::mutex> lock(g_viewLock);
  ViewSlot() = view;
}
