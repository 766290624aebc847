/*
 * Wraps QDateEdit as a CWnd date picker, converting between PickedDate and QDate and keeping every
 * set date inside the widget's range.
 */
#include "ui/datetimectrl.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>

namespace {

QDate ToQDate(const PickedDate& d) { return QDate(d.year, d.month, d.day); }

}  // namespace

CDateTimeCtrl::CDateTimeCtrl(QWidget* parent) : QDateEdit(parent), CWnd(this) {
  setCalendarPopup(true);
  // The locale's long date without the weekday, which would not leave the date room to show.
  QString format = QLocale().dateFormat(QLocale::LongFormat);
  // Drops the four-letter weekday pattern with a trailing comma or period and spaces: "dddd, MMMM
  // d, yyyy" becomes "MMMM d, yyyy".
  format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
  setDisplayFormat(format.trimmed());
}

PickedDate CDateTimeCtrl::GetDate() const {
  const QDate d = date();
  return {d.year(), d.month(), d.day()};
}

void CDateTimeCtrl::SetDate(const PickedDate& d) {
  const QDate q = ToQDate(d);
  // An impossible date such as 2023-02-30 is ignored and the shown date stays.
  if (!q.isValid()) return;
  setDate(std::clamp(q, minimumDate(), maximumDate()));
}

void CDateTimeCtrl::SetRange(const PickedDate& first, const PickedDate& last) {
  setDateRange(ToQDate(first), ToQDate(last));
}
