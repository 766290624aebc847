/*
 * Lays out the report server's packets: both open with the same ten-byte header of tag, total
 * length, kind and version, written by PutHeader, then carry either the fixed report fields or a
 * dump's name and bytes.
 */
#include "core/reportpacket.h"

#include <algorithm>
#include <cstring>

#include "core/appversion.h"

namespace {

void PutHeader(BYTE* out, DWORD total, BYTE kind) {
  std::memcpy(out, "VNK ", 4);
  PutU32(out + 4, total);
  out[8] = kind;
  out[9] = PACKET_VERSION;
}

}  // namespace

void PutU32(BYTE* at, DWORD value) {
  for (int i = 0; i < 4; ++i) at[i] = BYTE(value >> (8 * i));
}

DWORD GetU32(const BYTE* at) {
  return DWORD(at[0]) | DWORD(at[1]) << 8 | DWORD(at[2]) << 16 | DWORD(at[3]) << 24;
}

std::string MakeReportText(const CString& text) {
  if (text.IsEmpty()) return std::string();
  std::string out = (text + u" --" + APP_VERSION_TEXT).ToUtf8();
  if (out.size() > REPORT_TEXT_MAX_BYTES) {
    // Example: a three-byte character at bytes 1022 to 1024 makes out[1024] a continuation byte,
    // so cut steps back to 1022 and the whole character goes.
    size_t cut = REPORT_TEXT_MAX_BYTES;
    // Never leave half a character: step back over continuation bytes to a lead byte.
    while (cut > 0 && (BYTE(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

void BuildReportPacket(BYTE* out, DWORD type, const std::string& machineId, const std::string& text) {
  // The zero fill gives the NUL terminators, since the machine id and text copies stop one byte
  // short of their fields.
  std::memset(out, 0, REPORT_PACKET_BYTES);
  PutHeader(out, REPORT_PACKET_BYTES, PACKET_KIND_REPORT);
  PutU32(out + REPORT_TYPE_OFFSET, type);
  std::memcpy(out + REPORT_MACHINE_ID_OFFSET, machineId.data(),
              std::min<size_t>(machineId.size(), REPORT_MACHINE_ID_BYTES - 1));
  std::memcpy(out + REPORT_TEXT_OFFSET, text.data(), std::min<size_t>(text.size(), REPORT_TEXT_MAX_BYTES));
}

std::vector<BYTE> BuildDumpPacket(const std::string& name, const BYTE* data, size_t size) {
  std::vector<BYTE> packet(DUMP_HEADER_BYTES + size, 0);
  PutHeader(packet.data(), DWORD(packet.size()), PACKET_KIND_DUMP);
  std::memcpy(packet.data() + 10, name.data(), std::min<size_t>(name.size(), DUMP_NAME_MAX_CHARS));
  if (size) std::memcpy(packet.data() + DUMP_HEADER_BYTES, data, size);
  return packet;
}
