#include "sources/ttyagent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace {

constexpr const char* kAgentProgram = "pkttyagent";
// An agent that has not registered by then will not: the request is told as unanswered.
constexpr int kRegisterTimeoutMs = 30000;

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

TerminalAuthAgent::~TerminalAuthAgent() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  Reap(pid_);
}

bool TerminalAuthAgent::Start() {
  if (pid_ > 0) return true;
  if (!isatty(STDIN_FILENO)) return false;
  int notify[2];
  if (pipe2(notify, O_CLOEXEC) != 0) return false;
  // The agent closes its end once registered; it gets it as a descriptor of its own number.
  const int agentFd = notify[1] == 3 ? 4 : 3;
  const std::vector<std::string> argv = {kAgentProgram, "--notify-fd", std::to_string(agentFd), "--process",
                                         std::to_string(getpid())};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, notify[1], agentFd);
  const pid_t pid = SpawnProgram(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(notify[1]);
  if (pid < 0) {
    close(notify[0]);
    return false;
  }
  // Registered when the agent closes its end; an agent that ends first closes it as well.
  pollfd p{notify[0], POLLIN, 0};
  int ready = 0;
  char byte = 0;
  while ((ready = poll(&p, 1, kRegisterTimeoutMs)) < 0 && errno == EINTR) {
  }
  const bool closed = ready > 0 && read(notify[0], &byte, 1) == 0;
  close(notify[0]);
  if (!closed) {
    kill(pid, SIGTERM);
    Reap(pid);
    return false;
  }
  if (waitpid(pid, nullptr, WNOHANG) == pid) return false;  // it ended without registering
  pid_ = pid;
  return true;
}
