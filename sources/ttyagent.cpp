#include "sources/ttyagent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/runtimefolder.h"

namespace {

constexpr const char* kAgentProgram = "pkttyagent";
// An agent that has not registered by then will not: the request is told as unanswered.
constexpr int kRegisterTimeoutMs = 30000;
// How long an agent asked to end may take to put its terminal right before it is killed.
constexpr int kEndWaitSteps = 200;
constexpr long kEndWaitStepNs = 10'000'000;
// The signals that end a command at the terminal: kill and timeout, a closed terminal, Ctrl+C.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];

// Read by the signal handler, so plain data and lock-free atomics only.
std::atomic<pid_t> g_agent{-1};
std::atomic<bool> g_haveModes{false};
termios g_modes{};
struct sigaction g_previous[kEndSignalCount];
bool g_installed[kEndSignalCount] = {};

std::mutex& AgentTurn() {
  static auto* lock = new std::mutex();  // never destroyed: an agent may be ended at exit
  return *lock;
}

// Ends the agent and gives the terminal its modes back; safe in a signal handler, and done once
// whoever comes first.
void EndAgent() {
  const pid_t pid = g_agent.exchange(-1);
  if (pid > 0) {
    kill(pid, SIGTERM);
    bool reaped = false;
    for (int i = 0; i < kEndWaitSteps && !reaped; ++i) {
      const pid_t got = waitpid(pid, nullptr, WNOHANG);
      reaped = got == pid || (got < 0 && errno != EINTR);
      if (!reaped) {
        const timespec step{0, kEndWaitStepNs};
        nanosleep(&step, nullptr);
      }
    }
    if (!reaped) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // An agent ended while it asked has left echo off; a background process may still set them.
  if (g_haveModes.exchange(false)) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_modes);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
}

void RestoreSignal(int index) {
  if (!g_installed[index]) return;
  g_installed[index] = false;
  sigaction(kEndSignals[index], &g_previous[index], nullptr);
}

void OnEndSignal(int sig) {
  const int savedErrno = errno;
  EndAgent();
  // Then the signal is handled as it was before the agent: the default ends the process.
  for (int i = 0; i < kEndSignalCount; ++i)
    if (kEndSignals[i] == sig) RestoreSignal(i);
  raise(sig);
  errno = savedErrno;
}

void InstallSignals() {
  struct sigaction action = {};
  action.sa_handler = OnEndSignal;
  sigfillset(&action.sa_mask);  // one ending at a time
  for (int i = 0; i < kEndSignalCount; ++i) {
    struct sigaction previous = {};
    if (sigaction(kEndSignals[i], nullptr, &previous) != 0) continue;
    // A command started to outlive its terminal (nohup) keeps ignoring what it ignored.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    g_previous[i] = previous;
    g_installed[i] = sigaction(kEndSignals[i], &action, nullptr) == 0;
  }
}

std::string FindOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

// Forks the agent: unlike a spawn, the child can ask for a signal when this process ends before
// it runs the program. Everything the child touches is made here.
pid_t ForkAgent(const std::string& program, int notifyWrite, int agentFd) {
  const std::vector<std::string> args = {kAgentProgram, "--notify-fd", std::to_string(agentFd), "--process",
                                         std::to_string(getpid())};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> environment = ChildEnvironment();
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here on.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (notifyWrite == agentFd) {
    fcntl(agentFd, F_SETFD, 0);
  } else if (dup2(notifyWrite, agentFd) < 0) {
    _exit(127);
  }
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

}  // namespace

TerminalAuthAgent::~TerminalAuthAgent() {
  if (!started_) return;
  EndAgent();
  for (int i = 0; i < kEndSignalCount; ++i) RestoreSignal(i);
}

AgentStart TerminalAuthAgent::Start() {
  if (started_) return g_agent.load() > 0 ? AgentStart::Started : AgentStart::Failed;
  if (!isatty(STDIN_FILENO)) return AgentStart::NoTerminal;
  const std::string program = FindOnPath(kAgentProgram);
  if (program.empty()) return AgentStart::Missing;
  turn_ = std::unique_lock<std::mutex>(AgentTurn());
  started_ = true;
  // Saved before the agent can change them, restored however it ends.
  g_haveModes = tcgetattr(STDIN_FILENO, &g_modes) == 0;
  InstallSignals();
  int notify[2];
  if (pipe2(notify, O_CLOEXEC) != 0) return AgentStart::Failed;
  // The agent closes its end once registered; it gets it as a descriptor of its own number.
  const int agentFd = notify[1] == 3 ? 4 : 3;
  // An ending signal waits until the handler knows the agent it must end.
  sigset_t ending, old;
  sigemptyset(&ending);
  for (int sig : kEndSignals) sigaddset(&ending, sig);
  pthread_sigmask(SIG_BLOCK, &ending, &old);
  const pid_t pid = ForkAgent(program, notify[1], agentFd);
  if (pid > 0) g_agent = pid;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(notify[1]);
  if (pid < 0) {
    close(notify[0]);
    return AgentStart::Failed;
  }
  // Registered when the agent closes its end; an agent that ends first closes it as well.
  pollfd p{notify[0], POLLIN, 0};
  int ready = 0;
  char byte = 0;
  while ((ready = poll(&p, 1, kRegisterTimeoutMs)) < 0 && errno == EINTR) {
  }
  const bool closed = ready > 0 && read(notify[0], &byte, 1) == 0;
  close(notify[0]);
  if (!closed) return AgentStart::Failed;
  const pid_t agent = g_agent.load();
  if (agent <= 0 || waitpid(agent, nullptr, WNOHANG) == agent) {  // it ended without registering
    pid_t expected = agent;
    g_agent.compare_exchange_strong(expected, -1);
    return AgentStart::Failed;
  }
  return AgentStart::Started;
}
