// The small detail record a validator may attach to a carved file: camera make and model and
// the picture's date, an MP3's artist and title, a document's author, text and date. Documents
// and MP3s carry it into their carved names, so that the user can tell the files apart.
#pragma once

#include <memory>

#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr size_t FILE_DETAIL_BYTES = 280;

struct FileDetail {
  char16_t text1[32] = {};  // camera make, artist or (last) author
  char16_t text2[32] = {};  // camera model or software
  char16_t text3[64] = {};  // MP3 title or the start of a document's text
  char16_t date[12] = {};   // at most the first 10 characters of a date text
};
static_assert(sizeof(FileDetail) == FILE_DETAIL_BYTES);

// Types whose details go into their carved names: doc, docx, xlsx, mp3, xls, pptx, ppt, and
// mov, 3gp, m4a, m4v and mp4 (the mark of a file carved partial).
bool HasFileDetail(DWORD type);

// Trims the four texts of blanks and tabs; null when all are empty. An empty first text takes
// the second one.
std::shared_ptr<FileDetail> MakeFileDetail(CString t1, CString t2, CString t3, CString t4);

// A field as text (up to its first NUL).
CString FileDetailText(const char16_t* field, size_t capacity);

// The 280-byte little-endian form kept in saved scans.
void FileDetailToBytes(const FileDetail& d, BYTE out[FILE_DETAIL_BYTES]);
FileDetail FileDetailFromBytes(const BYTE in[FILE_DETAIL_BYTES]);
