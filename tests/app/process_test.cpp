// The built program as a user starts it: placement on a given screen, and a second start that
// wakes the first one and ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "programfolder.h"

extern char** environ;

namespace {

using namespace apptest;

TEST(ProgramProcess, SecondStartWakesTheFirstAndEnds) {
  ProgramFolder folder("Proc" + std::to_string(getpid()), 1024, 768);
  const pid_t first = folder.Start("first.txt");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(folder.WaitForLog(first, "first.txt", "Main window ready")) << folder.Log("first.txt");
  // The window fills a small screen's height less 40, from the top.
  EXPECT_NE(folder.Log("first.txt").find("Main window placed at 0,0, 1024 x 728"), std::string::npos)
      << folder.Log("first.txt");

  EXPECT_EQ(folder.RunToEnd("second.txt"), 0);
  const std::string second = folder.Log("second.txt");
  EXPECT_NE(second.find("Vantomir Data Recovery is already running."), std::string::npos) << second;
  EXPECT_EQ(second.find("Main window ready"), std::string::npos) << second;

  EXPECT_TRUE(folder.WaitForLog(first, "first.txt", "Asked to come forward by a second start"))
      << folder.Log("first.txt");
  EXPECT_NE(folder.Log("first.txt").find("Main window placed at 0,0, 1024 x 728"), std::string::npos);

  // The end of the session closes it in order, without the question.
  kill(first, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(folder.Log("first.txt").find("Asked to end by a signal"), std::string::npos)
      << folder.Log("first.txt");
}

// Without a usable runtime folder from the session, the toolkit's runtime files go to the
// program's own private folder: nothing in the shared temporary folder is named for the user.
// Without a usable home that folder is a new one of this process, private, gone at the end.
TEST(ProgramProcess, WithoutAUsableRuntimeFolderNothingIsMadeInTheSharedTemporaryFolder) {
  TempDir open("vantomir-open"), others("vantomir-others");
  ASSERT_EQ(chmod(open.str().c_str(), 0755), 0);
  ASSERT_EQ(chmod(others.str().c_str(), 0700), 0);
  const bool root = getuid() == 0;
  if (root) ASSERT_EQ(chown(others.str().c_str(), 65534, 65534), 0);
  const struct {
    const char* what;
    std::optional<std::string> runtime;  // nullopt: unset
    bool home;
  } cases[] = {
      {"unset", std::nullopt, true},
      {"empty", "", true},
      {"a folder others may enter", open.str(), true},
      {"a folder of another user", others.str(), true},
      {"unset, without a usable home", std::nullopt, false},
      {"empty, without a usable home", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.runtime == others.str() && !root) continue;  // needs root to give the folder away
    ProgramFolder folder("Runtime" + std::to_string(getpid()), 1024, 768);
    TempDir shared("vantomir-shared-tmp");
    folder.unsetEnv = {"XDG_RUNTIME_DIR"};
    folder.extraEnv = {"TMPDIR=" + shared.str()};
    if (c.runtime) folder.extraEnv.push_back("XDG_RUNTIME_DIR=" + *c.runtime);
    if (!c.home) {
      folder.unsetEnv.push_back("HOME");
      folder.extraEnv.push_back("HOME=/proc/vantomir-no-home");  // no folder can be made there
    }
    const pid_t pid = folder.Start("run.txt");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(folder.WaitForLog(pid, "run.txt", "Main window ready")) << folder.Log("run.txt");
    std::vector<std::string> made;
    for (const auto& e : std::filesystem::directory_iterator(shared.path())) {
      const std::string name = e.path().filename();
      struct stat st {};
      // Only a folder of this process's own, which no other user could have made first.
      if (!c.home && name.rfind("vantomir-run-", 0) == 0 && lstat(e.path().c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 07777) == 0700)
        continue;
      made.push_back(name);
    }
    EXPECT_EQ(made, std::vector<std::string>{});
    EXPECT_EQ(folder.Log("run.txt").find("XDG_RUNTIME_DIR"), std::string::npos) << folder.Log("run.txt");
    EXPECT_EQ(folder.Log("run.txt").find("runtime directory"), std::string::npos) << folder.Log("run.txt");
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(std::filesystem::is_empty(shared.path()));
  }
}

// Waits up to a minute for pid to end; its exit status, or -1 (and the process killed).
int WaitForEnd(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (ended != pid) {
    Stop(pid);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramProcess, TwoUsersRunTheirOwnCopiesAtOnce) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start a copy as another user";
  const std::string version = "Users" + std::to_string(getpid());
  ProgramFolder mine(version, 1024, 768);
  ProgramFolder theirs(version, 1024, 768);
  theirs.GiveTo(65534);
  const pid_t first = mine.Start("mine.txt");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(mine.WaitForLog(first, "mine.txt", "Main window ready")) << mine.Log("mine.txt");
  const pid_t other = theirs.Start("theirs.txt");
  ASSERT_GT(other, 0);
  const bool started = theirs.WaitForLog(other, "theirs.txt", "Main window ready");
  Stop(other);
  Stop(first);
  EXPECT_TRUE(started) << theirs.Log("theirs.txt");
  EXPECT_EQ(theirs.Log("theirs.txt").find("already running"), std::string::npos);
  EXPECT_EQ(mine.Log("mine.txt").find("Asked to come forward"), std::string::npos);
}

// A display of the test's own, for the boxes that only a real screen shows; stopped at the end.
struct VirtualDisplay {
  pid_t pid = -1;
  std::string name;
  // A display number of this process's own (others may start servers at the same time); a
  // number some other server holds makes this one end, and the next is tried.
  VirtualDisplay() {
    for (int attempt = 0; attempt < 20 && name.empty(); ++attempt) {
      const int number = 200 + (getpid() * 7 + attempt) % 800;
      const std::string display = ":" + std::to_string(number);
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      if (std::filesystem::exists(socket)) continue;
      const char* argv[] = {"Xvfb",        display.c_str(), "-screen", "0",
                            "1024x768x24", "-nolisten",     "tcp",     nullptr};
      if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
      // Ready once its socket is there; gone when it could not take the number.
      int status = 0;
      while (!std::filesystem::exists(socket) && waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::filesystem::exists(socket) && waitpid(pid, &status, WNOHANG) == 0)
        name = display;
      else
        pid = -1;
    }
  }
  ~VirtualDisplay() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);  // lets it remove its lock file
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

TEST(ProgramProcess, SecondStartBoxEndsOnTheEndSignal) {
  VirtualDisplay display;
  if (display.name.empty()) GTEST_SKIP() << "no Xvfb to show the box on";
  ProgramFolder folder("Box" + std::to_string(getpid()), 1024, 768);
  const pid_t first = folder.Start("first.txt");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(folder.WaitForLog(first, "first.txt", "Main window ready")) << folder.Log("first.txt");

  folder.extraEnv = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.name};
  const pid_t second = folder.Start("second.txt");
  ASSERT_GT(second, 0);
  const bool shown = folder.WaitForLog(second, "second.txt", "Already-running box shown");
  kill(second, SIGTERM);
  const int status = WaitForEnd(second);
  EXPECT_TRUE(shown) << folder.Log("second.txt");
  EXPECT_EQ(status, 0) << folder.Log("second.txt");
  // Once the box is gone, the first copy is still woken.
  EXPECT_TRUE(folder.WaitForLog(first, "first.txt", "Asked to come forward by a second start"))
      << folder.Log("first.txt");
  Stop(first);
}

// An installed program reads its configuration from the prefix's share folder.
// A run that was killed makes the next start offer support in a modal box; the end of the
// session still closes the program while that box is open.
TEST(ProgramProcess, EndSignalClosesTheProgramUnderAModalBox) {
  ProgramFolder folder("Modal" + std::to_string(getpid()), 1024, 768);
  // The offer comes after the third run in a row that did not end properly.
  for (char count : {'1', '2'}) {
    const pid_t killed = folder.Start("killed.txt");
    ASSERT_GT(killed, 0);
    const bool counted = folder.WaitForRegistry(std::string("RunInfo=") + count);
    Stop(killed);
    ASSERT_TRUE(counted) << count;
  }

  const pid_t next = folder.Start("next.txt");
  ASSERT_GT(next, 0);
  if (!folder.WaitForLog(next, "next.txt", "Support dialog shown")) {
    Stop(next);
    FAIL() << folder.Log("next.txt");
  }
  kill(next, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(next, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (ended != next) Stop(next);
  ASSERT_EQ(ended, next) << "the program did not end under its modal box\n" << folder.Log("next.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ProgramProcess, InstalledProgramFindsItsConfiguration) {
  ProgramFolder folder("Installed" + std::to_string(getpid()), 1920, 1080);
  const std::string prefix = (folder.dir / "prefix");
  const std::string install = "cmake --install '" + kBinaryDir + "' --prefix '" + prefix + "' > '" +
                              (folder.dir / "install.txt") + "' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << folder.Log("install.txt");
  for (const char* file :
       {"/bin/vantomir", "/share/vantomir/Base.dat", "/share/vantomir/Recovery.dat",
        "/share/applications/vantomir.desktop", "/share/icons/hicolor/scalable/apps/vantomir.svg"})
    EXPECT_TRUE(std::filesystem::exists(prefix + file)) << file;
  const pid_t pid = folder.Start("installed.txt", prefix + "/bin/vantomir");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(folder.WaitForLog(pid, "installed.txt", "Main window ready")) << folder.Log("installed.txt");
  Stop(pid);
}

}  // namespace

namespace {

// The headless tool on an image its user may not open says so, and what would help; asked to
// recover into a folder, it makes none, as nothing could be read.
TEST(ScanImageTool, ASourceTheUserMayNotOpenIsAPermissionFailure) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.str().c_str(), 0711), 0);
  const std::string image = dir / "private.img";
  WriteText(image, std::string(1 << 20, '\0'));
  ASSERT_EQ(chmod(image.c_str(), 0600), 0);
  // The tool with its configuration, where that user can read them whatever folder the build
  // lies in (a checkout in a private folder is out of its reach).
  const std::string tool = dir / "tool";
  ASSERT_EQ(mkdir(tool.c_str(), 0755), 0);
  for (const char* file : {"scan-image", "Base.dat", "Recovery.dat"}) {
    const std::string to = tool + "/" + file;
    std::filesystem::copy_file(kBinaryDir + "/bench/" + file, to);
    ASSERT_EQ(chmod(to.c_str(), 0755), 0) << file;
  }
  // A folder that user may write to, for the recovery that never comes.
  const std::string writable = dir / "writable";
  ASSERT_EQ(mkdir(writable.c_str(), 0777), 0);
  ASSERT_EQ(chmod(writable.c_str(), 0777), 0);
  const std::string target = writable + "/recovered";
  const std::string out = dir / "out.txt";
  const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups '" + tool +
                              "/scan-image' '" + image + "' --recover '" + target + "' > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = ReadText(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
  EXPECT_NE(said.find("cannot be read: permission denied"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(target)) << said;
}

}  // namespace
