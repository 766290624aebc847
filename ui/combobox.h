// Drop-down lists in the shape the program uses them: a QComboBox with string items.
#pragma once

#include <QComboBox>

#include "ui/cwnd.h"

constexpr int CB_ERR = -1;

class CComboBox : public QComboBox, public CWnd {
 public:
  explicit CComboBox(QWidget* parent = nullptr);
  int AddString(const CString& text);  // the new item's index
  int GetCount() const { return count(); }
  int GetCurSel() const;     // CB_ERR when nothing is selected
  int SetCurSel(int index);  // CB_ERR for an index outside the list (selection cleared)
  void ResetContent() { clear(); }
  CString GetLBText(int index) const;  // empty outside the list
};
