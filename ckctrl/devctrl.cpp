/*
 * Implements the windowless control tree of the device panel: the base control's mouse state
 * machine, lookups by id and kind, and selection, plus the group sections with their expanding
 * headers, the choice of location buttons for a mode, and the turning of an offered source into an
 * item. Mouse messages travel down from a parent to its children, while notifications and repaint
 * requests travel up through m_pParent until a control that overrides Notify or Invalidate handles
 * them. A group keeps its header as child 0 and its items after it, so ItemCount and the layout
 * loop both skip the first child.
 */
#include "ckctrl/devctrl.h"

#include <algorithm>

#include "ckctrl/devitems.h"
#include "core/config.h"
#include "core/scanshared.h"
#include "sources/sourcelists.h"

namespace {

// The constructor and Create both take the next value, so no two ids given out in one run are
// equal, and 0 is never given out, which lets FindById treat 0 as "none".
int g_nextCtrlId = 1;  // UI thread only

}  // namespace

// Example: width 500 gives (500 - 18) / 236 = 2 columns; width 200 gives 182 / 236 = 0, raised to
// 1.
int DevColumnsForWidth(int width) { return std::max(1, (width - kDevItemIndent) / kDevCellW); }

// Example: width 500 gives 482 / 2 = 241 pixels per cell; width 200 gives 182, raised to 236, so a
// single cell may reach past the group's right edge.
int DevCellWidthFor(int width) {
  return std::max(kDevCellW, (width - kDevItemIndent) / DevColumnsForWidth(width));
}

// ---- CCtrlBase ----

CCtrlBase::CCtrlBase() : m_nId(g_nextCtrlId++) {}
CCtrlBase::~CCtrlBase() = default;

// Replaces the id given by the constructor, so an id read before Create no longer finds this
// control; children get the host and fresh ids recursively. Always returns 0.
int CCtrlBase::Create(CDevWnd* host) {
  m_pHost = host;
  m_nId = g_nextCtrlId++;
  for (auto& c : m_children) c->Create(host);
  return 0;
}

// Half-open rectangle: a point on the right or bottom edge lies outside.
bool CCtrlBase::Contains(int x, int y) const {
  return x >= m_rect.left && x < m_rect.right && y >= m_rect.top && y < m_rect.bottom;
}

// Unchanged states cause no repaint, so repeated mouse moves inside a control cost nothing.
void CCtrlBase::SetMouseState(int state) {
  if (m_nMouseState == state) return;
  m_nMouseState = state;
  Invalidate(&m_rect);
}

// The base control records no cut lines itself; the first non-empty text among its children wins,
// and a hidden control hides its whole subtree.
CString CCtrlBase::CutTextAt(int x, int y) const {
  if (!m_bVisible) return CString();
  for (const auto& child : m_children)
    if (CString text = child->CutTextAt(x, y); !text.IsEmpty()) return text;
  return CString();
}

// States run idle to hover on a move inside, any state to idle on a move outside, and to pressed
// on a press inside; only a release while still pressed selects. Always returns 0.
int CCtrlBase::OnMouse(UINT msg, int x, int y) {
  if (!m_bVisible) return 0;
  switch (msg) {
    case WM_MOUSEMOVE:
      if (Contains(x, y)) {
        // Only from idle, so a pressed control moving within its rectangle stays pressed until
        // released.
        if (m_nMouseState == CTRL_IDLE) SetMouseState(CTRL_HOVER);
      } else if (m_nMouseState != CTRL_IDLE) {
        SetMouseState(CTRL_IDLE);
      }
      break;
    case WM_LBUTTONDOWN:
      // The press tells where the pointer is: no move may have come before it (a tap, or a
      // page that appeared under a pointer standing still).
      if (Contains(x, y)) SetMouseState(CTRL_PRESSED);
      break;
    case WM_LBUTTONUP:
      // A press that left the rectangle was reset by the move already.
      if (m_nMouseState == CTRL_PRESSED) {
        // The flag is set here, before the parent hears DPN_SELECT.
        m_bSelected = TRUE;
        SetMouseState(CTRL_HOVER);
        Notify(DPN_SELECT, m_nId);
      }
      break;
    case WM_LBUTTONDBLCLK:
      // A double-click is reported from position alone, whatever the mouse state.
      if (Contains(x, y)) Notify(DPN_ACTIVATE, m_nId);
      break;
    default:
      break;
  }
  return 0;
}

// A control without a parent drops the notification.
void CCtrlBase::Notify(int code, int id) {
  if (m_pParent) m_pParent->Notify(code, id);
}

// Clears the flag on every control but the one with this id; it never sets the flag on the
// matching control.
void CCtrlBase::SelectItem(int id) {
  if (id != m_nId && m_bSelected) {
    m_bSelected = FALSE;
    Invalidate(&m_rect);
  }
  for (auto& c : m_children) c->SelectItem(id);
}

// A hidden control reports a zero size.
void CCtrlBase::GetSize(SIZE* size) const {
  size->cx = m_bVisible ? m_nWidth : 0;
  size->cy = m_bVisible ? m_nHeight : 0;
}

// Stores the rectangle only; subclasses place their children.
void CCtrlBase::Layout(int left, int top, int right, int bottom) { m_rect = RECT{left, top, right, bottom}; }

// Searches depth-first and stops at the first match; only that control's rectangle is repainted.
void CCtrlBase::RedrawItem(int id) {
  if (id == m_nId) {
    Invalidate(&m_rect);
    return;
  }
  for (auto& c : m_children) c->RedrawItem(id);
}

void CCtrlBase::Invalidate(const RECT* rect) {
  if (m_pParent) m_pParent->Invalidate(rect);
}

// Depth-first, this control before its children; id 0 never matches.
const CCtrlBase* CCtrlBase::FindById(int id) const {
  if (id == 0) return nullptr;
  if (m_nId == id) return this;
  for (const auto& c : m_children)
    if (const CCtrlBase* hit = c->FindById(id)) return hit;
  return nullptr;
}

// Casting const away is sound here because this overload is only reached through a non-const
// object.
CCtrlBase* CCtrlBase::FindById(int id) { return const_cast<CCtrlBase*>(std::as_const(*this).FindById(id)); }

// The first control of that kind, depth-first with this one first; a kind of 0 matches any control
// whose kind was never set.
CCtrlBase* CCtrlBase::FindByKind(int kind) {
  if (m_nKind == kind) return this;
  for (auto& c : m_children)
    if (CCtrlBase* hit = c->FindByKind(kind)) return hit;
  return nullptr;
}

// Returns 0 when no control has the id.
int CCtrlBase::GetKindById(int id) const {
  const CCtrlBase* c = FindById(id);
  return c ? c->m_nKind : 0;
}

BOOL CCtrlBase::GetTextById(int id, CString* out) const {
  const CCtrlBase* c = FindById(id);
  if (!c) return FALSE;
  *out = c->m_strText;
  return TRUE;
}

// Changes the text of only the first control of that kind and repaints it.
BOOL CCtrlBase::SetTextByKind(int kind, const CString& text) {
  CCtrlBase* c = FindByKind(kind);
  if (!c) return FALSE;
  c->m_strText = text;
  c->Invalidate(&c->m_rect);
  return TRUE;
}

// The child takes the host the parent has at this moment; a later Create on the parent sets it
// again. The returned pointer stays owned by m_children.
CCtrlBase* CCtrlBase::AddChild(std::unique_ptr<CCtrlBase> child) {
  child->m_pParent = this;
  child->m_pHost = m_pHost;
  m_children.push_back(std::move(child));
  return m_children.back().get();
}

// ---- CCtrlShowDevBtn ----

const char16_t* CCtrlShowDevBtn::TitleKey(int groupKind) {
  // An unknown group kind yields an empty key.
  switch (groupKind) {
    case DEV_GROUP_PARTS:
      return u"NormalPart";
    case DEV_GROUP_OTHER:
      return u"OtherPart";
    case DEV_GROUP_DISKS:
      return u"Disk";
    case DEV_GROUP_LOCATION:
      return u"SelLocale";
    default:
      return u"";
  }
}

// The header is always kDevHeaderH high and as wide as the group gives it.
void CCtrlShowDevBtn::CalcSize(int width, int height) {
  m_nWidth = width;
  m_nHeight = kDevHeaderH;
}

// Consumes every message (returns 1). A double-click does not toggle, and since it replaces the
// second press the state is not pressed on the following release, so a double-click toggles once,
// not twice.
int CCtrlShowDevBtn::OnMouse(UINT msg, int x, int y) {
  if (!m_bVisible) return 0;
  if (msg == WM_LBUTTONDBLCLK) return 1;
  if (msg == WM_LBUTTONUP) {
    if (m_nMouseState == CTRL_PRESSED) {
      // Toggling changes the group's height, so the root is asked to lay out again.
      m_bExpanded = !m_bExpanded;
      SetMouseState(CTRL_HOVER);
      Notify(DPN_RELAYOUT, m_nId);
    }
    return 1;
  }
  CCtrlBase::OnMouse(msg, x, y);
  return 1;
}

void CCtrlShowDevBtn::Draw(CDC* dc) {
  if (!m_bVisible) return;
  const DevPanelArt& art = GetDevPanelArt();
  const RECT& r = m_rect;
  // The arrows bitmap holds 10-pixel frames side by side: expanded at 0, collapsed at 20, and each
  // hovered variant 10 further; a collapsed, hovered header uses 30.
  int arrowX = m_bExpanded ? 0 : 20;
  if (m_nMouseState != CTRL_IDLE) {
    // The caps and the top and bottom rules appear while the header is hovered or pressed.
    if (!art.capLeft.IsEmpty()) dc->BitBlt(r.left, r.top, 91, 27, &art.capLeft, 0, 0);
    if (!art.capRight.IsEmpty()) dc->BitBlt(r.right - 31, r.top, 31, 27, &art.capRight, 0, 0);
    dc->DrawLine(r.left + 10, r.top, r.right - 10, r.top, kDevLineColour);
    dc->DrawLine(r.left + 10, r.bottom - 1, r.right - 10, r.bottom - 1, kDevLineColour);
    arrowX += 10;
  }
  if (!art.arrows.IsEmpty()) dc->BitBlt(r.left + 10, r.top + 8, 10, 10, &art.arrows, arrowX, 0);
  CFont* old = dc->SelectObject(const_cast<CFont*>(&art.font16));
  dc->SetTextColor(0x000000);
  dc->SetBkMode(TRANSPARENT);
  const CString title = GetLangText(TitleKey(m_nKind));
  const bool english = GetBaseCfg(u"Language") == u"EN";
  // The title box grows to fit a longer translation rather than cut it.
  const int textW = dc->GetTextExtent(title).cx;
  // Example: a title 150 pixels wide in a language other than "EN" gives max(left + 120, left +
  // 180) = left + 180.
  const int boxRight = std::max(r.left + (english ? 220 : 120), r.left + 30 + textW);
  RECT tr{r.left + 30, r.top, boxRight, r.bottom};
  dc->DrawText(title, &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  const int midY = (r.top + r.bottom) / 2;
  // The rule starts 10 pixels after the title and is drawn only when there is room before the
  // right edge.
  if (r.left + 40 + textW < r.right - 2)
    dc->DrawLine(r.left + 40 + textW, midY, r.right - 2, midY, kDevLineColour);
  dc->SelectObject(old);
}

// ---- CCtrlGroup ----

CCtrlGroup::CCtrlGroup() { AddChild(std::make_unique<CCtrlShowDevBtn>()); }

// Height is 0 when empty, 30 when collapsed, otherwise 30 plus 60 per row. Example: 5 items at
// width 500 make 2 columns, 3 rows, 30 + 180 = 210.
void CCtrlGroup::CalcSize(int width, int height) {
  m_nWidth = width;
  Header()->CalcSize(width, height);
  // An empty group draws nothing, not even its header: it takes no room either.
  if (ItemCount() == 0) {
    m_nHeight = 0;
    return;
  }
  if (!Header()->IsExpanded()) {
    m_nHeight = kDevGroupHeadH;
    return;
  }
  const int columns = DevColumnsForWidth(width);
  // Rounds up, so a partly filled last row still counts.
  const int rows = int((ItemCount() + size_t(columns) - 1) / size_t(columns));
  m_nHeight = kDevGroupHeadH + kDevCellH * rows;
}

// Items are placed in row-major order even when the group is collapsed; Draw and OnMouse then skip
// them.
void CCtrlGroup::Layout(int left, int top, int right, int bottom) {
  CCtrlBase::Layout(left, top, right, bottom);
  Header()->Layout(left, top, right, top + kDevHeaderH);
  const int columns = DevColumnsForWidth(right - left), cell = DevCellWidthFor(right - left);
  for (size_t i = 1; i < m_children.size(); ++i) {
    const int n = int(i - 1);
    // Example at width 500 (2 columns, 241-pixel cells): item n = 3 sits at x = left + 18 + 241, y
    // = top + 30 + 60.
    const int x = left + kDevItemIndent + (n % columns) * cell;
    const int y = top + kDevGroupHeadH + (n / columns) * kDevCellH;
    m_children[i]->Layout(x, y, x + cell, y + kDevCellH);
  }
}

// Expanded, the header is drawn as child 0 along with the items.
void CCtrlGroup::Draw(CDC* dc) {
  if (!m_bVisible || ItemCount() == 0) return;
  if (!Header()->IsExpanded()) {
    Header()->Draw(dc);
    return;
  }
  for (auto& c : m_children) c->Draw(dc);
}

int CCtrlGroup::OnMouse(UINT msg, int x, int y) {
  if (!m_bVisible || ItemCount() == 0) return 0;
  // Collapsed, only the header hears the message and its result is returned; expanded, every child
  // including the header hears it, and the group returns 0.
  if (!Header()->IsExpanded()) return Header()->OnMouse(msg, x, y);
  for (size_t i = 0; i < m_children.size(); ++i) m_children[i]->OnMouse(msg, x, y);
  return 0;
}

std::vector<int> LocationButtonOrder(const CString& language, int mode) {
  // The boot-disk install goes only onto a USB volume: a location button would install the
  // program onto the disk that holds the desktop or the chosen folder.
  if (mode == MODE_WINPE) return {};
  // "EN" gets the full list in every mode but the boot-disk one.
  if (language == u"EN")
    return {DEV_ITEM_DESKTOP, DEV_ITEM_RECYCLE_BIN, DEV_ITEM_FOLDER, DEV_ITEM_SAVED_SCAN, DEV_ITEM_IMAGE};
  switch (mode) {
    case MODE_USB_CARD:
      return {DEV_ITEM_RECYCLE_BIN, DEV_ITEM_FOLDER, DEV_ITEM_SAVED_SCAN, DEV_ITEM_IMAGE};
    case MODE_LOST_PART:
    case MODE_VIDEO:
      return {DEV_ITEM_SAVED_SCAN, DEV_ITEM_IMAGE};
    case MODE_CLONE:
      return {};
    default:
      return {DEV_ITEM_DESKTOP, DEV_ITEM_RECYCLE_BIN, DEV_ITEM_FOLDER, DEV_ITEM_SAVED_SCAN, DEV_ITEM_IMAGE};
  }
}

// Reads the language and the recovery mode when called, and appends the buttons after the header.
void CCtrlGroup::SetKind(int kind) {
  m_nKind = kind;
  Header()->SetKind(kind);
  if (kind != DEV_GROUP_LOCATION) return;
  for (int k : LocationButtonOrder(GetBaseCfg(u"Language"), RecoveryMode.load()))
    AddChild(std::make_unique<CCtrlBtnInfo>(k));
}

void CCtrlGroup::AddItem(const PartInfo& s) {
  // A source that is not offered adds nothing.
  if (!s.offered) return;
  CString text;
  // Disks and free ranges carry no caption of their own: the disk's name says which one it is.
  const CString title = s.caption.IsEmpty() ? s.diskName : s.caption;
  switch (s.kind) {
    case PART_KIND_VOLUME:
    case PART_KIND_RAWRANGE:
    case PART_KIND_RAWPART: {
      auto item = std::make_unique<CCtrlPartInfo>();
      if (s.kind == PART_KIND_VOLUME)
        text = s.volumePath;
      else
        text.Format(u"%s%c%llu", s.devicePath.GetString(), s.kind == PART_KIND_RAWRANGE ? u'<' : u'>',
                    (unsigned long long)s.firstSector);
      // Only raw partitions count as having a boot signature.
      item->SetInfo(text, title, s.isUsb, s.kind == PART_KIND_VOLUME, s.kind == PART_KIND_RAWPART,
                    s.firstSector, s.sectorCount, s.freeSectors);
      item->SetFreeUnknown(s.kind == PART_KIND_VOLUME && s.freeUnknown);
      // Volumes are keyed by their volume path, ranges and disks by the device path, so SetDevList
      // can match the same source after a rebuild.
      item->SetKey(
          DevItemKey{s.kind, s.kind == PART_KIND_VOLUME ? s.volumePath : s.devicePath, s.firstSector});
      AddChild(std::move(item));
      break;
    }
    case PART_KIND_DISK: {
      auto item = std::make_unique<CCtrlDiskInfo>();
      item->SetInfo(s.devicePath, title, s.diskNumber, s.deviceSectors);
      item->SetNote(GetDeviceAccessNote(s.devicePath));
      item->SetKey(DevItemKey{s.kind, s.devicePath, 0});
      AddChild(std::move(item));
      break;
    }
    // Any other source kind adds nothing.
    default:
      break;
  }
}
