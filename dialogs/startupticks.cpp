/*
 * Dispatches the start-up timer's ticks to a set of std::function actions:
 * DefaultStartupTickActions fills those that need no window, and the others stay empty and are
 * skipped wherever RunStartupTick checks them first.
 */
#include "dialogs/startupticks.h"

#include "core/config.h"
#include "core/fatalexit.h"
#include "core/softreg.h"
#include "core/textutil.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"

namespace {

void ShowUpdateNotice(const StartupTickActions& a) {
  const UpdateNoticeRecord notice = a.updateNotice();
  // A level of 0 or an empty text shows nothing, and then even a required level does not exit.
  if (notice.level == 0 || notice.text.IsEmpty()) return;
  // The notice comes from a download: its link is opened only when the user asks for it, and
  // only as a web page.
  if (IsOpenableNoticeLink(notice.link)) {
    if (a.messageDlg(notice.text, a.langText(u"Open"), a.langText(u"Cancel"))) a.openUrl(notice.link);
  } else {
    a.messageDlg(notice.text, CString(), CString());
  }
  // A required update ends the program after the dialog, whichever button was pressed.
  if (notice.level == UPDATE_LEVEL_REQUIRED) a.fatalExit(1, u"Must update!");
}

void ShowAdvertLink(const StartupTickActions& a) {
  CString caption, link;
  // Only the caption part of the configured value is passed on; a value SplitAtStar does not split
  // shows nothing.
  if (SplitAtStar(a.softCfg(u"Advert"), caption, link)) a.showAdvert(caption);
}

}  // namespace

bool IsOpenableNoticeLink(const CString& link) { return IsWebLink(link) == TRUE; }

StartupTickActions DefaultStartupTickActions() {
  StartupTickActions a;
  a.setRunInfo = [](UINT n) { SetRunInfo(n); };
  a.lastRunFailed = [] { return IsBrandGroupA() && CheckLastRunInfo() ? TRUE : FALSE; };
  a.updateNotice = [] { return GetUpdateNotice(); };
  a.messageDlg = [](const CString& text, const CString& first, const CString& second) {
    return ShowMessageDlg(text, first, second);
  };
  a.openUrl = [](const CString& url) { return ShellOpenUrl(url); };
  a.fatalExit = [](DWORD code, const CString& message) { FatalExit(code, message); };
  a.softCfg = [](const CString& key) { return GetSoftCfg(key); };
  a.langText = [](const CString& key) { return GetLangText(key); };
  return a;
}

void RunStartupTick(int tick, const StartupTickActions& a) {
  switch (tick) {
    case STARTUP_TICK_RUN_STATE:
      // These window actions are checked because DefaultStartupTickActions leaves them empty.
      if (a.softCfg(u"ShowDev") == u"1" && a.invalidateDevicePanel) a.invalidateDevicePanel();
      a.setRunInfo(1);
      if (a.dropTopmost) a.dropTopmost();
      if (a.lastRunFailed() && a.runSupportDialog) a.runSupportDialog();
      break;
    case STARTUP_TICK_UPDATE_NOTICE:
      ShowUpdateNotice(a);
      break;
    case STARTUP_TICK_ADVERT:
      ShowAdvertLink(a);
      if (a.stopTimer) a.stopTimer();
      break;
    default:
      break;
  }
}
