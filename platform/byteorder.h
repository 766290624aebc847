// Little- and big-endian integers in byte buffers: on-disk structures, media headers and the
// program's own saved files are all read and written through these, whatever the host's order.
//
// The pointer forms trust the caller to have checked the bounds (InBuffer). The span forms (...At)
// check them and give nothing when the field runs past the end, for parsing data read from a disk.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "platform/wintypes.h"

// Whether [offset, offset + length) lies inside a buffer of size bytes, without overflow.
inline bool InBuffer(size_t offset, size_t length, size_t size) {
  return offset <= size && length <= size - offset;
}

// A field of n bytes (n <= 8) into a zero-extended 64-bit value.
inline UINT64 LeN(const BYTE* p, size_t n) {
  UINT64 v = 0;
  for (size_t i = 0; i < n; ++i) v |= UINT64(p[i]) << (8 * i);
  return v;
}
inline UINT64 BeN(const BYTE* p, size_t n) {
  UINT64 v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Written out rather than looped: the deep scan reads these for every sector.
inline WORD Le16(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
inline DWORD Le32(const BYTE* p) {
  return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
inline UINT64 Le64(const BYTE* p) { return UINT64(Le32(p)) | (UINT64(Le32(p + 4)) << 32); }
inline WORD Be16(const BYTE* p) { return WORD((p[0] << 8) | p[1]); }
inline DWORD Be24(const BYTE* p) { return (DWORD(p[0]) << 16) | (DWORD(p[1]) << 8) | p[2]; }
inline DWORD Be32(const BYTE* p) {
  return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3];
}
inline UINT64 Be64(const BYTE* p) { return (UINT64(Be32(p)) << 32) | Be32(p + 4); }

inline void PutLeN(BYTE* p, UINT64 v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = BYTE(v >> (8 * i));
}
inline void PutBeN(BYTE* p, UINT64 v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = BYTE(v >> (8 * (n - 1 - i)));
}

inline void PutLe16(BYTE* p, WORD v) { PutLeN(p, v, 2); }
inline void PutLe32(BYTE* p, DWORD v) { PutLeN(p, v, 4); }
inline void PutLe64(BYTE* p, UINT64 v) { PutLeN(p, v, 8); }
inline void PutBe16(BYTE* p, WORD v) { PutBeN(p, v, 2); }
inline void PutBe32(BYTE* p, DWORD v) { PutBeN(p, v, 4); }
inline void PutBe64(BYTE* p, UINT64 v) { PutBeN(p, v, 8); }

// Bounds-checked reads: nothing when [offset, offset + size) passes the end of bytes.
inline std::optional<WORD> Le16At(std::span<const BYTE> bytes, size_t offset) {
  if (!InBuffer(offset, 2, bytes.size())) return std::nullopt;
  return Le16(bytes.data() + offset);
}
inline std::optional<DWORD> Le32At(std::span<const BYTE> bytes, size_t offset) {
  if (!InBuffer(offset, 4, bytes.size())) return std::nullopt;
  return Le32(bytes.data() + offset);
}
inline std::optional<UINT64> Le64At(std::span<const BYTE> bytes, size_t offset) {
  if (!InBuffer(offset, 8, bytes.size())) return std::nullopt;
  return Le64(bytes.data() + offset);
}
inline std::optional<WORD> Be16At(std::span<const BYTE> bytes, size_t offset) {
  if (!InBuffer(offset, 2, bytes.size())) return std::nullopt;
  return Be16(bytes.data() + offset);
}
inline std::optional<DWORD> Be32At(std::span<const BYTE> bytes, size_t offset) {
  if (!InBuffer(offset, 4, bytes.size())) return std::nullopt;
  return Be32(bytes.data() + offset);
}
inline std::optional<UINT64> Be64At(std::span<const BYTE> bytes, size_t offset) {
  if (!InBuffer(offset, 8, bytes.size())) return std::nullopt;
  return Be64(bytes.data() + offset);
}
