// What a device image written by this program says about itself: the 512-byte text trailer it
// ends with, and the list of sectors it holds no data for ("<image>.unread": blocks that did not
// read, blocks never read), so that reading the image never takes either for the medium's data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sources/devicesource.h"

// A run of sectors: first sector and count.
struct SectorSpan {
  uint64_t first = 0;
  uint64_t count = 0;
};
// Adds count sectors from first; a span that continues the last one extends it.
void AddSectorSpan(std::vector<SectorSpan>& spans, uint64_t first, uint64_t count);
// The sectors of spans (in any order, overlapping or not) inside [from, end): ascending, apart.
std::vector<SectorSpan> MergeSectorSpans(std::vector<SectorSpan> spans, uint64_t from = 0,
                                         uint64_t end = UINT64_MAX);

// The trailer's first words, and the image's data unit: the data before the trailer is whole
// 8 MiB blocks.
constexpr const char IMAGE_TRAILER_MAGIC[] = "Kestrin Disk Clone!";
constexpr uint64_t IMAGE_TRAILER_BYTES = 512;
constexpr uint64_t IMAGE_BLOCK_BYTES = 8388608;
constexpr const char IMAGE_UNREAD_SUFFIX[] = ".unread";

// The list file's text: a comment line, then "first count" a line.
std::string FormatUnreadList(const std::vector<SectorSpan>& spans);
// The spans of a list file's text; lines that are not two numbers are passed over.
std::vector<SectorSpan> ParseUnreadList(const std::string& text);

// Whether the last 512 bytes of a file of length bytes, as read into tail, are this program's
// image trailer at its place (after whole blocks).
bool IsImageTrailer(const uint8_t* tail, uint64_t length);

// A regular file opened at path, read as an image: ends before a trailer of this program, and
// every read that touches a sector of path's ".unread" list fails as an unreadable sector (EIO).
// The file itself when it has neither.
std::shared_ptr<ByteSource> ReadAsImageFile(std::shared_ptr<ByteSource> file, const std::string& path);
