// Helpers of the FAT and exFAT parser tests: a volume source over an image file, record paths and file data
// read through extents.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "parsefilesystem/fatchain.h"
#include "sources/device.h"
#include "sources/partinfo.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fattest {

inline std::string Utf8(const std::u16string& s) { return CString(s.c_str()).ToUtf8(); }

using testsupport::HaveTool;
using testsupport::ReadAll;
using testsupport::ShellOutput;
using testsupport::ShellStatus;
using testsupport::TempDir;
using testsupport::WriteAll;

// fsck.exfat (when installed) finds nothing wrong with the image: what the test writer made is a
// volume the system's own tools accept.
inline void ExpectExfatFsckClean(const std::string& image) {
  if (!HaveTool("fsck.exfat")) return;
  const std::string out = ShellOutput("fsck.exfat -n '" + image + "' 2>&1; echo rc=$?");
  EXPECT_NE(out.find("rc=0"), std::string::npos) << "fsck.exfat rejects the writer: " << out;
}

inline void EnableParsing() {
  SoftCfgLoaded = TRUE;
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// A volume source over an image file holding one file system at firstSector.
inline PartInfo ImageVolume(const std::string& image, DWORD fsCode, UINT64 firstSector = 0) {
  PartInfo part;
  part.devicePath = CString::FromUtf8(image);
  part.kind = PART_KIND_IMAGE;
  part.fsCode = fsCode;
  part.firstSector = firstSector;
  const UINT64 bytes = std::filesystem::file_size(image);
  part.deviceSectors = bytes / 512;
  part.sectorCount = part.deviceSectors - firstSector;
  std::ifstream in(image, std::ios::binary);
  in.seekg(std::streamoff(firstSector * 512));
  in.read(reinterpret_cast<char*>(part.bootSector), 512);
  return part;
}

// Frees the part's file table when the test leaves, also on a failed assertion.
struct FreeFilesOnExit {
  PartInfo& part;
  ~FreeFilesOnExit() { part.FreeFiles(); }
};

// "dir/sub/name" of a record, from its parent links (bounded).
inline std::string RecordPath(const PartInfo& part, DWORD index) {
  std::string path;
  for (int depth = 0; depth < 256 && index != ROOT_FOLDER_INDEX; ++depth) {
    const FileInfo* r = part.GetFile(index, TRUE);
    if (!r || !r->name) return "?" + path;
    path = Utf8(r->name) + (path.empty() ? "" : "/" + path);
    index = r->parent;
  }
  return path;
}

struct Listed {
  DWORD index;
  const FileInfo* record;
};
// Every named record below the root by path; a repeated path keeps every record.
inline std::multimap<std::string, Listed> ListByPath(const PartInfo& part) {
  std::multimap<std::string, Listed> out;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i) {
    const FileInfo* r = part.GetFile(i, TRUE);
    if (!r || !r->name || r->index != i) continue;
    out.insert({RecordPath(part, i), {i, r}});
  }
  return out;
}

// File bytes read through a run list (sector runs), cut to size.
inline std::vector<uint8_t> ReadRuns(PartInfo& part, const RunExtentList& runs, UINT64 size) {
  DeviceHandle device;
  std::vector<uint8_t> data;
  if (!OpenDevice(part, device)) return data;
  for (const RunExtent& run : runs) {
    std::vector<uint8_t> chunk(size_t(run.sectorCount) * 512);
    ReadSectors(device, chunk.data(), run.firstSector, DWORD(run.sectorCount));
    data.insert(data.end(), chunk.begin(), chunk.end());
    if (data.size() >= size) break;
  }
  CloseDevice(device);
  if (data.size() > size) data.resize(size_t(size));
  return data;
}

inline std::vector<uint8_t> ReadFatFile(PartInfo& part, const FileInfo& file) {
  RunExtentList runs;
  if (!GetFatFileExtents(part, file, runs)) return {};
  return ReadRuns(part, runs, file.size);
}

// fls -r -p lines: (deleted, path) for regular files and folders, without the virtual entries.
struct FlsEntry {
  bool deleted;
  bool folder;
  std::string path;
};
inline std::vector<FlsEntry> ParseFlsListing(const std::string& text) {
  std::vector<FlsEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 4) continue;
    const std::string head = line.substr(0, tab);
    const std::string path = line.substr(tab + 1);
    if (head[0] == 'v' || head[0] == 'V' || path.rfind("$", 0) == 0) continue;
    if (path.find("(Volume Label Entry)") != std::string::npos) continue;
    FlsEntry e;
    e.deleted = head.find(" * ") != std::string::npos;
    e.folder = head[2] == 'd';
    e.path = path;
    out.push_back(e);
  }
  return out;
}

}  // namespace fattest
