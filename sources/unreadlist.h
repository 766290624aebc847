// Reading the list of unread sectors beside an image ("<image>.unread") with care: it is
// outside input that may be anything under that name (a folder, a pipe, a link, a huge file, a
// stale or edited list), so it is opened only as a regular file, read only up to what a list
// of that image can hold, and parsed as it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sources/imagemarks.h"

// The list file's text: a comment line, the version line, the image it belongs to (the image
// file's length in bytes and its trailer's mark; without a trailer, the image's content digest
// and the list's count and digest), then "first count" a line.
std::string FormatUnreadList(const std::vector<SectorSpan>& spans, uint64_t imageBytes,
                             const ImageTrailer* trailer, const std::string& contentDigest = std::string());

// A list beside an image is read only up to what a list of that image can hold: its header,
// then one line a range, each at most UNREAD_LIST_LINE_BYTES.
constexpr uint64_t UNREAD_LIST_HEADER_BYTES = 4096;
constexpr uint64_t UNREAD_LIST_LINE_BYTES = 43;  // "first count\r\n", 20 digits each

// How a list read beside an image fits it.
enum class UnreadListFit {
  Missing,     // there is none
  Own,         // it names this image, every line parses, and it matches what the image says of it
  Earlier,     // an earlier build's list (no version line), beside an image with its trailer
  NotOwn,      // it names another image, or does not match this one (a range changed, left out)
  Altered,     // it names this image (no trailer) but does not match its own count and digest
  NotFile,     // not a regular file (a folder, a pipe, a link), or it cannot be opened
  TooLarge,    // larger than a list of this image can be
  Unreadable,  // a line does not parse or lies outside the image's data
};
struct UnreadList {
  UnreadListFit fit = UnreadListFit::Missing;
  std::vector<SectorSpan> spans;  // sorted and merged; only with Own and Earlier
  size_t badLine = 0;             // with Unreadable: the line, from 1
  // The list named this image, so it stands for sectors missing from it even when it cannot be
  // used; *claimedSectors: what its header says of them (an image without a trailer).
  bool namesImage = false;
  uint64_t claimedSectors = 0;
};

// Reads the list at listPath beside an image file of imageBytes whose trailer (null: none) is
// given; dataSectors: the sectors the image holds before its trailer. contentDigest gives the
// image's content digest (ImageContentDigest), asked for only when a list names an image
// without a trailer.
UnreadList ReadUnreadList(const std::string& listPath, uint64_t imageBytes, const ImageTrailer* trailer,
                          uint64_t dataSectors, const std::function<std::string()>& contentDigest);
