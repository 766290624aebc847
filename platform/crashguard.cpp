#include "platform/crashguard.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/fdio.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr size_t kPathBytes = 4096;

std::atomic<CrashDumpPathFn> g_pathFn{nullptr};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_inCrash{false};
sem_t* g_guard = SEM_FAILED;
// Filled inside the handler; only one crash is ever handled per process.
char g_path[kPathBytes];
char g_maps[CRASH_MAPS_MAX_BYTES];

// Frees a thread's alternate stack when the thread ends, after switching it off.
struct AltStack {
  std::unique_ptr<char[]> memory;
  ~AltStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
};
thread_local AltStack t_altStack;

void PutU32(char* at, uint32_t v) { std::memcpy(at, &v, 4); }  // the supported targets are little-endian
void PutU64(char* at, uint64_t v) { std::memcpy(at, &v, 8); }

bool WriteRecordHead(int fd, uint32_t tag, uint32_t length) {
  char head[8];
  PutU32(head, tag);
  PutU32(head + 4, length);
  return WriteAllToFd(fd, head, sizeof head);
}

void WriteCrashRecord(int fd, int sig, const siginfo_t* info) {
  char rec[32];
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  PutU32(rec, uint32_t(sig));
  PutU32(rec + 4, uint32_t(info ? info->si_code : 0));
  PutU64(rec + 8, uint64_t(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr)));
  PutU32(rec + 16, uint32_t(getppid()));  // the crashed process is this child's parent
  PutU32(rec + 20, uint32_t(syscall(SYS_gettid)));
  PutU64(rec + 24, uint64_t(now.tv_sec));
  WriteRecordHead(fd, CRASH_REC_CRASH, 32);
  WriteAllToFd(fd, rec, 32);
}

// The general registers and the stack pointer of the interrupted code.
void WriteRegisters(int fd, const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  char buf[8 + 8 * 40];
  uint32_t arch = 0, count = 0;
#if defined(__x86_64__)
  arch = 1;
  count = NGREG;
  for (uint32_t i = 0; i < count; ++i) PutU64(buf + 4 + 8 * i, uint64_t(uc->uc_mcontext.gregs[i]));
#elif defined(__aarch64__)
  arch = 2;
  count = 34;
  for (uint32_t i = 0; i < 31; ++i) PutU64(buf + 4 + 8 * i, uc->uc_mcontext.regs[i]);
  PutU64(buf + 4 + 8 * 31, uc->uc_mcontext.sp);
  PutU64(buf + 4 + 8 * 32, uc->uc_mcontext.pc);
  PutU64(buf + 4 + 8 * 33, uc->uc_mcontext.pstate);
#endif
  if (!uc) count = 0;
  PutU32(buf, arch);
  WriteRecordHead(fd, CRASH_REC_REGISTERS, 4 + 8 * count);
  WriteAllToFd(fd, buf, 4 + 8 * count);
}

void WriteMaps(int fd) {
  size_t used = 0;
  const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    while (used < sizeof g_maps) {
      const ssize_t n = read(maps, g_maps + used, sizeof g_maps - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      used += size_t(n);
    }
    close(maps);
  }
  WriteRecordHead(fd, CRASH_REC_MAPS, uint32_t(used));
  WriteAllToFd(fd, g_maps, used);
}

void WriteFrames(int fd) {
  void* frames[CRASH_MAX_FRAMES];
  const int n = backtrace(frames, int(CRASH_MAX_FRAMES));
  char buf[8 * CRASH_MAX_FRAMES];
  for (int i = 0; i < n; ++i) PutU64(buf + 8 * i, uint64_t(reinterpret_cast<uintptr_t>(frames[i])));
  WriteRecordHead(fd, CRASH_REC_FRAMES, uint32_t(8 * (n > 0 ? n : 0)));
  WriteAllToFd(fd, buf, size_t(8 * (n > 0 ? n : 0)));
}

// In the forked child: the records most likely to be complete come first; the unwinder, which
// may wait on a lock some other thread of the parent held, comes last.
[[noreturn]] void WriteDumpChild(int sig, siginfo_t* info, void* context) {
  const int fd = open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) _exit(1);
  WriteAllToFd(fd, CRASH_DUMP_MAGIC, 8);
  WriteCrashRecord(fd, sig, info);
  WriteRegisters(fd, context);
  WriteMaps(fd);
  WriteFrames(fd);
  WriteRecordHead(fd, CRASH_REC_END, 0);
  fsync(fd);
  close(fd);
  _exit(0);
}

void WaitBounded(pid_t child, long waitMs) {
  const timespec step{0, 10 * 1000 * 1000};
  for (long waited = 0; waited < waitMs; waited += 10) {
    int status = 0;
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child || (r < 0 && errno != EINTR)) return;
    nanosleep(&step, nullptr);
  }
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void EndWithDefault(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Blocked while the handler runs: delivered, with the default action, when it returns. A
  // fault of the code itself comes back anyway when the instruction runs again.
  raise(sig);
}

void OnCrashSignal(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (g_inCrash.exchange(true)) {
    EndWithDefault(sig);  // a second crash, or one in another thread meanwhile
    return;
  }
  if (g_guard != SEM_FAILED) sem_post(g_guard);
  const CrashDumpPathFn pathFn = g_pathFn.load();
  if (pathFn && pathFn(g_path, sizeof g_path)) {
    const pid_t child = _Fork();
    if (child == 0) WriteDumpChild(sig, info, context);
    if (child > 0) WaitBounded(child, CRASH_WRITER_WAIT_MS);
  }
  errno = savedErrno;
  EndWithDefault(sig);
}

}  // namespace

void InstallThreadAltStack() {
  if (t_altStack.memory) return;
  std::unique_ptr<char[]> memory(new (std::nothrow) char[kAltStackBytes]);
  if (!memory) return;
  stack_t stack{};
  stack.ss_sp = memory.get();
  stack.ss_size = kAltStackBytes;
  if (sigaltstack(&stack, nullptr) == 0) t_altStack.memory = std::move(memory);
}

std::string CrashGuardName() { return std::string(CRASH_GUARD_NAME) + "-" + std::to_string(getuid()); }

BOOL InstallCrashGuard(CrashDumpPathFn pathFn) {
  g_pathFn.store(pathFn);
  InstallThreadAltStack();
  if (g_installed.exchange(true)) return TRUE;
  // The unwinder loads its library on first use; that must not happen inside a crash.
  void* warm[2];
  backtrace(warm, 2);
  g_guard = sem_open(CrashGuardName().c_str(), O_CREAT, 0600, 0);
  struct sigaction action {};
  action.sa_sigaction = OnCrashSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  BOOL ok = TRUE;
  for (int sig : kSignals)
    if (sigaction(sig, &action, nullptr) != 0) ok = FALSE;
  return ok;
}

namespace {

// Whether a process other than this one maps the file at path: an open named semaphore is a
// mapping of its file, known by its device and inode (its creator maps it under the temporary
// name it was made as). Processes of other users cannot be read, and need not be: the name is
// this user's. Without /proc nothing is known, and the file counts as used.
bool MappedElsewhere(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  DIR* proc = opendir("/proc");
  if (!proc) return true;
  const long self = long(getpid());
  bool found = false;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != 0 || pid == self) continue;
    std::ifstream maps(std::string("/proc/") + e->d_name + "/maps");
    for (std::string line; !found && std::getline(maps, line);) {
      // "start-end perms offset major:minor inode path"
      unsigned devMajor = 0, devMinor = 0;
      unsigned long long inode = 0;
      found = std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &devMajor, &devMinor, &inode) == 3 &&
              inode == st.st_ino && devMajor == major(st.st_dev) && devMinor == minor(st.st_dev);
    }
    if (found) break;
  }
  closedir(proc);
  return found;
}

}  // namespace

BOOL RemoveUnusedSemaphore(const std::string& name) {
  // A named semaphore "/x" is the file "sem.x" of the shared-memory folder.
  const std::string path = "/dev/shm/sem." + name.substr(name.starts_with('/') ? 1 : 0);
  if (MappedElsewhere(path)) return FALSE;
  return sem_unlink(name.c_str()) == 0 ? TRUE : FALSE;
}

void ReleaseCrashGuard() { RemoveUnusedSemaphore(CrashGuardName()); }
