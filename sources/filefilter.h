// The search filter and the sort of file lists.
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "sources/fileinfo.h"

struct FileFilter {
  CString text;  // what the user typed
  DWORD minKiB = 0;
  DWORD maxKiB = 0x8000000;  // 128 GiB
  PackedTime createdFrom = 0;
  PackedTime createdTo = 0;
  PackedTime modifiedFrom = 0;
  PackedTime modifiedTo = 0;
  // Edited by the search dialog but not tested: file records carry no access time.
  PackedTime accessedFrom = 0;
  PackedTime accessedTo = 0;
  std::vector<CString> patterns;

  void SetDefaults();
  void SetPatterns();
  // Sets or clears FILE_PASSES_FILTER; folders never pass by themselves.
  void Match(FileInfo* file) const;
};

extern FileFilter TheFileFilter;

constexpr PackedTime FILTER_TIME_FIRST = 0x00420000;  // 1980-01-01 00:00:00
constexpr PackedTime FILTER_DAY_END_BITS = 0x17EFB;   // 23:59:59

// A filter bound for a day: 00:00:00 of it, or 23:59:59 with endOfDay. Years before 1980 count
// as 1980 (0-99 as years since 1980) and days after 2043-12-31 as that last packable day, so a
// late bound never wraps round to an early year. A month or day out of range becomes 1.
PackedTime PackFilterDay(int year, int month, int day, bool endOfDay);

BOOL SplitFilterText(std::vector<CString>& out, const CString& text);

// Three-way comparators: 0 for equal keys, null records after all others.
int CompareFileName(const FileInfo* a, const FileInfo* b);
int CompareFileSize(const FileInfo* a, const FileInfo* b);
int CompareFileCreated(const FileInfo* a, const FileInfo* b);
int CompareFileModified(const FileInfo* a, const FileInfo* b);
int CompareFileType(const FileInfo* a, const FileInfo* b);
int CompareFileParent(const FileInfo* a, const FileInfo* b);

enum : DWORD {
  SORT_BY_NAME = 0,
  SORT_BY_SIZE = 1,
  SORT_BY_CREATED = 2,
  SORT_BY_MODIFIED = 3,
  SORT_NONE = 4,  // keeps the order; a descending request reverses it
};
