/*
 * Parses a numeric IPv4 or IPv6 address with an optional port into a NetAddress, then sends one
 * buffer over a new non-blocking TCP connection. TcpSendOnce computes a single monotonic deadline
 * from timeoutMs at its start. The connect wait and every wait inside SendAll go through WaitFor
 * against that same deadline, so sending gets only the time connecting left over. The socket is
 * closed on every path after it is created. ParseNetAddress must have filled the NetAddress first,
 * because a default one has length 0 and is refused.
 */
#include "platform/tcpsend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// The kernel would otherwise grow the send buffer to megabytes, and a server that never reads
// would take a whole dump without the time-out ever being reached.
constexpr int kSendBufferBytes = 64 * 1024;

// CLOCK_MONOTONIC keeps deadlines steady when the wall clock is changed. For example, 12 s and
// 345678901 ns gives 12345 ms.
long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits for events on fd until deadlineMs; TRUE when they came.
bool WaitFor(int fd, short events, long long deadlineMs) {
  // The remaining time is recomputed on each pass, so retrying after EINTR never stretches the
  // deadline. POLLERR or POLLHUP counts as ready, which lets the caller's next send or getsockopt
  // report the actual error.
  for (;;) {
    const long long left = deadlineMs - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, int(left));
    if (n > 0) return (p.revents & (events | POLLERR | POLLHUP)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// At most five digits keeps the value at or below 99999, so it cannot overflow. "080" gives 80,
// while "0" and "65536" are rejected.
bool ParsePort(const std::string& text, WORD& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = WORD(value);
  return true;
}

// MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE. A zero return with
// bytes still left falls through to FALSE.
bool SendAll(int fd, const BYTE* data, size_t length, long long deadlineMs) {
  while (length > 0) {
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      length -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket buffer is full, so this waits for room until the shared deadline.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadlineMs)) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

BOOL ParseNetAddress(const CString& text, WORD defaultPort, NetAddress& out) {
  std::string s = text.ToUtf8();
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  std::string host = s;
  WORD port = defaultPort;
  if (!s.empty() && s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string::npos) return FALSE;
    host = s.substr(1, close - 1);
    const std::string rest = s.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), port))) return FALSE;
  } else if (s.find(':') != std::string::npos && s.find(':') == s.rfind(':')) {
    host = s.substr(0, s.find(':'));
    if (!ParsePort(s.substr(s.find(':') + 1), port)) return FALSE;
  }
  // This rejects the case where no port was written and defaultPort is 0.
  if (port == 0) return FALSE;
  // addr starts zeroed. v4 and v6 view the same storage, and IPv4 is tried first.
  NetAddress result;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&result.addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.addr);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    result.length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    result.length = sizeof(sockaddr_in6);
  } else {
    return FALSE;
  }
  out = result;
  return TRUE;
}

BOOL TcpSendOnce(const NetAddress& address, const void* data, size_t length, DWORD timeoutMs) {
  if (address.length == 0) return FALSE;
  const long long deadline = NowMs() + timeoutMs;
  // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking past the deadline.
  const int fd = socket(address.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return FALSE;
  const int sendBuffer = kSendBufferBytes;
  // The smaller buffer is set before connect. Its result is ignored, so on failure the kernel
  // default is kept.
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  bool ok = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
    int error = 0;
    socklen_t size = sizeof error;
    // After POLLOUT, SO_ERROR holds the outcome of the connect, including failures that woke poll
    // through POLLERR or POLLHUP.
    ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  if (ok) ok = SendAll(fd, static_cast<const BYTE*>(data), length, deadline);
  close(fd);
  return ok ? TRUE : FALSE;
}
