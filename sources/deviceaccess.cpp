#include "sources/deviceaccess.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/config.h"
#include "sources/devicesource.h"
#include "sources/linuxblock.h"

namespace {

std::mutex g_lock;
PrivilegedOpener& Opener() {
  static auto* opener = new PrivilegedOpener();
  return *opener;
}
// Held descriptors by the path they were asked for.
std::map<std::string, int>& Grants() {
  static auto* grants = new std::map<std::string, int>();
  return *grants;
}

// Whether fd is the very object the path names now: the same device number for device nodes,
// the same inode for anything else. After an unplug the node may belong to another medium.
bool SameObject(int fd, const std::string& path) {
  struct stat held, named;
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  if (S_ISBLK(held.st_mode) || S_ISBLK(named.st_mode))
    return S_ISBLK(held.st_mode) && S_ISBLK(named.st_mode) && held.st_rdev == named.st_rdev;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A device whose medium went away still has its node's number but no length.
bool StillReadable(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISBLK(st.st_mode)) return true;
  uint64_t bytes = 0;
  return ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes > 0;
}

bool IsReadOnlyDescriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

std::string KernelName(const std::string& path) {
  char real[PATH_MAX];
  const std::string name = ::realpath(path.c_str(), real) ? real : path;
  return name.substr(name.rfind('/') + 1);
}

// Where a partition node lies on a lent disk: the disk's grant and the partition's byte range
// there, as sysfs tells them. The node must be that partition now (its device number, for a
// device node).
struct LentPlace {
  std::string diskPath;
  uint64_t offset = 0, length = 0;
};
bool FindLentDisk(const std::string& path, LentPlace* place) {
  const std::string name = KernelName(path);
  auto view = SystemBlockView();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISBLK(st.st_mode) && view->DevNumberText(name) !=
                                 std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)))
    return false;
  for (const auto& [diskPath, fd] : Grants()) {
    for (const BlockPartition& p : view->ListPartitions(KernelName(diskPath))) {
      if (p.name != name || p.sectors == 0) continue;
      place->diskPath = diskPath;
      place->offset = p.start * 512;
      place->length = p.sectors * 512;
      return true;
    }
  }
  return false;
}

void ForgetLocked(const std::string& path) {
  auto it = Grants().find(path);
  if (it == Grants().end()) return;
  ::close(it->second);
  Grants().erase(it);
}

}  // namespace

void SetPrivilegedOpener(PrivilegedOpener opener) {
  std::lock_guard<std::mutex> lock(g_lock);
  Opener() = std::move(opener);
}

bool RequestDeviceReadAccess(const std::string& devicePath, AccessRefusal* why) {
  AccessRefusal dummy;
  if (!why) why = &dummy;
  *why = AccessRefusal::None;
  PrivilegedOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Grants().find(devicePath);
    if (it != Grants().end() && SameObject(it->second, devicePath) && StillReadable(it->second)) return true;
    ForgetLocked(devicePath);
    opener = Opener();
  }
  // The prompt may stay open for minutes: no lock is held while it does.
  int fd = opener ? opener(devicePath, "r", why) : OpenThroughUDisks(devicePath, "r", why);
  if (fd < 0) {
    if (*why == AccessRefusal::None) *why = AccessRefusal::Failed;
    return false;
  }
  if (!IsReadOnlyDescriptor(fd)) {
    ::close(fd);
    *why = AccessRefusal::Writable;
    return false;
  }
  if (!SameObject(fd, devicePath)) {
    ::close(fd);
    *why = AccessRefusal::OtherObject;
    return false;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Devices are read unbuffered where they allow it, as when we open them ourselves.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_DIRECT);
  }
  std::lock_guard<std::mutex> lock(g_lock);
  ForgetLocked(devicePath);
  Grants()[devicePath] = fd;
  return true;
}

std::shared_ptr<ByteSource> OpenGrantedSource(const std::string& path, int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  int copy = -1;
  LentPlace place;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Grants().find(path);
    // A partition of a lent disk is read through the disk's descriptor at its place there, as
    // root reads the partition's own node.
    if (it == Grants().end() && FindLentDisk(path, &place)) it = Grants().find(place.diskPath);
    if (it == Grants().end()) {
      *err = EACCES;
      return nullptr;
    }
    const std::string granted = it->first;
    if (!SameObject(it->second, granted) || !StillReadable(it->second)) {
      ForgetLocked(granted);
      *err = EACCES;
      return nullptr;
    }
    // Sources read with pread, so the copies sharing one file offset do not disturb each other.
    copy = ::fcntl(it->second, F_DUPFD_CLOEXEC, 3);
  }
  if (copy < 0) {
    *err = errno;
    return nullptr;
  }
  std::shared_ptr<ByteSource> whole = MakeDescriptorByteSource(copy, err);
  if (!whole || place.diskPath.empty()) return whole;
  return MakeSliceByteSource(std::move(whole), place.offset, place.length);
}

void DropDeviceGrants() {
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto& [path, fd] : Grants()) ::close(fd);
  Grants().clear();
}

CString DeviceAccessReason(int err) {
  return GetLangText(err == EACCES ? u"DlNoReadPermission" : u"DlNoReadRefused");
}

CString AccessRefusalText(AccessRefusal why, AdviceReader reader) {
  // A command asks in its terminal itself: told this, it had none to ask in, or its agent never
  // registered (a missing agent program is NoTerminalAgent).
  if (why == AccessRefusal::NoPrompt && reader == AdviceReader::Command)
    return GetLangText(u"DlWhyNoPromptCommand");
  struct Row {
    AccessRefusal why;
    const char16_t* key;
  };
  static constexpr Row kRows[] = {
      {AccessRefusal::NoSystemBus, u"DlWhyNoSystemBus"},
      {AccessRefusal::NoDiskService, u"DlWhyNoDiskService"},
      {AccessRefusal::NoPrompt, u"DlWhyNoPrompt"},
      {AccessRefusal::NoTerminalAgent, u"DlWhyNoTerminalAgent"},
      {AccessRefusal::Refused, u"DlWhyRefused"},
      {AccessRefusal::WriteAsked, u"DlWhyWriteAsked"},
      {AccessRefusal::NoDescriptor, u"DlWhyNoDescriptor"},
      {AccessRefusal::Writable, u"DlWhyWritable"},
      {AccessRefusal::OtherObject, u"DlWhyOtherObject"},
      {AccessRefusal::Failed, u"DlWhyFailed"},
  };
  for (const Row& row : kRows) {
    if (row.why != why) continue;
    CString text;
    // Only the missing prompt names a process: ours, for which a terminal agent would answer.
    text.Format(GetLangText(row.key).GetString(), int(::getpid()));
    return text;
  }
  return CString();
}

CString DeviceAccessAdvice(const std::string& devicePath, int err, AccessRefusal why, AdviceReader reader) {
  const CString path = CString::FromUtf8(devicePath);
  CString text;
  if (err == EACCES) {
    text.Format(GetLangText(u"DlAdviceNoPermission").GetString(), path.GetString());
  } else {
    text.Format(GetLangText(u"DlAdviceRefused").GetString(), path.GetString());
  }
  if (why != AccessRefusal::None) text += u" " + AccessRefusalText(why, reader);
  // A policy refusal is not a matter of file permissions: no group or owner would help.
  if (err != EACCES) return text;
  struct stat st;
  CString help = GetLangText(u"DlAdviceRunAsRoot");
  if (::stat(devicePath.c_str(), &st) == 0) {
    const struct group* grp = ::getgrgid(st.st_gid);
    const struct passwd* owner = ::getpwuid(st.st_uid);
    if (grp && std::strcmp(grp->gr_name, "disk") == 0 && (st.st_mode & S_IRGRP)) {
      help = GetLangText(u"DlAdviceDiskGroup");
    } else if (owner && st.st_uid != 0 && (st.st_mode & S_IRUSR)) {
      help.Format(GetLangText(u"DlAdviceRunAsOwner").GetString(),
                  CString::FromUtf8(owner->pw_name).GetString());
    }
  }
  return text + u" " + help;
}
