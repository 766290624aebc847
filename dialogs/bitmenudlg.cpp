/*
 * Shows a column of recovery-mode buttons, draws the selected mode's description beside them, and
 * on Start passes that mode to the main dialog. kModeButtons drives everything: each entry's
 * position matches its member in m_btnModes, and it gives the entry's row, picture, mode and
 * description index. Exactly one button is selected at a time; it starts as the first entry, and
 * SelectModeButton moves it on a click or an Up or Down key. A change of selection updates the
 * Start caption and redraws the background, whose bullets and text come from
 * ComputeDescriptionLayout. DrawModeBullets and DrawModeDescription both use that layout and skip
 * empty lines in the same way.
 */
#include "dialogs/bitmenudlg.h"

#include <QKeyEvent>
#include <algorithm>

#include "core/config.h"
#include "core/scanshared.h"
#include "dialogs/vantomirdlg.h"
#include "platform/shell.h"
#include "ui/drawpic.h"
#include "ui/resmainart.h"
#include "ui/respictures.h"
#include "ui/uifonts.h"

namespace {

constexpr int kModeColumnWidth = 210;
constexpr int kRowHeight = 60;
constexpr int kRowTop = 3;
constexpr int kDescRowHeight = 35;
constexpr int kDeviceImageButton = 1126;
constexpr COLORREF kColumnColour = 0xF4F3F2;  // RGB(242, 243, 244)

// The row (from 1) of each offered button.
int RowOf(int id) {
  switch (id) {
    case 1130:
      return 7;
    case 1126:
      return 8;
    default:
      return id - 1120 + 1;
  }
}

}  // namespace

// The Video and Nas entries are not offered: they stay hidden and are never moved, and Nas's
// MODE_NONE makes Start do nothing for it.
const std::array<ModeButtonInfo, 10> kModeButtons = {{
    {1120, u"NewAllRecovery", true, MODE_DEEP, 0},
    {1121, u"NewDelRecovery", true, MODE_DELETED, 1},
    {1122, u"NewFormatRecovery", true, MODE_FORMATTED, 2},
    {1123, u"NewUsbRecovery", true, MODE_USB_CARD, 3},
    {1124, u"NewRecycleRecovery", true, MODE_RECYCLE_BIN, 4},
    {1125, u"NewDiskRecovery", true, MODE_LOST_PART, 5},
    {1129, u"Video", false, MODE_VIDEO, 6},
    {1130, u"SysFailed", true, MODE_WINPE, 8},
    {1126, u"DevImage", true, MODE_CLONE, 9},
    {1132, u"Nas", false, MODE_NONE, 7},
}};

DescriptionLayout ComputeDescriptionLayout(const ModeDescription& d) {
  DescriptionLayout l;
  l.title = MakeRect(310, 50, 970, 90);
  const int headingTop = 110;  // the area moved down by 20: (310, 70)-(970, 110)
  l.heading = MakeRect(310, headingTop, 970, headingTop + kDescRowHeight);
  const POINT firstBullet{310 + 15, l.heading.bottom + 14};
  l.bullets.push_back(firstBullet);  // drawn whether or not the first line has text
  for (size_t k = 0; k < d.features.size(); ++k) {
    if (d.features[k].IsEmpty()) continue;
    const int top = l.heading.bottom + kDescRowHeight * int(k);
    l.features.push_back(MakeRect(340, top, 970, top + kDescRowHeight));
    if (k > 0) l.bullets.push_back(POINT{firstBullet.x, firstBullet.y + kDescRowHeight * int(k)});
  }
  return l;
}

CString StartCaptionFor(int selectedId) {
  // Only the device-image button gets the clone caption; every other id gets the recovery caption.
  return selectedId == kDeviceImageButton ? GetLangText(u"CloneNow") : GetLangText(u"StartRecovery");
}

CBitMenuDlg::CBitMenuDlg(CWnd* parent) : CSkinChildDialog(349, parent) {}

void CBitMenuDlg::DoDataExchange() {
  for (size_t i = 0; i < kModeButtons.size(); ++i) DDX_Control(kModeButtons[i].id, m_btnModes[i]);
  DDX_Control(1127, m_btnStart);
  DDX_Control(1128, m_btnTutorial);
}

BOOL CBitMenuDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  // A parent that is not a CVantomirDlg leaves m_pMainDlg null, and then Start does nothing.
  m_pMainDlg = dynamic_cast<CVantomirDlg*>(GetParent());
  LoadButtonBitmaps();
  m_descriptions = BuildModeDescriptions();
  m_dcBullet.LoadBitmap(IDB_BULLET);
  for (size_t i = 0; i < kModeButtons.size(); ++i) {
    CTabButton* button = &m_btnModes[i];
    // Each handler keeps a pointer into m_btnModes, which lives as long as the dialog.
    OnCommandId(kModeButtons[i].id, [this, button] { SelectModeButton(button); });
  }
  OnCommandId(1127, [this] { OnBnClickedStart(); });
  OnCommandId(1128, [this] { OnBnClickedTutorial(); });
  return TRUE;
}

void CBitMenuDlg::LoadButtonBitmaps() {
  // The first entry starts selected, which is what the Start caption set below assumes.
  m_btnModes[0].m_bSelected = true;
  CreateUiFont(u"BigBtn", m_fontButton);
  for (size_t i = 0; i < kModeButtons.size(); ++i) {
    const ModeButtonInfo& info = kModeButtons[i];
    CTabButton& button = m_btnModes[i];
    const CString name = CString(u"NewMainBtn/") + info.picture;
    const SkinImage* pressed = FindSkinImage(name + u"D.bmp");
    // The "D" picture serves for both the second and the third image.
    button.SetSkinBitmaps(FindSkinImage(name + u"N.bmp"), pressed, pressed);
    button.ShowWindow(info.shown ? SW_SHOW : SW_HIDE);
    if (info.shown)
      button.MoveWindow(0, kRowTop + kRowHeight * (RowOf(info.id) - 1), kModeColumnWidth, kRowHeight);
    button.m_nTextX = 60;
    CopyFont(&m_fontButton, &button.m_pFont);
  }
  m_btnStart.SetBitmaps(IDB_SUPPORT_BTN_NORMAL, IDB_SUPPORT_BTN_HOVER, IDB_SUPPORT_BTN_HOVER,
                        IDB_SUPPORT_BTN_NORMAL, IDB_SUPPORT_BTN_NORMAL);
  LoadResIcon(IDI_START, m_btnStart.m_hIcon);
  m_btnStart.m_nIconSize = 24;
  m_btnStart.m_crText = 0xFFFFFF;
  CopyFont(&m_fontButton, &m_btnStart.m_pFont);
  m_btnStart.SetWindowText(StartCaptionFor(kModeButtons[0].id));
  m_btnStart.MoveWindow(370, 440, 160, 48);
  LoadResIcon(IDI_TUTORIAL, m_btnTutorial.m_hIcon);
  m_btnTutorial.m_nIconSize = 24;
  m_btnTutorial.m_crText = 0x303030;  // RGB(48, 48, 48)
  CopyFont(&m_fontButton, &m_btnTutorial.m_pFont);
  const CString tutorial = GetSoftCfg(u"VideoHelp");
  if (!tutorial.IsEmpty()) m_btnTutorial.SetWindowText(GetLangText(u"VideoHelp"));
  m_btnTutorial.MoveWindow(570, 440, 160, 48);
  // Without a tutorial page the button would open nothing.
  m_btnTutorial.ShowWindow(tutorial.IsEmpty() ? SW_HIDE : SW_SHOW);
}

CTabButton* CBitMenuDlg::ModeButton(int id) {
  for (size_t i = 0; i < kModeButtons.size(); ++i)
    if (kModeButtons[i].id == id) return &m_btnModes[i];
  return nullptr;
}

const ModeButtonInfo* CBitMenuDlg::SelectedMode() const {
  for (size_t i = 0; i < kModeButtons.size(); ++i)
    if (m_btnModes[i].m_bSelected) return &kModeButtons[i];
  return nullptr;
}

void CBitMenuDlg::SelectModeButton(CTabButton* button) {
  // Reselecting the selected button returns early, with no redraw.
  if (!button || button->m_bSelected) return;
  // Only one button is selected at any time, so the loop clears the first one it finds and stops.
  for (CTabButton& other : m_btnModes) {
    if (!other.m_bSelected) continue;
    other.m_bSelected = false;
    other.Invalidate();
    break;
  }
  button->m_bSelected = true;
  button->Invalidate();
  m_btnStart.SetWindowText(StartCaptionFor(button->GetDlgCtrlID()));
  // The bullets are drawn into the background, so changing the description needs the background
  // made again.
  RedrawBackground();
}

void CBitMenuDlg::OnBnClickedStart() {
  const ModeButtonInfo* selected = SelectedMode();
  if (!selected || selected->mode == MODE_NONE || !m_pMainDlg) return;
  m_pMainDlg->StartMode(selected->mode);
}

void CBitMenuDlg::keyPressEvent(QKeyEvent* e) {
  // Only unmodified Up and Down are taken here; every other key goes to the base class.
  if (e->modifiers() == Qt::NoModifier && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)) {
    std::vector<QAbstractButton*> column;
    for (CTabButton& button : m_btnModes) column.push_back(&button);
    // Buttons are kept in member order; the column shows them by row.
    std::stable_sort(column.begin(), column.end(),
                     [](QAbstractButton* a, QAbstractButton* b) { return a->y() < b->y(); });
    // When focus cannot move, the key falls through to the base class.
    if (MoveFocusAmong(column, e->key() == Qt::Key_Down ? 1 : -1)) {
      // The mode follows the keys, as it follows a click: the description shows the focused one.
      for (CTabButton& button : m_btnModes)
        if (button.hasFocus()) SelectModeButton(&button);
      return;
    }
  }
  CSkinChildDialog::keyPressEvent(e);
}

void CBitMenuDlg::OnBnClickedTutorial() { ShellOpenUrl(GetSoftCfg(u"VideoHelp")); }

void CBitMenuDlg::DrawBackgroundExtra(CDC* dc) {
  // The left 210 pixels get the column colour, and the rest of the page is white.
  dc->FillSolidRect(0, 0, kModeColumnWidth, height(), kColumnColour);
  dc->FillSolidRect(kModeColumnWidth, 0, width() - kModeColumnWidth, height(), 0xFFFFFF);
  if (const ModeDescription* d = ChosenDescription()) DrawModeBullets(dc, *d);
}

void CBitMenuDlg::DrawForegroundText(CDC* dc) {
  if (const ModeDescription* d = ChosenDescription()) DrawModeDescription(dc, *d);
}

const ModeDescription* CBitMenuDlg::ChosenDescription() const {
  const ModeButtonInfo* selected = SelectedMode();
  // A description index past the built descriptions draws nothing, and this also guards a null
  // selection.
  if (!selected || size_t(selected->description) >= m_descriptions.size()) return nullptr;
  return &m_descriptions[size_t(selected->description)];
}

void CBitMenuDlg::DrawModeBullets(CDC* dc, const ModeDescription& d) {
  // The count goes up even when the bullet bitmap could not be loaded.
  ++m_nDescriptionDraws;
  if (m_dcBullet.IsEmpty()) return;
  // Each bullet is a 6 by 6 copy from the top left of the bullet bitmap.
  for (const POINT& p : ComputeDescriptionLayout(d).bullets) dc->BitBlt(p.x, p.y, 6, 6, &m_dcBullet, 0, 0);
}

void CBitMenuDlg::DrawModeDescription(CDC* dc, const ModeDescription& d) {
  const DescriptionLayout l = ComputeDescriptionLayout(d);
  const UINT format = DT_LEFT | DT_SINGLELINE | DT_VCENTER;
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(0x000000);
  CFont big, normal;
  CreateUiFont(u"MenuBig", big);
  CreateUiFont(u"MenuNom", normal);
  CFont* old = dc->SelectObject(&big);
  RECT r = l.title;
  dc->DrawText(d.title, &r, format);
  dc->SelectObject(&normal);
  r = l.heading;
  dc->DrawText(d.heading, &r, format);
  size_t row = 0;
  for (const CString& line : d.features) {
    if (line.IsEmpty()) continue;
    // row advances only for non-empty lines, matching the layout's features, which were built with
    // the same skip.
    r = l.features[row++];
    dc->DrawText(line, &r, format);
  }
  // The font selected before the drawing is restored, because the local fonts are destroyed on
  // return.
  dc->SelectObject(old);
}
