// Carving validators of JPEG pictures (46), TIFF pictures and the camera raws built on TIFF (51)
// and MP3 audio (54). They fix a carved file's size, may refine its type, and attach the file's
// detail texts (camera make, model and date; an MP3's artist and title).
#pragma once

#include <cstddef>

#include "platform/cstring.h"
#include "scan/candidate.h"

// JPEG: the markers are walked in a first piece that grows until the start of scan is in it;
// then the end marker is looked for piece by piece. The end must lie within the six blocks
// from the file's first block, all that the carving window can hold.
constexpr DWORD JPG_HEADER_PIECE = 0x40000;     // 256 KiB
constexpr DWORD JPG_SEARCH_PIECE = 0x100000;    // 1 MiB copied at a time
constexpr DWORD JPG_READ_GROWTH = 0x800000;     // 8 MiB more when the markers run past the data
constexpr UINT64 JPG_OVERRUN_LIMIT = 0x100000;  // a marker walk that runs further past is no JPEG
constexpr DWORD EXIF_TEXT_CHARS = 64;
constexpr DWORD EXIF_IFD_DEPTH = 2;  // the first IFD and its Exif IFD

// Registers the validators of this file.
void InstallPictureValidators();

// Type 46: the marker walk, then the end-marker search. State words: 0 phase (0 markers,
// 1 end search), 1 start-of-scan position, 2 search position, 3 marker piece length.
DWORD ValidJpgCandidate(Candidate& c, const CarveView& v);
// Walks the markers of a JPEG from its first byte: 4 when the start of scan was reached (its
// position goes into state word 1), 3 when the walk ran past the bytes, 5 when it broke off.
// An Exif APP1 gives the candidate its detail.
DWORD ValidJpgFile(Candidate& c, const BYTE* begin, const BYTE* end);
// Make, model (or software) and date from an Exif IFD and its Exif sub-IFD; false when an
// entry is damaged. Value offsets count from the TIFF header; nothing at or past `end` is read.
bool ReadExifIfd(const BYTE* end, const BYTE* tiff, const BYTE* ifd, DWORD budget, bool bigEndian,
                 CString& make, CString& model, CString& date);
