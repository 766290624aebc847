// Shared helpers of the program's tests: offscreen screen configurations, temporary program
// folders and Base.dat texts.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"
#include "support/tempdir.h"

namespace apptest {

inline const std::string kBinaryDir = VANTOMIR_BINARY_DIR;

// A Qt offscreen-platform configuration with one screen of that size; returns its path.
inline std::string WriteScreenConfig(const std::string& tag, int width, int height) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vantomir_" + tag + "_" + std::to_string(getpid()) + "_screen.json"))
                               .string();
  std::ofstream(path) << "{\"screens\": [{\"name\": \"main\", \"x\": 0, \"y\": 0, \"width\": " << width
                      << ", \"height\": " << height
                      << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n";
  return path;
}

// A Base.dat of the shipped brand with its own Version, so that each test run holds its own
// single-instance name.
inline std::string BaseDatText(const std::string& version) {
  return "[Setting]\r\nBrand=Kestrin\r\nVersion=" + version + "\r\nlanguage=EN\r\nOwner=Vantomir\r\n";
}

using testsupport::TempDir;

inline void WriteText(const std::string& path, const std::string& text) { testsupport::WriteAll(path, text); }
inline std::string ReadText(const std::string& path) { return testsupport::ReadString(path); }

}  // namespace apptest
