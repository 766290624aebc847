/*
 * Decides which file records pass the search filter and puts file lists in order. TheFileFilter
 * holds the bounds, and SetPatterns must run after its text changes so that Match sees the words.
 * FileStore::ApplyFilter runs Match over every record of each source from the found-files one on.
 * It then has MarkFilteredFolders walk each tree, so a folder passes only through the passing
 * files below it. SortFiles resolves each listed index to a record, stable-sorts with one of the
 * three-way comparators, and reverses the result for a descending order.
 */
#include "sources/filefilter.h"

#include <algorithm>
#include <ctime>

#include "core/memory.h"
#include "core/textutil.h"
#include "sources/filestore.h"
#include "sources/filetable.h"

// The one instance that ApplyFilter tests every record against.
FileFilter TheFileFilter;

namespace {

// Folds only A-Z; every other unit, accented letters included, compares as it is.
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// Plain scan of every start position. An empty pattern matches any name, and one longer than the
// name matches none. Example: "JPG" in "a.jpg" matches at start 2.
bool ContainsNoCase(const char16_t* name, size_t nameLength, const CString& pattern) {
  const size_t n = size_t(pattern.GetLength());
  if (n == 0) return true;
  if (n > nameLength) return false;
  for (size_t start = 0; start + n <= nameLength; ++start) {
    size_t k = 0;
    while (k < n && AsciiLower(name[start + k]) == AsciiLower(pattern[int(k)])) ++k;
    if (k == n) return true;
  }
  return false;
}

// The default upper date bound: 23:59:59 of today in local time, packed the same way as the
// records' times.
PackedTime TodayEnd() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return PackFilterDay(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, true);
}

// Nulls last, so the order stays strict and weak.
int CompareNulls(const FileInfo* a, const FileInfo* b) {
  // 2 is not an order but a signal that both records exist and the caller must go on to compare
  // keys.
  if (a && b) return 2;
  if (!a && !b) return 0;
  return a ? -1 : 1;
}

template <class T>
int ThreeWay(T x, T y) {
  return x < y ? -1 : (y < x ? 1 : 0);
}

}  // namespace

// Resets to a filter that every file passes by size and by date up to the end of today; the word
// list is cleared along with the text.
void FileFilter::SetDefaults() {
  text.Empty();
  minKiB = 0;
  maxKiB = 0x8000000;
  createdFrom = modifiedFrom = accessedFrom = FILTER_TIME_FIRST;
  createdTo = modifiedTo = accessedTo = TodayEnd();
  patterns.clear();
}

// Example: (25, 13, 40, true) becomes 2005-01-01 23:59:59, and (2050, 6, 1, false) becomes
// 2043-12-31 00:00:00.
PackedTime PackFilterDay(int year, int month, int day, bool endOfDay) {
  if (year >= 0 && year < 100) year += 1980;
  if (year < 1980) year = 1980;
  if (month < 1 || month > 12) month = 1;
  if (day < 1 || day > 31) day = 1;
  if (year > 2043) {
    year = 2043;
    month = 12;
    day = 31;
  }
  const PackedTime t = MakePackedTime(DWORD(year), DWORD(month), DWORD(day), 0, 0, 0);
  return endOfDay ? t | FILTER_DAY_END_BITS : t;
}

// Appends each run of non-space characters, so repeated or outer spaces give no empty words; out
// is not cleared first, and the result is always TRUE.
BOOL SplitFilterText(std::vector<CString>& out, const CString& text) {
  int pos = 0;
  while (pos < text.GetLength()) {
    while (pos < text.GetLength() && text[pos] == u' ') ++pos;
    const int start = pos;
    while (pos < text.GetLength() && text[pos] != u' ') ++pos;
    if (pos > start) out.push_back(text.Mid(start, pos - start));
  }
  return TRUE;
}

// Wildcards and semicolons only separate words. Example: "*.jpg;*.png" gives ".jpg" and ".png",
// and Match then needs both in a name, since every word must appear.
void FileFilter::SetPatterns() {
  patterns.clear();
  CString words = text;
  words.Replace(u'*', u' ');
  words.Replace(u';', u' ');
  words.Replace(u'?', u' ');
  TrimBlank(words);
  if (words.IsEmpty()) return;
  SplitFilterText(patterns, words);
}

// The flag is cleared first, so every early return below leaves the file failing; a null record or
// name is left untouched.
void FileFilter::Match(FileInfo* file) const {
  if (!file || !file->name) return;
  file->flags &= WORD(~FILE_PASSES_FILTER);
  if (file->IsFolder()) return;
  // Clamped rather than cut to 32 bits: a file of 4 TiB or more must not read as small.
  const UINT64 kib = file->size >> 10;
  const DWORD sizeKiB = kib > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(kib);
  // Both bounds are inclusive and in whole KiB, so a 1023-byte file counts as 0.
  if (sizeKiB < minKiB || sizeKiB > maxKiB) return;
  const size_t nameLength = FileNameLength(file->name);
  for (const CString& p : patterns)
    if (!ContainsNoCase(file->name, nameLength, p)) return;
  // A record with no created time skips both date tests, modified included.
  if (file->created != 0) {
    if (file->created < createdFrom || file->created > createdTo) return;
    if (file->modified < modifiedFrom || file->modified > modifiedTo) return;
  }
  file->flags |= FILE_PASSES_FILTER;
}

int CompareFileName(const FileInfo* a, const FileInfo* b) {
  if (int n = CompareNulls(a, b); n != 2) return n;
  // A nameless record sorts after a named one, since false orders before true.
  if (!a->name || !b->name) return ThreeWay(a->name == nullptr, b->name == nullptr);
  // Folders come before files in ascending order.
  if (a->IsFolder() != b->IsFolder()) return a->IsFolder() ? -1 : 1;
  const size_t la = FileNameLength(a->name), lb = FileNameLength(b->name);
  const size_t n = std::min(la, lb) + 1;  // the shorter name's NUL ends a common prefix first
  // Example: "ab" against "ABC" stops at k 2, where the NUL meets 'c', so the shorter name sorts
  // first; names equal up to ASCII case give 0.
  for (size_t k = 0; k < n; ++k) {
    const char16_t x = AsciiLower(a->name[k]), y = AsciiLower(b->name[k]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int CompareFileSize(const FileInfo* a, const FileInfo* b) {
  if (int n = CompareNulls(a, b); n != 2) return n;
  return ThreeWay(a->size, b->size);
}

int CompareFileCreated(const FileInfo* a, const FileInfo* b) {
  if (int n = CompareNulls(a, b); n != 2) return n;
  return ThreeWay(a->created, b->created);
}

int CompareFileModified(const FileInfo* a, const FileInfo* b) {
  if (int n = CompareNulls(a, b); n != 2) return n;
  return ThreeWay(a->modified, b->modified);
}

int CompareFileType(const FileInfo* a, const FileInfo* b) {
  if (int n = CompareNulls(a, b); n != 2) return n;
  return ThreeWay(a->typeId, b->typeId);
}

int CompareFileParent(const FileInfo* a, const FileInfo* b) {
  if (int n = CompareNulls(a, b); n != 2) return n;
  return ThreeWay(a->parent, b->parent);
}

// FALSE when fewer than four sources exist; otherwise TRUE only if some source's root ends up
// passing. Index 0 of each table is never matched.
BOOL FileStore::ApplyFilter() {
  auto guard = Lock();
  if (m_sourceCount < 4) return FALSE;
  BOOL any = FALSE;
  for (DWORD i = FOUND_FILES_SOURCE; i < m_sourceCount; ++i) {
    PartInfo& s = m_sources[i];
    for (DWORD k = 1; k < s.fileTable.nextIndex; ++k) TheFileFilter.Match(s.GetFile(k));
    // Must follow the Match loop, because folder flags are derived from their files' fresh flags.
    MarkFilteredFolders(s, ROOT_FOLDER_INDEX);
    if (const FileInfo* root = s.GetFile(ROOT_FOLDER_INDEX); root && (root->flags & FILE_PASSES_FILTER))
      any = TRUE;
  }
  return any;
}

// Returns whether the record at index passes; for a file, that is just the flag Match left on it.
BOOL FileStore::MarkFilteredFolders(PartInfo& source, DWORD index) {
  auto guard = Lock();
  FileInfo* top = source.GetFile(index);
  if (!top) return FALSE;
  if (top->IsFile()) return (top->flags & FILE_PASSES_FILTER) ? TRUE : FALSE;
  // Post-order without recursion; every child is visited.
  // Each folder also counts the files below it that pass, for the search view's captions.
  struct Frame {
    DWORD index;
    DWORD next;
    DWORD passing;
  };
  std::vector<Frame> stack{{index, 0, 0}};
  bool result = false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    FileInfo* r = source.GetFile(f.index);
    if (f.next < r->childCount) {
      const DWORD c = r->children[f.next++];
      // Skipping the root and the folder itself keeps a self-link or a link back to the root from
      // looping.
      if (c == ROOT_FOLDER_INDEX || c == f.index) continue;
      FileInfo* child = source.GetFile(c);
      if (!child) continue;
      if (child->IsFolder()) {
        // Folders past MAX_FOLDER_DEPTH are not entered, so their files add nothing and their own
        // flags stay as they were.
        if (stack.size() < MAX_FOLDER_DEPTH) stack.push_back({c, 0, 0});
      } else if (child->flags & FILE_PASSES_FILTER) {
        ++f.passing;
      }
      continue;
    }
    // Reached once every child has been seen: the sum already holds each subfolder's count, added
    // to this frame when that subfolder was popped.
    const DWORD passing = f.passing;
    r->filesPassing = passing;
    if (passing != 0)
      r->flags |= FILE_PASSES_FILTER;
    else
      r->flags &= WORD(~FILE_PASSES_FILTER);
    stack.pop_back();
    if (stack.empty())
      result = passing != 0;
    else
      stack.back().passing += passing;
  }
  return result ? TRUE : FALSE;
}

// FALSE for an empty list or a kind above SORT_NONE. Kinds with no comparator here, SORT_NONE
// included, keep the list order.
BOOL FileStore::SortFiles(DWORD id, std::vector<DWORD>& list, DWORD kind, BOOL ascending) {
  if (list.empty() || kind > SORT_NONE) return FALSE;
  auto guard = Lock();
  struct Pair {
    DWORD index;
    const FileInfo* record;
  };
  std::vector<Pair> pairs;
  pairs.reserve(list.size());
  // ResolveEntry may yield null; such entries end up last in ascending order.
  for (DWORD index : list) pairs.push_back({index, ResolveEntry(id, index)});
  int (*compare)(const FileInfo*, const FileInfo*) = nullptr;
  switch (kind) {
    case SORT_BY_NAME:
      compare = CompareFileName;
      break;
    case SORT_BY_SIZE:
      compare = CompareFileSize;
      break;
    case SORT_BY_CREATED:
      compare = CompareFileCreated;
      break;
    case SORT_BY_MODIFIED:
      compare = CompareFileModified;
      break;
    default:
      break;
  }
  // Stable, so entries with equal keys keep their list order.
  if (compare)
    std::stable_sort(pairs.begin(), pairs.end(),
                     [compare](const Pair& a, const Pair& b) { return compare(a.record, b.record) < 0; });
  // Descending reverses the whole ascending result, so null entries come first and equal keys
  // appear in reverse list order.
  if (ascending)
    for (size_t k = 0; k < pairs.size(); ++k) list[k] = pairs[k].index;
  else
    for (size_t k = 0; k < pairs.size(); ++k) list[k] = pairs[pairs.size() - 1 - k].index;
  return TRUE;
}
