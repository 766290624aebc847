// The validators of CHM, WinHelp, BMP, RAR, FLV, RealMedia, ASF, binary-header EPS, RIFF, FAT32
// tables and exFAT directory entry sets. The format table (formattable.h) says which type each one
// checks.
#pragma once

#include "scan/candidate.h"

DWORD ValidChm(Candidate& c, const CarveView& v);
DWORD ValidHlp(Candidate& c, const CarveView& v);
DWORD ValidBmp(Candidate& c, const CarveView& v);
// Walks the blocks to the end block.
DWORD ValidRar(Candidate& c, const CarveView& v);
DWORD ValidFlv(Candidate& c, const CarveView& v);
DWORD ValidRealMedia(Candidate& c, const CarveView& v);
DWORD ValidAsf(Candidate& c, const CarveView& v);
DWORD ValidEps(Candidate& c, const CarveView& v);
// Keeps the container's whole length and refines the type by its form (WAV, AVI, ANI, CDR).
DWORD ValidRiff(Candidate& c, const CarveView& v);
DWORD ValidFat32(Candidate& c, const CarveView& v);
DWORD ValidExfatEntries(Candidate& c, const CarveView& v);
