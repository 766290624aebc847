// A text authentication agent for this process in its terminal, as the system's own command-line
// tools start one: polkit then asks for the password there. An agent started beforehand in the
// shell serves only that shell, so a command starts its own, for its own process id.
#pragma once

#include <sys/types.h>

class TerminalAuthAgent {
 public:
  TerminalAuthAgent() = default;
  TerminalAuthAgent(const TerminalAuthAgent&) = delete;
  TerminalAuthAgent& operator=(const TerminalAuthAgent&) = delete;
  // Ends the agent.
  ~TerminalAuthAgent();

  // Starts "pkttyagent --notify-fd N --process <this pid>" (found on PATH, given an argument
  // vector) on this process's terminal and waits until it has registered. FALSE when standard
  // input is no terminal or no agent could be started.
  bool Start();

 private:
  pid_t pid_ = -1;
};
