#include "core/updatenotice.h"

#include <mutex>

namespace {

std::mutex g_lock;

// Never destroyed: the start-up worker may still run when the process ends.
UpdateNoticeRecord& Notice() {
  static UpdateNoticeRecord* notice = new UpdateNoticeRecord;
  return *notice;
}

}  // namespace

void SetUpdateNotice(DWORD level, const CString& text, const CString& link) {
  std::lock_guard<std::mutex> lock(g_lock);
  Notice() = UpdateNoticeRecord{level, text, link};
}

UpdateNoticeRecord GetUpdateNotice() {
  std::lock_guard<std::mutex> lock(g_lock);
  return Notice();
}
