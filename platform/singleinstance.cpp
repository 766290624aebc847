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

#include "platform/registry.h"
#include "platform/runtimefolder.h"

namespace {

constexpr char kActivate[] = "activate";
constexpr int kIoTimeoutSeconds = 1;

struct MutexState {
  int listenFd = -1;
  int wakeFd = -1;
  int lockFd = -1;
  std::string socketPath;  // the socket file to remove at the close; empty for the abstract form
  std::thread listener;
  bool closedByHandler = false;  // listener thread only
  std::mutex handlerMutex;
  std::function<void()> handler;
};
using MutexHandle = std::shared_ptr<MutexState>;  // a HANDLE points to one of these

// "vantomir-<name><suffix>" in UTF-8, at most `room` bytes; a longer name keeps its start and
// gains a hash of the whole, so different long names stay apart. '/' cannot be in a file name.
std::string InstanceName(const CString& name, const char* suffix, size_t room) {
  std::string full = "vantomir-" + name.ToUtf8();
  for (char& c : full)
    if (c == '/' || c == '\0') c = '_';
  if (full.size() + strlen(suffix) <= room) return full + suffix;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : full) hash = (hash ^ c) * 1099511628211ull;
  char hex[20];
  snprintf(hex, sizeof hex, "-%016llx", static_cast<unsigned long long>(hash));
  const size_t keep = room > strlen(hex) + strlen(suffix) ? room - strlen(hex) - strlen(suffix) : 0;
  return full.substr(0, keep) + hex + suffix;
}

constexpr size_t kSocketPathRoom = sizeof(sockaddr_un::sun_path) - 1;

// The address of the name's socket: a file in the user's private folder, or, without one, an
// abstract name that carries the uid, so that users never share it.
socklen_t InstanceAddress(const CString& name, sockaddr_un& addr) {
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string folder = SingleRunFolder();
  if (!folder.empty() && folder.size() + 1 + 32 <= kSocketPathRoom) {
    const std::string path = folder + "/" + InstanceName(name, ".sock", kSocketPathRoom - folder.size() - 1);
    memcpy(addr.sun_path, path.data(), path.size());
    return socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  }
  const CString withUid = CString::FromUtf8(std::to_string(getuid()) + "-") + name;
  const std::string abstract = InstanceName(withUid, "", kSocketPathRoom);
  memcpy(addr.sun_path + 1, abstract.data(), abstract.size());  // leading NUL: abstract namespace
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
}

bool PeerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Whether the process listening at addr is one of this user's (it is told nothing).
bool HolderIsThisUser(const sockaddr_un& addr, socklen_t len) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool mine = connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && PeerIsThisUser(fd);
  close(fd);
  return mine;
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
    // Another user's process never moves this user's window.
    const bool sameUser = PeerIsThisUser(conn);
    std::string request = sameUser ? ReadRequest(conn) : std::string();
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

// Takes the lock file. 1 held, 0 held by another copy, -1 no private folder or no lock.
int LockName(const CString& name, MutexState& state) {
  const std::string folder = SingleRunFolder();
  if (folder.empty()) return -1;
  const std::string path = folder + "/" + InstanceName(name, ".lock", 255);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? 0 : -1;
  }
  state.lockFd = fd;
  return 1;
}

// Listens on the name's socket. With the lock held, a socket file left by a copy that died is
// stale and goes; in the abstract form, a bound name means another copy holds it.
// 1 listening, 0 held by another copy, -1 no socket possible.
int Listen(const CString& name, MutexState& state) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = InstanceAddress(name, addr);
  const bool isFile = addr.sun_path[0] != '\0';
  if (isFile) {
    if (state.lockFd < 0) {
      close(fd);
      return -1;
    }
    unlink(addr.sun_path);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    close(fd);
    // Any user can bind an abstract name: it says another copy runs only when that copy is
    // this user's.
    return err == EADDRINUSE && !isFile && HolderIsThisUser(addr, len) ? 0 : -1;
  }
  if (isFile) {
    chmod(addr.sun_path, 0600);
    state.socketPath = addr.sun_path;
  }
  state.listenFd = fd;
  // Without a listener the name is still held; only activation is lost.
  if (listen(fd, 4) == 0) state.wakeFd = eventfd(0, EFD_CLOEXEC);
  return 1;
}

}  // namespace

std::string SingleRunFolder() {
  // A runtime folder set by this program may be one made for this process alone, where no other
  // copy would find the name.
  if (const char* dir = getenv("XDG_RUNTIME_DIR"); dir && !RuntimeFolderSetHere() && IsPrivateRunFolder(dir))
    return dir;
  // Without one, a folder of the user's own state, where no other user can make a name first
  // (as anyone can in the shared temporary folder).
  std::string base;
  if (const char* xdg = getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const std::string home = UserHomeFolder();
    if (home.empty() || home[0] != '/') return std::string();
    base = home + "/.local/state";
  }
  const std::string folder = base + "/vantomir/run";
  for (size_t i = 1; i <= folder.size(); ++i)
    if (i == folder.size() || folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0700);
  return IsPrivateRunFolder(folder) ? folder : std::string();
}

HANDLE CreateSingleRunMutex(const CString& name, BOOL& alreadyExists) {
  alreadyExists = FALSE;
  auto state = std::make_shared<MutexState>();
  const int locked = LockName(name, *state);
  if (locked == 0) {
    alreadyExists = TRUE;
    return nullptr;
  }
  const int listening = Listen(name, *state);
  if (locked < 0 && listening <= 0) {
    alreadyExists = listening == 0 ? TRUE : FALSE;
    return nullptr;
  }
  if (state->wakeFd >= 0) state->listener = std::thread(ListenLoop, state);
  return new MutexHandle(std::move(state));
}

void CloseSingleRunMutex(HANDLE mutex) {
  if (!mutex) return;
  auto* handle = static_cast<MutexHandle*>(mutex);
  MutexHandle state = std::move(*handle);
  delete handle;
  // The socket file goes while the lock is still held, so it never removes a later holder's.
  if (!state->socketPath.empty()) unlink(state->socketPath.c_str());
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
      if (state->lockFd >= 0) close(state->lockFd);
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
  socklen_t len = InstanceAddress(name, addr);
  // Only this user's own copy is told anything.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && PeerIsThisUser(fd);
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
