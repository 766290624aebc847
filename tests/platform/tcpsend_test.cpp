#include "platform/tcpsend.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/loopbackserver.h"

namespace {

using loopback::LoopbackServer;

std::string Text(const NetAddress& a) {
  char host[64] = {};
  if (a.addr.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a.addr);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return std::string(host) + " " + std::to_string(ntohs(v4->sin_port));
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a.addr);
  inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
  return std::string(host) + " " + std::to_string(ntohs(v6->sin6_port));
}

TEST(NetAddress, NumericAddressesWithAnOptionalPort) {
  struct Case {
    const char16_t* text;
    const char* parsed;  // null: refused
  };
  const Case cases[] = {
      {u"192.0.2.7", "192.0.2.7 7000"},
      {u" 192.0.2.7:8080 ", "192.0.2.7 8080"},
      {u"::1", "::1 7000"},
      {u"[::1]:7001", "::1 7001"},
      {u"[::1]", "::1 7000"},
      {u"192.0.2.7:0", nullptr},
      {u"192.0.2.7:70000", nullptr},
      {u"192.0.2.7:x", nullptr},
      {u"reports.example", nullptr},
      {u"", nullptr},
      {u"[::1", nullptr},
      {u"1.2.3", nullptr},
  };
  for (const Case& c : cases) {
    NetAddress a;
    const BOOL ok = ParseNetAddress(c.text, 7000, a);
    EXPECT_EQ(ok, c.parsed ? TRUE : FALSE) << CString(c.text).ToUtf8();
    if (ok && c.parsed) {
      EXPECT_EQ(Text(a), c.parsed);
    }
  }
}

NetAddress Loopback(int port) {
  NetAddress a;
  ParseNetAddress(CString::FromUtf8("127.0.0.1:" + std::to_string(port)), 7000, a);
  return a;
}

// What may not hold up the caller: a server that takes the connection and never reads a large
// send, and a server whose queue is full so the connection never completes. Both end with
// FALSE once the time is up (the bound checked here is generous: a hang is the fault).
TEST(TcpSend, ServersThatNeverReadOrNeverAcceptTimeOut) {
  LoopbackServer silent(false, 4096);
  const std::string big(256 * 1024, 'd');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TcpSendOnce(Loopback(silent.Port()), big.data(), big.size(), 300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ASSERT_EQ(listen(fd, 0), 0);  // never accepted: the queue fills after the first
  const NetAddress full = Loopback(ntohs(addr.sin_port));
  int refused = 0;
  for (int i = 0; i < 4; ++i) {
    const auto t = std::chrono::steady_clock::now();
    if (!TcpSendOnce(full, "x", 1, 300)) ++refused;
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(10));
  }
  EXPECT_GE(refused, 1);
  close(fd);
}

TEST(TcpSend, DeliversTheWholeBufferAndRefusesAClosedPort) {
  LoopbackServer server;
  const std::string data(200 * 1024, 'p');
  EXPECT_TRUE(TcpSendOnce(Loopback(server.Port()), data.data(), data.size(), 5000));
  ASSERT_EQ(server.WaitPackets(1).size(), 1u);
  EXPECT_EQ(server.Packets()[0], data);
  EXPECT_FALSE(TcpSendOnce(Loopback(loopback::ClosedPort()), "x", 1, 1000));
  EXPECT_FALSE(TcpSendOnce(NetAddress(), "x", 1, 1000));
}

}  // namespace
