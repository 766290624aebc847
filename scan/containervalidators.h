// Validators of the container types: compound files (the older Office formats), the zip family
// (zip, Office Open XML, CorelDraw), AutoCAD drawings, MPEG program streams and Matroska. Each
// follows its file's own structure from the first byte to fix the size and, for the compound
// files and the zip family, to tell which member of the family the file is.
#pragma once

#include "scan/candidate.h"

constexpr DWORD ZIP_READ_BYTES = 4096;       // one look at a zip record
constexpr DWORD ZIP_CLASSIFY_MEMBERS = 129;  // members whose names may still change the type

// Registers the validators of this file for their types, leaving alone any type that already
// has one (a test's stand-in). The scan set-up calls it.
void InstallContainerValidators();

// Zip family (37, 38, 61, 89, 118): walks the local, central and end records; a plain zip (61)
// becomes docx, xlsx, pptx or cdr by the names of its first members. State words 7 and 8.
DWORD ValidZipFile(Candidate& c, const CarveView& view);
