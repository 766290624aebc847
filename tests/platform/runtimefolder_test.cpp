// The toolkit's runtime folder: the session's when it names one, else the program's own private
// folder, which programs started from here are not given as theirs. Each case runs in a child
// process, since it changes the process's environment for good.
#include "platform/runtimefolder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/tempdir.h"

namespace {

// What the child saw, as a bit each: 1 set here, 2 the variable is the expected folder, 4 a
// started program gets it.
int InChild(const std::optional<std::string>& session, const std::string& state) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (session)
      setenv("XDG_RUNTIME_DIR", session->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const bool set = UsePrivateRuntimeFolder();
    const char* now = getenv("XDG_RUNTIME_DIR");
    const std::string expected = session ? *session : state + "/vantomir/run";
    const auto env = ChildEnvironment();
    const bool given = std::any_of(env.begin(), env.end(),
                                   [](const std::string& e) { return e.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
    _exit((set ? 1 : 0) | (now && expected == now ? 2 : 0) | (given ? 4 : 0));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RuntimeFolder, UnsetItIsTheProgramsOwnAndNotPassedOn) {
  testsupport::TempDir state("vantomir-state"), session("vantomir-session");
  const struct {
    const char* what;
    std::optional<std::string> session;
    int seen;
  } cases[] = {
      {"unset: the private folder, for this process only", std::nullopt, 1 | 2},
      {"the session's: kept and passed on", session.str(), 2 | 4},
  };
  for (const auto& c : cases) EXPECT_EQ(InChild(c.session, state.str()), c.seen) << c.what;
}

}  // namespace
