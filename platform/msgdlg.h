// The program-wide message box is reached through a hook, so that layers below the
// user interface can ask the user a question. Until the user interface installs its box,
// the default hook writes the text to standard error and gives the negative answer.
#pragma once

#include "platform/cstring.h"

using MessageDlgHook = BOOL (*)(const CString& text, const CString& firstCaption,
                                const CString& secondCaption);

// Installs hook (null restores the default) and returns the previous one.
MessageDlgHook SetMessageDlgHook(MessageDlgHook hook);

// TRUE only when the first button closed the box; with an empty first caption the box has one
// "OK" button and the result is FALSE. Callable from any thread: once a UI dispatcher is
// installed (platform/msgbus.h) the hook runs on the UI thread and a worker waits for the
// answer; once the process is exiting a worker gets FALSE at once. secondDefault: the second
// button starts with the focus (a question whose first answer loses something).
BOOL ShowMessageDlg(const CString& text, const CString& firstCaption, const CString& secondCaption,
                    BOOL secondDefault = FALSE);
// While a hook runs: whether the question it shows wants its second button as the default.
bool MessageDlgSecondDefault();
