/*
 * Shows the older mode menu: four picture buttons each start a recovery mode on the parent
 * CVantomirDlg, and six help lines follow the hovered button. The free functions hold the
 * id-to-mode mapping, the choice of help lines and the layout, which the dialog applies.
 * OnSkinSize does nothing until OnInitDialog has set up fonts, pictures and commands and then sets
 * m_bReady.
 */
#include "dialogs/mainmenudlg.h"

#include <QKeyEvent>

#include "core/config.h"
#include "core/scanshared.h"
#include "core/softreg.h"
#include "dialogs/vantomirdlg.h"
#include "ui/drawpic.h"
#include "ui/uifonts.h"

namespace {

// Control ids in m_btnModes order. The fifth, 1002, is bound but hidden on every resize and gets
// no picture, hover lines or command.
constexpr int kButtonIds[5] = {1000, 1010, 1007, 1006, 1002};
constexpr const char16_t* kPictures[4] = {u"DelFileRecovery", u"PartFileRecovery", u"DiskFileRecovery",
                                          u"PartLostRecovery"};

using Lines = std::array<const char16_t*, 6>;  // language keys
constexpr Lines kStartLines = {u"MenuTipFirstUse",  u"MenuTipHover",  u"MenuTipDeleted",
                               u"MenuTipPartition", u"MenuTipDevice", u""};
constexpr Lines kEndLines = {kStartLines[0], kStartLines[1],      kStartLines[2],
                             kStartLines[3], u"MenuTipDeviceEnd", u""};
constexpr Lines kHoverLines[4] = {
    {u"MenuDel1", u"MenuDel2", u"MenuDel3", u"MenuDel4", u"", u""},
    {u"MenuPart1", u"MenuPart2", u"MenuPart3", u"MenuPart4", u"MenuPart5", u""},
    {u"ModeUsbTitle", u"ModeUsb1", u"ModeUsb2", u"ModeUsb3", u"ModeUsb4", u"ModeUsb5"},
    {u"ModeImageTitle", u"ModeImage1", u"MenuImage2", u"ModeImage3", u"ModeImage4", u"MenuImage5"},
};

int ButtonIndex(int id) {
  // Searches only the first four ids, so 1002 yields -1 just like an unknown id.
  for (int i = 0; i < 4; ++i)
    if (kButtonIds[i] == id) return i;
  return -1;
}

}  // namespace

int OldMenuModeFor(int id, bool brandGroupB) {
  switch (id) {
    case 1000:
      // Brand group B maps both the deleted and the formatted buttons to the deep scan, and the
      // lost-partition button to the USB-card mode.
      return brandGroupB ? MODE_DEEP : MODE_DELETED;
    case 1010:
      return brandGroupB ? MODE_DEEP : MODE_FORMATTED;
    case 1007:
      return brandGroupB ? MODE_USB_CARD : MODE_LOST_PART;
    case 1006:
      return MODE_CLONE;
    default:
      return MODE_NONE;
  }
}

const std::array<const char16_t*, 6>* OldMenuHelpLines(int id, bool entered) {
  // The end of a hover restores kEndLines whatever the id; those differ from the start lines only
  // in the device line.
  if (!entered) return &kEndLines;
  if (id == 0) return &kStartLines;
  const int i = ButtonIndex(id);
  return i < 0 ? nullptr : &kHoverLines[i];
}

OldMenuLayout ComputeOldMenuLayout(int cx, int cy) {
  OldMenuLayout l{};
  // The page can be narrower than the row (a window placed hidden has no size): lay out
  // nothing rather than let the halves wrap round.
  if (cx < 620 || cy < 300) return l;
  // Centres a 620 by 300 block. At 1000 by 600, x0 is 190 and y0 is 150, so the buttons sit at x
  // 148, 335, 522 and 709 on y 120, and the help lines at x 183 from y 340 in steps of 28.
  const int x0 = (cx - 620) / 2, y0 = (cy - 300) / 2;
  for (int i = 0; i < 4; ++i) l.buttons[i] = POINT{x0 - 42 + 187 * i, y0 - 30};
  for (int j = 0; j < 6; ++j) l.lines[j] = POINT{x0 - 7, y0 + 190 + 28 * j};
  l.valid = true;
  return l;
}

CMainMenuDlg::CMainMenuDlg(CWnd* parent) : CSkinChildDialog(130, parent) {}

void CMainMenuDlg::DoDataExchange() {
  for (int i = 0; i < 5; ++i) DDX_Control(kButtonIds[i], m_btnModes[size_t(i)]);
  for (int j = 0; j < 6; ++j) DDX_Control(1011 + j, m_stHelp[size_t(j)]);
}

BOOL CMainMenuDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  // Null when the parent is not a CVantomirDlg; OnModeButton then does nothing.
  m_pMainDlg = dynamic_cast<CVantomirDlg*>(GetParent());
  for (CTransparentStatic& line : m_stHelp) {
    // Each line gets its own font, built from "MenuNom" and copied into its m_pFont before being
    // set.
    CFont font;
    CreateUiFont(u"MenuNom", font);
    CopyFont(&font, &line.m_pFont);
    line.SetFont(line.m_pFont);
  }
  SetHelpLines(kStartLines);
  for (int i = 0; i < 4; ++i) {
    const CString name = CString(u"OldMianBtn/") + kPictures[i];
    m_btnModes[size_t(i)].SetSkinBitmaps(FindSkinImage(name + u"Normal.bmp"),
                                         FindSkinImage(name + u"Up.bmp"));
    const int id = kButtonIds[i];
    OnCommandId(id, [this, id] { OnModeButton(id); });
  }
  // Set only after pictures and commands are in place. A first layout then runs at the current
  // size, since earlier OnSkinSize calls returned early.
  m_bReady = true;
  OnSkinSize(width(), height());
  return TRUE;
}

void CMainMenuDlg::SetHelpLines(const std::array<const char16_t*, 6>& keys) {
  for (size_t j = 0; j < 6; ++j) m_stHelp[j].SetText(GetLangText(keys[j]));
}

void CMainMenuDlg::OnSkinSize(int cx, int cy) {
  if (!m_bReady) return;
  m_btnModes[4].ShowWindow(SW_HIDE);
  const OldMenuLayout l = ComputeOldMenuLayout(cx, cy);
  if (!l.valid) return;
  for (int i = 0; i < 4; ++i) m_btnModes[size_t(i)].MoveWindow(l.buttons[i].x, l.buttons[i].y, 139, 184);
  for (int j = 0; j < 6; ++j) m_stHelp[size_t(j)].MoveWindow(l.lines[j].x, l.lines[j].y, 550, 22);
}

LRESULT CMainMenuDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SKIN_BTN_HOVER) {
    OnSkinBtnHover(int(wParam), int(lParam));
    return 0;
  }
  return CSkinChildDialog::WindowProc(msg, wParam, lParam);
}

void CMainMenuDlg::OnSkinBtnHover(int id, int what) {
  // An lParam of 1 marks the start of a hover; any other value is treated as its end.
  const auto* lines = OldMenuHelpLines(id, what == 1);
  if (lines) SetHelpLines(*lines);
}

void CMainMenuDlg::keyPressEvent(QKeyEvent* e) {
  if (e->modifiers() == Qt::NoModifier && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)) {
    std::vector<QAbstractButton*> row;
    for (int i = 0; i < 4; ++i) row.push_back(&m_btnModes[size_t(i)]);
    // When MoveFocusAmong returns false, the key goes on to the base class.
    if (MoveFocusAmong(row, e->key() == Qt::Key_Down ? 1 : -1)) return;
  }
  CSkinChildDialog::keyPressEvent(e);
}

void CMainMenuDlg::OnModeButton(int id) {
  const int mode = OldMenuModeFor(id, IsBrandGroupB());
  if (mode != MODE_NONE && m_pMainDlg) m_pMainDlg->StartMode(mode);
}
