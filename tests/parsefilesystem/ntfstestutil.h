// Helpers of the partition and NTFS tests: image files patched and read in place, test contents,
// the parse switch and the shared test data.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/runlist.h"
#include "platform/byteorder.h"
#include "sources/device.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace ntfstest {

using testsupport::HaveTool;
using testsupport::ReadAll;
using testsupport::ShellOutput;
using testsupport::ShellStatus;
using testsupport::TempDir;
using testsupport::WriteAll;

// Overwrites bytes of a file in place.
inline void PatchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both reading and writing keeps the bytes around the patch; a plain output stream
  // would truncate the image. If the file does not exist, the open fails and nothing is written.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  // The buffer starts zeroed, so a read past the file's end leaves the missing tail as zeros while
  // still returning n bytes.
  std::vector<uint8_t> out(n);
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
  return out;
}

// Deterministic content of a test file.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // Multiplying the seed spreads seeds 1 to 5 far apart. Each step is then a linear congruential
  // update, and the byte is taken from bits 16 to 23, skipping the low bits, which repeat with
  // short periods.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

inline void SetParseFileSys(const char16_t* value) {
  // The parse tests store "1" through EnableParsing, and "0", "01" and "" to check that a parse is
  // refused.
  SoftCfgLoaded = TRUE;
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", value);
}
inline void EnableParsing() { SetParseFileSys(u"1"); }

inline std::string TestDataDir() {
#ifdef VANTOMIR_TESTDATA_DIR
  return VANTOMIR_TESTDATA_DIR;
#else
  return "";
#endif
}

// Builds an MFT record (1024 bytes, or bytes) attribute by attribute.
class RecordBuilder {
 public:
  // Header fields: offset 20 gives the first attribute (56), 22 the flags (bit 0 in use), 28 the
  // allocated size and 44 the record number. The used size at 24 is written by Done.
  explicit RecordBuilder(DWORD number, WORD flags = 1, DWORD bytes = 1024) : r_(bytes, 0) {
    std::memcpy(r_.data(), "FILE", 4);
    PutLe16(&r_[20], 56);
    PutLe16(&r_[22], flags);
    PutLe32(&r_[28], bytes);
    PutLe32(&r_[44], number);
    pos_ = 56;
  }
  RecordBuilder& Resident(DWORD type, const std::vector<BYTE>& value) {
    // Attribute lengths round up to 8 bytes: a 48-byte value gives (24 + 48 + 7) & ~7 = 72.
    const DWORD length = DWORD((24 + value.size() + 7) & ~size_t(7));
    Header(type, length);
    PutLe32(&r_[pos_ + 16], DWORD(value.size()));
    PutLe16(&r_[pos_ + 20], 24);
    std::copy(value.begin(), value.end(), r_.begin() + pos_ + 24);
    pos_ += length;
    return *this;
  }
  RecordBuilder& NonResident(DWORD type, const std::vector<BYTE>& runs, UINT64 size) {
    const DWORD length = DWORD((64 + runs.size() + 7) & ~size_t(7));
    Header(type, length);
    r_[pos_ + 8] = 1;
    // VCNs 0 to the last cluster the runs name, as a writer stores them.
    UINT64 clusters = 0;
    for (const auto& run : DecodeDataRuns(runs.data(), runs.size())) clusters += run.second;
    // The last VCN is one less than the clusters the runs name, so runs of 25 clusters store 24.
    PutLe64(&r_[pos_ + 24], clusters - 1);
    PutLe16(&r_[pos_ + 32], 64);
    // The allocated size rounds up to 4096-byte clusters, so 5000 bytes are allocated as 8192.
    PutLe64(&r_[pos_ + 40], (size + 4095) & ~UINT64(4095));
    PutLe64(&r_[pos_ + 48], size);
    std::copy(runs.begin(), runs.end(), r_.begin() + pos_ + 64);
    pos_ += length;
    return *this;
  }
  RecordBuilder& Times(UINT64 created, UINT64 modified) {
    std::vector<BYTE> v(48, 0);
    PutLe64(&v[0], created);
    PutLe64(&v[8], modified);
    return Resident(0x10, v);
  }
  RecordBuilder& Name(const std::u16string& name, BYTE ns, DWORD parent = 5) {
    // The $FILE_NAME value holds the parent reference at 0, the name length at 64, the namespace
    // at 65 and the UTF-16 name from 66. The default parent, 5, is the root record.
    std::vector<BYTE> v(66 + 2 * name.size(), 0);
    PutLe64(&v[0], parent);
    v[64] = BYTE(name.size());
    v[65] = ns;
    for (size_t i = 0; i < name.size(); ++i) PutLe16(&v[66 + 2 * i], name[i]);
    return Resident(0x30, v);
  }
  RecordBuilder& Base(DWORD base) {
    // A base reference at offset 32 marks this record as an extension of record base.
    PutLe64(&r_[32], base);
    return *this;
  }
  std::vector<BYTE> Done() {
    // The end marker follows the last attribute, and the used size counts it rounded to 8 bytes.
    PutLe32(&r_[pos_], 0xFFFFFFFF);
    PutLe32(&r_[24], DWORD(pos_ + 8));
    return r_;
  }

 private:
  void Header(DWORD type, DWORD length) {
    PutLe32(&r_[pos_], type);
    PutLe32(&r_[pos_ + 4], length);
  }
  std::vector<BYTE> r_;
  size_t pos_;
};

}  // namespace ntfstest
