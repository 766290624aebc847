// The result views over a small store: the detail list's texts, icons, sorting and appending,
// the folder tree's lazy filling, check pictures and the folder walk.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTimer>
#include <set>

#include "ckctrl/explorerlist.h"
#include "ckctrl/explorertree.h"
#include "ckctrl/fileformattree.h"
#include "ckctrl/fileicons.h"
#include "ckctrl/renamedlg.h"
#include "platform/msgdlg.h"
#include "sources/filetable.h"
#include "sources/storetestutil.h"
#include "ui/cmenu.h"

using namespace storetest;

namespace {

std::vector<std::string> g_messages;
BOOL RecordMessage(const CString& text, const CString&, const CString&) {
  g_messages.push_back(text.ToUtf8());
  return FALSE;
}

class ExplorerViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadConfig();
    store_ = std::make_unique<FileStore>();
    store_->Reset(nullptr, FALSE);
    PartInfo p = Volume();
    ASSERT_EQ(store_->AddPartSource(nullptr, p, FALSE), 5u);
    old_ = SetMessageDlgHook(&RecordMessage);
    g_messages.clear();
  }
  void TearDown() override { SetMessageDlgHook(old_); }

  // root, "dir" (10) with a.jpg (11) and b.mp4 (12) and "sub" (13) holding c.txt (14); top.docx (15).
  static PartInfo Volume() {
    PartInfo p;
    p.fsCode = FS_FAT32;
    p.AddStandardFolders();
    Add(p, 10, 5, KIND_FOLDER, u"dir");
    Add(p, 11, 10, KIND_FILE, u"a.jpg", 2000);
    Add(p, 12, 10, KIND_FILE, u"b.mp4", 3000);
    Add(p, 13, 10, KIND_FOLDER, u"sub");
    Add(p, 14, 13, KIND_FILE, u"c.txt", 10);
    Add(p, 15, 5, KIND_FILE, u"top.docx", 5);
    p.LinkFolders(FALSE);
    return p;
  }

  HTREEITEM Child(CExplorerTreeCtrl& tree, HTREEITEM parent, const char* prefix) {
    for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
      if (tree.GetItemText(c).ToUtf8().rfind(prefix, 0) == 0) return c;
    return nullptr;
  }

  std::unique_ptr<FileStore> store_;
  MessageDlgHook old_ = nullptr;
};

}  // namespace

TEST(FoundSizeTextTest, RoundsUpFromFiveHundredBytes) {
  const struct {
    UINT64 bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"      0 KB"},    {1, u"      1 KB"},    {1023, u"      1 KB"},          {1024, u"      1 KB"},
      {1523, u"      1 KB"}, {1524, u"      2 KB"}, {3ULL << 40, u"3221225472 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FoundSizeText(c.bytes), c.text) << c.bytes;
}

TEST_F(ExplorerViewsTest, IconIndexesByExtension) {
  CExplorerListCtrl list;
  list.Init(store_.get());
  EXPECT_EQ(list.GetIconIndex(u"photos", true), 0);
  EXPECT_EQ(list.GetIconIndex(u"README", false), 1);
  EXPECT_EQ(list.GetIconIndex(u".profile", false), 1);
  const int jpg = list.GetIconIndex(u"a.JPG", false);
  EXPECT_EQ(jpg, 2);
  EXPECT_EQ(list.GetIconIndex(u"b.jpg", false), jpg);
  EXPECT_EQ(list.GetIconIndex(u"c.tar.gz", false), 3);
  // The cache's positions are the image list's indexes.
  EXPECT_EQ(list.m_ImageListSmall.GetImageCount(), int(list.IconCache().size()));
}

// Type icons come from the desktop's icon theme by MIME type, also in a session that names no
// theme; the program's own icon stands in only where the theme has none.
TEST(FileIconsTest, TypeIconsFromTheIconTheme) {
  if (!QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme")))
    GTEST_SKIP() << "no icon theme with type icons installed";
  const QImage generic = FileTypeIcon(CString(), 20);
  const QImage jpg = FileTypeIcon(u".jpg", 20), txt = FileTypeIcon(u".txt", 20),
               pdf = FileTypeIcon(u".pdf", 48);
  ASSERT_FALSE(generic.isNull());
  EXPECT_NE(jpg, generic);
  EXPECT_NE(txt, generic);
  EXPECT_NE(jpg, txt);
  EXPECT_FALSE(pdf.isNull());
}

TEST_F(ExplorerViewsTest, ListShowsSortsAndTogglesChecks) {
  CExplorerListCtrl list;
  list.Init(store_.get());
  list.ShowFolder(4, 10);
  ASSERT_EQ(list.GetItemCount(), 3);
  // Sorted by name on display, folders first.
  EXPECT_EQ(list.GetItemText(0, 0).Find(u"sub"), 0);
  EXPECT_EQ(list.GetItemText(1, 0), u"a.jpg");
  EXPECT_EQ(list.GetItemText(2, 0), u"b.mp4");
  EXPECT_EQ(list.GetItemText(1, 1), FoundSizeText(2000));
  EXPECT_EQ(list.GetItemImage(0), 0);
  // The picture file is selected first.
  EXPECT_TRUE(list.GetItemState(1, LVIS_SELECTED));
  list.SortItems(1);  // another column starts ascending
  EXPECT_TRUE(list.IsSortAscending());
  list.SortItems(1);  // the same column turns round
  EXPECT_FALSE(list.IsSortAscending());
  EXPECT_EQ(list.GetItemText(0, 0), u"b.mp4");
  // A check goes to the store, and the folder above becomes partly checked.
  EXPECT_FALSE(list.GetCheck(0));
  list.SetCheck(0, TRUE);
  EXPECT_TRUE(list.GetCheck(0));
  EXPECT_EQ(store_->ResolveEntry(4, 12)->CheckState(), CHECK_ALL);
  EXPECT_NE(store_->ResolveEntry(4, 10)->CheckState(), CHECK_NONE);
  EXPECT_NE(store_->ResolveEntry(4, 10)->CheckState(), CHECK_ALL);
}

// A category of the type view is no folder on the disk: it shows no date, while a disk folder
// shows its own.
TEST_F(ExplorerViewsTest, CategoryFoldersShowNoDate) {
  LoadConfig(true);
  FileStore store;
  store.Reset(nullptr, FALSE, CString(), {VIDEOSCAN_NONE, TRUE});
  ASSERT_TRUE(store.IsClassifyOn());
  const PackedTime when = MakePackedTime(2021, 6, 7, 8, 9, 10);
  PartInfo p;
  p.fsCode = FS_FAT32;
  p.AddStandardFolders();
  Add(p, 10, 5, KIND_FOLDER, u"dir", 0, when, when);
  Add(p, 11, 10, KIND_FILE, u"a.jpg", 2000, when, when);
  Add(p, 12, 5, KIND_FILE, u"b.doc", 3000, when, when);
  p.LinkFolders(FALSE);
  ASSERT_EQ(store.AddPartSource(nullptr, p, FALSE), 5u);
  CExplorerListCtrl list;
  list.Init(&store);
  list.SetViewSelector(VIEW_BY_TYPE);
  list.ShowFolder(VIEW_ID_BASE + VIEW_BY_TYPE, ROOT_FOLDER_INDEX);
  ASSERT_GT(list.GetItemCount(), 0);
  for (int row = 0; row < list.GetItemCount(); ++row) {
    EXPECT_TRUE(list.GetItemText(row, 2).IsEmpty()) << list.GetItemText(row, 0).ToUtf8();
    EXPECT_TRUE(list.GetItemText(row, 3).IsEmpty()) << list.GetItemText(row, 0).ToUtf8();
  }
  CExplorerListCtrl paths;
  paths.Init(&store);
  paths.ShowFolder(4, ROOT_FOLDER_INDEX);
  ASSERT_EQ(paths.GetItemText(0, 0).Find(u"dir"), 0);
  EXPECT_EQ(paths.GetItemText(0, 2), PackedTimeToText(when));
  EXPECT_EQ(paths.GetItemText(0, 3), PackedTimeToText(when));
  EXPECT_EQ(paths.GetItemText(1, 2), PackedTimeToText(when));
}

TEST_F(ExplorerViewsTest, BigFoldersAreShownUnsortedAndBigSortsWarn) {
  for (const DWORD n : {9999u, 10000u, 110000u}) {
    FileStore store;
    store.Reset(nullptr, FALSE);
    PartInfo p;
    p.fsCode = FS_FAT32;
    p.AddStandardFolders();
    for (DWORD i = 0; i < n; ++i) {
      char16_t name[16];
      const std::u16string s = u"f" + std::u16string(1, char16_t(u'z' - i % 26)) + u".txt";
      std::copy(s.begin(), s.end(), name);
      name[s.size()] = 0;
      Add(p, 10 + i, 5, KIND_FILE, name, i);
    }
    p.LinkFolders(FALSE);
    store.AddPartSource(nullptr, p, FALSE);
    CExplorerListCtrl list;
    list.Init(&store);
    list.ShowFolder(4, ROOT_FOLDER_INDEX);
    EXPECT_EQ(list.GetItemCount(), int(n));
    EXPECT_EQ(list.GetSortColumn(), n < 10000 ? 0 : -1) << n;
    EXPECT_TRUE(g_messages.empty());
    list.SortItems(1);
    EXPECT_EQ(list.GetSortColumn(), 1);
    // A user sort of 110,000 rows or more says that it takes a while, and when it is done.
    EXPECT_EQ(g_messages.size(), n >= 110000 ? 2u : 0u) << n;
    g_messages.clear();
  }
}

TEST_F(ExplorerViewsTest, TreeFillsLazilyAndShowsCheckStates) {
  CExplorerTreeCtrl tree;
  tree.SetStore(store_.get());
  tree.InitImageLists();
  tree.SendMessage(WM_STORE_SOURCESREADY, FIRST_PART_SOURCE, 0);
  HTREEITEM volume = tree.FindRoot(4);
  ASSERT_NE(volume, nullptr);
  EXPECT_NE(tree.FindRoot(FOUND_FILES_SOURCE), nullptr);
  // Expanded on arrival: its folder "dir" is listed, with a placeholder for "sub".
  HTREEITEM dir = Child(tree, volume, "dir");
  ASSERT_NE(dir, nullptr);
  ASSERT_TRUE(tree.IsPlaceholder(tree.GetChildItem(dir)));
  tree.Expand(dir, TVE_EXPAND);
  HTREEITEM sub = Child(tree, dir, "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(tree.GetChildItem(sub), nullptr);  // no sub-folders: no placeholder
  tree.Expand(dir, TVE_EXPAND);                // filled already: the same items stay
  EXPECT_EQ(Child(tree, dir, "sub"), sub);
  DWORD key = 0;
  ASSERT_TRUE(tree.GetItemKey(sub, &key));
  EXPECT_EQ(key, 4u);

  // Root pictures: 1 none checked, 3 mixed, 2 all.
  EXPECT_EQ(tree.RootStateImage(4), 1u);
  store_->ToggleCheck(nullptr, 4, 13);
  tree.SendMessage(WM_STORE_CHECKCHANGED, 4, 13);
  EXPECT_EQ(tree.GetItemState(sub, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  EXPECT_EQ(tree.GetItemState(dir, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(3));
  EXPECT_EQ(tree.GetItemState(volume, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(3));
  store_->ToggleCheck(nullptr, 4, ROOT_FOLDER_INDEX);
  tree.SendMessage(WM_STORE_CHECKCHANGED, 4, ROOT_FOLDER_INDEX);
  EXPECT_EQ(tree.GetItemState(volume, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));

  // A folder shown by another view is opened and selected without a new broadcast.
  tree.Expand(volume, TVE_COLLAPSE);
  tree.SendMessage(WM_STORE_SHOWFOLDER, 4, 13);
  EXPECT_EQ(tree.GetSelectedItem(), sub);
  tree.SendMessage(WM_STORE_SHOWFOLDER, 4, 9999);  // no such folder: nothing selected
  EXPECT_EQ(tree.GetSelectedItem(), nullptr);
}

TEST_F(ExplorerViewsTest, StoreMessagesReachTheRightLists) {
  // Path list vs classification list: which SHOWFOLDER and SOURCESREADY each follows.
  CExplorerListCtrl path, byType;
  path.Init(store_.get());
  byType.SetViewSelector(VIEW_BY_TYPE);
  byType.Init(store_.get());
  store_->SetCurrentView(VIEW_BY_PATH);
  path.SendMessage(WM_STORE_SHOWFOLDER, 4, 10);
  byType.SendMessage(WM_STORE_SHOWFOLDER, 4, 10);
  EXPECT_EQ(path.GetShownKey(), 4u);
  EXPECT_EQ(byType.GetShownKey(), 0u);
  store_->SetCurrentView(VIEW_BY_TYPE);
  path.SendMessage(WM_STORE_SHOWFOLDER, 4, 13);  // not the current view: ignored
  EXPECT_EQ(path.GetShownFolder(), 10u);
  byType.SendMessage(WM_STORE_SOURCESREADY, 4, 0);
  EXPECT_EQ(byType.GetShownKey(), VIEW_ID_BASE + 0);
  EXPECT_EQ(byType.GetShownFolder(), DWORD(ROOT_FOLDER_INDEX));
}

// The store emptied for the results' rebuild: the list holds no rows that name nothing (drawn,
// they were cells without icon or name), and the rebuilt store shows the same folder again.
TEST_F(ExplorerViewsTest, AStoreEmptiedForItsRebuildLeavesNoEmptyRows) {
  CExplorerListCtrl list;
  list.Init(store_.get());
  store_->RegisterWindow(list.GetSafeHwnd());
  store_->SetCurrentView(VIEW_BY_PATH);
  list.ShowFolder(4, 10);
  ASSERT_EQ(list.GetItemCount(), 3);
  store_->ClearKeepingChecks(nullptr);
  QApplication::processEvents();
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_TRUE(list.Rows().empty());
  std::vector<PartInfo> rebuilt{Volume()};
  store_->AddPartSources(nullptr, rebuilt);
  QApplication::processEvents();
  EXPECT_EQ(list.GetShownFolder(), 10u);
  ASSERT_EQ(list.GetItemCount(), 3);
  std::set<std::string> names;
  for (int row = 0; row < list.GetItemCount(); ++row) names.insert(list.GetItemText(row, 0).ToUtf8());
  EXPECT_EQ(names.count("a.jpg"), 1u);
  EXPECT_EQ(names.count("b.mp4"), 1u);
}

TEST_F(ExplorerViewsTest, FilesFoundDuringTheScanAreAppendedInPlace) {
  constexpr BYTE kType = 40;
  auto addFound = [&](const char16_t* name, UINT64 size) {
    FileInfo r;
    r.parent = kType;
    r.typeId = kType;
    r.flags = KIND_FILE;
    r.name = Name(name);
    r.size = size;
    ASSERT_NE(store_->AddFoundFile(r), 0u);
  };
  addFound(u"b.dat", 30);
  addFound(u"a.dat", 20);
  CExplorerListCtrl list;
  list.Init(store_.get());
  list.ShowFolder(FOUND_FILES_SOURCE, kType);
  ASSERT_EQ(list.GetItemCount(), 2);
  list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  const std::vector<DWORD> before = list.Rows();
  addFound(u"c.dat", 10);
  list.SendMessage(WM_STORE_FOUNDFILES, 0, 0);
  ASSERT_EQ(list.GetItemCount(), 3);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), list.Rows().begin()));
  EXPECT_EQ(list.GetItemText(2, 0), u"c.dat");
  EXPECT_TRUE(list.GetItemState(1, LVIS_SELECTED));
  // A list sorted by the user keeps its order; newcomers go to the end unsorted.
  list.SortItems(1);
  const std::vector<DWORD> sorted = list.Rows();
  addFound(u"d.dat", 5);
  list.SendMessage(WM_STORE_FOUNDFILES, 0, 0);
  ASSERT_EQ(list.GetItemCount(), 4);
  EXPECT_TRUE(std::equal(sorted.begin(), sorted.end(), list.Rows().begin()));
  EXPECT_EQ(list.GetItemText(3, 0), u"d.dat");
}

TEST(FileFormatTreeTest, CategoryAndTypeTogglesFollowEachOther) {
  LoadConfig();
  InitFileTypeTable();
  CFileFormatTreeCtrl tree;
  tree.FillTree();
  // The first category with two types or more.
  HTREEITEM photo = nullptr, first = nullptr, second = nullptr;
  for (HTREEITEM r = tree.GetRootItem(); r && !second; r = tree.GetNextSiblingItem(r)) {
    photo = r;
    first = tree.GetChildItem(r);
    second = first ? tree.GetNextSiblingItem(first) : nullptr;
  }
  ASSERT_NE(second, nullptr);
  const DWORD category = DWORD(tree.GetItemData(photo));
  const DWORD a = DWORD(tree.GetItemData(first)), b = DWORD(tree.GetItemData(second));
  DWORD state = 9;
  // One type off: the category is partly chosen.
  ASSERT_TRUE(tree.ToggleItem(first));
  EXPECT_FALSE(tree.IsTypeEnabled(a));
  ASSERT_TRUE(tree.GetCategoryState(category, &state));
  EXPECT_EQ(state, 2u);
  EXPECT_EQ(tree.GetItemState(photo, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(3));
  // A partly chosen category clicked becomes all chosen.
  ASSERT_TRUE(tree.ToggleItem(photo));
  EXPECT_TRUE(tree.IsTypeEnabled(a));
  EXPECT_TRUE(tree.IsTypeEnabled(b));
  tree.GetCategoryState(category, &state);
  EXPECT_EQ(state, 1u);
  // All chosen clicked: none.
  ASSERT_TRUE(tree.ToggleItem(photo));
  EXPECT_FALSE(tree.IsTypeEnabled(b));
  EXPECT_EQ(tree.GetItemState(second, TVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  // Rows outside their ranges are refused.
  EXPECT_FALSE(tree.SetCategoryState(5, 1));
  EXPECT_FALSE(tree.SetTypeEnabled(177, true));
  FileCategory out;
  EXPECT_FALSE(tree.GetCategory(13, out));
}

namespace {
UINT g_menuChoice = 0;
std::vector<int> g_menuIds;
UINT ChooseFromMenu(const CMenu& menu, POINT) {
  g_menuIds.clear();
  for (int i = 0; i < menu.GetMenuItemCount(); ++i) g_menuIds.push_back(menu.GetMenuItemID(i));
  return g_menuChoice;
}
}  // namespace

TEST_F(ExplorerViewsTest, ContextMenuOnNoRowAnswersWithAMessage) {
  CExplorerListCtrl list;
  list.Init(store_.get());
  list.ShowFolder(4, 10);
  AddLangLine(u"RightClickToRecover:RightClickToRecover");
  AddLangLine(u"RightClickToOpen:RightClickToOpen");
  AddLangLine(u"RightClickToRename:RightClickToRename");
  MenuTrackHook old = SetMenuTrackHook(&ChooseFromMenu);
  POINT nowhere;
  nowhere.x = 5;
  nowhere.y = 400;
  for (const auto& [choice, message] : {std::pair<UINT, const char*>{1237, "RightClickToRecover"},
                                        std::pair<UINT, const char*>{1236, "RightClickToOpen"},
                                        std::pair<UINT, const char*>{1232, "RightClickToRename"}}) {
    g_messages.clear();
    g_menuChoice = choice;
    list.OnRClick(-1, nowhere);
    EXPECT_EQ(g_menuIds, (std::vector<int>{1237, 1236, 1232}));
    ASSERT_EQ(g_messages.size(), 1u) << choice;
    EXPECT_EQ(g_messages[0], message);
  }
  // Open on a folder row shows that folder in the views.
  CExplorerListCtrl other;
  other.Init(store_.get());
  store_->RegisterWindow(other.GetSafeHwnd());
  g_menuChoice = 1236;
  list.OnRClick(0, nowhere);  // row 0 is the folder "sub"
  EXPECT_EQ(other.GetShownFolder(), 13u);
  SetMenuTrackHook(old);
}

TEST_F(ExplorerViewsTest, TreeRenamesAFolderThroughTheRenameDialog) {
  CExplorerTreeCtrl tree;
  tree.SetStore(store_.get());
  tree.InitImageLists();
  tree.resize(300, 300);
  tree.show();
  store_->RegisterWindow(tree.GetSafeHwnd());
  tree.SendMessage(WM_STORE_SOURCESREADY, FIRST_PART_SOURCE, 0);
  HTREEITEM dir = Child(tree, tree.FindRoot(4), "dir");
  ASSERT_NE(dir, nullptr);
  QApplication::processEvents();
  RECT r;
  ASSERT_TRUE(tree.GetItemRect(dir, &r, TRUE));
  AddLangLine(u"RenameOK:RenameOK");
  MenuTrackHook old = SetMenuTrackHook(&ChooseFromMenu);
  g_menuChoice = 1232;
  QTimer::singleShot(0, [] {
    auto* dlg = dynamic_cast<CFixFileInfoDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    dlg->m_edtName.setText("photos");
    dlg->SendMessage(WM_COMMAND, IDOK);
  });
  const QPointF at(r.left + 5, (r.top + r.bottom) / 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, tree.viewport()->mapToGlobal(at), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, tree.viewport()->mapToGlobal(at), Qt::RightButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &release);
  SetMenuTrackHook(old);
  EXPECT_EQ(g_menuIds, (std::vector<int>{1237, 1232}));
  EXPECT_EQ(g_messages, (std::vector<std::string>{"RenameOK"}));
  EXPECT_EQ(std::u16string(store_->GetFile(4, 10)->name), u"photos");
  EXPECT_EQ(tree.GetItemText(dir).ToUtf8().rfind("photos", 0), 0u) << tree.GetItemText(dir).ToUtf8();
}
