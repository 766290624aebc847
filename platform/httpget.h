// One HTTP(S) GET with time-outs and a size cap, for the update check and the web parameters.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

struct HttpGetOptions {
  DWORD connectTimeoutMs = 30000;
  DWORD totalTimeoutMs = 60000;
  size_t maxBytes = 256 * 1024;  // a longer reply is refused whole
  std::string caFile;            // empty: the system's certificates
};

struct HttpGetReply {
  std::vector<BYTE> body;
  // The reply came over https with the server's certificate and name checked, all the way.
  bool authenticated = false;
};

// Only http and https. An https address is checked against the certificates and may redirect
// only to https; an http address may redirect to http or https. TRUE only for status 200 with
// the whole body within the cap. The proxy comes from the environment.
BOOL HttpGet(const std::string& url, const HttpGetOptions& options, HttpGetReply& reply);
