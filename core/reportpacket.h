// The two packets of the report server, laid out byte for byte (little-endian):
//
// Report, 1104 bytes:  0 "VNK "  4 u32 1104  8 u8 kind 1  9 u8 version 1  10 u32 type
//                      14 machine id, 65 bytes NUL-terminated  79 text, 1025 bytes NUL-terminated
// Dump, 74 + n bytes:  0 "VNK "  4 u32 74 + n  8 u8 kind 2  9 u8 version 1
//                      10 file name, 64 bytes, not terminated  74 the n bytes of the dump file
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr DWORD REPORT_PACKET_BYTES = 1104;
constexpr DWORD REPORT_MACHINE_ID_OFFSET = 14;
constexpr DWORD REPORT_MACHINE_ID_BYTES = 65;
constexpr DWORD REPORT_TEXT_OFFSET = 79;
constexpr DWORD REPORT_TEXT_MAX_BYTES = 1024;  // + the terminator
constexpr DWORD REPORT_TYPE_OFFSET = 10;
constexpr BYTE PACKET_KIND_REPORT = 1;
constexpr BYTE PACKET_KIND_DUMP = 2;
constexpr BYTE PACKET_VERSION = 1;
constexpr DWORD DUMP_HEADER_BYTES = 74;
constexpr DWORD DUMP_NAME_BYTES = 64;
constexpr DWORD DUMP_NAME_MAX_CHARS = 63;
// Dump files of this size or more are never sent.
constexpr DWORD DUMP_MAX_BYTES = 262144;

// The report server's port when its address names none.
constexpr WORD REPORT_SERVER_PORT = 7000;

// text + " --" + version, as UTF-8 cut to at most 1024 bytes at a character boundary; empty
// for an empty text.
std::string MakeReportText(const CString& text);

// The 1104 bytes of a report; the machine id is cut to 64 bytes.
void BuildReportPacket(BYTE* out, DWORD type, const std::string& machineId, const std::string& text);

// The dump packet for a file name (cut to 63 bytes) and its bytes.
std::vector<BYTE> BuildDumpPacket(const std::string& name, const BYTE* data, size_t size);

void PutU32(BYTE* at, DWORD value);
DWORD GetU32(const BYTE* at);
