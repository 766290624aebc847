// The check tree of file categories and their types on the deep-scan settings' file-type page.
// It works on its own copies of the two catalogue tables; the page reads the choices back.
#pragma once

#include <vector>

#include "sources/filetype.h"
#include "ui/treectrl.h"

class CFileFormatTreeCtrl : public CTreeCtrl {
 public:
  explicit CFileFormatTreeCtrl(QWidget* parent = nullptr);

  void FillTree();
  // Rows 6 to 12 only; false (nothing done) for any other.
  bool GetCategory(DWORD row, FileCategory& out) const;
  bool GetCategoryState(DWORD row, DWORD* state) const;
  bool SetCategoryState(DWORD row, DWORD state);
  // Rows 36 to 176 only.
  bool SetTypeEnabled(DWORD row, bool enabled);
  bool IsTypeEnabled(DWORD row) const;
  // What a click on an item's check picture does; false for an item that has none.
  bool ToggleItem(HTREEITEM item);
  HTREEITEM FindItem(DWORD data) const;

 protected:
  BOOL OnLButtonDown(POINT pt) override;

 private:
  static bool IsCategoryRow(DWORD row) { return row >= 6 && row <= 12; }
  static bool IsTypeRow(DWORD row) { return row >= FILE_TYPE_FIRST && row <= FILE_TYPE_LAST; }
  DWORD CategoryStateOf(DWORD category) const;
  void ShowState(HTREEITEM item, DWORD state);

  std::vector<FileCategory> m_categories;
  std::vector<FileTypeRow> m_types;
  CImageList m_stateImages;
};
