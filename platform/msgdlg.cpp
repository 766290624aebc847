#include "platform/msgdlg.h"

#include <atomic>
#include <cstdio>

#include "platform/hookholder.h"
#include "platform/msgbus.h"

namespace {

BOOL DefaultMessageDlg(const CString& text, const CString&, const CString&) {
  std::fprintf(stderr, "%s\n", text.ToUtf8().c_str());
  return FALSE;
}

HookHolder<MessageDlgHook>& Holder() {
  static auto* holder = new HookHolder<MessageDlgHook>(&DefaultMessageDlg);  // never destroyed
  return *holder;
}

}  // namespace

MessageDlgHook SetMessageDlgHook(MessageDlgHook hook) {
  return Holder().Exchange(hook ? hook : &DefaultMessageDlg);
}

namespace {

// Set on the thread the hook runs on, for the length of its call (a box opened inside another's
// loop keeps its own).
thread_local bool SecondDefaultNow = false;

}  // namespace

bool MessageDlgSecondDefault() { return SecondDefaultNow; }

BOOL ShowMessageDlg(const CString& text, const CString& firstCaption, const CString& secondCaption,
                    BOOL secondDefault) {
  // Widgets live on the UI thread: a worker's question is asked there while the worker waits.
  MessageDlgHook hook = Holder().Get();
  BOOL answer = FALSE;
  if (!RunOnUiThread([&] {
        const bool before = SecondDefaultNow;
        SecondDefaultNow = secondDefault != FALSE;
        answer = hook(text, firstCaption, secondCaption);
        SecondDefaultNow = before;
      }))
    return FALSE;
  return answer;
}
