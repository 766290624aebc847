// The update check: the web parameters fetched once per run from the configuration value
// "WebParam", merged into the configuration values, and the update notice and support links
// derived from them.
//
// Nothing fetched can act by itself: a link is kept only when it is an http or https address
// (and is opened only when the user presses a button); "SaveDir", "Company" and "LocalName"
// from the web are reduced to one safe path component; and a "MustUpdate" that came over a
// reply whose server was not authenticated is only offered (level 2), never forced.
#pragma once

#include <vector>

#include "core/cfgtable.h"
#include "platform/cstring.h"
#include "platform/httpget.h"

constexpr DWORD UPDATE_LEVEL_OFFERED = 2;
// A text from a reply is shown with at most this many characters (DisplaySafeText).
constexpr int WEB_TEXT_MAX_CHARS = 200;

struct UpdateCheckOptions {
  int attempts = 5;
  DWORD waitMs = 1000;  // after every attempt that gave nothing
  HttpGetOptions http;
};

// The reply body as UTF-16LE: the first unit (byte-order mark) dropped, cut at the first NUL;
// an odd last byte is dropped.
CString DecodeWebText(const std::vector<BYTE>& body);
// The decoded body of a GET, empty on any failure.
BOOL HttpGetText(const CString& url, const HttpGetOptions& options, CString& out, bool* authenticated);

void CheckSoftUpdate(const UpdateCheckOptions& options = UpdateCheckOptions());
void CheckUpdateNotice(const CString& version, const CString& webText, bool authenticated);
// Merges the reply's lines; a reply that was not authenticated only changes display texts.
// A display text is stored as DisplaySafeText makes it, at most WEB_TEXT_MAX_CHARS in all.
void ParseWebParam(const CString& version, const CString& webText, bool authenticated);
// Keys whose values are only shown as text ("ServerMail", the supporter's numbers, "Advert").
bool IsDisplayTextKey(const CString& key);
// "rev*text*link" with rev above this build's revision (as an unsigned 32-bit number).
BOOL ParseUpdateValue(const CString& value, CString& text, CString& link);
void LoadUpdateLinks();
// Only a level above the current one replaces the notice.
void SetUpdateNoticeIfHigher(const CString& link, DWORD level, const CString& text);

// The support links ("Link1" to "Link5"), text and address; the address is empty when the
// value held none or one that is not a web address.
std::vector<CfgItem> GetUpdateLinks();

// Test seam: forgets the notice and the links.
void ResetUpdateCheckForTest();
