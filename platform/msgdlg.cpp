#include "platform/msgdlg.h"

#include <atomic>
#include <cstdio>

#include "platform/msgbus.h"

namespace {

BOOL DefaultMessageDlg(const CString& text, const CString&, const CString&) {
  std::fprintf(stderr, "%s\n", text.ToUtf8().c_str());
  return FALSE;
}

std::atomic<MessageDlgHook> g_hook{&DefaultMessageDlg};

}  // namespace

MessageDlgHook SetMessageDlgHook(MessageDlgHook hook) {
  return g_hook.exchange(hook ? hook : &DefaultMessageDlg);
}

BOOL ShowMessageDlg(const CString& text, const CString& firstCaption, const CString& secondCaption, BOOL) {
  // Widgets live on the UI thread: a worker's question is asked there while the worker waits.
  MessageDlgHook hook = g_hook.load();
  BOOL answer = FALSE;
  if (!RunOnUiThread([&] { answer = hook(text, firstCaption, secondCaption); })) return FALSE;
  return answer;
}
