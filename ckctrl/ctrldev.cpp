/*
 * Implements the device panel, whose children are groups of items built from the m_sources list
 * plus location buttons for a saved scan, folder, image, recycle bin and desktop. Mouse input goes
 * to the children, which report back through Notify. Notify leads to OnItemSelected and
 * SelectOnly, which post messages to the host window or, with no host, lay out or run the location
 * action directly. The selected id is stored with its kind and key so that SetDevList can rebuild
 * every child and restore the selection. Location choices are recorded in m_sources and in the
 * button text, and CheckSelection turns the current selection into a source.
 */
#include "ckctrl/ctrldev.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>

#include "ckctrl/devitems.h"
#include "ckctrl/devsources.h"
#include "ckctrl/devwnd.h"
#include "core/config.h"
#include "core/scanshared.h"
#include "platform/appmessages.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "scan/scansaveindex.h"
#include "ui/stdctrls.h"

namespace {

// The chooser can be swapped from any thread; a null chooser makes ChooseSavedScan fail.
std::atomic<SavedScanChooser> g_savedScanChooser{nullptr};

// Relies on the location kinds forming one contiguous range from saved scan to desktop; SetDevList
// walks the same range.
bool IsLocationKind(int kind) { return kind >= DEV_ITEM_SAVED_SCAN && kind <= DEV_ITEM_DESKTOP; }

// Whether the index still lists a save of that time: a save replaced by a later one of its
// scan, or deleted, is gone, and the tile must not offer it.
bool SavedScanListed(const CString& saveTime) {
  std::vector<ScanSaveEntry> entries;
  GetScanSaveList(entries);
  return std::any_of(entries.begin(), entries.end(),
                     [&](const ScanSaveEntry& e) { return ScanSaveText(e.saveTime) == saveTime; });
}

}  // namespace

SavedScanChooser SetSavedScanChooser(SavedScanChooser chooser) {
  // Returns the previous chooser so a caller can put it back.
  return g_savedScanChooser.exchange(chooser);
}

void CCtrlDev::PostToHost(UINT msg, WPARAM wParam, LPARAM lParam) {
  // With no host, messages are dropped; callers that need an effect without a host act directly,
  // as OnItemSelected and Notify do.
  if (m_pHost) m_pHost->PostMessage(msg, wParam, lParam);
}

void CCtrlDev::TellSelection() {
  if (m_pHost && m_pHost->m_onSelectionChanged) m_pHost->m_onSelectionChanged();
}

void CCtrlDev::Draw(CDC* dc) {
  if (!m_bVisible) return;
  for (auto& c : m_children) c->Draw(dc);
}

// The result is always 0, whichever child handles the message.
int CCtrlDev::OnMouse(UINT msg, int x, int y) {
  if (!m_bVisible) return 0;
  // Children may be rebuilt by a notification; walk by index over what is there.
  for (size_t i = 0; i < m_children.size(); ++i) m_children[i]->OnMouse(msg, x, y);
  return 0;
}

void CCtrlDev::Layout(int left, int top, int right, int bottom) {
  CCtrlBase::Layout(left, top, right, bottom);
  // Groups are stacked downwards from the top margin. Each is measured against the full inner
  // width and height but laid out at its own measured size, and the next group starts where the
  // previous one ends.
  int y = top + kDevMargin;
  for (auto& group : m_children) {
    group->CalcSize(right - left - 2 * kDevMargin, bottom - top - 2 * kDevMargin);
    SIZE size;
    group->GetSize(&size);
    group->Layout(left + kDevMargin, y, left + kDevMargin + size.cx, y + size.cy);
    y += size.cy;
  }
}

// Adds the same sizes Layout stacked, so it reflects the sizes from the last CalcSize and matches
// only after a Layout.
int CCtrlDev::ContentHeight() const {
  int h = 2 * kDevMargin;
  for (const auto& group : m_children) {
    SIZE size;
    group->GetSize(&size);
    h += size.cy;
  }
  return h;
}

void CCtrlDev::Invalidate(const RECT* rect) {
  if (m_pHost) m_pHost->InvalidateRect(rect, TRUE);
}

void CCtrlDev::Notify(int code, int id) {
  switch (code) {
    case DPN_SELECT:
      OnItemSelected(id);
      break;
    case DPN_ACTIVATE:
      // Activation selects first, so the posted message carries the activated item as m_nSelected.
      OnItemSelected(id);
      // A saved scan, folder or image starts its own job once chosen.
      if (GetKindById(id) != DEV_ITEM_SAVED_SCAN && GetKindById(id) != DEV_ITEM_FOLDER &&
          GetKindById(id) != DEV_ITEM_IMAGE)
        PostToHost(WM_DEVPANEL_NOTIFY, DPN_ACTIVATE, m_nSelected);
      break;
    case DPN_RELAYOUT:
      // A host relays out all its controls, this panel included; without one, the panel lays
      // itself out at its current rectangle.
      if (m_pHost)
        m_pHost->RelayoutControls();
      else
        Layout(m_rect.left, m_rect.top, m_rect.right, m_rect.bottom);
      Invalidate(nullptr);
      break;
    default:
      break;
  }
}

void CCtrlDev::RememberSelection() {
  const CCtrlBase* c = FindById(m_nSelected);
  // The kind and key outlive the child itself, and SetDevList matches them against rebuilt items;
  // kind 0 means nothing is remembered.
  m_nSelectedKind = c ? c->GetKind() : 0;
  m_selectedKey = c ? c->Key() : DevItemKey();
}

void CCtrlDev::SelectOnly(int id) {
  CCtrlBase* c = FindById(id);
  // An unknown id, or the panel's own id, leaves the selection unchanged.
  if (!c || c == this) return;
  m_nSelected = id;
  SelectItem(id);
  // Repaints only when the item was not already shown as selected.
  if (!c->IsSelected()) {
    c->SetSelected(TRUE);
    c->Invalidate(&c->GetRect());
  }
  RememberSelection();
  TellSelection();
}

void CCtrlDev::OnItemSelected(int id) {
  if (id != m_nSelected) SelectOnly(id);
  const int kind = GetKindById(id);
  // Location buttons also run their action on a plain select. With a host, the action is posted as
  // a message; without one, it runs here at once.
  if (!IsLocationKind(kind)) return;
  if (m_pHost)
    PostToHost(WM_DEVPANEL_ACTION, WPARAM(kind), LPARAM(id));
  else
    RunLocationAction(kind);
}

void CCtrlDev::SetLocation(int kind, const CString& text) {
  CCtrlBase* button = FindByKind(kind);
  if (!button) return;
  SetTextByKind(kind, text);
  // The key carries the kind and the text with sector 0, so a location is identified by what it
  // shows.
  button->SetKey(DevItemKey{DWORD(kind), text, 0});
  // Only for the selected button do the remembered key and the listeners need the new text.
  if (button->GetId() != m_nSelected) return;
  RememberSelection();
  TellSelection();
}

void CCtrlDev::RunLocationAction(int kind) {
  PartInfo source;
  bool loaded = false;
  switch (kind) {
    // Saved scan, folder and image set loaded and end with DPN_LOADED. Recycle bin and desktop
    // only record their source and text, and the recycle bin also switches RecoveryMode.
    case DEV_ITEM_SAVED_SCAN:
      loaded = ChooseSavedScan();
      break;
    case DEV_ITEM_FOLDER:
      if (ChooseScanFolder(m_sources, &source)) {
        PutLocationSource(m_sources, source);
        SetLocation(kind, source.sourcePath);
        loaded = true;
      }
      break;
    case DEV_ITEM_IMAGE:
      loaded = ChooseDiskImage();
      break;
    case DEV_ITEM_RECYCLE_BIN:
      if (MakeRecycleBinSource(m_sources, &source)) {
        PutLocationSource(m_sources, source);
        SetLocation(kind, source.sourcePath);
        RecoveryMode = MODE_RECYCLE_VIEW;
      }
      break;
    case DEV_ITEM_DESKTOP:
      if (MakeDesktopSource(m_sources, &source)) {
        PutLocationSource(m_sources, source);
        SetLocation(kind, source.sourcePath);
      }
      break;
    default:
      break;
  }
  // The chooser ran a nested event loop: look the button up again, the panel may be new.
  CCtrlBase* button = FindByKind(kind);
  if (loaded && button) {
    SelectOnly(button->GetId());
    PostToHost(WM_DEVPANEL_NOTIFY, DPN_LOADED, m_nSelected);
  }
}

BOOL CCtrlDev::ChooseSavedScan() {
  SavedScanChooser chooser = g_savedScanChooser.load();
  if (!chooser) return FALSE;
  // The chooser works on a copy, so m_sources stays as it was whatever the chooser does with its
  // list.
  const PartInfoVector copy = m_sources;
  CString saveTime;
  if (!chooser(copy, &saveTime) || saveTime.IsEmpty()) {
    // The manager may have deleted the save the tile names.
    const CCtrlBase* tile = FindByKind(DEV_ITEM_SAVED_SCAN);
    // A cancelled choice still clears a tile whose save is no longer in the index, so the panel
    // never names a missing save.
    if (tile && !tile->GetText().IsEmpty() && !SavedScanListed(tile->GetText()))
      SetLocation(DEV_ITEM_SAVED_SCAN, CString());
    return FALSE;
  }
  SetLocation(DEV_ITEM_SAVED_SCAN, saveTime);
  return TRUE;
}

BOOL CCtrlDev::ChooseDiskImage() {
  CString path;
  if (!SelectOpenFile(path, GetLangText(u"LoadDevImg"))) return FALSE;
  PartInfo source;
  if (!OpenImageSource(&source, path)) return FALSE;
  PutLocationSource(m_sources, source);
  SetLocation(DEV_ITEM_IMAGE, path);
  return TRUE;
}

BOOL CCtrlDev::FindSourceByItem(int kind, const CString& text, PartInfo* out) {
  return ::FindSourceByItem(m_sources, kind, text, out);
}

BOOL CCtrlDev::FindSavedScanSource(PartInfo* out, const CString& saveTime) {
  int mode = 0;
  if (!FindSavedScanSourceIn(m_sources, saveTime, out, &mode)) return FALSE;
  // The global RecoveryMode changes only when the save is found, taking the mode the lookup
  // reported.
  RecoveryMode = mode;
  return TRUE;
}

CString SelectionPrompt(int mode, int kind) {
  // Clone and install modes have their own prompt whatever the selected kind is.
  if (mode == MODE_CLONE) return GetLangText(u"SelCloneSource");
  if (mode == MODE_WINPE) return GetLangText(u"SelInstallDisk");
  switch (kind) {
    case DEV_ITEM_SAVED_SCAN:
      return GetLangText(u"PleaseSelSchedule");
    case DEV_ITEM_FOLDER:
      return GetLangText(u"PleaseSelScanDir");
    case DEV_ITEM_IMAGE:
      return GetLangText(u"PleaseSelImg");
    default:
      return GetLangText(u"PleaseSelScanDev");
  }
}

BOOL CCtrlDev::CheckSelection(PartInfo* out) {
  const CCtrlBase* c = FindById(m_nSelected);
  const int kind = c ? c->GetKind() : 0;
  const CString text = c ? c->GetText() : CString();
  // Empty text covers both no selection and a location button that has not been chosen yet.
  if (text.IsEmpty()) {
    ShowMessageDlg(SelectionPrompt(RecoveryMode.load(), kind), CString(), CString());
    return FALSE;
  }
  // A saved scan is found by its save time; every other item is found by its key in m_sources.
  const BOOL found = kind == DEV_ITEM_SAVED_SCAN ? FindSavedScanSource(out, text)
                                                 : FindSourceByKey(m_sources, c->Key(), out);
  if (!found) ShowMessageDlg(GetLangText(u"PleaseSelScanDev"), CString(), CString());
  return found;
}

void CCtrlDev::Clear() {
  DeleteChildren();
  // Only the id is cleared; the remembered kind and key stay, so a later SetDevList can restore
  // the selection.
  m_nSelected = 0;
  Invalidate(nullptr);
  TellSelection();
}

void CCtrlDev::SetDevList(const PartInfoVector& list) {
  // What the location buttons held, to put back after the rebuild.
  std::vector<std::pair<int, CString>> chosen;
  // Saved-scan text is kept only while the index still lists that save.
  for (int k = DEV_ITEM_SAVED_SCAN; k <= DEV_ITEM_DESKTOP; ++k)
    if (CCtrlBase* b = FindByKind(k);
        b && !b->GetText().IsEmpty() && (k != DEV_ITEM_SAVED_SCAN || SavedScanListed(b->GetText())))
      chosen.emplace_back(k, b->GetText());
  PartInfoVector locations;
  // Location sources from the old list are carried over into the new one, since the incoming list
  // holds only devices from the caller.
  for (const PartInfo& s : m_sources)
    if (s.kind >= PART_KIND_FOLDER && s.kind <= PART_KIND_DESKTOP) locations.push_back(s);
  // The guard avoids self-assignment when the panel's own list is passed back in.
  if (&list != &m_sources) m_sources = list;
  for (const PartInfo& s : locations) PutLocationSource(m_sources, s);

  DeleteChildren();
  const int kinds[] = {DEV_GROUP_PARTS, DEV_GROUP_OTHER, DEV_GROUP_DISKS, DEV_GROUP_LOCATION};
  // The location group is left out when the base configuration's Version equals the value compared
  // here; the other three groups are always added first, so indexes 0, 1 and 2 below are always
  // valid.
  const bool withLocations = GetBaseCfg(u"Version") != u"RoziRiduv";
  for (int k : kinds) {
    if (k == DEV_GROUP_LOCATION && !withLocations) continue;
    auto group = std::make_unique<CCtrlGroup>();
    group->SetKind(k);
    AddChild(std::move(group));
  }
  for (const PartInfo& s : m_sources) {
    // Volumes go to group 0, raw ranges and raw partitions to group 1, disks to group 2; every
    // other kind, location sources included, gets no item.
    size_t g = s.kind == PART_KIND_VOLUME                                      ? 0
               : (s.kind == PART_KIND_RAWRANGE || s.kind == PART_KIND_RAWPART) ? 1
               : s.kind == PART_KIND_DISK                                      ? 2
                                                                               : SIZE_MAX;
    if (g != SIZE_MAX) static_cast<CCtrlGroup*>(m_children[g].get())->AddItem(s);
  }
  for (const auto& [kind, text] : chosen) SetLocation(kind, text);

  // The selection comes back when its item is still there.
  m_nSelected = 0;
  for (const CCtrlBase* item : ShownItems()) {
    // Location buttons match by kind alone, because their text was just restored; other items must
    // also match the remembered key kind, path and first sector.
    const bool same = item->GetKind() == m_nSelectedKind &&
                      (IsLocationKind(item->GetKind()) ||
                       (item->Key().kind == m_selectedKey.kind && item->Key().path == m_selectedKey.path &&
                        item->Key().firstSector == m_selectedKey.firstSector));
    if (m_nSelectedKind != 0 && same) {
      SelectOnly(item->GetId());
      break;
    }
  }
  // When no item matched, nothing was selected and SelectOnly never told the listeners, so they
  // are told here of the empty selection.
  if (m_nSelected == 0) TellSelection();
  const int width = m_rect.right - m_rect.left;
  if (m_pHost)
    m_pHost->RelayoutControls();
  else if (width >= 1 && width <= 999998)
    Layout(m_rect.left, m_rect.top, m_rect.right, m_rect.bottom);
  Invalidate(nullptr);
}

std::vector<const CCtrlBase*> CCtrlDev::ShownItems() const {
  std::vector<const CCtrlBase*> items;
  for (const auto& g : m_children) {
    const auto* group = static_cast<const CCtrlGroup*>(g.get());
    // Hidden, empty and collapsed groups add nothing. Child 0 of a group is its header, so items
    // start at 1, in group order and then item order.
    if (!group->IsVisible() || group->ItemCount() == 0 || !group->Header()->IsExpanded()) continue;
    for (size_t i = 1; i < group->Children().size(); ++i) items.push_back(group->Children()[i].get());
  }
  return items;
}

void CCtrlDev::SelectEnd(bool last) {
  const std::vector<const CCtrlBase*> items = ShownItems();
  if (!items.empty()) SelectOnly((last ? items.back() : items.front())->GetId());
}

void CCtrlDev::MoveSelection(int dx, int dy) {
  const std::vector<const CCtrlBase*> items = ShownItems();
  if (items.empty()) return;
  const CCtrlBase* current = FindById(m_nSelected);
  size_t at = items.size();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == current) at = i;
  // A selection that is not shown, or no selection, moves to the first shown item.
  if (at == items.size()) {
    SelectOnly(items.front()->GetId());
    return;
  }
  const CCtrlBase* next = nullptr;
  if (dx != 0) {
    // Horizontal moves step through the list order and stop at either end without wrapping.
    if (dx > 0 && at + 1 < items.size()) next = items[at + 1];
    if (dx < 0 && at > 0) next = items[at - 1];
  } else {
    // The nearest row in that direction, then the nearest column in it.
    const RECT& r = current->GetRect();
    long bestDy = LONG_MAX, bestDx = LONG_MAX;
    for (const CCtrlBase* item : items) {
      // ddy is positive only for rows in the direction of dy. From top 40 and left 100 moving
      // down, candidates at (80,0), (80,120) and (120,100) give ddy 40, 40, 80 and ddx 100, 20, 0,
      // so (80,120) is chosen.
      const long ddy = (item->GetRect().top - r.top) * (dy > 0 ? 1 : -1);
      const long ddx = std::labs(item->GetRect().left - r.left);
      if (ddy <= 0) continue;
      if (ddy < bestDy || (ddy == bestDy && ddx < bestDx)) {
        bestDy = ddy;
        bestDx = ddx;
        next = item;
      }
    }
  }
  // With no row in that direction, the selection stays where it is.
  if (next) SelectOnly(next->GetId());
}
