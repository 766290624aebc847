// LZNT1, the compression NTFS uses for the units of a compressed file: 4096-byte chunks, each a
// 2-byte header and either its bytes as they are or groups of literals and back-references.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

constexpr size_t LZNT1_CHUNK_BYTES = 4096;  // what one chunk decompresses to at most

// Decompresses the chunks in src into dst, chunk k into bytes [4096k, 4096k + 4096) of dst; what a
// chunk leaves of its 4096 bytes, and every chunk's share after the last one, is zeros. The chunks
// end at a zero header, at the end of src, or when dst is full: nothing is ever written past
// dstBytes whatever the headers say. False for a damaged chunk (a signature other than 3, a chunk
// running past src, a back-reference before its chunk's start, a chunk decoding past 4096 bytes);
// dst then holds the chunks before it.
bool Lznt1Decompress(const BYTE* src, size_t srcBytes, BYTE* dst, size_t dstBytes);
