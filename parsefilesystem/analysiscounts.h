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
