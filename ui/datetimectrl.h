// A date picker (day precision, long date form, calendar drop-down) for dialogs.
#pragma once

#include <QDateEdit>

#include "ui/cwnd.h"

struct PickedDate {
  int year = 1980, month = 1, day = 1;
  friend bool operator==(const PickedDate&, const PickedDate&) = default;
  friend auto operator<=>(const PickedDate&, const PickedDate&) = default;
};

class CDateTimeCtrl : public QDateEdit, public CWnd {
 public:
  explicit CDateTimeCtrl(QWidget* parent = nullptr);

  // The picker shows no window text of its own.
  void SetWindowText(const CString&) override {}
  PickedDate GetDate() const;
  // A date outside the range is moved to its nearest end.
  void SetDate(const PickedDate& d);
  void SetRange(const PickedDate& first, const PickedDate& last);
};
