/*
 * Edits the dialog's own copy of a search filter. InitControls loads m_filter's keywords, size
 * bounds and six date bounds into the controls, and ValidateSizeInput checks each size field as it
 * changes. OnOK reads the controls back through ReadInput, refuses contradictory ranges with a
 * message keyed by FilterInputRefusal, and only then writes m_filter and closes with IDOK. Because
 * InitControls runs from OnInitDialog, m_filter must be set before the dialog is shown.
 */
#include "dialogs/filefilterdlg.h"

#include <cstdlib>

#include "core/config.h"
#include "platform/msgdlg.h"

namespace {

constexpr UINT IDD_FILE_FILTER = 270;
// The date control ids, in the same order as m_dates and as the created/modified/accessed from/to
// bounds used in InitControls and OnOK.
constexpr int kDateIds[6] = {1093, 1095, 1096, 1098, 1103, 1105};
constexpr PickedDate kFirstDay{1980, 1, 1};
constexpr PickedDate kLastDay{2043, 12, 31};  // the last day a packed time holds

// Parses base-10 digits from the UTF-8 text, stopping at the first non-digit; empty text gives 0,
// so callers pass only text that IsAcceptedSizeText has accepted.
DWORD SizeValue(const CString& text) { return DWORD(std::strtoul(text.ToUtf8().c_str(), nullptr, 10)); }

}  // namespace

bool IsAcceptedSizeText(const CString& text) {
  const int n = text.GetLength();
  if (n > 9) return false;
  for (int i = 0; i < n; ++i)
    if (text[i] < u'0' || text[i] > u'9') return false;
  // Eight digits or fewer always pass, and so does the empty text, which never reaches text[0].
  // Nine digits pass only with a leading 0, or a 1 followed by 0 to 3, so "139999999" is accepted
  // and "140000000" is refused.
  return n < 9 || text[0] == u'0' || (text[0] == u'1' && text[1] <= u'3');
}

CString FormatSizeKB(DWORD kib) {
  // 1024 stays "1024(KB)" but 1025 gives "1.00(MB)"; 1048576 gives "1024.00(MB)" and 1048577 gives
  // "1.00(GB)". The division is done in float and then widened for the format.
  if (kib < 1025) return FormatText(u"%u(KB)", unsigned(kib));
  if (kib <= 1048576) return FormatText(u"%.2f(MB)", double(float(kib) / 1024.0f));
  return FormatText(u"%.2f(GB)", double(float(kib) / 1048576.0f));
}

PickedDate FilterDayOf(PackedTime t) {
  if (t == 0) return kFirstDay;
  // Bits 26 and up count years after 1980 (a field of 10 gives 1990), bits 22–25 hold the month
  // and bits 17–21 the day; the lower bits are ignored.
  return {int(1980 + (t >> 26)), int((t >> 22) & 15), int((t >> 17) & 31)};
}

CString FilterInputRefusal(const FilterInput& in) {
  if (in.maxKiB < in.minKiB) return u"FileSizeErr";
  constexpr const char16_t* kKeys[3] = {u"FileCreateTimeErr", u"FileFixTimeErr", u"FileAccessTimeErr"};
  // Pairs sit at indices 0,1 (created), 2,3 (modified) and 4,5 (accessed). A from-day later than
  // its to-day refuses with that pair's key, while equal days pass. The size check comes first, so
  // it wins when both are wrong.
  for (size_t i = 0; i < 3; ++i)
    if (in.days[2 * i] > in.days[2 * i + 1]) return kKeys[i];
  return CString();
}

CFileFilterSetDlg::CFileFilterSetDlg(CWnd* parent) : CSkinDialogEx(IDD_FILE_FILTER, parent) {}

void CFileFilterSetDlg::DoDataExchange() {
  DDX_Control(1089, m_txtKeyLabel);
  DDX_Control(1090, m_edtKeys);
  DDX_Control(1091, m_txtSizeLabel);
  DDX_Control(1087, m_edtMin);
  DDX_Control(1088, m_edtMax);
  DDX_Control(1092, m_txtMinSize);
  DDX_Control(1102, m_txtMaxSize);
  DDX_Control(1094, m_txtCreatedLabel);
  DDX_Control(1097, m_txtModifiedLabel);
  for (size_t i = 0; i < m_dates.size(); ++i) DDX_Control(kDateIds[i], m_dates[i]);
  DDX_Control(1, m_btnOk);
  DDX_Control(2, m_btnCancel);
}

BOOL CFileFilterSetDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetIcon();
  SetTitle(GetLangText(u"FileSearchSet"));
  QObject::connect(&m_edtMin, &QLineEdit::textChanged, &m_edtMin,
                   [this] { ValidateSizeInput(m_edtMin, m_strLastMin, m_txtMinSize); });
  QObject::connect(&m_edtMax, &QLineEdit::textChanged, &m_edtMax,
                   [this] { ValidateSizeInput(m_edtMax, m_strLastMax, m_txtMaxSize); });
  InitControls();
  m_edtKeys.setFocus();
  m_txtKeyLabel.SetText(GetLangText(u"InputNameKey") + u": ");
  m_txtSizeLabel.SetText(GetLangText(u"FileBigSize") + u"(KB): ");
  m_txtCreatedLabel.SetText(GetLangText(u"CreateBigTime") + u": ");
  m_txtModifiedLabel.SetText(GetLangText(u"FixBigTime") + u": ");
  m_btnOk.SetWindowText(GetLangText(u"OK"));
  m_btnCancel.SetWindowText(GetLangText(u"Cancel"));
  return TRUE;
}

void CFileFilterSetDlg::InitControls() {
  if (!m_filter.text.IsEmpty()) m_edtKeys.SetWindowText(m_filter.text);
  m_edtMin.SetWindowText(FormatText(u"%u", unsigned(m_filter.minKiB)));
  m_edtMax.SetWindowText(FormatText(u"%u", unsigned(m_filter.maxKiB)));
  const PackedTime bounds[6] = {m_filter.createdFrom, m_filter.createdTo,    m_filter.modifiedFrom,
                                m_filter.modifiedTo,  m_filter.accessedFrom, m_filter.accessedTo};
  for (size_t i = 0; i < m_dates.size(); ++i) {
    m_dates[i].SetRange(kFirstDay, kLastDay);
    m_dates[i].SetDate(FilterDayOf(bounds[i]));
  }
}

void CFileFilterSetDlg::ValidateSizeInput(CSkinEdit& edit, CString& lastText, CTransparentStatic& sizeText) {
  const CString text = edit.GetText();
  if (IsAcceptedSizeText(text)) {
    // An empty field keeps the filter's bound; its size text stays empty meanwhile.
    sizeText.SetText(text.IsEmpty() ? CString() : FormatSizeKB(SizeValue(text)));
    lastText = text;
    return;
  }
  // Refused text shows the message and puts back the last accepted text. lastText starts empty, so
  // a refusal before any accepted change empties the field.
  ShowMessageDlg(GetLangText(u"InputFileSizeErr"), CString(), CString());
  edit.SetWindowText(lastText);
}

FilterInput CFileFilterSetDlg::ReadInput() const {
  FilterInput in{};
  const CString minText = m_edtMin.GetText(), maxText = m_edtMax.GetText();
  // An empty field falls back to the bound already in m_filter, not to 0.
  in.minKiB = minText.IsEmpty() ? m_filter.minKiB : SizeValue(minText);
  in.maxKiB = maxText.IsEmpty() ? m_filter.maxKiB : SizeValue(maxText);
  for (size_t i = 0; i < m_dates.size(); ++i) in.days[i] = m_dates[i].GetDate();
  return in;
}

void CFileFilterSetDlg::OnOK() {
  const FilterInput in = ReadInput();
  const CString refusal = FilterInputRefusal(in);
  if (!refusal.IsEmpty()) {
    ShowMessageDlg(GetLangText(refusal), CString(), CString());
    return;
  }
  // m_filter changes only after every range check has passed, so a refused OK leaves both the
  // filter and the open dialog as they were.
  m_filter.text = m_edtKeys.GetText();
  m_filter.minKiB = in.minKiB;
  m_filter.maxKiB = in.maxKiB;
  PackedTime* bounds[6] = {&m_filter.createdFrom, &m_filter.createdTo,    &m_filter.modifiedFrom,
                           &m_filter.modifiedTo,  &m_filter.accessedFrom, &m_filter.accessedTo};
  // Odd indices are the to-end of each pair and get true for PackFilterDay's last argument. The
  // order of bounds must match kDateIds and FilterInput::days.
  for (size_t i = 0; i < 6; ++i) {
    const PickedDate& d = in.days[i];
    *bounds[i] = PackFilterDay(d.year, d.month, d.day, i % 2 == 1);
  }
  EndDialog(IDOK);
}
