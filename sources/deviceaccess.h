// Read access to a device the user may not open: the system's disk service (udisks2 over the
// D-Bus system bus) is asked for a read-only descriptor, which polkit authorises with the
// administrator password. The descriptor is kept per device path and lent (duplicated) to every
// later open of that path, so the scan threads and reconnects read through it. Only mode "r" is
// ever asked for, and a descriptor that is not read-only is refused.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/cstring.h"

class ByteSource;

// Asks for a descriptor of devicePath in the given mode; returns it (owned by the caller) or -1
// with *why saying what refused it.
using PrivilegedOpener =
    std::function<int(const std::string& devicePath, const std::string& mode, std::string* why)>;

// Test seam: replaces the udisks2 opener; null restores it.
void SetPrivilegedOpener(PrivilegedOpener opener);
// The udisks2 opener: org.freedesktop.UDisks2.Block.OpenDevice on the device's object.
int OpenThroughUDisks(const std::string& devicePath, const std::string& mode, std::string* why);

// Asks the opener for read access to devicePath (the system may show its password prompt) and
// keeps the descriptor. True when a read-only descriptor of that very device is now held.
bool RequestDeviceReadAccess(const std::string& devicePath, std::string* why);
// A byte source over the descriptor held for path, when it still belongs to the node at path;
// null (with *err) otherwise.
std::shared_ptr<ByteSource> OpenGrantedSource(const std::string& path, int* err);
// Forgets every held descriptor (tests; a program that ends closes them anyway).
void DropDeviceGrants();
// Why a device cannot be read, short enough for its cell in the device list: err is the errno
// of the refused open (EACCES: no permission; anything else: the system keeps it away).
CString DeviceAccessReason(int err);
// The message for a device the system would not open for us: how to get access. It names the
// "disk" group only when the node belongs to that group and the group may read it; else the
// rights that would open it (root, or the node's owner).
CString DeviceAccessAdvice(const std::string& devicePath, int err, const std::string& why);
