// Saving a scan's progress and the end of that scan exclude each other. A save reads the block
// map and the sector tables that the end of the scan frees and rebuilds: a save may begin only
// until the end of the scan closes saves, and that end waits for a running save to finish, for a
// hold to be let go and for a paused scan to go on, and from then on refuses new saves.
#pragma once

#include "core/scanshared.h"

// A new scan may be saved again (its setup, before the reader starts).
void OpenProgressSaves();
// The end of the scan: waits until no save runs, no hold is kept and the scan (when given) is not
// paused, then refuses every later save.
void CloseProgressSaves(const ScanState* state = nullptr);
// True from a scan's setup until its end refuses saves: a save may be begun.
bool ProgressSavesOpen();
// A save pressed by the user: false (nothing may be saved) once the end of the scan began or
// another save runs. After true, EndProgressSave must follow.
bool BeginProgressSave();
void EndProgressSave();

// Keeps the scan from ending while the user is asked whether to save it: a save chosen there
// still finds the scan. False when saves are already closed; after true, the hold's end lets go.
class ProgressSaveHold {
 public:
  ProgressSaveHold();
  ~ProgressSaveHold();
  ProgressSaveHold(const ProgressSaveHold&) = delete;
  ProgressSaveHold& operator=(const ProgressSaveHold&) = delete;
  bool Held() const { return m_held; }

 private:
  bool m_held = false;
};
