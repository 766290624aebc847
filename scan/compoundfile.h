// The program's own reader of compound files (the Compound File Binary format of the older
// Office documents) held in memory: the FAT and its list of sectors, the mini-FAT and mini
// stream, the directory, named streams, and the text of a Word document's piece table.
//
// Every routine takes the file from its first byte (the 512-byte header, which the caller has
// checked) up to an end pointer and never reads beyond it. Results follow the validators: 4
// success, 3 a structure lies past the end (more data would help), 5 failure.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr BYTE CFB_SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr DWORD CFB_SECTOR_BYTES = 512;  // every sector is taken as 512 bytes
constexpr DWORD CFB_MINI_SECTOR_BYTES = 64;
constexpr DWORD CFB_DIR_ENTRY_BYTES = 128;
constexpr DWORD CFB_HEADER_DIFAT_ENTRIES = 109;
constexpr DWORD CFB_MINI_STREAM_CUTOFF = 4096;  // smaller streams live in the mini stream

// Limits that keep a damaged or hostile file from making the reader loop or allocate without end.
constexpr DWORD CFB_MAX_CHAIN = 4096000;            // sectors in one chain
constexpr DWORD CFB_MAX_FAT_ENTRIES = 1024000;      // FAT entries; a longer mini-FAT is cut
constexpr DWORD CFB_MAX_FAT_SECTORS = 1023999;      // entries of the FAT-sector list
constexpr DWORD CFB_MAX_DIFAT_SECTORS = 8063;       // enough for the longest FAT-sector list
constexpr UINT64 CFB_MAX_TABLE_OFFSET = 0x8000000;  // FAT and DIFAT sectors lie below 128 MiB
constexpr UINT64 CFB_MAX_CHAIN_OFFSET = 0x7FFFFFF;  // so do the sectors of a stream

constexpr DWORD CFB_FREE = 0xFFFFFFFF;
constexpr DWORD CFB_END_OF_CHAIN = 0xFFFFFFFE;
constexpr DWORD CFB_FAT_SECTOR = 0xFFFFFFFD;
constexpr DWORD CFB_DIFAT_SECTOR = 0xFFFFFFFC;

// The whole header is there and begins with the signature.
inline bool HasCfbHeader(const BYTE* bytes, size_t size) {
  return bytes && size >= CFB_SECTOR_BYTES && std::memcmp(bytes, CFB_SIGNATURE, sizeof(CFB_SIGNATURE)) == 0;
}

// An opened compound file. The file's bytes stay the caller's and must outlive it.
struct CompoundFile {
  const BYTE* base = nullptr;  // the header
  const BYTE* end = nullptr;
  std::vector<DWORD> fatSectors;  // the sectors holding the FAT
  std::vector<DWORD> fat;         // next-sector links, 128 per FAT sector
  std::vector<DWORD> miniFat;     // next-mini-sector links; empty without a mini-FAT
  std::vector<BYTE> directory;    // 128-byte entries
  std::vector<BYTE> miniStream;   // the root entry's stream, which holds the small streams
};

// The name of a directory entry is usable: length 1 to 64 bytes matching its characters, which
// are 5 or printable ASCII.
bool IsValidDirName(const BYTE* entry);
bool IsRootEntry(const BYTE* entry);
// The entry's name up to its NUL (at most 31 characters).
std::u16string DirEntryName(const BYTE* entry);

// Follows links from start while they are sector numbers, at most maxLength sectors. False when
// start or a link is not below the table's length, or a sector comes round again.
bool GetSectorChain(const std::vector<DWORD>& table, DWORD start, std::vector<DWORD>& chain, DWORD maxLength);

// Copies the chain's sectors (512-byte sectors of the file, or 64-byte sectors of the mini
// stream when sectorSize is 64) back to back into dest, never past dest's end.
DWORD CopyChainSectors(const BYTE* base, const BYTE* end, const std::vector<DWORD>& chain,
                       std::vector<BYTE>& dest, DWORD sectorSize);

// The FAT-sector list from the header and the DIFAT sectors.
DWORD ReadDifat(const BYTE* header, const BYTE* end, std::vector<DWORD>& fatSectors);
// The FAT from its sectors; every link must name a sector below its length, at most once.
DWORD ReadFat(const BYTE* header, const BYTE* end, const std::vector<DWORD>& fatSectors,
              std::vector<DWORD>& fat);
// A stream of whole sectors through the FAT (maxSectors 0 means CFB_MAX_CHAIN); 4 or 5.
DWORD ReadChainStream(const BYTE* header, const BYTE* end, const std::vector<DWORD>& fat, DWORD start,
                      DWORD maxSectors, std::vector<BYTE>& data);

// Reads FAT, mini-FAT, directory and mini stream; on failure cf is left empty.
bool OpenCompoundFile(const BYTE* header, const BYTE* end, CompoundFile& cf);
// The first stream whose name holds `name` (case-sensitive), as whole sectors.
bool ReadCompoundStream(const CompoundFile& cf, std::u16string_view name, std::vector<BYTE>& data);

constexpr size_t WORD_TEXT_MAX_CHARS = 16384;    // what the piece walk gathers at most
constexpr size_t WORD_TEXT_ENOUGH_CHARS = 8192;  // the walk ends once it holds this much

// The characters of a Word document from the piece table in its table stream (8-bit and UTF-16
// pieces); false when none were gathered.
bool ReadWordPieceText(const BYTE* word, size_t wordLength, const BYTE* table, size_t tableLength,
                       std::u16string& text);
// The display text: control characters other than TAB, LF and CR become blanks, runs of CR one
// CR, and every CR a CR LF.
CString TidyWordText(const std::u16string& text);
