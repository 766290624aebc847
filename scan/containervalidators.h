// Validators of the container types: compound files (the older Office formats), the zip family
// (zip, Office Open XML, CorelDraw), AutoCAD drawings, MPEG program streams and Matroska. Each
// follows its file's own structure from the first byte to fix the size and, for the compound
// files and the zip family, to tell which member of the family the file is.
#pragma once

#include "scan/candidate.h"

constexpr DWORD ZIP_READ_BYTES = 4096;       // one look at a zip record
constexpr DWORD ZIP_CLASSIFY_MEMBERS = 129;  // members whose names may still change the type
constexpr DWORD OLE_READ_STEP = 0x800000;    // a compound file is read 8 MiB further each time
constexpr DWORD DWG_READ_BYTES = 65536;      // header and section locators of a drawing
constexpr DWORD MPEG_PS_READ_BYTES = 512;    // one look at a pack or packet
constexpr DWORD MPEG_PS_MIN_PACKETS = 11;    // fewer packets are not taken for a stream
constexpr DWORD MKV_READ_BYTES = 2048;       // EBML header and the Segment's head

// Compound documents: read from the first byte, 8 MiB further each time the structures
// reach past what was read.
DWORD ValidCompoundCandidate(Candidate& c, const CarveView& view);
// Matroska: the EBML header and the Segment's size.
DWORD ValidMatroska(Candidate& c, const CarveView& view);
// The zip family with the document details of the types that have them.
DWORD ValidZipCandidate(Candidate& c, const CarveView& view);

// Zip family (FT_DOCX, FT_XLSX, FT_ZIP, FT_PPTX, FT_CDR): walks the local, central and end records; a plain
// zip (FT_ZIP) becomes docx, xlsx, pptx or cdr by the names of its first members. State words 7 and 8.
DWORD ValidZipFile(Candidate& c, const CarveView& view);

// A compound file held in [begin, end): 4 with its type (FT_DOC, FT_XLS, FT_PPT, FT_MPP, FT_VSD) and size
// (the header and every sector up to the highest one in use), 3 when a structure lies past end, 5.
DWORD ValidOleFile(const BYTE* begin, const BYTE* end, DWORD& type, DWORD& size);

// AutoCAD drawing: the size from the section locators of versions R13 to R2000; other
// versions, and drawings whose locators cannot be trusted, are valid without a size.
DWORD ValidDwgFile(Candidate& c, const CarveView& view);

// MPEG program stream: the run of packs and packets from the first pack. State words 0-3.
DWORD ValidMpegPsFile(Candidate& c, const CarveView& view);

// An EBML variable-length integer at bytes (at least 8 readable): its length 1, 2, 4 or 8 (the
// only ones taken) and its value, with the length marker bit kept or removed.
bool ReadEbmlVint(const BYTE* bytes, DWORD& length, UINT64& value, bool keepMarker);
