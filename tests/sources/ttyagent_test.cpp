// A command's password agent never outlives the command: ended by SIGTERM (kill, timeout),
// SIGHUP (a closed terminal) or SIGINT (Ctrl+C) while the agent asks, the command ends its agent
// and gives the terminal back its modes, then ends by that signal; killed outright, the agent
// is sent its end by the system. The command runs in a child that gives up root (so the
// denial is real), on a pseudo-terminal of the test's, with a stand-in agent first on PATH that
// registers, turns echo off and waits for a password line.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sources/device.h"
#include "sources/deviceaccess.h"
#include "support/files.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

// The stand-in tells the test its pid on this descriptor once it asks.
constexpr int kSayFd = 9;

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether the process is gone or on its way: exited, exiting, or with SIGTERM pending.
bool Ending(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // Fields after the command's closing parenthesis: state, then the ninth field, the flags.
  std::string rest = line.substr(line.rfind(')') + 2);
  std::vector<std::string> fields;
  for (size_t at = 0; at < rest.size();) {
    const size_t end = std::min(rest.find(' ', at), rest.size());
    fields.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  constexpr unsigned long kExiting = 0x4;
  if (fields.size() < 7 || fields[0] == "Z" || fields[0] == "X" || (std::stoul(fields[6]) & kExiting))
    return true;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const unsigned long long term = 1ull << (SIGTERM - 1);
  while (std::getline(status, line)) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      if (std::stoull(line.substr(7), nullptr, 16) & term) return true;
    }
  }
  return false;
}

class TerminalAgentEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir.str().c_str(), 0755);
    disk = dir / "disk.img";
    testsupport::WriteAll(disk, std::string(4096, 'D'));
    ::chmod(disk.c_str(), 0600);
    ::chmod(bin.str().c_str(), 0755);
    testsupport::WriteAll(bin / "pkttyagent",
                          "#!/bin/sh\n"
                          "while [ $# -gt 0 ]; do\n"
                          "  [ \"$1\" = --notify-fd ] && eval \"exec $2>&-\"\n"
                          "  shift\n"
                          "done\n"
                          "stty -echo -icanon\n"
                          "echo $$ >&9\n"
                          "read password\n");
    ::chmod((bin / "pkttyagent").c_str(), 0755);
    // An agent whose command was killed is handed to this process, which reaps it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

  // The command: asks for the device; polkit answers "nobody to ask" until the agent runs, then
  // waits on the agent's prompt. Never returns.
  [[noreturn]] void RunCommand(int terminal, int say) {
    ::setsid();
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);  // as started from a shell
    if (::dup2(terminal, STDIN_FILENO) < 0 || ::dup2(say, kSayFd) < 0) std::_Exit(20);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      std::_Exit(21);
    if (::access(disk.c_str(), R_OK) == 0) std::_Exit(22);  // no denial to test
    ::setenv("PATH", (bin.str() + ":" + std::getenv("PATH")).c_str(), 1);
    int asked = 0;
    SetPrivilegedOpener([&](const std::string&, const std::string&, AccessRefusal* why) {
      if (++asked == 1) {
        *why = AccessRefusal::NoPrompt;
        return -1;
      }
      for (;;) ::pause();
      return -1;
    });
    CString message;
    EnsureDeviceReadable(CString::FromUtf8(disk), &message, AdviceReader::Command);
    std::_Exit(23);
  }

  TempDir dir{"vttyagent"};
  TempDir bin{"vttyagentbin"};
  std::string disk;
};

TEST_F(TerminalAgentEnds, WhateverEndsTheCommandWhileTheAgentAsks) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
    SCOPED_TRACE(::strsignal(sig));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Held open by the test too, so the terminal keeps its modes when the command is gone.
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(terminal, &before), 0);
    int say[2];
    ASSERT_EQ(::pipe2(say, O_CLOEXEC), 0);
    const pid_t command = ::fork();
    ASSERT_GE(command, 0);
    if (command == 0) RunCommand(terminal, say[1]);
    ::close(say[1]);
    // The agent's pid arrives once it asks; the pipe ends without one if the command failed.
    std::string line;
    char c = 0;
    while (::read(say[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(say[0]);
    const pid_t agent = pid_t(std::atol(line.c_str()));
    if (agent <= 0) {
      int status = 0;
      ::waitpid(command, &status, 0);
      ADD_FAILURE() << "the agent never asked; the command ended with " << status;
      ::close(terminal), ::close(master);
      continue;
    }
    termios asking{};
    ASSERT_EQ(::tcgetattr(terminal, &asking), 0);
    EXPECT_EQ(asking.c_lflag & ECHO, 0u) << "the stand-in did not turn echo off";

    ASSERT_EQ(::kill(command, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(command, &status, 0), command);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal, &after), 0);
    if (sig == SIGKILL) {
      // Nothing of the command runs: the system sends the agent its end.
      EXPECT_TRUE(Ending(agent)) << "the agent lives on";
    } else {
      // The command ended its agent before it ended.
      EXPECT_TRUE(::kill(agent, 0) != 0 && errno == ESRCH) << "the agent is still there";
      EXPECT_TRUE(SameModes(before, after)) << "the terminal's modes were not restored";
    }
    // Whatever is left was handed to this process: only a child of ours is ended here.
    if (::waitpid(agent, nullptr, WNOHANG) == 0) {
      ::kill(agent, SIGKILL);
      ::waitpid(agent, nullptr, 0);
    }
    ::close(terminal);
    ::close(master);
  }
}

}  // namespace
