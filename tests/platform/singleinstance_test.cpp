#include "platform/singleinstance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

// Child exit codes.
constexpr int kChildHeld = 20;
constexpr int kChildRefused = 30;
constexpr int kChildActivated = 40;
constexpr int kChildError = 50;

// Names unique to this run, so parallel test runs never meet.
CString UniqueName(const char* what) {
  return CString::FromUtf8("test-" + std::to_string(getpid()) + "-" + what);
}

// Starts this test binary as a second copy of the program that runs SingleInstanceChild.Run
// with the given mode and name; readyFd, when set, is written once the child holds the name.
pid_t SpawnChild(const std::string& mode, const CString& name, int readyFd = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("VANTOMIR_SI_MODE=" + mode);
  env.push_back("VANTOMIR_SI_NAME=" + name.ToUtf8());
  env.push_back("VANTOMIR_SI_FD=" + std::to_string(readyFd));
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=SingleInstanceChild.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The second copy of the program.
TEST(SingleInstanceChild, Run) {
  const char* mode = getenv("VANTOMIR_SI_MODE");
  if (!mode) GTEST_SKIP() << "runs only as a child of the single-instance tests";
  CString name = CString::FromUtf8(getenv("VANTOMIR_SI_NAME"));
  int readyFd = atoi(getenv("VANTOMIR_SI_FD"));
  std::string m = mode;
  if (m == "activate") _exit(ActivateRunningInstance(name) ? kChildActivated : kChildError);
  BOOL exists = FALSE;
  HANDLE mutex = CreateSingleRunMutex(name, exists);
  if (!mutex) _exit(exists ? kChildRefused : kChildError);
  if (m == "hold") {
    char ready = 1;
    if (write(readyFd, &ready, 1) != 1) _exit(kChildError);
    for (;;) pause();  // until the test kills it
  }
  _exit(kChildHeld);
}

TEST(SingleInstance, ASecondCopyIsRefusedAndCanActivateTheFirst) {
  const CString name = UniqueName("main");
  BOOL exists = TRUE;
  HANDLE mutex = CreateSingleRunMutex(name, exists);
  ASSERT_NE(mutex, nullptr);
  EXPECT_FALSE(exists);
  CEvent activated(false, true);
  SetSingleRunActivateHandler(mutex, [&] { activated.SetEvent(); });

  EXPECT_EQ(WaitChild(SpawnChild("take", name)), kChildRefused);
  EXPECT_EQ(WaitChild(SpawnChild("take", UniqueName("other-version"))), kChildHeld);
  EXPECT_EQ(WaitChild(SpawnChild("activate", name)), kChildActivated);
  EXPECT_TRUE(activated.Wait(60000));

  // In this process too, and a released name can be taken again.
  HANDLE second = CreateSingleRunMutex(name, exists);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(exists);
  CloseSingleRunMutex(mutex);
  EXPECT_FALSE(ActivateRunningInstance(name));
  EXPECT_EQ(WaitChild(SpawnChild("take", name)), kChildHeld);
}

TEST(SingleInstance, TheNameIsFreedWhenItsHolderDies) {
  const CString name = UniqueName("killed");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t holder = SpawnChild("hold", name, pipeFds[1]);
  ASSERT_GT(holder, 0);
  close(pipeFds[1]);
  char ready = 0;
  ASSERT_EQ(read(pipeFds[0], &ready, 1), 1);
  close(pipeFds[0]);

  BOOL exists = FALSE;
  EXPECT_EQ(CreateSingleRunMutex(name, exists), nullptr);
  EXPECT_TRUE(exists);
  kill(holder, SIGKILL);
  WaitChild(holder);

  HANDLE mutex = CreateSingleRunMutex(name, exists);
  EXPECT_NE(mutex, nullptr);
  EXPECT_FALSE(exists);
  CloseSingleRunMutex(mutex);
}

TEST(SingleInstance, TheActivationHandlerMayCloseTheMutex) {
  const CString name = UniqueName("handler");
  BOOL exists = FALSE;
  HANDLE mutex = CreateSingleRunMutex(name, exists);
  ASSERT_NE(mutex, nullptr);
  // The listener thread outlives the handle here, so it shares the event rather than borrow it.
  auto closed = std::make_shared<CEvent>(false, true);
  SetSingleRunActivateHandler(mutex, [mutex, closed] {
    CloseSingleRunMutex(mutex);
    closed->SetEvent();
  });
  EXPECT_TRUE(ActivateRunningInstance(name));
  ASSERT_TRUE(closed->Wait(60000));
  HANDLE again = CreateSingleRunMutex(name, exists);
  EXPECT_NE(again, nullptr);
  CloseSingleRunMutex(again);
}

TEST(SingleInstance, TheLockFileFormHoldsANameToo) {
  testsupport::TempDir folder("vantomir-run");
  ASSERT_FALSE(folder.path().empty());
  const char* old = getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", folder.str().c_str(), 1);

  const CString name = UniqueName("lockfile/with slash");
  BOOL exists = TRUE;
  HANDLE first = CreateSingleRunLockFile(name, exists);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(exists);
  EXPECT_EQ(CreateSingleRunLockFile(name, exists), nullptr);
  EXPECT_TRUE(exists);
  CloseSingleRunMutex(first);
  HANDLE again = CreateSingleRunLockFile(name, exists);
  EXPECT_NE(again, nullptr);
  CloseSingleRunMutex(again);

  if (old)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
