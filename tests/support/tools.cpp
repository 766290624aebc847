/*
 * Launches tools for tests. The shell helpers go through system or popen with output discarded or
 * captured, while RunTool spawns a program directly from an argument vector with stdout and stderr
 * sent to /dev/null. The image builders chain RunTool calls with && or ||, so the first failing
 * tool stops the sequence: truncate sizes the file, sfdisk writes a partition table, then
 * mkfs.fat, mtools or mkntfs and ntfscp fill the volume. Every mtools call gets
 * MTOOLS_SKIP_CHECK=1 through one wrapper.
 */
#include "support/tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace testsupport {

// On POSIX std::system returns the raw wait status rather than the exit code, so callers should
// only rely on 0 meaning success.
int ShellStatus(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

bool Shell(const std::string& command) { return ShellStatus(command) == 0; }

std::string ShellOutput(const std::string& command) {
  std::string out;
  // popen runs the line through /bin/sh; stderr is redirected so only stdout reaches the pipe.
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the command, but its exit status is ignored: the result is whatever the
  // command printed.
  pclose(p);
  return out;
}

bool HaveTool(const std::string& name) { return Shell("command -v " + name); }

bool RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  if (argv.empty()) return false;
  std::vector<char*> env;
  // posix_spawn takes char* arrays, hence the const_cast; the strings stay unmodified and live in
  // the caller's vectors until the child is spawned.
  for (const std::string& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These opens happen in the child only, so the tool is silenced without touching the parent's
  // descriptors.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0] and returns an error number directly rather than
  // setting errno.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // A child killed by a signal fails WIFEXITED and so counts as failure.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeFatImage(const std::string& image, const std::string& size, const std::string& mkfsOptions) {
  std::vector<std::string> mkfs = {"mkfs.fat"};
  std::istringstream options(mkfsOptions);
  // Options are split on whitespace, e.g. "-F 32 -s 1" becomes the four arguments -F, 32, -s and
  // 1, all placed before the image path.
  for (std::string o; options >> o;) mkfs.push_back(o);
  mkfs.push_back(image);
  // truncate creates or resizes the file first, so mkfs.fat formats a file of exactly that size.
  return RunTool({"truncate", "-s", size, image}) && RunTool(mkfs);
}

// mtools refuses images whose size is no whole number of tracks unless told not to check.
static bool Mtools(const std::vector<std::string>& argv) { return RunTool(argv, {"MTOOLS_SKIP_CHECK=1"}); }

bool FatMkdir(const std::string& image, const std::vector<std::string>& folders) {
  std::vector<std::string> argv = {"mmd", "-i", image};
  // Each folder becomes a path from the image root, e.g. docs becomes ::/docs.
  for (const std::string& f : folders) argv.push_back("::/" + f);
  return Mtools(argv);
}

bool FatCopy(const std::string& image, const std::vector<std::string>& localFiles, const std::string& path,
             bool keepTimes) {
  std::vector<std::string> argv = {"mcopy", "-i", image};
  if (keepTimes) argv.push_back("-m");
  argv.insert(argv.end(), localFiles.begin(), localFiles.end());
  // The last argument is the destination inside the image; with several local files it names a
  // folder.
  argv.push_back("::/" + path);
  return Mtools(argv);
}

std::string MakePartitionedFatImage(const std::string& image, const std::string& size) {
  // The @@1M suffix tells mtools the volume starts 1 MiB into the file, which is sector 2048 × 512
  // bytes, where the sfdisk script starts the partition.
  const std::string volume = image + "@@1M";
  // The script '2048,,c' means: start at sector 2048, default size up to the end, type c.
  if (!RunTool({"truncate", "-s", size, image}) || !Shell("echo '2048,,c' | sfdisk -q '" + image + "'") ||
      !Mtools({"mformat", "-F", "-i", volume, "::"}))
    return {};
  return volume;
}

bool FatDelete(const std::string& image, const std::string& path) {
  return Mtools({"mdel", "-i", image, "::/" + path});
}

bool MakePartitionedNtfsImage(const std::string& image, const std::string& size,
                              const std::vector<std::string>& localFiles) {
  // The volume is made in a file of its own, then put behind the partition table.
  const std::string volume = image + ".part";
  // The volume file is first made as big as the image and then shrunk by 1M, so it fills exactly
  // the space after the partition start; for example, a 64M image gets a 63M volume. mkntfs -p
  // 2048 records that start, and -F lets it format a plain file.
  if (!RunTool({"truncate", "-s", size, image}) || !Shell("echo '2048,,7' | sfdisk -q '" + image + "'") ||
      !RunTool({"truncate", "-s", size, volume}) || !RunTool({"truncate", "-s", "-1M", volume}) ||
      !RunTool({"mkntfs", "-Q", "-F", "-q", "-p", "2048", "-H", "255", "-S", "63", "-L", "Docs", volume}))
    return false;
  for (const std::string& f : localFiles)
    if (!RunTool({"ntfscp", volume, f, std::filesystem::path(f).filename().string()})) return false;
  const bool placed =
      RunTool({"dd", "if=" + volume, "of=" + image, "bs=1M", "seek=1", "conv=notrunc", "status=none"});
  // The separate volume file is removed whether or not dd succeeded.
  std::filesystem::remove(volume);
  return placed;
}

}  // namespace testsupport
