// Saving a scan's progress and the end of that scan exclude each other. A save reads the block
// map and the sector tables that the end of the scan frees and rebuilds: a save may begin only
// while the reader still reads, and the end of the scan waits for a running save to finish and
// from then on refuses new ones.
#pragma once

// A new scan may be saved again (its setup, before the reader starts).
void OpenProgressSaves();
// The end of the scan: waits until no save runs, then refuses every later one.
void CloseProgressSaves();
// True from a scan's setup until its end refuses saves: a save may be begun.
bool ProgressSavesOpen();
// A save pressed by the user: false (nothing may be saved) once reading ended, the end of the
// scan began or another save runs. After true, EndProgressSave must follow.
bool BeginProgressSave();
void EndProgressSave();
