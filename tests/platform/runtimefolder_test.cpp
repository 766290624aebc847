// The toolkit's runtime folder: the session's when it names a private one, else the program's own
// private folder (or, without a usable home, a new private one), which programs started from here
// are not given as theirs. Each case runs in a child process, since it changes the process's
// environment for good.
#include "platform/runtimefolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/singleinstance.h"
#include "support/tempdir.h"

namespace {

// Where the runtime folder should end up.
enum class Expect { Session, StateRun, NewPrivate };

struct Setting {
  std::optional<std::string> session;  // XDG_RUNTIME_DIR; nullopt: unset
  std::optional<std::string> state;    // XDG_STATE_HOME; nullopt: unset
  std::string home;
  std::string tmp;                     // TMPDIR
  std::optional<std::string> wayland;  // WAYLAND_DISPLAY
};

// Bits the child reports.
constexpr int kSetHere = 1;            // UsePrivateRuntimeFolder set the variable
constexpr int kWhereExpected = 2;      // it names the expected folder
constexpr int kChildGetsSessions = 4;  // a started program gets the session's value (or none) back
constexpr int kPrivate = 8;            // the folder is the user's own with mode 0700
constexpr int kLockBeside = 16;        // the single-instance name lives where a second copy finds it
constexpr int kDisplayFound = 32;      // a relative Wayland display still names the session's socket
constexpr int kAll = kSetHere | kWhereExpected | kChildGetsSessions | kPrivate | kLockBeside;

int InChild(const Setting& s, Expect expect) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto put = [](const char* name, const std::optional<std::string>& value) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    };
    put("XDG_RUNTIME_DIR", s.session);
    put("XDG_STATE_HOME", s.state);
    put("HOME", s.home);
    put("TMPDIR", s.tmp);
    put("WAYLAND_DISPLAY", s.wayland);
    const bool set = UsePrivateRuntimeFolder();
    const char* nowText = getenv("XDG_RUNTIME_DIR");
    const std::string now = nowText ? nowText : "";
    bool where = false;
    std::string lock;
    switch (expect) {
      case Expect::Session:
        where = s.session && now == *s.session;
        lock = now;
        break;
      case Expect::StateRun:
        where = s.state && now == *s.state + "/vantomir/run";
        lock = now;
        break;
      case Expect::NewPrivate:
        // Never the shared temporary folder's runtime-<user>, nor a name another user could take.
        where = now.rfind(s.tmp + "/vantomir-run-", 0) == 0 && now.size() == s.tmp.size() + 20;
        lock = "";  // a folder for this process alone: the name is the abstract socket
        break;
    }
    struct stat st {};
    const bool isPrivate = lstat(now.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
                           (st.st_mode & 07777) == 0700;
    const auto env = ChildEnvironment();
    const auto given = std::find_if(env.begin(), env.end(),
                                    [](const std::string& e) { return e.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
    const bool childGetsSessions =
        s.session ? given != env.end() && *given == "XDG_RUNTIME_DIR=" + *s.session : given == env.end();
    const char* display = getenv("WAYLAND_DISPLAY");
    const bool displayFound = s.session && s.wayland && display && *s.session + "/" + *s.wayland == display;
    _exit((set ? kSetHere : 0) | (where ? kWhereExpected : 0) | (childGetsSessions ? kChildGetsSessions : 0) |
          (isPrivate ? kPrivate : 0) | (SingleRunFolder() == lock ? kLockBeside : 0) |
          (displayFound ? kDisplayFound : 0));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RuntimeFolder, OnlyAPrivateSessionFolderIsKeptElseOneOfOurs) {
  testsupport::TempDir state("vantomir-state"), session("vantomir-session"), open("vantomir-open"),
      others("vantomir-others"), home("vantomir-home"), tmp("vantomir-tmp");
  ASSERT_EQ(chmod(session.str().c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.str().c_str(), 0755), 0);
  ASSERT_EQ(chmod(others.str().c_str(), 0700), 0);
  const bool root = getuid() == 0;
  if (root) ASSERT_EQ(chown(others.str().c_str(), 65534, 65534), 0);
  std::ofstream(home / "file") << "not a folder";
  const std::string noHome = "/proc/vantomir-no-home";  // no folder can be made there
  const struct {
    const char* what;
    Setting setting;
    Expect expect;
    int seen;
  } cases[] = {
      {"unset: the private folder, for this process only",
       {std::nullopt, state.str(), home.str(), tmp.str()},
       Expect::StateRun,
       kAll},
      {"the session's: kept and passed on",
       {session.str(), state.str(), home.str(), tmp.str()},
       Expect::Session,
       kAll & ~kSetHere},
      {"empty", {"", state.str(), home.str(), tmp.str()}, Expect::StateRun, kAll},
      {"a relative path", {"run", state.str(), home.str(), tmp.str()}, Expect::StateRun, kAll},
      {"a folder others may enter", {open.str(), state.str(), home.str(), tmp.str()}, Expect::StateRun, kAll},
      {"a folder that is not there",
       {tmp / "missing", state.str(), home.str(), tmp.str()},
       Expect::StateRun,
       kAll},
      {"a file", {home / "file", state.str(), home.str(), tmp.str()}, Expect::StateRun, kAll},
      {"the shared temporary folder itself",
       {"/tmp", state.str(), home.str(), tmp.str()},
       Expect::StateRun,
       kAll},
      {"a folder of another user (root only)",
       {others.str(), state.str(), home.str(), tmp.str()},
       Expect::StateRun,
       root ? kAll : -2},
      {"the session's Wayland display is still found",
       {open.str(), state.str(), home.str(), tmp.str(), "wayland-0"},
       Expect::StateRun,
       kAll | kDisplayFound},
      {"unset without a usable home: a new private folder",
       {std::nullopt, std::nullopt, noHome, tmp.str()},
       Expect::NewPrivate,
       kAll},
      {"unusable without a usable home: a new private folder",
       {open.str(), std::nullopt, noHome, tmp.str()},
       Expect::NewPrivate,
       kAll},
  };
  for (const auto& c : cases) {
    if (c.seen == -2) continue;
    EXPECT_EQ(InChild(c.setting, c.expect), c.seen) << c.what;
  }
}

}  // namespace
