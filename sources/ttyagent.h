// A text authentication agent for this process in its terminal, as the system's own command-line
// tools start one: polkit then asks for the password there. An agent started beforehand in the
// shell serves only that shell, so a command starts its own, for its own process id.
#pragma once

#include <sys/types.h>

#include <mutex>

enum class AgentStart {
  Started,
  NoTerminal,  // standard input is no terminal: there is nowhere to ask
  Missing,     // no agent program on PATH
  Failed,      // it could not be started, or ended without registering
};

// The agent lives no longer than this object and never longer than this process: it gets a
// parent-death signal, and while it runs SIGTERM, SIGHUP and SIGINT end it first and give the
// terminal back in the modes it had before the agent started; then the signal does what it did
// before. One agent at a time.
class TerminalAuthAgent {
 public:
  TerminalAuthAgent() = default;
  TerminalAuthAgent(const TerminalAuthAgent&) = delete;
  TerminalAuthAgent& operator=(const TerminalAuthAgent&) = delete;
  // Ends the agent, restores the terminal's modes and the signals' earlier handling.
  ~TerminalAuthAgent();

  // Starts "pkttyagent --notify-fd N --process <this pid>" (found on PATH, given an argument
  // vector) on this process's terminal and waits until it has registered.
  AgentStart Start();

 private:
  std::unique_lock<std::mutex> turn_;
  bool started_ = false;
};
