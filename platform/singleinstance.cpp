#include "platform/singleinstance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr char kActivate[] = "activate";
constexpr int kIoTimeoutSeconds = 1;

struct MutexState {
  int listenFd = -1;
  int wakeFd = -1;
  int lockFd = -1;
  std::thread listener;
  bool closedByHandler = false;  // listener thread only
  std::mutex handlerMutex;
  std::function<void()> handler;
};
using MutexHandle = std::shared_ptr<MutexState>;  // a HANDLE points to one of these

// "vantomir-<name>" in UTF-8; a name too long for a socket address keeps its start and gains a
// hash of the whole, so different long names stay apart.
std::string InstanceName(const CString& name) {
  std::string full = "vantomir-" + name.ToUtf8();
  constexpr size_t kMax = sizeof(sockaddr_un::sun_path) - 1;
  if (full.size() <= kMax) return full;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : full) hash = (hash ^ c) * 1099511628211ull;
  char hex[20];
  snprintf(hex, sizeof hex, "-%016llx", static_cast<unsigned long long>(hash));
  return full.substr(0, kMax - strlen(hex)) + hex;
}

socklen_t AbstractAddress(const std::string& name, sockaddr_un& addr) {
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path + 1, name.data(), name.size());  // leading NUL: abstract namespace
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

void SetIoTimeout(int fd) {
  timeval tv{kIoTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads one short request; a peer that sends nothing is dropped after the time-out.
std::string ReadRequest(int fd) {
  SetIoTimeout(fd);
  char buf[16];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return std::string(buf, got);
}

void ListenLoop(MutexHandle state) {
  struct CloseWake {
    MutexState& s;
    ~CloseWake() {
      if (s.closedByHandler) close(s.wakeFd);
    }
  } closeWake{*state};
  for (;;) {
    pollfd fds[2] = {{state->listenFd, POLLIN, 0}, {state->wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int conn = accept4(state->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::string request = ReadRequest(conn);
    close(conn);
    if (request != kActivate) continue;
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(state->handlerMutex);
      handler = state->handler;
    }
    if (handler) handler();
  }
}

// Binds the abstract name. 1 held, 0 held by another process, -1 no socket possible.
int BindInstanceSocket(const std::string& name, MutexState& state) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = AbstractAddress(name, addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    close(fd);
    return err == EADDRINUSE ? 0 : -1;
  }
  state.listenFd = fd;
  // Without a listener the name is still held; only activation is lost.
  if (listen(fd, 4) == 0) state.wakeFd = eventfd(0, EFD_CLOEXEC);
  return 1;
}

// The runtime folder for lock files: $XDG_RUNTIME_DIR, else /tmp/vantomir-<uid>, which must be
// ours and private.
std::string RuntimeFolder() {
  if (const char* dir = getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') return dir;
  std::string folder = "/tmp/vantomir-" + std::to_string(getuid());
  mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return std::string();
  return folder;
}

HANDLE NewHandle(MutexHandle state) { return new MutexHandle(std::move(state)); }

}  // namespace

HANDLE CreateSingleRunLockFile(const CString& name, BOOL& alreadyExists) {
  alreadyExists = FALSE;
  std::string folder = RuntimeFolder();
  if (folder.empty()) return nullptr;
  std::string file = InstanceName(name);
  for (char& c : file)
    if (c == '/' || c == '\0') c = '_';
  int fd = open((folder + "/" + file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    alreadyExists = errno == EWOULDBLOCK ? TRUE : FALSE;
    close(fd);
    return nullptr;
  }
  auto state = std::make_shared<MutexState>();
  state->lockFd = fd;
  return NewHandle(std::move(state));
}

HANDLE CreateSingleRunMutex(const CString& name, BOOL& alreadyExists) {
  alreadyExists = FALSE;
  auto state = std::make_shared<MutexState>();
  int bound = BindInstanceSocket(InstanceName(name), *state);
  if (bound < 0) return CreateSingleRunLockFile(name, alreadyExists);
  if (bound == 0) {
    alreadyExists = TRUE;
    return nullptr;
  }
  if (state->wakeFd >= 0) state->listener = std::thread(ListenLoop, state);
  return NewHandle(std::move(state));
}

void CloseSingleRunMutex(HANDLE mutex) {
  if (!mutex) return;
  auto* handle = static_cast<MutexHandle*>(mutex);
  MutexHandle state = std::move(*handle);
  delete handle;
  if (state->listener.joinable()) {
    uint64_t one = 1;
    ssize_t ignored = write(state->wakeFd, &one, sizeof one);
    (void)ignored;
    if (state->listener.get_id() == std::this_thread::get_id()) {
      // Closed from the activation handler: the loop ends when the handler returns.
      state->closedByHandler = true;
      state->listener.detach();
      close(state->listenFd);
      state->listenFd = -1;
      return;
    }
    state->listener.join();
  }
  if (state->listenFd >= 0) close(state->listenFd);
  if (state->wakeFd >= 0) close(state->wakeFd);
  if (state->lockFd >= 0) close(state->lockFd);
}

void SetSingleRunActivateHandler(HANDLE mutex, std::function<void()> handler) {
  if (!mutex) return;
  MutexState& state = **static_cast<MutexHandle*>(mutex);
  std::lock_guard<std::mutex> lock(state.handlerMutex);
  state.handler = std::move(handler);
}

BOOL ActivateRunningInstance(const CString& name) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FALSE;
  SetIoTimeout(fd);
  sockaddr_un addr;
  socklen_t len = AbstractAddress(InstanceName(name), addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  size_t sent = 0;
  while (ok && sent < sizeof kActivate - 1) {
    ssize_t n = send(fd, kActivate + sent, sizeof kActivate - 1 - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) sent += size_t(n);
  }
  close(fd);
  return ok ? TRUE : FALSE;
}
