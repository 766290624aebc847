// One buffer over one new TCP connection, bounded in time. Used for the event reports: the
// server never answers, and nothing here may hold up the caller for long.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#include "platform/cstring.h"
#include "platform/wintypes.h"

struct NetAddress {
  sockaddr_storage addr{};
  socklen_t length = 0;
};

// Reads "a.b.c.d", "a.b.c.d:port", "::1" or "[::1]:port" (numeric addresses only: a name
// would need a look-up that can block for long). FALSE for anything else or port 0.
BOOL ParseNetAddress(const CString& text, WORD defaultPort, NetAddress& out);

// Connects (non-blocking, at most timeoutMs), sends all length bytes within what is left of
// timeoutMs, closes. TRUE only when every byte was handed to the connection. Uses only
// system calls that are safe in a signal handler or a forked child: no allocation, no lock.
BOOL TcpSendOnce(const NetAddress& address, const void* data, size_t length, DWORD timeoutMs);
