// The update notice that the update check leaves for the main window: a level (0 none,
// 1 and 2 optional, 3 required), a text and a link. Written by the start-up worker, read by
// the user-interface thread.
#pragma once

#include "platform/cstring.h"

constexpr DWORD UPDATE_LEVEL_REQUIRED = 3;

struct UpdateNoticeRecord {
  DWORD level = 0;
  CString text;
  CString link;
};

void SetUpdateNotice(DWORD level, const CString& text, const CString& link);
UpdateNoticeRecord GetUpdateNotice();
