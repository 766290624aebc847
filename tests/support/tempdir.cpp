/*
 * Makes a uniquely named scratch folder under the system temporary folder and removes it
 * recursively on destruction. Separately, it keeps a process-wide list of folders that a handler
 * registered with std::atexit removes when the process ends normally. That list sits behind a
 * mutex in a heap object that is never freed, so the handler can still read it late in shutdown.
 */
#include "support/tempdir.h"

#include <stdlib.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
  std::error_code ec;
  // Errors go to ec, and on failure temp_directory_path returns an empty path, so the pattern
  // becomes relative to the working directory.
  std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "_XXXXXX")).string();
  // mkdtemp replaces the trailing six X's in place and returns null on failure, so path_ stays
  // empty unless the folder was made.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

namespace {

struct ExitFolders {
  std::mutex lock;
  std::vector<std::filesystem::path> folders;
};

ExitFolders& Folders() {
  static auto* folders = new ExitFolders;  // never destroyed: read by the exit handler
  return *folders;
}

void RemoveExitFolders() {
  ExitFolders& f = Folders();
  std::lock_guard<std::mutex> g(f.lock);
  std::error_code ec;
  for (const std::filesystem::path& folder : f.folders) std::filesystem::remove_all(folder, ec);
}

}  // namespace

void RemoveAtExit(const std::filesystem::path& folder) {
  // The function-local static registers the handler exactly once, on the first call, even with
  // concurrent callers.
  static const bool registered = std::atexit(RemoveExitFolders) == 0;
  (void)registered;
  ExitFolders& f = Folders();
  std::lock_guard<std::mutex> g(f.lock);
  f.folders.push_back(folder);
}

}  // namespace testsupport
