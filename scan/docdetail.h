// The detail record of a carved document: its last author, the start of its text and its
// last-saved date, which go into the carved file's name so that the user can tell the found
// documents apart.
#pragma once

#include <cstddef>

#include "platform/cstring.h"
#include "scan/candidate.h"

constexpr size_t DOC_SNIPPET_SOURCE_CHARS = 128;  // characters of the text looked at
constexpr size_t DOC_SNIPPET_CHARS = 48;          // characters of the snippet at most

// doc, docx, xlsx, xls, pptx and ppt.
bool IsDocDetailType(DWORD type);

// The start of a document's text made fit for a file name: path and wildcard characters,
// control characters and characters from 127 up other than CJK ideographs become '_', and no
// blank follows a blank.
CString MakeDocTextSnippet(const CString& text);

// Stores the detail of a document of a detail type in the candidate's payload, from the file's
// bytes (its first byte onwards). Files under 1 KiB and files that tell nothing get none.
void MakeDocFileDetail(Candidate& c, const BYTE* bytes, size_t count);
