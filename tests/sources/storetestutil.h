// Shared helpers of the store tests: a loaded configuration and a small table builder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cfgfixture.h"
#include "core/config.h"
#include "core/memory.h"
#include "sources/filetype.h"
#include "sources/partinfo.h"

namespace storetest {

// Loads a configuration with the texts the store shows; classify and showAll switch the
// "ClassifyFile" and "ShowAllFile" values, key the product variant number.
inline void LoadConfig(bool classify = false, bool showAll = true, int key = 7) {
  // Made on the first call only and reused by every later call; its removal is registered for
  // process exit rather than left to a destructor.
  static cfgtest::TempDir* dir = [] {
    auto* made = new cfgtest::TempDir();  // the loaded configuration points into it to the end
    testsupport::RemoveAtExit(made->path());
    return made;
  }();
  // Cleared first so values from an earlier call can't survive into this one.
  ResetSoftCfgForTest();
  std::string keyLine = "Default-Key:" + std::to_string(key);
  std::string classifyLine = std::string("Default-ClassifyFile:") + (classify ? "1" : "0");
  std::string showLine = std::string("Default-ShowAllFile:") + (showAll ? "1" : "0");
  cfgtest::Members members = {
      {"Acme/VerCfg.txt",
       cfgtest::Utf16Member(cfgtest::CrLf({keyLine.c_str(), classifyLine.c_str(), showLine.c_str()}))},
      {"Lang/EN.txt", cfgtest::Utf16Member(cfgtest::CrLf({"FileLost:Lost Files",
                                                          "FindFile:Found Files",
                                                          "Files:Files",
                                                          "Year:Year",
                                                          "Month:Month",
                                                          "Day:Day",
                                                          "RecycleBin:Recycle Bin",
                                                          "Document:Document",
                                                          "Photo:Photo",
                                                          "Image:Image",
                                                          "Audio:Audio",
                                                          "Video:Video",
                                                          "VdPartial:partial",
                                                          "ZipFile:ZipFile",
                                                          "Other:Other",
                                                          "WordDoc:Word",
                                                          "ExcelDoc:Excel",
                                                          "PptDoc:PowerPoint",
                                                          "DelFile:Deleted",
                                                          "NormalFile:Normal",
                                                          "SortByFileType:By type",
                                                          "SortByCreateTime:By created",
                                                          "SortByFixTime:By modified"}))},
  };
  cfgtest::InstallConfig(*dir, cfgtest::kBaseDat, members);
  CString error;
  // A failed ASSERT here only returns from LoadConfig; the calling test keeps running.
  ASSERT_TRUE(InitSoftCfg(error)) << error.ToUtf8();
  // The type tables are reset and rebuilt after every load.
  ResetTypeTablesForTest();
  InitTypeNameTable();
}

inline char16_t* Name(const char16_t* text) { return DuplicateFileName(text, FileNameLength(text)); }

// Adds a record with link 0; returns its index.
inline DWORD Add(PartInfo& p, DWORD index, DWORD parent, WORD kind, const char16_t* name, UINT64 size = 0,
                 PackedTime created = 0, PackedTime modified = 0, UINT64 firstLba = 0) {
  FileInfo r;
  r.index = index;
  r.parent = parent;
  r.flags = kind;
  r.name = name ? Name(name) : nullptr;
  r.size = size;
  r.created = created;
  r.modified = modified;
  r.firstLba = firstLba;
  // On a return of 0 the record still owns its name copy, so it is freed here.
  const DWORD added = p.AddFile(r, FALSE);
  if (!added) FreeFileInfo(&r);
  return added;
}

inline std::u16string NameOf(const PartInfo& p, DWORD index) {
  const FileInfo* r = p.GetFile(index);
  // A missing index gives an empty name, which Walk never matches against a real one.
  return r ? std::u16string(r->name) : std::u16string();
}

inline std::vector<DWORD> ChildrenOf(const PartInfo& p, DWORD index) {
  const FileInfo* r = p.GetFile(index, TRUE);
  // A missing record or one without children gives an empty list.
  if (!r || !r->children) return {};
  return std::vector<DWORD>(r->children, r->children + r->childCount);
}

// A source that frees its table when the test ends.
struct OwnedPart : PartInfo {
  // Frees the whole table when the test's part goes out of scope, including on a failed ASSERT.
  ~OwnedPart() { FreeFiles(); }
};

}  // namespace storetest
