// The device panel's root control: its own copy of the offered sources, the groups built from
// them, the selection, and the actions of the scan-location buttons. Choosers (folder browser,
// open-file dialog, saved-scan manager) run from the event loop, never inside a mouse handler,
// so a rebuild of the panel while one is open cannot pull controls from under a running call.
#pragma once

#include "ckctrl/devctrl.h"
#include "sources/partinfo.h"

// The saved-scan manager as the panel uses it: TRUE with the save-time text of the chosen
// entry. Installed by the dialogs; without one the button does nothing.
using SavedScanChooser = BOOL (*)(const PartInfoVector& sources, CString* saveTime);
SavedScanChooser SetSavedScanChooser(SavedScanChooser chooser);

class CCtrlDev : public CCtrlBase {
 public:
  void Draw(CDC* dc) override;
  int OnMouse(UINT msg, int x, int y) override;
  void Notify(int code, int id) override;
  void Layout(int left, int top, int right, int bottom) override;
  void Invalidate(const RECT* rect) override;

  // Rebuilds the groups and items. The chosen locations and the selection survive the rebuild
  // when their sources are still there.
  void SetDevList(const PartInfoVector& list);
  // Empties the panel (the page's Back button).
  void Clear();

  void OnItemSelected(int id);
  // The action of a location button (its chooser and source maker).
  void RunLocationAction(int kind);
  BOOL CheckSelection(PartInfo* out);
  BOOL FindSourceByItem(int kind, const CString& text, PartInfo* out);
  BOOL FindSavedScanSource(PartInfo* out, const CString& saveTime);
  BOOL ChooseSavedScan();
  BOOL ChooseDiskImage();

  // Keyboard: selects the nearest item left, right, above or below the selected one (the first
  // item when none is selected), without running its action.
  void MoveSelection(int dx, int dy);
  // Keyboard: selects the first or the last shown item, without running its action.
  void SelectEnd(bool last);
  // Selects an item without running its action.
  void SelectOnly(int id);

  int GetSelectedId() const { return m_nSelected; }
  const PartInfoVector& Sources() const { return m_sources; }
  // The height the groups need, margins included.
  int ContentHeight() const;
  // The shown items (in expanded groups), in order.
  std::vector<const CCtrlBase*> ShownItems() const;

 private:
  void SetLocation(int kind, const CString& text);
  void RememberSelection();
  void PostToHost(UINT msg, WPARAM wParam, LPARAM lParam);
  // The host's page learns that the selection or the chosen item's text changed.
  void TellSelection();

  PartInfoVector m_sources;
  int m_nSelected = 0;
  int m_nSelectedKind = 0;  // what the selection was, to find it again after a rebuild
  DevItemKey m_selectedKey;
};

// The prompt when nothing suitable is selected, by mode and the selected control's kind.
CString SelectionPrompt(int recoveryMode, int selectedKind);
