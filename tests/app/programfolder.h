// A copy of the built program in a folder of its own, started as a user starts it on an
// offscreen screen of a given size, with its output in a log to wait on.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apptestutil.h"

namespace apptest {

// A program folder of its own: the program, the shipped archive and a Base.dat whose Version
// gives this folder its own single-instance name.
struct ProgramFolder {
  TempDir dir;
  std::string screen;
  // Settings of this run's environment added to the fixed ones ("NAME=value").
  std::vector<std::string> extraEnv;
  // Names of fixed settings this run goes without.
  std::vector<std::string> unsetEnv;
  // Set before Start: the user the program runs as.
  std::optional<uid_t> user;

  // Hands the folder and its screen to another user, for a copy of the program that runs as them.
  void GiveTo(uid_t uid) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      EXPECT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    EXPECT_EQ(chown(dir.str().c_str(), uid, uid), 0);
    EXPECT_EQ(chown(screen.c_str(), uid, uid), 0);
    user = uid;
  }
  ProgramFolder(const std::string& version, int screenWidth, int screenHeight) {
    namespace fs = std::filesystem;
    fs::copy_file(kBinaryDir + "/vantomir", (dir / "vantomir"));
    fs::copy_file(kBinaryDir + "/Recovery.dat", (dir / "Recovery.dat"));
    WriteText((dir / "Base.dat"), BaseDatText(version));
    screen = WriteScreenConfig(version, screenWidth, screenHeight);
  }
  ~ProgramFolder() { std::filesystem::remove(screen); }

  std::vector<std::string> Environment() const {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen:configfile=" + screen,
                                    "VANTOMIR_TRACE=1",
                                    "LC_ALL=C",
                                    "LANG=C",
                                    "VANTOMIR_REGISTRY_ROOT=" + (dir / "registry"),
                                    "ASAN_OPTIONS=detect_leaks=0",
                                    "HOME=" + dir.str(),
                                    "XDG_RUNTIME_DIR=" + dir.str()};
    for (const std::string& name : unsetEnv)
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return env;
  }

  // Starts the program (this folder's copy unless another is named) with standard output and
  // error going to logName.
  pid_t Start(const std::string& logName, const std::string& program = "./vantomir") const {
    const std::string as = user ? "setpriv --reuid=" + std::to_string(*user) +
                                      " --regid=" + std::to_string(*user) + " --clear-groups "
                                : std::string();
    const std::string command = "exec " + as + "'" + program + "' > '" + (dir / logName) + "' 2>&1";
    std::vector<std::string> env = Environment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cd = "cd '" + dir.str() + "' && " + command;
    const char* argv[] = {"/bin/sh", "-c", cd.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) return -1;
    return pid;
  }

  std::string Log(const std::string& logName) const { return ReadText((dir / logName)); }

  // Waits until the log holds text (true) or the process ended or a minute passed (false).
  bool WaitForLog(pid_t pid, const std::string& logName, const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Log(logName).find(text) != std::string::npos) return true;
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
        return Log(logName).find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Waits up to a minute until the program's registry file holds text (the file itself, never
  // the temporary copy it is written through: a run killed then would not have counted).
  bool WaitForRegistry(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "registry", ec))
        if (entry.path().filename() == "registry.ini" &&
            ReadText(entry.path().string()).find(text) != std::string::npos)
          return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Runs the program to its end; its exit code (-1 when it did not end in a minute).
  int RunToEnd(const std::string& logName) const {
    const pid_t pid = Start(logName);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Ends a started program at once.
inline void Stop(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace apptest
