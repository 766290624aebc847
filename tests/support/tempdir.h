// A fresh folder for one test's files, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
 public:
  // Made under the system's temporary folder, named prefix_XXXXXX; empty when that failed.
  explicit TempDir(const std::string& prefix = "vtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The path of name inside the folder.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Removes folder and everything in it when the process ends normally: for a folder a process-wide
// setting points at, which must outlive every test and every static of the process.
void RemoveAtExit(const std::filesystem::path& folder);

}  // namespace testsupport
