// The built program as a user starts it: placement on a given screen, and a second start that
// wakes the first one and ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "programfolder.h"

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
