// The folder tree of a result pane: the sources' folders (path and search panes) or one
// classification view's folders, with tri-state check pictures. Folders are filled when they
// are first expanded; an unfilled folder with sub-folders carries a placeholder child. Each
// root remembers its key, so no key is ever read back from a caption.
#pragma once

#include <optional>
#include <vector>

#include "sources/filestore.h"
#include "ui/treectrl.h"

constexpr const char16_t* TREE_PLACEHOLDER = u"***";

class CExplorerTreeCtrl : public CTreeCtrl {
 public:
  explicit CExplorerTreeCtrl(QWidget* parent = nullptr);

  void SetStore(FileStore* store) { m_pStore = store; }
  void SetViewSelector(int view) { m_nView = view; }
  int GetViewSelector() const { return m_nView; }
  void InitImageLists();
  // Empties the tree for a new job.
  void Clear();

  HTREEITEM AddRoot(DWORD key);
  void FillChildren(HTREEITEM item);
  void SyncChildren(DWORD key, HTREEITEM item);
  // The key of the item's branch; false when the item has none.
  bool GetItemKey(HTREEITEM item, DWORD* key) const;
  HTREEITEM FindRoot(DWORD key) const;
  bool IsPlaceholder(HTREEITEM item) const;
  DWORD GetShownKey() const { return m_nShownKey; }
  // Root picture from the root folder's children: 3 mixed or partly, 2 all checked, 1 otherwise.
  UINT RootStateImage(DWORD key);

  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 protected:
  void OnItemExpanding(HTREEITEM item) override;
  void OnSelChanged(HTREEITEM item) override;
  void MarkSelected(HTREEITEM item);
  BOOL OnLButtonDown(POINT pt) override;
  // The context menu: Recover and Rename on the folder under pt.
  void OnRClick(POINT pt) override;
  // Space ticks the current item as a click on its check picture does.
  BOOL OnSpaceKey(HTREEITEM item) override;

 private:
  bool IsClassification() const { return m_nView >= 0; }
  DWORD OwnViewKey() const { return VIEW_ID_BASE + DWORD(m_nView); }
  bool IsKeyValid(DWORD key) const;
  bool SubFolders(DWORD key, DWORD folder, std::vector<DWORD>& out);
  HTREEITEM InsertFolder(HTREEITEM parent, DWORD key, DWORD index, const CString& caption, WORD state);
  void RebuildRoots();
  void OnSourceAdded(DWORD key);
  void OnFoundFiles();
  void OnFilterApplied();
  void OnShowFolder(DWORD key, DWORD folder);
  void RefreshChecks(DWORD key);
  void RefreshBranchChecks(DWORD key, HTREEITEM item);
  void OnFileRenamed(DWORD key, DWORD index);
  HTREEITEM WalkPath(DWORD key, DWORD index, bool expand);

  FileStore* m_pStore = nullptr;
  int m_nView = VIEW_BY_PATH;
  DWORD m_nShownKey = 0;
  std::vector<std::pair<HTREEITEM, DWORD>> m_roots;  // root item, its key
  CImageList m_images;
  CImageList m_stateImages;
  bool m_bQuiet = false;  // selection made by the tree itself: no broadcast
  // The folder selected, as it is found again once the store is rebuilt (the end of a scan).
  std::optional<EntryMark> m_selectedMark;
};
