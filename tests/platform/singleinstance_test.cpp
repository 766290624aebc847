#include "platform/singleinstance.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

// Child exit codes.
constexpr int kChildHeld = 20;
constexpr int kChildRefused = 30;
constexpr int kChildActivated = 40;
constexpr int kChildError = 50;
constexpr int kChildCannotChangeUser = 60;

// Names unique to this run, so parallel test runs never meet.
CString UniqueName(const char* what) {
  return CString::FromUtf8("test-" + std::to_string(getpid()) + "-" + what);
}

// Starts this test binary as a second copy of the program that runs SingleInstanceChild.Run
// with the given mode and name; readyFd, when set, is written once the child holds the name.
// uid, when set, is the user the child becomes before it does anything.
pid_t SpawnChild(const std::string& mode, const CString& name, int readyFd = -1,
                 std::optional<uid_t> uid = std::nullopt) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("VANTOMIR_SI_MODE=" + mode);
  env.push_back("VANTOMIR_SI_NAME=" + name.ToUtf8());
  env.push_back("VANTOMIR_SI_FD=" + std::to_string(readyFd));
  if (uid) env.push_back("VANTOMIR_SI_UID=" + std::to_string(*uid));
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
  if (const char* uid = getenv("VANTOMIR_SI_UID")) {
    const uid_t id = uid_t(atoi(uid));
    if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0)
      _exit(kChildCannotChangeUser);
  }
  if (m.rfind("poke:", 0) == 0) {
    // Knocks on a socket file directly, as any process that can reach it could.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = m.substr(5);
    memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(kChildError);
    // The listener may hang up before the request is written: reaching it is what counts.
    [[maybe_unused]] ssize_t sent = send(fd, "activate", 8, MSG_NOSIGNAL);
    close(fd);
    _exit(kChildActivated);
  }
  if (m.rfind("squat:", 0) == 0) {
    // Binds an abstract name and listens on it, as any user's process can.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string abstract = m.substr(6);
    memcpy(addr.sun_path + 1, abstract.data(), std::min(abstract.size(), sizeof addr.sun_path - 2));
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) _exit(kChildError);
    char ready = 1;
    if (write(readyFd, &ready, 1) != 1) _exit(kChildError);
    for (;;) pause();  // until the test kills it
  }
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

using EnvFor = testsupport::ScopedEnv;

// Points XDG_RUNTIME_DIR at a folder for the life of the object.
class RuntimeDirFor : public EnvFor {
 public:
  explicit RuntimeDirFor(const std::string& folder) : EnvFor("XDG_RUNTIME_DIR", folder) {}
};

TEST(SingleInstance, TheNameLivesInTheUsersPrivateRuntimeFolder) {
  testsupport::TempDir folder("vantomir-run");
  ASSERT_FALSE(folder.path().empty());
  ASSERT_EQ(chmod(folder.str().c_str(), 0700), 0);
  RuntimeDirFor runtime(folder.str());
  EXPECT_EQ(SingleRunFolder(), folder.str());

  const CString name = UniqueName("runtime/with slash");
  BOOL exists = TRUE;
  HANDLE first = CreateSingleRunMutex(name, exists);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(exists);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    files.push_back(entry.path().filename().string());
    struct stat st {};
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
  }
  std::sort(files.begin(), files.end());
  const std::string base = "vantomir-" + name.ToUtf8().replace(name.ToUtf8().find('/'), 1, "_");
  EXPECT_EQ(files, (std::vector<std::string>{base + ".lock", base + ".sock"}));
  EXPECT_EQ(CreateSingleRunMutex(name, exists), nullptr);
  EXPECT_TRUE(exists);
  CloseSingleRunMutex(first);
  EXPECT_FALSE(std::filesystem::exists(folder / (base + ".sock")));

  // A runtime folder others can enter is not used: a folder in the user's own state folder is,
  // never one in the shared temporary folder, where another user could make it first.
  ASSERT_EQ(chmod(folder.str().c_str(), 0755), 0);
  testsupport::TempDir home("vantomir-home");
  EnvFor homeVar("HOME", home.str()), stateVar("XDG_STATE_HOME", std::nullopt);
  const std::string own = SingleRunFolder();
  EXPECT_EQ(own, home.str() + "/.local/state/vantomir/run");
  struct stat ownSt {};
  ASSERT_EQ(lstat(own.c_str(), &ownSt), 0);
  EXPECT_EQ(ownSt.st_mode & 077, 0u);
  HANDLE again = CreateSingleRunMutex(name, exists);
  EXPECT_NE(again, nullptr);
  EXPECT_TRUE(std::filesystem::exists(own + "/" + base + ".lock"));
  CloseSingleRunMutex(again);
}

// The user the other user's copies run as.
constexpr uid_t kOtherUid = 65534;

TEST(SingleInstance, AnotherUsersCopyRunsBesideOurs) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const CString name = UniqueName("two-users");
  BOOL exists = TRUE;
  HANDLE mine = CreateSingleRunMutex(name, exists);
  ASSERT_NE(mine, nullptr);
  const int got = WaitChild(SpawnChild("take", name, -1, kOtherUid));
  if (got == kChildCannotChangeUser) GTEST_SKIP() << "this machine lets no process change its user";
  EXPECT_EQ(got, kChildHeld);
  EXPECT_EQ(WaitChild(SpawnChild("take", name)), kChildRefused);
  CloseSingleRunMutex(mine);
}

// Starts a child that holds something until killed; its pid once it says it holds it, else -1
// (and *exitCode says how it ended).
pid_t StartHolder(const std::string& mode, const CString& name, std::optional<uid_t> uid, int* exitCode) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = SpawnChild(mode, name, pipeFds[1], uid);
  close(pipeFds[1]);
  char ready = 0;
  const bool held = pid > 0 && read(pipeFds[0], &ready, 1) == 1;
  close(pipeFds[0]);
  if (held) return pid;
  *exitCode = pid > 0 ? WaitChild(pid) : -1;
  return -1;
}

// With no private folder at all, the name is an abstract socket that any user can bind first:
// another user's listener there never makes this user's program say it is already running.
TEST(SingleInstance, AnotherUserBindingTheAbstractNameDoesNotRefuseOurStart) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  EnvFor runtime("XDG_RUNTIME_DIR", std::nullopt), state("XDG_STATE_HOME", std::nullopt);
  EnvFor home("HOME", std::string("/proc/vantomir-no-home"));  // no folder can be made there
  ASSERT_EQ(SingleRunFolder(), "");
  const CString name = UniqueName("squatted");
  const std::string abstract = "vantomir-" + std::to_string(getuid()) + "-" + name.ToUtf8();

  int exitCode = 0;
  const pid_t squatter = StartHolder("squat:" + abstract, name, kOtherUid, &exitCode);
  if (squatter < 0 && exitCode == kChildCannotChangeUser)
    GTEST_SKIP() << "this machine lets no process change its user";
  ASSERT_GT(squatter, 0) << "the other user's process could not bind the name (" << exitCode << ")";
  BOOL exists = TRUE;
  HANDLE mine = CreateSingleRunMutex(name, exists);
  EXPECT_FALSE(exists) << "another user's listener was taken for a running copy";
  CloseSingleRunMutex(mine);
  EXPECT_FALSE(ActivateRunningInstance(name));
  kill(squatter, SIGKILL);
  WaitChild(squatter);

  // This user's own copy on that name still refuses a second one.
  const pid_t own = StartHolder("hold", name, std::nullopt, &exitCode);
  ASSERT_GT(own, 0) << exitCode;
  EXPECT_EQ(CreateSingleRunMutex(name, exists), nullptr);
  EXPECT_TRUE(exists);
  kill(own, SIGKILL);
  WaitChild(own);
}

TEST(SingleInstance, AnotherUsersActivationIsIgnored) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  testsupport::TempDir folder("vantomir-run");
  ASSERT_EQ(chmod(folder.str().c_str(), 0700), 0);
  RuntimeDirFor runtime(folder.str());
  const CString name = UniqueName("foreign");
  BOOL exists = TRUE;
  HANDLE mine = CreateSingleRunMutex(name, exists);
  ASSERT_NE(mine, nullptr);
  std::atomic<int> activations{0};
  CEvent activated(false, true);
  SetSingleRunActivateHandler(mine, [&] {
    ++activations;
    activated.SetEvent();
  });

  // Open the way to the socket for a moment, as a careless set-up could, and let the other user
  // knock.
  std::string socketPath;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    if (entry.path().extension() == ".sock") socketPath = entry.path();
  ASSERT_FALSE(socketPath.empty());
  ASSERT_EQ(chmod(folder.str().c_str(), 0711), 0);
  ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
  const int got = WaitChild(SpawnChild("poke:" + socketPath, name, -1, kOtherUid));
  ASSERT_EQ(chmod(folder.str().c_str(), 0700), 0);
  if (got == kChildCannotChangeUser) GTEST_SKIP() << "this machine lets no process change its user";
  ASSERT_EQ(got, kChildActivated) << "the other user's request never reached the socket";

  // The listener takes requests in turn and closes each when done with it: once it has closed a
  // later, empty one of ours, the foreign request was acted on or dropped.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  shutdown(fd, SHUT_WR);
  char byte;
  while (read(fd, &byte, 1) > 0) {
  }
  close(fd);
  EXPECT_EQ(activations.load(), 0);

  EXPECT_TRUE(ActivateRunningInstance(name));
  ASSERT_TRUE(activated.Wait(60000));
  EXPECT_EQ(activations.load(), 1);
  SetSingleRunActivateHandler(mine, nullptr);
  CloseSingleRunMutex(mine);
}

}  // namespace
