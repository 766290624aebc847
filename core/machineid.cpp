/*
 * Turns the system's machine id into a salted SHA-256 hash written as 64 upper-case hex digits.
 * Only the first line of the file counts. GetMachineId tries the systemd path first, then the
 * D-Bus copy.
 */
#include "core/machineid.h"

#include <fstream>

#include "platform/md5.h"

namespace {

// Salted with the product name: the hash says nothing about the id another program derives.
constexpr char kSalt[] = "vantomir-report-id:";

}  // namespace

std::string MachineIdFromFile(const CString& path) {
  std::ifstream file(path.ToUtf8());
  std::string id;
  if (!file || !std::getline(file, id)) return std::string();
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t' || id.back() == '\r')) id.pop_back();
  if (id.empty()) return std::string();
  const std::string input = kSalt + id;
  uint8_t digest[SHA256_DIGEST_BYTES];
  if (!Sha256Digest(input.data(), input.size(), digest)) return std::string();
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string GetMachineId() {
  std::string id = MachineIdFromFile(u"/etc/machine-id");
  if (id.empty()) id = MachineIdFromFile(u"/var/lib/dbus/machine-id");
  return id;
}
