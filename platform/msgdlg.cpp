#include "platform/msgdlg.h"

#include <atomic>
#include <cstdio>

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
  return g_hook.load()(text, firstCaption, secondCaption);
}
