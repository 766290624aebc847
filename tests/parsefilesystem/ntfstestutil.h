// Helpers of the partition and NTFS tests: image files patched and read in place, test contents,
// the parse switch and the shared test data.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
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
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  std::vector<uint8_t> out(n);
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
  return out;
}

// Deterministic content of a test file.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

inline void SetParseFileSys(const char16_t* value) {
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

}  // namespace ntfstest
