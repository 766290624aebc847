/*
 * Runs one blocking libcurl GET into memory. The write callback appends to reply.body until
 * maxBytes would be passed. The options limit schemes and redirect targets and set certificate
 * checks and time-outs. The outcome counts only for a finished transfer with status 200. libcurl's
 * global state is initialised once per process, before the first handle is made.
 */
#include "platform/httpget.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// Passed to OnData through CURLOPT_WRITEDATA; tooLarge tells a stop by the cap apart from a
// network failure.
struct Sink {
  std::vector<BYTE>* body;
  size_t maxBytes;
  bool tooLarge = false;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Example with the default cap of 262144 bytes: 260000 bytes held plus a 4000-byte chunk is
  // refused.
  if (sink->body->size() + n > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;  // ends the transfer with an error
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

BOOL HttpGet(const std::string& url, const HttpGetOptions& options, HttpGetReply& reply) {
  // Reset first, so every early return leaves an empty body and authenticated false.
  reply = HttpGetReply();
  const bool https = StartsWith(url, "https://");
  if (!https && !StartsWith(url, "http://")) return FALSE;
  GlobalInitOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return FALSE;
  Sink sink{&reply.body, options.maxBytes};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(options.totalTimeoutMs));
  // Keeps libcurl from using signals for its time-outs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Refuses early when the server announces a larger size; OnData still enforces the cap when no
  // size is announced.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const bool ended = result == CURLE_OK && status == 200 && !sink.tooLarge;
  // An https start may only be redirected to https, and every hop was checked.
  reply.authenticated = ended && https;
  curl_easy_cleanup(curl);
  // A failed or refused transfer never hands back partial data.
  if (!ended) reply.body.clear();
  return ended ? TRUE : FALSE;
}
