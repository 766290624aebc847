/*
 * Wraps QComboBox so that string items are added and read by index, with CB_ERR for no selection.
 */
#include "ui/combobox.h"

#include "ui/cfont.h"

CComboBox::CComboBox(QWidget* parent) : QComboBox(parent), CWnd(this) {
  // activated fires only on a user choice, so SetCurSel sends no command to the parent.
  QObject::connect(this, QOverload<int>::of(&QComboBox::activated), this,
                   [this](int) { NotifyParentCommand(this); });
}

int CComboBox::AddString(const CString& text) {
  addItem(ToQString(text));
  return count() - 1;
}

int CComboBox::GetCurSel() const { return currentIndex() < 0 ? CB_ERR : currentIndex(); }

int CComboBox::SetCurSel(int index) {
  if (index < 0 || index >= count()) {
    setCurrentIndex(-1);
    return CB_ERR;
  }
  setCurrentIndex(index);
  return index;
}

CString CComboBox::GetLBText(int index) const {
  return index < 0 || index >= count() ? CString() : FromQString(itemText(index));
}
