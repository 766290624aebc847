// Counts of the records the parsers list, published to the progress display as they grow.
#pragma once

#include "sources/fileinfo.h"

// Clears the staging record (kind 1: files, folders, deleted files, deleted folders).
void ResetAnalysisCounts();
// Counts one listed record by its kind and publishes the staging record when the shared
// progress record is empty.
void CountListedEntry(const FileInfo& record);
// The four counters in order: files, folders, deleted files, deleted folders.
void GetAnalysisCounts(DWORD out[4]);

// Volumes a parse listed going to the store (or dropped): while one is open, what they list is in
// the store and among the parsers' counts at once. The last to close takes the parsers' counts
// as held by the store from then on.
class AnalysisHandOver {
 public:
  AnalysisHandOver();
  ~AnalysisHandOver();
  AnalysisHandOver(const AnalysisHandOver&) = delete;
  AnalysisHandOver& operator=(const AnalysisHandOver&) = delete;
};
// The files found so far: what the store holds (storeFiles) and the files, existing and
// deleted, the parsers listed that it does not hold yet. False while a hand-over runs, when the
// two overlap: *out is then only near.
bool CountFilesFound(DWORD (*storeFiles)(), DWORD* out);
