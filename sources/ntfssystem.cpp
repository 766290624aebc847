/*
 * Recognises NTFS metadata names by exact, case-sensitive match with a fixed list, and moves the
 * root's records with those names under one new folder. Grouping scans the table twice: first only
 * to learn whether any such record exists, so that no empty folder is made, then, after the folder
 * is added, to reparent them.
 */
#include "sources/ntfssystem.h"

#include <string_view>

#include "core/config.h"
#include "sources/filetable.h"

namespace {

// The metadata files NTFS keeps in the root of every volume.
constexpr std::u16string_view kSystemNames[] = {u"$MFT",     u"$MFTMirr", u"$LogFile", u"$Volume",
                                                u"$AttrDef", u"$Bitmap",  u"$Boot",    u"$BadClus",
                                                u"$Secure",  u"$UpCase",  u"$Extend",  u"$Quota"};

}  // namespace

bool IsNtfsSystemName(const char16_t* name) {
  if (!name || name[0] != u'$') return false;
  const std::u16string_view n(name, FileNameLength(name));
  for (std::u16string_view s : kSystemNames)
    if (n == s) return true;
  return false;
}

DWORD GroupNtfsSystemFiles(PartInfo& part) {
  bool any = false;
  for (DWORD i = 1; i < part.NextIndex() && !any; ++i) {
    const FileInfo* r = part.GetFile(i);
    any = r && i != ROOT_FOLDER_INDEX && r->parent == ROOT_FOLDER_INDEX && IsNtfsSystemName(r->name);
  }
  if (!any) return 0;
  // The folder takes the next free index, so the second scan, which stops below it, never meets
  // the folder itself.
  const DWORD index = part.NextIndex();
  part.AddFolder(ROOT_FOLDER_INDEX, index, KIND_FOLDER >> 3, FALSE, GetLangText(u"RfSystemFiles"));
  FileInfo* folder = part.GetFile(index);
  if (!folder) return 0;
  folder->flags |= FILE_SYSTEM_GROUP;
  // Adding the folder may have moved the table's pages: look the records up again.
  for (DWORD i = 1; i < index; ++i) {
    FileInfo* r = part.GetFile(i);
    if (r && i != ROOT_FOLDER_INDEX && r->parent == ROOT_FOLDER_INDEX && IsNtfsSystemName(r->name))
      r->parent = index;
  }
  return index;
}
