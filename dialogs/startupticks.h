// What the main window does on the ticks of its start-up timer: tick 1 counts the run and
// may offer support, tick 10 shows the update notice, tick 30 shows the configured notice
// link and ends the timer. The effects go through replaceable actions so that the sequence
// runs in tests without a window, a shell or a fatal exit.
#pragma once

#include <functional>

#include "core/updatenotice.h"
#include "platform/cstring.h"

constexpr int STARTUP_TICK_RUN_STATE = 1;
constexpr int STARTUP_TICK_UPDATE_NOTICE = 10;
constexpr int STARTUP_TICK_ADVERT = 30;

struct StartupTickActions {
  std::function<void()> invalidateDevicePanel;
  std::function<void()> dropTopmost;
  std::function<void(UINT)> setRunInfo;
  std::function<BOOL()> lastRunFailed;  // brand group A and more than two unclean ends
  std::function<void()> runSupportDialog;
  std::function<UpdateNoticeRecord()> updateNotice;
  std::function<BOOL(const CString& text, const CString& first, const CString& second)> messageDlg;
  std::function<BOOL(const CString& url)> openUrl;
  std::function<void(DWORD code, const CString& message)> fatalExit;
  std::function<CString(const CString& key)> softCfg;
  std::function<CString(const CString& key)> langText;
  std::function<void(const CString& caption)> showAdvert;
  std::function<void()> stopTimer;
};

// The actions of the running program, apart from those that need the window.
StartupTickActions DefaultStartupTickActions();

// Runs tick n (from 1). Ticks other than 1, 10 and 30 do nothing.
void RunStartupTick(int tick, const StartupTickActions& actions);

// The notice link may be opened: http or https only (the notice comes from outside).
bool IsOpenableNoticeLink(const CString& link);
