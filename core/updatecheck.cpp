#include "core/updatecheck.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/appversion.h"
#include "core/config.h"
#include "core/pathutil.h"
#include "core/softreg.h"
#include "core/textutil.h"
#include "core/updatenotice.h"
#include "platform/shell.h"
#include "platform/sync.h"

namespace {

// Values that become a folder name or part of the registry key's path.
const char16_t* const kPathValueKeys[] = {u"SaveDir:", u"Company:", u"LocalName:"};

struct LinkList {
  std::mutex lock;
  std::vector<CfgItem> items;
};

LinkList& Links() {
  static LinkList* links = new LinkList;  // never destroyed: the start-up worker may still run
  return *links;
}

// Stores a web line for one of the path keys with its value made one path component.
bool AddPathValueLine(const CString& line, const CString& version, const CString& key) {
  bool stored = false;
  for (const CString& prefix : {CString(u"Default-"), version + u"-"}) {
    CString value;
    if (!GetValueAfterKey(line, prefix + key, value)) continue;
    SetCfgValue(SoftCfgTable, prefix + key, SafePathComponent(value));
    stored = true;
  }
  return stored;
}

bool IsPathValueKey(const CString& key) {
  for (const char16_t* k : kPathValueKeys)
    if (key == k) return true;
  return false;
}

CString WebLinkOrEmpty(const CString& link) { return IsWebLink(link) ? link : CString(); }

}  // namespace

CString DecodeWebText(const std::vector<BYTE>& body) {
  std::u16string text;
  for (size_t i = 2; i + 1 < body.size(); i += 2) {
    const char16_t unit = char16_t(body[i] | body[i + 1] << 8);
    if (unit == 0) break;
    text += unit;
  }
  return CString(text);
}

BOOL HttpGetText(const CString& url, const HttpGetOptions& options, CString& out, bool* authenticated) {
  out.Empty();
  if (authenticated) *authenticated = false;
  HttpGetReply reply;
  if (!HttpGet(url.ToUtf8(), options, reply)) return FALSE;
  out = DecodeWebText(reply.body);
  if (authenticated) *authenticated = reply.authenticated;
  return out.IsEmpty() ? FALSE : TRUE;
}

void CheckSoftUpdate(const UpdateCheckOptions& options) {
  const CString url = GetSoftCfg(u"WebParam");
  if (url.IsEmpty()) return;
  CString text;
  bool authenticated = false;
  for (int attempt = 0; attempt < options.attempts; ++attempt) {
    if (HttpGetText(url, options.http, text, &authenticated)) break;
    Sleep(options.waitMs);
  }
  if (text.IsEmpty()) return;
  CheckUpdateNotice(GetBaseCfg(u"Version"), text, authenticated);
}

void CheckUpdateNotice(const CString& version, const CString& webText, bool authenticated) {
  const CString mustBefore = GetSoftCfg(u"MustUpdate");
  ParseWebParam(version, webText, authenticated);
  LoadUpdateLinks();
  CString text, link;
  if (ParseUpdateValue(GetSoftCfg(u"MustUpdate"), text, link)) {
    // Forced only on the word of the archive or of a server whose certificate was checked.
    const bool trusted = authenticated || GetSoftCfg(u"MustUpdate") == mustBefore;
    SetUpdateNoticeIfHigher(WebLinkOrEmpty(link), trusted ? UPDATE_LEVEL_REQUIRED : UPDATE_LEVEL_OFFERED,
                            DisplaySafeText(text, WEB_TEXT_MAX_CHARS));
  } else if (ParseUpdateValue(GetSoftCfg(u"NeedUpdate"), text, link)) {
    SetUpdateNoticeIfHigher(WebLinkOrEmpty(link), UPDATE_LEVEL_OFFERED,
                            DisplaySafeText(text, WEB_TEXT_MAX_CHARS));
  }
}

namespace {

// A reply's text reaches labels and boxes as it is: what could reorder, break or flood what the
// user reads goes, and the whole value ('*'-separated fields and all, as a box shows it) keeps
// at most WEB_TEXT_MAX_CHARS characters.
void MakeDisplaySafe(const CString& cfgKey) {
  CString value;
  if (!GetCfgValue(SoftCfgTable, cfgKey, value)) return;
  SetCfgValue(SoftCfgTable, cfgKey, DisplaySafeText(value, WEB_TEXT_MAX_CHARS));
}

}  // namespace

bool IsDisplayTextKey(const CString& key) {
  // Shown as text and nothing else: no address, path, switch or scan setting.
  static const char16_t* const kTexts[] = {u"ServerMail:", u"SupporterQQ:", u"SupporterTelePhone:",
                                           u"SupporterMobilePhone:", u"Advert:"};
  for (const char16_t* text : kTexts)
    if (key.CompareNoCase(text) == 0) return true;
  return false;
}

void ParseWebParam(const CString& version, const CString& webText, bool authenticated) {
  std::vector<CString> parts;
  SplitParagraphs(webText, parts);
  std::vector<CString> keys;
  InitSoftCfgKeys(keys);
  // A reply nobody vouches for (plain http, or https that went through http) could come from
  // anyone on the way: it may change texts the user reads, never what the program opens or does.
  if (!authenticated)
    keys.erase(
        std::remove_if(keys.begin(), keys.end(), [](const CString& k) { return !IsDisplayTextKey(k); }),
        keys.end());
  for (const CString& part : parts) {
    for (const CString& key : keys) {
      const bool stored = IsPathValueKey(key) ? AddPathValueLine(part, version, key)
                                              : AddVerCfgLine(part, version, key) == TRUE;
      if (!stored) continue;
      if (IsDisplayTextKey(key)) {
        MakeDisplaySafe(u"Default-" + key);
        MakeDisplaySafe(version + u"-" + key);
      }
      break;
    }
  }
}

BOOL ParseUpdateValue(const CString& value, CString& text, CString& link) {
  const int star = value.Find(u'*');
  if (star < 1) return FALSE;
  // The runtime's text-to-number conversion: a negative number wraps to a large unsigned one.
  const DWORD revision = DWORD(std::atol(value.Left(star).ToUtf8().c_str()));
  if (revision <= APP_REVISION) return FALSE;
  SplitAtStar(value.Mid(star + 1), text, link);
  return !text.IsEmpty() && !link.IsEmpty() ? TRUE : FALSE;
}

void LoadUpdateLinks() {
  std::vector<CfgItem> found;
  for (int n = 1; n <= 5; ++n) {
    const CString value = GetSoftCfg(FormatText(u"link%d:", n));
    if (value.IsEmpty()) continue;
    CfgItem item;
    SplitAtStar(value, item.key, item.value);
    item.value = WebLinkOrEmpty(item.value);
    found.push_back(item);
  }
  std::lock_guard<std::mutex> lock(Links().lock);
  Links().items.insert(Links().items.end(), found.begin(), found.end());
}

void SetUpdateNoticeIfHigher(const CString& link, DWORD level, const CString& text) {
  if (level <= GetUpdateNotice().level) return;
  SetUpdateNotice(level, text, link);
}

std::vector<CfgItem> GetUpdateLinks() {
  std::lock_guard<std::mutex> lock(Links().lock);
  return Links().items;
}

void ResetUpdateCheckForTest() {
  SetUpdateNotice(0, CString(), CString());
  std::lock_guard<std::mutex> lock(Links().lock);
  Links().items.clear();
}
