// The detail list of a result pane: an owner-data report list of one folder of the found-file
// store. It keeps only file indexes; every text is made when the view asks for a visible row.
// It follows the store's messages for its pane's view selector.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "ckctrl/skinlist.h"
#include "sources/filestore.h"

// Sizes shown as "%7u KB", rounded up from a remainder of 500 bytes; 1 to 1023 bytes show 1 KB.
CString FoundSizeText(UINT64 bytes);

constexpr int LIST_SORT_ON_SHOW_MAX = 9999;  // folders up to this many rows are sorted on display
constexpr int LIST_SORT_WARN_ROWS = 110000;  // a user sort of this many rows warns first

class CExplorerListCtrl : public CSkinListCtrl {
 public:
  explicit CExplorerListCtrl(QWidget* parent = nullptr);

  void Init(FileStore* store);
  void SetViewSelector(int view) { m_nView = view; }
  int GetViewSelector() const { return m_nView; }
  // Shows the folder of m_nShownKey / m_nShownFolder.
  void ShowFolder();
  void ShowFolder(DWORD key, DWORD folder);
  void SortItems(int column);
  void AppendNewItems();
  // Empties the list for a new job.
  void Clear();
  int GetIconIndex(const CString& name, bool isFolder);

  FileStore* GetStore() const { return m_pStore; }
  DWORD GetShownKey() const { return m_nShownKey; }
  DWORD GetShownFolder() const { return m_nShownFolder; }
  const std::vector<DWORD>& Rows() const { return m_rows; }
  int GetSortColumn() const { return m_nSortColumn; }
  bool IsSortAscending() const { return m_bAscending; }
  // The icon cache's extensions; positions are image-list indexes.
  const std::vector<CString>& IconCache() const { return m_iconCache; }

  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  CString GetItemText(int row, int col) const override;
  int GetItemImage(int row) const override;
  // The store's check state: checked or partly checked count as checked.
  BOOL GetCheck(int row) const override;
  // A click on the drawn check picture toggles the entry in the store.
  BOOL SetCheck(int row, BOOL check = TRUE) override;
  void DrawCheckBox(CDC* dc, int row) override;
  void OnColumnClick(int col) override { SortItems(col); }
  void OnDblClk(int row, POINT pt) override;
  // The context menu: Recover, Open and Rename on the row under pt (or on none).
  void OnRClick(int row, POINT pt) override;
  // A context command (1237 Recover, 1236 Open, 1232 Rename) on the file index of the last
  // right-click.
  void OnContextCommand(UINT command);
  // The row the next context command acts on (-1: none), for views that show these rows.
  void SetContextRow(int row);
  // Called whenever the rows change (another folder, a sort, appended rows, emptied).
  std::function<void()> m_onRowsChanged;
  // The page's thumbnail mode, for the "ShowIcon" command (1234).
  std::function<void()> m_onShowIcons;
  // The preview window for a file (double-click and "Preview", 1238); unset: no preview.
  std::function<bool(DWORD key, DWORD index)> m_onPreview;

 private:
  bool IsClassification() const { return m_nView >= 0; }
  DWORD OwnViewKey() const { return VIEW_ID_BASE + DWORD(m_nView); }
  bool FetchChildren(std::vector<DWORD>& out);
  WORD RowCheckState(int row) const;
  void OnShowFolderMessage(DWORD key, DWORD folder);
  void RowsChanged();
  // No rows (the per-row records freed after the count, so that freeing walks none).
  void DropRows();
  // Shown rows whose counts may have changed: drawn again, here and in the thumbnails.
  void CountsChanged();

  FileStore* m_pStore = nullptr;
  std::vector<DWORD> m_rows;
  int m_nView = VIEW_BY_PATH;
  int m_nSortColumn = -1;
  bool m_bAscending = true;
  std::vector<CString> m_iconCache;
  DWORD m_nShownKey = 0;
  DWORD m_nShownFolder = 0;
  DWORD m_nContextIndex = DWORD(-1);  // -1: the right-click hit no row
  // The folder shown, as it is found again once the store is rebuilt (the end of a scan).
  std::optional<EntryMark> m_shownMark;
  CBitmapDC m_bmpState[3];  // unchecked, checked, partly checked
};
