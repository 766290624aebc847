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

// Why the system lent no descriptor. The user is told each as a sentence of the language files
// (AccessRefusalText).
enum class AccessRefusal {
  None,
  NoSystemBus,      // the system's message bus cannot be reached
  NoDiskService,    // udisks2 is not running
  NoPrompt,         // polkit could ask nobody: no authentication agent runs for the user
  NoTerminalAgent,  // as NoPrompt, and a command in a terminal found no text agent to start there
  Refused,          // the password prompt was refused or cancelled, or the user may not have access
  WriteAsked,       // only read access is ever asked for
  NoDescriptor,     // the service answered without one
  Writable,         // the descriptor could write: it is never used
  OtherObject,      // the descriptor is of something other than the device
  Failed,           // any other answer of the service
};
// Who reads the advice: the window, which lives on while the user acts on it, or a command
// that has ended by the time the user does.
enum class AdviceReader { Window, Command };
// The sentence that tells the user why; empty for None.
CString AccessRefusalText(AccessRefusal why, AdviceReader reader = AdviceReader::Window);

// Asks for a descriptor of devicePath in the given mode; returns it (owned by the caller) or -1
// with *why saying what refused it.
using PrivilegedOpener =
    std::function<int(const std::string& devicePath, const std::string& mode, AccessRefusal* why)>;

// Test seam: replaces the udisks2 opener; null restores it.
void SetPrivilegedOpener(PrivilegedOpener opener);
// The udisks2 opener: org.freedesktop.UDisks2.Block.OpenDevice on the device's object.
int OpenThroughUDisks(const std::string& devicePath, const std::string& mode, AccessRefusal* why);

// Asks the opener for read access to devicePath (the system may show its password prompt) and
// keeps the descriptor. True when a read-only descriptor of that very device is now held.
bool RequestDeviceReadAccess(const std::string& devicePath, AccessRefusal* why);
// A byte source over the descriptor held for path, when it still belongs to the node at path;
// null (with *err) otherwise.
std::shared_ptr<ByteSource> OpenGrantedSource(const std::string& path, int* err);
// Forgets every held descriptor (tests; a program that ends closes them anyway).
void DropDeviceGrants();
// Why a device cannot be read, short enough for its cell in the device list: err is the errno
// of the refused open (EACCES: no permission; anything else: the system keeps it away).
CString DeviceAccessReason(int err);
// The message for a device the system would not open for us: why the system lent no access, and
// how to get it. It names the "disk" group only when the node belongs to that group and the
// group may read it; else the rights that would open it (root, or the node's owner).
CString DeviceAccessAdvice(const std::string& devicePath, int err, AccessRefusal why,
                           AdviceReader reader = AdviceReader::Window);
