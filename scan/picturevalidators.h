// Carving validators of JPEG pictures, TIFF pictures and the camera raws built on TIFF
// and MP3 audio. They fix a carved file's size, may refine its type, and attach the file's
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

// TIFF: the IFDs are walked in at most the first 40 MiB, read only as far as they lie; a file
// whose structures end below 2 MiB is left to other types.
constexpr DWORD TIFF_READ_BYTES = 41943040;
constexpr DWORD TIFF_FIRST_PIECE = 0x40000;  // 256 KiB, then as far as the IFDs lie
constexpr UINT64 TIFF_MIN_SIZE = 0x200000;
constexpr DWORD TIFF_MAX_ENTRIES = 512;
constexpr DWORD TIFF_MAX_SUB_IFDS = 512;
constexpr DWORD TIFF_IFD_DEPTH = 4;      // nested sub-IFD chains followed
constexpr DWORD TIFF_IFD_BUDGET = 2048;  // IFDs walked per file, however they link

// MP3: the tag and the frames are read 64 KiB at a time.
constexpr DWORD MP3_READ_BYTES = 65536;
constexpr DWORD MP3_MAX_TAG_BYTES = 10485760;  // 10 MiB
constexpr DWORD MP3_MIN_FRAMES = 10;           // a stream needs more steps than this
constexpr DWORD ID3_FRAME_ROOM = 1034;         // bytes a tag frame must have left in the piece
constexpr DWORD ID3_TEXT_MIN = 2, ID3_TEXT_MAX = 259;
constexpr DWORD MP3_STATE_STREAM_BYTES = 4;
constexpr DWORD MP3_STATE_STREAM_START = 5;  // where the first frame starts, past the tag

// FT_JPG: the marker walk, then the end-marker search. State words: 0 phase (0 markers,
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

// FT_TIF: the furthest end that the IFD chain refers to; camera raws take their type from the
// make. State word 0: the read length the walk needs next.
DWORD ValidTiffFile(Candidate& c, const CarveView& v);
// Walks the IFD chain from firstIfd and the sub-IFD chains it names; `end` grows to the
// furthest byte referred to. Offsets count from `data`; nothing at or past `length` is read.
void ScanTiffIfdChain(bool bigEndian, const BYTE* data, size_t length, UINT64 firstIfd, UINT64& end,
                      CString& make, CString& model, CString& date);
// The `count` 12-byte entries at offset `entries`.
void ScanTiffIfdEntries(bool bigEndian, const BYTE* data, size_t length, UINT64 entries, UINT64& end,
                        DWORD count, CString& make, CString& model, CString& date);
// Numbers of an offset or count entry (SHORT, LONG or IFD) at offset `entry`: the last one with
// its index, or the one at an index; false for other types or values outside the data.
bool GetTiffLastValue(bool bigEndian, const BYTE* data, size_t length, UINT64 entry, DWORD& value,
                      DWORD& index);
bool GetTiffIndexedValue(bool bigEndian, const BYTE* data, size_t length, UINT64 entry, DWORD& value,
                         DWORD index);
// Camera raws are TIFF files told apart by their maker; a file without a make stays a TIFF.
void SetRawTypeByMaker(Candidate& c, const CString& make);

// FT_MP3: an ID3v2 tag (or, without one, a first frame header), then frames, APE and ID3v1
// tags up to the first bytes that are none of them. State words: 0 phase (0 before the tag,
// 1 after it, 2 after an APE tag header), 1-2 read offset, 3 steps counted, 4 (a checked file)
// the stream length its encoder's header gives, which the frames must reach.
DWORD ValidMp3File(Candidate& c, const CarveView& v);
// Where a checked MP3's frames stopped (the first bytes that began none), and whether its first
// frame gave the stream's length.
UINT64 Mp3FramesEnd(const Candidate& c);
bool Mp3StreamLengthKnown(const Candidate& c);
// The length of the MPEG audio frame whose four header bytes are at `h`; false when the
// header is not valid (reserved version, layer or sample rate, free-format or bad bitrate).
bool GetMp3FrameLength(const BYTE* h, DWORD& length);
// The text of an ID3v2 text frame's data (encoding byte first); true when it is not empty.
bool ReadId3Text(const BYTE* frame, DWORD size, CString& text);
