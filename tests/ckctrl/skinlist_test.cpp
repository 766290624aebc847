// Skinned list and header: row colours, sorting by a header click, the header's height and
// sort icon, the picture check column, hover highlighting and the image lists.
#include "ckctrl/skinlist.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include "ckctrl/skinsettings.h"
#include "testskin.h"

namespace {

// Press and release carry the given button as the held button; a move carries none. The global
// position comes from the widget's own mapping.
void Send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button) {
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button,
                type == QEvent::MouseMove ? Qt::NoButton : button, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void Click(QWidget* w, QPoint pos) {
  Send(w, QEvent::MouseButtonPress, pos, Qt::LeftButton);
  Send(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton);
}
void MoveTo(QWidget* w, QPoint pos) { Send(w, QEvent::MouseMove, pos, Qt::NoButton); }

// Distinct solid colours, so one pixel read tells which picture was drawn there.
constexpr QRgb kAscIcon = 0xFFE00000, kDescIcon = 0xFF0000E0, kHeaderBack = 0xFF405060;

// Returns solid images for the three ids the list uses here and passes every other id to the
// shared test skin provider.
bool ListProvider(UINT id, QImage& out) {
  switch (id) {
    case 236:
      out = testskin::Solid(16, 16, kAscIcon);
      return true;
    case 243:
      out = testskin::Solid(16, 16, kDescIcon);
      return true;
    case 170:
      out = testskin::Solid(21, 30, kHeaderBack);
      return true;
    default:
      return testskin::Provider(id, out);
  }
}

// Row i's item data is i, so Compare finds a row's texts by index even after the rows have moved.
const char16_t* const kNames[] = {u"delta.jpg", u"alpha.doc", u"charlie.png", u"bravo.txt"};
const char16_t* const kSizes[] = {u"4 KB", u"1 KB", u"3 KB", u"2 KB"};

// A list that sorts its rows by the clicked column, flipping the direction on a second click.
class SortingList : public CSkinListCtrl {
 public:
  // A click on a new column sorts ascending; a second click on the same column flips the
  // direction.
  void OnColumnClick(int col) override {
    CSkinHeaderCtrl& h = GetSkinHeader();
    h.m_bSortAscending = h.m_nSortColumn == col ? !h.m_bSortAscending : true;
    h.m_nSortColumn = col;
    s_column = col;
    SortItems(&Compare, h.m_bSortAscending ? 1 : 0);
    h.viewport()->update();
  }
  // Receives two rows' item data and the third SortItems argument. Example: column 0 ascending, a
  // = 0 ("delta.jpg") and b = 1 ("alpha.doc") compare positive, so alpha.doc goes first.
  static int Compare(DWORD_PTR a, DWORD_PTR b, DWORD_PTR ascending) {
    const char16_t* const* texts = s_column == 0 ? kNames : kSizes;
    const int order = CString(texts[a]).Compare(texts[b]);
    return ascending ? order : -order;
  }
  // Compare is a plain static function, so the column it sorts by is passed through this static,
  // shared by all SortingList objects.
  static inline int s_column = 0;
};

class SkinListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_old = SetResPictureProvider(&ListProvider);
    InitSkinSettings();
    list.SetStyle(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS);
    list.PreSubclassWindow();
    list.InsertColumn(0, u"Name", LVCFMT_LEFT, 200);
    list.InsertColumn(1, u"Size", LVCFMT_RIGHT, 100);
    for (int i = 0; i < 4; ++i) {
      list.InsertItem(i, kNames[i]);
      list.SetItemText(i, 1, kSizes[i]);
      // The data is the row's original index, read back by Compare.
      list.SetItemData(i, DWORD_PTR(i));
    }
    list.resize(400, 200);
    list.show();
    QApplication::processEvents();
  }
  void TearDown() override {
    SetResPictureProvider(m_old);
    // The recorder is cleared here as well, so a test that stops between setting and clearing it
    // does not leave it active.
    CDC::SetTextRecorder(nullptr);
  }
  std::vector<CString> Column(int col) {
    std::vector<CString> out;
    for (int r = 0; r < list.GetItemCount(); ++r) out.push_back(list.GetItemText(r, col));
    return out;
  }
  // A pixel near the right end of a row, beyond every column (the row fill reaches there).
  QRgb RowPixel(int row) {
    RECT r;
    list.GetItemRect(row, &r, LVIR_BOUNDS);
    return list.viewport()->grab().toImage().pixel(list.viewport()->width() - 5, (r.top + r.bottom) / 2) |
           0xFF000000;
  }
  // Clicks the middle of the column's header section, 10 pixels down.
  void ClickHeader(int col) {
    RECT r;
    list.GetHeaderCtrl()->GetItemRect(col, &r);
    Click(list.GetHeaderCtrl()->viewport(), QPoint((r.left + r.right) / 2, 10));
  }
  ResPictureProvider m_old = nullptr;
  SortingList list;
};

// COLORREF keeps red in its low byte; this takes each channel out and rebuilds a QRgb.
QRgb Rgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Rows start as delta, alpha, charlie, bravo. The first click sorts column 0 ascending, the second
// flips it, and a click on column 1 starts it ascending again.
TEST_F(SkinListTest, HeaderClicksSortTheRowsAndShowTheDirection) {
  ClickHeader(0);
  EXPECT_EQ(Column(0), (std::vector<CString>{u"alpha.doc", u"bravo.txt", u"charlie.png", u"delta.jpg"}));
  EXPECT_EQ(Column(1), (std::vector<CString>{u"1 KB", u"2 KB", u"3 KB", u"4 KB"}));  // rows move whole
  ClickHeader(0);
  EXPECT_EQ(Column(0), (std::vector<CString>{u"delta.jpg", u"charlie.png", u"bravo.txt", u"alpha.doc"}));
  ClickHeader(1);
  EXPECT_EQ(Column(1), (std::vector<CString>{u"1 KB", u"2 KB", u"3 KB", u"4 KB"}));

  // The sorted column shows its icon 24 px from its right end, vertically centred.
  CHeaderCtrl* header = list.GetHeaderCtrl();
  const QImage shot = header->viewport()->grab().toImage();
  RECT r;
  header->GetItemRect(1, &r);
  // The 16-pixel icon is centred vertically, and +8 on both axes samples its centre; column 0 is
  // no longer sorted, so it shows plain header background there.
  const int iconY = (header->viewport()->height() - 16) / 2;
  EXPECT_EQ(shot.pixel(r.right - 24 + 8, iconY + 8) | 0xFF000000, kAscIcon);
  header->GetItemRect(0, &r);
  EXPECT_EQ(shot.pixel(r.right - 24 + 8, iconY + 8) | 0xFF000000, kHeaderBack);
  ClickHeader(1);
  // 300 is the right end of column 1 (200 + 100); the second click on it turns the icon
  // descending.
  EXPECT_EQ(header->viewport()->grab().toImage().pixel(300 - 24 + 8, iconY + 8) | 0xFF000000, kDescIcon);

  // The rows are drawn in their new order, first column with two leading blanks.
  std::vector<TextDrawRecord> texts;
  CDC::SetTextRecorder(&texts);
  list.viewport()->grab();
  CDC::SetTextRecorder(nullptr);
  std::vector<CString> drawn;
  for (const TextDrawRecord& t : texts)
    if (t.text.Find(u"KB") < 0) drawn.push_back(t.text);
  EXPECT_EQ(drawn, (std::vector<CString>{u"  delta.jpg", u"  charlie.png", u"  bravo.txt", u"  alpha.doc"}));
}

// Row 0 is white and odd row 1 FAFAFA; the fourth flag on an unselected row gives EFEFEF; selected
// rows give CCEFFF or F9E4CF depending on the third flag, with black text; the last flag gives the
// disabled background.
TEST_F(SkinListTest, RowColoursFollowParitySelectionFocusHoverAndState) {
  struct Case {
    ListRowState state;
    COLORREF back, text;
  } cases[] = {
      {{0, false, false, false, false}, 0xFFFFFF, 0x37342F},
      {{1, false, false, false, false}, 0xFAFAFA, 0x37342F},
      {{1, false, false, true, false}, 0xEFEFEF, 0x37342F},
      {{2, true, true, false, false}, 0xCCEFFF, 0x000000},
      {{2, true, false, false, false}, 0xF9E4CF, 0x000000},
      {{3, true, true, true, false}, 0xCCEFFF, 0x000000},  // hovering a selected row changes nothing
      {{3, false, false, false, true}, kListDisabledBack, 0x37342F},
  };
  for (const Case& c : cases) {
    const ListRowColors got = list.RowColors(c.state);
    EXPECT_EQ(got.back, c.back) << c.state.row;
    EXPECT_EQ(got.text, c.text) << c.state.row;
  }
  // Before the skin is applied the list has its own colours.
  CSkinListCtrl raw;
  // An unskinned list uses F8F4F1 for odd rows, and rows are 30 pixels high.
  EXPECT_EQ(raw.RowColors({1, false, false, false, false}).back, 0xF8F4F1u);
  EXPECT_EQ(raw.GetRowHeight(), 30);
}

TEST_F(SkinListTest, PaintsRowsHoverSelectionAndDisabledBackground) {
  EXPECT_EQ(RowPixel(0), Rgb(0xFFFFFF));
  EXPECT_EQ(RowPixel(1), Rgb(0xFAFAFA));
  RECT r;
  list.GetItemRect(1, &r, LVIR_BOUNDS);
  EXPECT_EQ(RectHeight(r), 30);

  // Moving to x 350 in row 1 makes it the hot row and redraws it in the hover colour.
  MoveTo(list.viewport(), QPoint(350, (r.top + r.bottom) / 2));
  EXPECT_EQ(list.GetHotRow(), 1);
  EXPECT_EQ(RowPixel(1), Rgb(0xEFEFEF));

  list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);  // shows its selection always
  EXPECT_EQ(RowPixel(2), Rgb(0xCCEFFF));
  list.GetItemRect(2, &r, LVIR_BOUNDS);
  MoveTo(list.viewport(), QPoint(350, (r.top + r.bottom) / 2));
  EXPECT_EQ(RowPixel(2), Rgb(0xCCEFFF));
  // Moving onto the selected row 2 keeps its selection colour and returns row 1 to its odd-row
  // colour.
  EXPECT_EQ(RowPixel(1), Rgb(0xFAFAFA));  // no longer hot

  list.SetItemState(2, 0, LVIS_SELECTED);
  // When disabled, every row and the empty area below the last row take kListDisabledBack.
  list.EnableWindow(FALSE);
  EXPECT_EQ(RowPixel(0), Rgb(kListDisabledBack));
  EXPECT_EQ(RowPixel(3), Rgb(kListDisabledBack));
  // Below the last row as well.
  EXPECT_EQ(list.viewport()->grab().toImage().pixel(10, list.viewport()->height() - 3) | 0xFF000000,
            Rgb(kListDisabledBack));
}

// The header keeps the greatest height it has had: after a 40-pixel font it stays taller than 40
// even with an 8-pixel font.
TEST_F(SkinListTest, HeaderNeverGetsLowerThanBefore) {
  CHeaderCtrl* header = list.GetHeaderCtrl();
  QFont big = header->font();
  big.setPixelSize(40);
  header->setFont(big);
  const int tall = header->sizeHint().height();
  QFont small = big;
  small.setPixelSize(8);
  header->setFont(small);
  EXPECT_EQ(header->sizeHint().height(), tall);
  EXPECT_GT(tall, 40);

  // The sort icon shows only on the sort column and only when the section is at least 24 pixels
  // wide: 23 fails, 24 passes.
  RECT narrow = MakeRect(0, 0, 23, 24), wide = MakeRect(0, 0, 24, 24);
  CSkinHeaderCtrl& h = list.GetSkinHeader();
  h.m_nSortColumn = 0;
  EXPECT_FALSE(h.ShowsSortIcon(0, narrow));
  EXPECT_TRUE(h.ShowsSortIcon(0, wide));
  EXPECT_FALSE(h.ShowsSortIcon(1, wide));
}

TEST_F(SkinListTest, CheckPicturesAreDrawnAndClickedInTheSamePlace) {
  // Runs without and then with image lists; with them the check box sits 20 more pixels to the
  // left of the label, the small image width.
  for (bool imageLists : {false, true}) {
    SortingList l;
    l.PreSubclassWindow();
    l.InsertColumn(0, u"Name", LVCFMT_LEFT, 200);
    l.InsertItem(0, u"file.bin");
    l.InsertItem(1, u"other.bin");
    l.m_bCheckColumn = true;
    l.m_bmpCheck[0].LoadBitmap(172);
    l.m_bmpCheck[1].LoadBitmap(173);
    l.m_bmpCheck[3].LoadBitmap(172);
    l.m_bmpCheck[4].LoadBitmap(173);
    l.InitControl(imageLists);
    l.resize(300, 120);
    l.show();
    QApplication::processEvents();

    RECT box, label;
    ASSERT_TRUE(l.GetCheckBoxRect(0, &box));
    l.GetSubItemRect(0, 0, LVIR_LABEL, &label);
    EXPECT_EQ(box.left, label.left - 14 - (imageLists ? 20 : 0)) << imageLists;
    EXPECT_EQ(RectWidth(box), 16);

    // Drawn unchecked, then checked, where the box is.
    const QPoint inside(box.left + 8, (box.top + box.bottom) / 2);
    EXPECT_EQ(l.viewport()->grab().toImage().pixel(inside) | 0xFF000000,
              testskin::Solid(1, 1, 0xFFF0F0F0).pixel(0, 0));
    // A click on the box's left edge checks row 0; one just past its right edge changes nothing;
    // one just inside unchecks it. Row 1 is never touched.
    Click(l.viewport(), QPoint(box.left, inside.y()));
    EXPECT_TRUE(l.GetCheck(0));
    EXPECT_EQ(l.viewport()->grab().toImage().pixel(inside) | 0xFF000000, 0xFF3050A0u);
    // Right of the drawn box is not part of it.
    Click(l.viewport(), QPoint(box.right + 1, inside.y()));
    EXPECT_TRUE(l.GetCheck(0));
    Click(l.viewport(), QPoint(box.right - 1, inside.y()));
    EXPECT_FALSE(l.GetCheck(0));
    EXPECT_FALSE(l.GetCheck(1));
  }
}

TEST_F(SkinListTest, InitControlRunsOnceAndRowRecordsAreKeptPerRow) {
  // A second InitControl succeeds but leaves the image lists as they were: the one picture added
  // stays the only one.
  EXPECT_TRUE(list.InitControl(TRUE));
  EXPECT_TRUE(list.m_ToolTip.IsCreated());
  EXPECT_EQ(list.m_ToolTip.GetMaxTipWidth(), 400);
  EXPECT_EQ(list.GetImageList(LVSIL_SMALL), &list.m_ImageListSmall);
  EXPECT_EQ(list.GetImageList(LVSIL_NORMAL), &list.m_ImageListLarge);
  EXPECT_EQ(list.m_ImageListSmall.GetIconSize().cx, 20);
  EXPECT_EQ(list.m_ImageListLarge.GetIconSize().cx, 32);
  EXPECT_EQ(list.m_ImageListSmall.Add(testskin::Solid(16, 16, 0xFF00FF00)), 0);
  EXPECT_TRUE(list.InitControl(TRUE));
  EXPECT_EQ(list.m_ImageListSmall.GetImageCount(), 1);  // not made again

  CSkinListCtrl fresh;
  fresh.InsertColumn(0, u"A");
  fresh.InsertItem(0, u"x");
  // Each row's record is the same pointer on every call; rows out of range, including -1, give
  // null; after freeing all records the row's data reads 0.
  SkinListItemInfo* info = fresh.GetItemInfo(0);
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(info->greyed);
  EXPECT_EQ(fresh.GetItemInfo(0), info);
  EXPECT_EQ(fresh.GetItemInfo(1), nullptr);
  EXPECT_EQ(fresh.GetItemInfo(-1), nullptr);
  fresh.FreeAllItemInfo();
  EXPECT_EQ(fresh.GetItemData(0), 0u);
}

TEST_F(SkinListTest, OwnerDataListAsksForTextsOnlyForItsCount) {
  // Counts the highest row whose text is asked for. Owner-data lists refuse InsertItem with -1,
  // and with 2,000,000 rows, drawing asks only for the visible ones.
  class Virtual : public CSkinListCtrl {
   public:
    CString GetItemText(int row, int col) const override {
      asked = std::max(asked, row);
      return FormatText(u"row %d col %d", row, col);
    }
    mutable int asked = -1;
  } v;
  v.SetStyle(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA);
  v.PreSubclassWindow();
  v.InsertColumn(0, u"Name", LVCFMT_LEFT, 200);
  EXPECT_EQ(v.InsertItem(0, u"refused"), -1);
  ASSERT_TRUE(v.SetItemCountEx(2000000));
  v.resize(300, 200);
  v.show();
  v.viewport()->grab();
  EXPECT_GE(v.asked, 0);
  EXPECT_LT(v.asked, 20);  // only the visible rows were drawn
  // A point at y 45 falls in the second row.
  EXPECT_EQ(v.HitTest(POINT{10, 45}), 1);
}

}  // namespace

// While the list has focus, its border takes kFocusBorderColor and the current row shows a dark
// dashed frame; otherwise the border is SkinSettings.listBorder and no frame is drawn.
TEST(SkinListFocusTest, FocusShowsOnTheBorderAndTheCurrentRowAndTabLeavesTheList) {
  InitSkinSettings();
  QWidget top;
  top.resize(420, 260);
  CSkinListCtrl list(&top);
  list.SetStyle(WS_CHILD | WS_VISIBLE | LVS_REPORT);
  list.PreSubclassWindow();
  list.InsertColumn(0, u"Name", LVCFMT_LEFT, 200);
  for (int i = 0; i < 4; ++i) list.InsertItem(i, kNames[i]);
  list.setGeometry(0, 0, 400, 200);
  QPushButton next(&top);
  next.setGeometry(0, 220, 80, 24);
  top.show();
  top.activateWindow();
  QApplication::processEvents();
  ASSERT_TRUE(top.isActiveWindow());
  list.SetItemState(1, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  RECT row;
  list.GetItemRect(1, &row, LVIR_BOUNDS);
  // The dark dashes of the focus frame at the current row's top-left corner.
  const auto frameOnRow = [&] {
    return (list.viewport()->grab().toImage().pixel(int(row.left) + 1, int(row.top) + 1) & 0xFFFFFF) ==
           0x202020;
  };
  const auto border = [&] { return FromQColor(list.palette().color(QPalette::WindowText)); };
  struct Case {
    const char* name;
    QWidget* focus;
    bool listFocused;
  };
  const Case cases[] = {{"list", &list, true}, {"button", &next, false}, {"list again", &list, true}};
  for (const Case& c : cases) {
    // TabFocusReason sets focus as keyboard navigation would.
    c.focus->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(list.hasFocus(), c.listFocused) << c.name;
    EXPECT_EQ(frameOnRow(), c.listFocused) << c.name;
    EXPECT_EQ(border(), c.listFocused ? kFocusBorderColor : SkinSettings.listBorder) << c.name;
  }
  // The arrows move the current row; Tab goes on to the next control.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  // Down moves the focused row from 1 to 2; Tab is not kept by the list but passes focus on to the
  // button.
  QApplication::sendEvent(&list, &down);
  EXPECT_TRUE(list.GetItemState(2, LVIS_FOCUSED));
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(&list, &tab);
  EXPECT_TRUE(next.hasFocus());
}

// A cell or a column title drawn cut short tells its whole text when hovered; one that fits
// tells nothing.
TEST_F(SkinListTest, CutTextsHaveTheirWholeTextAsTip) {
  // CutTextAt gives a cell's whole text only when the drawn text is cut, and empty otherwise; the
  // list column and the header section are both resized so they agree.
  const CString longName = u"a rather long file name that no narrow column can hold.jpg";
  list.SetItemText(0, 0, longName);
  list.SetColumnWidth(1, 30);
  list.GetHeaderCtrl()->resizeSection(1, 30);
  QApplication::processEvents();
  RECT name, other, size;
  ASSERT_TRUE(list.GetSubItemRect(0, 0, LVIR_LABEL, &name));
  ASSERT_TRUE(list.GetSubItemRect(1, 0, LVIR_LABEL, &other));
  const auto centre = [](const RECT& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); };
  EXPECT_EQ(list.CutTextAt(centre(name)), longName);
  EXPECT_TRUE(list.CutTextAt(centre(other)).IsEmpty()) << "alpha.doc fits";
  list.SetItemText(1, 1, u"123456789 KB");
  ASSERT_TRUE(list.GetSubItemRect(1, 1, LVIR_LABEL, &size));
  EXPECT_EQ(list.CutTextAt(centre(size)), u"123456789 KB");
  list.SetColumnWidth(1, 100);
  list.GetHeaderCtrl()->resizeSection(1, 100);
  EXPECT_TRUE(list.CutTextAt(centre(size)).IsEmpty());
  // The header: "Size" fits in 100 pixels, not in 12.
  CSkinHeaderCtrl& header = list.GetSkinHeader();
  RECT col;
  header.GetItemRect(1, &col);
  EXPECT_TRUE(header.CutTextAt(QPoint((col.left + col.right) / 2, 5)).IsEmpty());
  // At 12 pixels "Size" no longer fits, so the header gives its full title.
  header.resizeSection(1, 12);
  header.GetItemRect(1, &col);
  EXPECT_EQ(header.CutTextAt(QPoint((col.left + col.right) / 2, 5)), u"Size");
}
