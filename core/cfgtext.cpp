// Text rules of the configuration files: line splitting with comments, paragraphs of the
// web parameters, configuration and language lines, and the accepted key list.
#include "core/config.h"

namespace {

// Accepted configuration keys, in the order lines are matched against them. No key is a
// prefix of another (each ends in ':'), so the order never decides which key a line matches.
const char16_t* const SoftCfgKeyList[] = {
    u"QQ:",
    u"Web:",
    u"ProDown:",
    u"ProName:",
    u"WebParam:",
    u"Company:",
    u"SoftCreater:",
    u"SingleRunStr:",
    u"SaveDir:",
    u"Splash:",
    u"ParseFileSys:",
    u"ShowProInfo:",
    u"ShowAllFile:",
    u"ClassifyFile:",
    u"SetParam:",
    u"MustScanEnd:",
    u"Advert:",
    u"ShowUsbDev:",
    u"NormalName:",
    u"Key:",
    u"LocalName:",
    u"ShowDev:",
    u"NewMenu:",
    u"VideoHelp:",
    u"HelpSoft:",
    u"HelpParam:",
    u"HelpDeep:",
    u"HelpFileSel:",
    u"NeedUpdate:",
    u"MustUpdate:",
    u"Link1:",
    u"Link2:",
    u"Link3:",
    u"Link4:",
    u"Link5:",
    u"ShowSaveSet:",
    u"ShowServeQQ:",
    u"ServerMail:",
    u"SupporterQQ:",
    u"SupporterTelePhone:",
    u"SupporterMobilePhone:",
    // Accepted and stored, read by nothing.
    u"VideoSampleSize:",
    u"VideoSample01:",
    u"VideoSample02:",
    u"VideoSample20:",
    u"MtsFragRecovery:",
    u"MovFragRecovery:",
    u"Android:",
    u"Iphone:",
    u"HelpDelete:",
    u"HelpFormat:",
    u"HelpUsbDev:",
    u"HelpRecycle:",
    u"HelpPartLost:",
    u"SoftDown:",
    u"cmf:",
    u"tmp:",
    u"ShowLoadImage:",
    u"SureQuit:",
    u"HandDetail:",
    // The report server, "a.b.c.d[:port]"; none configured: no report leaves the machine.
    u"ReportServer:",
};

// One segment between CR LF pairs: cut to the line limit, then comments removed.
CString CleanLine(std::u16string_view segment) {
  size_t keep = segment.size();
  if (keep > size_t(CFG_LINE_MAX_CHARS)) {
    keep = size_t(CFG_LINE_MAX_CHARS);
    if (segment[keep - 1] >= 0xD800 && segment[keep - 1] <= 0xDBFF) --keep;
  }
  segment = segment.substr(0, keep);
  if (segment.substr(0, 2) == u"//") return CString();
  // "//" starts a comment only after a blank or a tab, so web addresses keep theirs.
  size_t from = 0;
  for (;;) {
    const size_t at = segment.find(u"//", from);
    if (at == std::u16string_view::npos) break;
    if (at > 0 && (segment[at - 1] == u' ' || segment[at - 1] == u'\t')) {
      segment = segment.substr(0, at);
      break;
    }
    from = at + 1;
  }
  return CString(segment);
}

}  // namespace

void InitSoftCfgKeys(std::vector<CString>& keys) {
  for (const char16_t* key : SoftCfgKeyList) keys.emplace_back(key);
}

BOOL SplitTextLines(const char16_t* text, DWORD unitCount, std::vector<CString>& lines) {
  lines.clear();
  if (unitCount == 0 || !text) return FALSE;
  // The first unit is the byte-order mark.
  std::u16string_view rest(text + 1, unitCount - 1);
  while (!rest.empty()) {
    const size_t end = rest.find(u"\r\n");
    std::u16string_view segment = rest.substr(0, end);
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 2);
    CString line = CleanLine(segment);
    if (!line.IsEmpty()) lines.push_back(std::move(line));
  }
  return lines.empty() ? FALSE : TRUE;
}

void SplitParagraphs(const CString& text, std::vector<CString>& parts) {
  std::u16string_view rest(text.Str());
  for (;;) {
    const size_t open = rest.find(u"<p>");
    if (open == std::u16string_view::npos) return;
    rest.remove_prefix(open + 3);
    const size_t close = rest.find(u"</p>");
    if (close == std::u16string_view::npos) return;
    parts.emplace_back(rest.substr(0, close));
    rest.remove_prefix(close);
  }
}

BOOL GetValueAfterKey(const CString& line, const CString& prefix, CString& value) {
  if (line.Str().compare(0, prefix.Str().size(), prefix.Str()) != 0) return FALSE;
  value = line.Mid(prefix.GetLength());
  value.Trim(u" \t");
  return TRUE;
}

BOOL AddVerCfgLine(const CString& line, const CString& version, const CString& key) {
  BOOL stored = FALSE;
  CString value;
  const CString defaultKey = u"Default-" + key;
  if (GetValueAfterKey(line, defaultKey, value)) {
    SetCfgValue(SoftCfgTable, defaultKey, value);
    stored = TRUE;
  }
  const CString versionKey = version + u"-" + key;
  if (GetValueAfterKey(line, versionKey, value)) {
    SetCfgValue(SoftCfgTable, versionKey, value);
    stored = TRUE;
  }
  return stored;
}

void AddLangLine(const CString& line) {
  const int colon = line.Find(u':');
  if (colon <= 0) return;
  CString text = line.Mid(colon + 1);
  text.Trim(u" \t");
  SetCfgValue(LangTable, line.Left(colon + 1), text);
}
