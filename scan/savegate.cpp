/*
 * Keeps the save gate's state in globals under one mutex: whether a save runs, how many holds are
 * kept and whether saves are closed. Begin/End and the hold's constructor and destructor change
 * them, and every release notifies g_saveEnded so CloseProgressSaves checks again; its timed wait
 * also notices a pause ending, which nothing signals.
 */
#include "scan/savegate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// A pause is not signalled: the end of a paused scan looks again this often.
constexpr auto kPausedPoll = 100ms;

std::mutex g_lock;
std::condition_variable g_saveEnded;
bool g_saving = false;
int g_holds = 0;
bool g_closed = true;  // no scan reads

}  // namespace

void OpenProgressSaves() {
  std::lock_guard<std::mutex> g(g_lock);
  g_closed = false;
}

void CloseProgressSaves(const ScanState* state) {
  std::unique_lock<std::mutex> g(g_lock);
  const auto mayEnd = [state] {
    return !g_saving && g_holds == 0 && (!state || state->load() != SCAN_PAUSED);
  };
  while (!mayEnd()) g_saveEnded.wait_for(g, kPausedPoll);
  g_closed = true;
}

bool ProgressSavesOpen() {
  std::lock_guard<std::mutex> g(g_lock);
  return !g_closed;
}

bool BeginProgressSave() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_saving || g_closed) return false;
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

ProgressSaveHold::ProgressSaveHold() {
  std::lock_guard<std::mutex> g(g_lock);
  // Once closed, a new hold changes nothing: Held() stays false and the destructor leaves g_holds
  // alone.
  if (g_closed) return;
  ++g_holds;
  m_held = true;
}

ProgressSaveHold::~ProgressSaveHold() {
  if (!m_held) return;
  {
    std::lock_guard<std::mutex> g(g_lock);
    --g_holds;
  }
  g_saveEnded.notify_all();
}
