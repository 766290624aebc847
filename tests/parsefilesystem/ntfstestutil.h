// Helpers of the partition and NTFS tests: temporary folders, tools, image files.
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

namespace ntfstest {

inline std::string MakeTempDir() {
  char pattern[] = "/tmp/vfsntfsXXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

struct TempDir {
  std::string path = MakeTempDir();
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Runs a shell command quietly; its exit status.
inline int Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The standard output of a command.
inline std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool HaveTool(const std::string& tool) { return Sh("command -v " + tool) == 0; }

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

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
