// What a device image written by this program says about itself: the 512-byte text trailer it
// ends with, and the list of sectors it holds no data for ("<image>.unread": blocks that did not
// read, blocks never read), so that reading the image never takes either for the medium's data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"
#include "platform/md5.h"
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
// is whole blocks; the previous build's carries a mark but no count of the sectors missing.
struct ImageTrailer {
  uint64_t dataBytes = 0;
  bool marked = false;
  uint64_t mark = 0;
  // This build's: how many sectors of the data the image holds no data for, and the digest of
  // its list's ranges (empty when there are none), which only its own list gives.
  bool counted = false;
  uint64_t unreadSectors = 0;
  std::string listDigest;
  // The first line's failed size ("0(B)": none): what an earlier trailer says of missing sectors.
  std::string failedText;
};
// A whole decimal number of digits alone (no sign, no spaces), that fits in 64 bits.
bool ParseWholeNumber(std::string_view text, uint64_t* value);
// A mark as the trailer and the list write it: 16 hexadecimal digits.
std::string ImageMarkText(uint64_t mark);
// The trailer's second line: the size of the data before it and the image's mark, which the
// image's list of unread sectors names.
std::string ImageTrailerImageLine(uint64_t dataBytes, uint64_t mark);
// The trailer's third line: how many sectors the image holds no data for, and the digest of
// their list (spans as the list gives them).
std::string ImageTrailerUnreadLine(const std::vector<SectorSpan>& spans);
// The digest of a list's ranges, in their order: 32 hexadecimal digits; empty for none.
std::string UnreadListDigest(const std::vector<SectorSpan>& spans);
// Whether the trailer says the image holds no data for some of its sectors (an earlier one: that
// some did not read).
bool TrailerSaysSectorsMissing(const ImageTrailer& trailer);
// What ties the list of an image without a trailer to it: a digest of the image's whole content
// (and its length, which the list gives). Empty when it cannot be read.
std::string ImageContentDigest(ByteSource& image, uint64_t length);
// The same taken a part at a time: bytes [from, to) of image added to digest (false when they do
// not all read), then the digest's text.
bool AddImageContent(ByteSource& image, uint64_t from, uint64_t to, Sha256Stream& digest);
std::string ImageContentDigestText(Sha256Stream& digest);
// A mark for a new image, unlike any other image's.
uint64_t NewImageMark();
// Whether the last 512 bytes of a file of length bytes, as read into tail, are this program's
// trailer in its exact form: its text, field by field, then zeros to the end; the size it gives
// (or whole blocks for an earlier build's) puts it at the file's end. A sector of data that merely
// begins with its words is not one.
bool ReadImageTrailer(const uint8_t* tail, uint64_t length, ImageTrailer* trailer = nullptr);
bool IsImageTrailer(const uint8_t* tail, uint64_t length);

// How the sectors an image holds no data for are known.
enum class ImageUnread {
  None,     // the image holds data for every sector (or nothing says otherwise)
  Listed,   // its own list names them: they read as unreadable
  Unknown,  // some are missing and no list of this image says which: any sector of zeros in
            // the image may be one of them
};
// The sectors of a source opened by ReadAsImageFile that the image holds no data for, when
// which they are is not known (ImageUnread::Unknown); *amount: what its trailer or list says of
// them, as the user reads it.
ImageUnread ImageUnreadState(const ByteSource* source, CString* amount = nullptr);
// An image of ImageUnread::Unknown reads its sectors of zeros as zeros: the structures a scan reads
// (a table, a folder, a block searched for files) are zeros wherever they are empty, and failing
// each would cost a read per sector and lose the volume. Bytes handed on as a file's or an
// image's must not take a missing sector for zeros of their own: a source opened for those is
// made to fail every read that touches a sector of zeros. Nothing for any other source.
void ReadImageZerosAsUnreadable(ByteSource& source);
// Of count sectors read into data from source: how many are zeros an image of ImageUnread::Unknown
// read as zeros (sectors it may lack). 0 for any other source.
uint64_t SectorsImageMayLack(const ByteSource* source, const uint8_t* data, uint64_t count);

// A regular file opened at path, read as an image: ends before a trailer of this program, and
// every read that touches a sector of path's ".unread" list fails as an unreadable sector (EIO).
// The file itself when it has neither. A list that is not this image's own (another image's, one
// that does not match it, not a regular file, too large, a line that does not parse) is not used.
// When the trailer (or anything under the list's name) says sectors may be missing and no list
// of it says which, any sector of zeros may never have been read (ImageUnread::Unknown). Each is
// told once.
std::shared_ptr<ByteSource> ReadAsImageFile(std::shared_ptr<ByteSource> file, const std::string& path,
                                            int* err);
// Whether path is an image file of this program that holds no data (its trailer alone).
bool IsEmptyImageFile(const std::string& path);
