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
// Whether one of spans holds the sector.
bool SpansHoldSector(const std::vector<SectorSpan>& spans, uint64_t sector);

// The trailer's first words, and the image's data unit: an earlier build wrote whole 8 MiB blocks
// before its trailer.
constexpr const char IMAGE_TRAILER_MAGIC[] = "Kestrin Disk Clone!";
constexpr uint64_t IMAGE_TRAILER_BYTES = 512;
constexpr uint64_t IMAGE_BLOCK_BYTES = 8388608;
constexpr const char IMAGE_UNREAD_SUFFIX[] = ".unread";

// What a trailer says about its image. An earlier build's trailer carries no mark, and its data
// is whole blocks.
struct ImageTrailer {
  uint64_t dataBytes = 0;
  bool marked = false;
  uint64_t mark = 0;
};
// The trailer's second line: the size of the data before it and the image's mark, which the
// image's list of unread sectors names.
std::string ImageTrailerImageLine(uint64_t dataBytes, uint64_t mark);
// A mark for a new image, unlike any other image's.
uint64_t NewImageMark();
// Whether the last 512 bytes of a file of length bytes, as read into tail, are this program's
// trailer in its exact form: its text, field by field, then zeros to the end; the size it gives
// (or whole blocks for an earlier build's) puts it at the file's end. A sector of data that merely
// begins with its words is not one.
bool ReadImageTrailer(const uint8_t* tail, uint64_t length, ImageTrailer* trailer = nullptr);
bool IsImageTrailer(const uint8_t* tail, uint64_t length);

// The list file's text: a comment line, the version line, the image it belongs to (the image
// file's length in bytes and its trailer's mark, or that it has no trailer), then "first count"
// a line.
std::string FormatUnreadList(const std::vector<SectorSpan>& spans, uint64_t imageBytes,
                             const ImageTrailer* trailer);
// How a list file read beside an image fits it.
enum class UnreadListFit {
  Own,         // it names this image and every line parses: its spans are the image's
  Earlier,     // an earlier build's list (no version line), beside an image with its trailer
  NotOwn,      // it names another image, or is an earlier build's beside an image without one
  Unreadable,  // a line does not parse or lies outside the image's data: nothing of it is sure
};
struct UnreadList {
  UnreadListFit fit = UnreadListFit::Unreadable;
  std::vector<SectorSpan> spans;  // sorted and merged; only with Own and Earlier
  size_t badLine = 0;             // with Unreadable: the line, from 1
};
// The list text read beside an image file of imageBytes whose trailer (null: none) says so;
// dataSectors: the sectors the image holds before its trailer.
UnreadList ParseUnreadList(const std::string& text, uint64_t imageBytes, const ImageTrailer* trailer,
                           uint64_t dataSectors);

// A regular file opened at path, read as an image: ends before a trailer of this program, and
// every read that touches a sector of path's ".unread" list fails as an unreadable sector (EIO).
// The file itself when it has neither. A list that names another image is not used; one that
// cannot be read leaves the image unread (null, *err EBADMSG): what it stood for is unknown. Either
// is told once.
std::shared_ptr<ByteSource> ReadAsImageFile(std::shared_ptr<ByteSource> file, const std::string& path,
                                            int* err);
// Whether path is an image file of this program that holds no data (its trailer alone).
bool IsEmptyImageFile(const std::string& path);
