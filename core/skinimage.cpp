/*
 * Holds the interface pictures in a process-wide table filled at start-up from an in-memory zip
 * archive. Each picture is read from the brand's folder in the archive. It is wrapped in a small
 * record from the guarded allocator and appended with its relative path, upper-cased, as key.
 * Lookups fold the asked path the same way and scan the table in order, so the first entry wins
 * when a path is loaded twice. Loading must finish before other threads look up pictures, because
 * appends take no lock.
 */
#include "core/skinimage.h"

#include <new>
#include <utility>

#include "core/config.h"
#include "core/memory.h"
#include "core/memzip.h"

namespace {

struct SkinImageEntry {
  CString key;  // relative path, upper-cased
  SkinImage* image;
};

// Never destroyed: windows on other threads may still draw while the process ends.
std::vector<SkinImageEntry>& SkinImageTable = *new std::vector<SkinImageEntry>;

CString UpperPath(const CString& path) {
  CString upper = path;
  for (char16_t& ch : upper.Str()) ch = FoldUpper(ch);
  return upper;
}

// Each name with each suffix, in that order: "Video" with "N.bmp", "D.bmp" -> VideoN.bmp, VideoD.bmp.
void AddCombined(std::vector<CString>& list, const char16_t* folder,
                 std::initializer_list<const char16_t*> names,
                 std::initializer_list<const char16_t*> suffixes) {
  for (const char16_t* name : names) {
    for (const char16_t* suffix : suffixes) list.push_back(CString(folder) + name + suffix);
  }
}

void AddNames(std::vector<CString>& list, const char16_t* folder,
              std::initializer_list<const char16_t*> names) {
  for (const char16_t* name : names) list.push_back(CString(folder) + name);
}

void LoadSkinImageFrom(MemZipArchive& zip, const CString& relativePath) {
  BYTE* data = nullptr;
  DWORD size = 0;
  // The archive path carries the brand folder but the stored key does not, so callers ask by the
  // path relative to the brand; a failed read leaves the table unchanged.
  if (!zip.Read(GetBaseCfg(u"Brand") + u"/" + relativePath, &data, &size)) return;
  // The record lives in guarded memory under its own tag and is built in place;
  // ResetSkinImagesForTest frees it together with the bytes zip.Read handed over.
  void* record = MemAlloc(sizeof(SkinImage), MEM_TAG_SKIN_IMAGE);
  SkinImage* image = new (record) SkinImage{data, size};
  SkinImageTable.push_back(SkinImageEntry{UpperPath(relativePath), image});
}

}  // namespace

void LoadSkinImage(const CString& relativePath, const BYTE* archive, DWORD archiveSize) {
  MemZipArchive zip(archive, archiveSize);
  LoadSkinImageFrom(zip, relativePath);
}

void LoadSkinImageList(const std::vector<CString>& relativePaths, const BYTE* archive, DWORD archiveSize) {
  // The archive is opened once for the whole list.
  MemZipArchive zip(archive, archiveSize);
  for (const CString& path : relativePaths) LoadSkinImageFrom(zip, path);
}

void LoadSkinImages(const BYTE* archive, DWORD archiveSize) {
  std::vector<CString> list;
  // The banner picture is named after the configuration value "Version".
  list.push_back(u"Banner/" + GetBaseCfg(u"Version") + u".bmp");
  AddNames(list, u"Dlg/",
           {u"MainDlg.bmp", u"DlgCorner.bmp", u"ChildDlg.bmp", u"MaxNormal.bmp", u"MaxDown.bmp",
            u"MaxMove.bmp", u"CloseNormal.bmp", u"CloseDown.bmp", u"CloseMove.bmp", u"MinNormal.bmp",
            u"MinDown.bmp", u"MinMove.bmp"});
  AddCombined(
      list, u"OldMianBtn/",
      {u"DelFileRecovery", u"PartFileRecovery", u"DiskFileRecovery", u"PartLostRecovery", u"SoftHelp"},
      {u"Normal.bmp", u"Down.bmp", u"Up.bmp"});
  AddCombined(list, u"NewMainBtn/",
              {u"NewAllRecovery", u"NewDelRecovery", u"NewFormatRecovery", u"NewUsbRecovery",
               u"NewRecycleRecovery", u"NewDiskRecovery", u"Video", u"Nas", u"SysFailed", u"DevImage"},
              {u"N.bmp", u"D.bmp"});
  AddNames(list, u"NewMainBtn/",
           {u"DeepRecoveryN.bmp", u"DeepRecoveryD.bmp", u"FileRecoveryN.bmp", u"FileRecoveryD.bmp",
            u"Process01.bmp", u"Process02.bmp", u"Process03.bmp"});
  AddNames(list, u"Btn/", {u"TabBtnNormal.bmp", u"TabBtnOver.bmp", u"TabBtnDown.bmp"});
  AddNames(list, u"Btn/", {u"BtnNormal_tutorial.bmp", u"BtnOver_tutorial.bmp", u"BtnDown_tutorial.bmp"});
  AddNames(list, u"Other/", {u"Splash.bmp", u"DescBg.bmp"});
  AddNames(list, u"Dev/",
           {u"USB.png", u"PartIco.png", u"PartSpace.png", u"DiskIco.png", u"LoadScanSaveIco.png",
            u"LoadImgIco.png", u"SetScanLocalIco.png", u"SetScanDesktopIco.png", u"SetScanRecycleIco.png",
            u"DevNormal.bmp", u"DevOver.bmp", u"DevSel.bmp", u"PartSize.bmp", u"PartUse.bmp", u"ShowDev.bmp",
            u"ShowDevBtnLeft.bmp", u"ShowDevBtnRight.bmp"});
  // LoadSkinImages alone adds at most 120 entries, 80 from this list and 40 from the buttons list,
  // and fewer when pictures are missing.
  LoadSkinImageList(list, archive, archiveSize);

  std::vector<CString> buttons;
  // Example: "Back" gives Other/BackN.bmp, Other/BackU.bmp and Other/BackD.bmp.
  AddCombined(buttons, u"Other/",
              {u"HelpVideoLink", u"QQ", u"BeginRecovery", u"HelpVideoBtn", u"Expert", u"LoadImg", u"Refresh",
               u"Back", u"Scan", u"PauseScan", u"SaveScan", u"Help", u"Recovery"},
              {u"N.bmp", u"U.bmp", u"D.bmp"});
  buttons.push_back(u"Other/FileDlgBg.bmp");
  // A second list means the archive is opened a second time here.
  LoadSkinImageList(buttons, archive, archiveSize);
}

const SkinImage* GetSkinImage(const CString& relativePath) {
  const CString key = UpperPath(relativePath);
  // Compares the folded keys exactly and returns the first match, or null when none matches.
  for (const SkinImageEntry& entry : SkinImageTable) {
    if (entry.key == key) return entry.image;
  }
  return nullptr;
}

int GetSkinImageCount() { return int(SkinImageTable.size()); }

void ResetSkinImagesForTest() {
  // Frees both the picture bytes and the record, then clears the table, so a later load starts
  // from an empty table.
  for (SkinImageEntry& entry : SkinImageTable) {
    MemFree(const_cast<BYTE*>(entry.image->data));
    MemFree(entry.image);
  }
  SkinImageTable.clear();
}
