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

BOOL ShowMessageDlg(const CString& text, const CString& firstCaption, const CString& secondCaption, BOOL) {
  // Widgets live on the UI thread: a worker's question is asked there while the worker waits.
  MessageDlgHook hook = Holder().Get();
  BOOL answer = FALSE;
  if (!RunOnUiThread([&] { answer = hook(text, firstCaption, secondCaption); })) return FALSE;
  return answer;
}
