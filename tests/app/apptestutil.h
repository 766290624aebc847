// Shared helpers of the program's tests: offscreen screen configurations, temporary program
// folders and Base.dat texts.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vapp_XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace apptest
