#include "scan/savegate.h"

#include <condition_variable>
#include <mutex>

#include "scan/deepscan.h"

namespace {

std::mutex g_lock;
std::condition_variable g_saveEnded;
bool g_saving = false;
bool g_closed = true;  // no scan reads

}  // namespace

void OpenProgressSaves() {
  std::lock_guard<std::mutex> g(g_lock);
  g_closed = false;
}

void CloseProgressSaves() {
  std::unique_lock<std::mutex> g(g_lock);
  g_saveEnded.wait(g, [] { return !g_saving; });
  g_closed = true;
}

bool ProgressSavesOpen() {
  std::lock_guard<std::mutex> g(g_lock);
  return !g_closed;
}

bool BeginProgressSave() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_saving || g_closed || CurrentReaderFinished()) return false;
  g_saving = true;
  return true;
}

void EndProgressSave() {
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_saving = false;
  }
  g_saveEnded.notify_all();
}
