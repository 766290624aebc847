// A report server on 127.0.0.1 for tests: every connection is read to its end and kept as one
// packet. A server made with readData false accepts and never reads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cstring.h"

namespace loopback {

class LoopbackServer {
 public:
  // receiveBuffer: a small value (set before listening) makes a non-reading server's window
  // small, so a large send has to wait.
  explicit LoopbackServer(bool readData = true, int receiveBuffer = 0) : m_read(readData) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    listen(m_fd, 16);
    m_thread = std::thread([this] { Run(); });
  }
  ~LoopbackServer() {
    m_stop = true;
    m_thread.join();
    close(m_fd);
    for (int fd : m_held) close(fd);
  }
  int Port() const { return m_port; }
  CString Address() const { return CString::FromUtf8("127.0.0.1:" + std::to_string(m_port)); }

  // The packets received so far, once at least n have come (or after a generous wait).
  std::vector<std::string> WaitPackets(size_t n) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_cond.wait_for(lock, std::chrono::seconds(20), [&] { return m_packets.size() >= n; });
    return m_packets;
  }
  std::vector<std::string> Packets() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packets;
  }
  int Connections() const { return m_connections.load(); }
  // The number of accepted connections once at least n have come (or after a generous wait).
  int WaitConnections(int n) const {
    for (int i = 0; i < 2000 && m_connections.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return m_connections.load();
  }

 private:
  void Run() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++m_connections;
      if (!m_read) {
        m_held.push_back(c);
        continue;
      }
      std::string packet;
      char buf[65536];
      for (;;) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        packet.append(buf, size_t(n));
      }
      close(c);
      std::lock_guard<std::mutex> lock(m_lock);
      m_packets.push_back(packet);
      m_cond.notify_all();
    }
  }

  bool m_read;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::vector<int> m_held;
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::vector<std::string> m_packets;
  std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens.
inline int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace loopback
