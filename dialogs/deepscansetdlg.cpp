/*
 * Builds the deep-scan parameter dialog from two child pages that share one rectangle and are
 * switched by two tab buttons. The general page fills four number edits and their size labels from
 * the job's DeepScanParam, and keeps each label in step as its text changes. On OK it runs the
 * range checks, reads the four numbers back, clamps the priority range and applies the option
 * boxes, all on a copy. The outer dialog's OnOK asks that page first. Only when it succeeds does
 * it store the parameters, update the job, copy the file-type ticks into the catalogue and narrow
 * the job's source to the scan range.
 */
#include "dialogs/deepscansetdlg.h"

#include <QRegularExpressionValidator>

#include "core/config.h"
#include "dialogs/deepscanparam.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "sources/device.h"

namespace {

constexpr UINT IDD_DEEP_SCAN_SET = 264, IDD_NORMAL_PAGE = 268, IDD_FILE_PAGE = 269;
// Edit i pairs with label kSizeLabelIds[i]; labels are bound from id 1068 up, so label id k is
// m_stLabel[k - 1068] (1075 gives m_stLabel[7]).
constexpr int kEditIds[4] = {1078, 1079, 1080, 1081};
constexpr int kSizeLabelIds[4] = {1070, 1072, 1075, 1077};
// Index i is option i for i below 11, so the ids are not in numeric order: 1092 comes before 1091,
// and 1084 sits at index 11.
constexpr int kOptionIds[13] = {1082, 1083, 1085, 1086, 1087, 1088, 1089, 1090, 1092, 1091, 1093, 1084, 1094};
// Each number's edit and the size label after it, as x, y, width: the edits leave the labels room
// for a size such as "700.00(MB)".
constexpr int kEditPlaces[4][3] = {{100, 11, 82}, {100, 43, 82}, {352, 11, 74}, {352, 43, 74}};
constexpr int kSizeLabelPlaces[4][3] = {{185, 14, 72}, {185, 46, 72}, {429, 14, 71}, {429, 46, 71}};
constexpr COLORREF kPageFrame = 0xCFCCCA;  // RGB(202, 204, 207)
constexpr COLORREF kRed = 0x0000FF;

void Tell(const CString& text) { ShowMessageDlg(text, CString(), CString()); }

// Draws the page's border but leaves the top edge open between gapLeft and gapRight, where the
// marked tab meets the page.
void DrawPageFrame(CDC* dc, int w, int h, int gapLeft, int gapRight) {
  dc->DrawLine(0, 0, gapLeft, 0, kPageFrame);
  dc->DrawLine(gapRight, 0, w, 0, kPageFrame);
  dc->DrawLine(0, 0, 0, h, kPageFrame);
  dc->DrawLine(w - 1, 0, w - 1, h, kPageFrame);
  dc->DrawLine(0, h - 1, w, h - 1, kPageFrame);
}

CString Number(UINT64 v) {
  CString s;
  s.Format(u"%llu", (unsigned long long)v);
  return s;
}

}  // namespace

// ---- general page ----

CDeepScanNormalSetDlg::CDeepScanNormalSetDlg(const DeepScanParam& param, CWnd* parent)
    : CSkinChildDialog(IDD_NORMAL_PAGE, parent), m_param(param) {}

// Binds the ten labels 1068 to 1077 in order, which is what the kSizeLabelIds[i] - 1068 indexing
// relies on.
void CDeepScanNormalSetDlg::DoDataExchange() {
  for (int i = 0; i < 4; ++i) DDX_Control(kEditIds[i], m_edit[i]);
  for (int i = 0; i < 13; ++i) DDX_Control(kOptionIds[i], m_chkOption[i]);
  for (int i = 0; i < 10; ++i) DDX_Control(1068 + i, m_stLabel[i]);
}

BOOL CDeepScanNormalSetDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  m_crText = 0x000000;
  const UINT64 values[4] = {m_param.scanStart, m_param.scanCount, m_param.priorityStart,
                            m_param.priorityCount};
  for (int i = 0; i < 4; ++i) {
    m_edit[i].MoveWindow(kEditPlaces[i][0], kEditPlaces[i][1], kEditPlaces[i][2], 24);
    m_stLabel[kSizeLabelIds[i] - 1068].MoveWindow(kSizeLabelPlaces[i][0], kSizeLabelPlaces[i][1],
                                                  kSizeLabelPlaces[i][2], 20);
    m_edit[i].SetWindowText(Number(values[i]));
    m_stLabel[kSizeLabelIds[i] - 1068].SetText(SizeLabelText(Number(values[i])));
    // The digit validator accepts an empty text, as IsParamNumberText does.
    if (m_edit[i].GetStyle() & ES_NUMBER)
      m_edit[i].setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), &m_edit[i]));
    // Connected after the first texts: setting a text also reports a change.
    QObject::connect(&m_edit[i], &QLineEdit::textChanged, &m_edit[i], [this, i] { OnEditChanged(i); });
  }
  // Only the first 11 boxes are loaded; the two boxes after them are bound but never set here. The
  // tick is bit 0 of the option's value, so a value of 3 ticks its box and 2 does not.
  for (int i = 0; i < PARAM_OPTION_BOXES; ++i) {
    m_chkOption[i].SetCheck(m_param.options[i] & 1);
    m_chkOption[i].EnableWindow(OptionBoxEnabled(i, m_param.options[i]));
  }
  return TRUE;
}

// A valid text (empty, or up to 12 digits) updates the label; an invalid one is left in the edit,
// and the label keeps the last valid size.
void CDeepScanNormalSetDlg::OnEditChanged(int which) {
  const CString text = m_edit[which].GetText();
  if (IsParamNumberText(text)) {
    m_stLabel[kSizeLabelIds[which] - 1068].SetText(SizeLabelText(text));
    return;
  }
  Tell(which == 0   ? GetLangText(u"ScanLbaErr")
       : which == 1 ? GetLangText(u"ScanRangeErr")
       : which == 2 ? GetLangText(u"PriorityLbaInputErr")
                    : GetLangText(u"PriorityRangeInputErr"));
}

// m_nSourceEnd is set by the outer dialog before this page is created; with 0 the device-end check
// is skipped.
BOOL CDeepScanNormalSetDlg::CheckRanges() {
  const ParamRangeError error = CheckParamRanges(m_edit[0].GetText(), m_edit[1].GetText(),
                                                 m_edit[2].GetText(), m_edit[3].GetText(), m_nSourceEnd);
  if (error == ParamRangeError::None) return TRUE;
  Tell(ParamRangeErrorText(error));
  return FALSE;
}

// The checks run before any field of p is set, so on failure *out is untouched. Fields this page
// does not edit keep the values the dialog opened with.
BOOL CDeepScanNormalSetDlg::SaveParam(DeepScanParam* out) {
  DeepScanParam p = m_param;
  if (!CheckRanges()) return FALSE;
  p.scanStart = ParamNumber(m_edit[0].GetText());
  p.scanCount = ParamNumber(m_edit[1].GetText());
  p.priorityStart = ParamNumber(m_edit[2].GetText());
  p.priorityCount = ParamNumber(m_edit[3].GetText());
  // Runs after all four numbers are read, because it moves and cuts the priority range against the
  // scan range just read.
  ClampPriorityRange(p);
  bool ticked[PARAM_OPTION_BOXES];
  for (int i = 0; i < PARAM_OPTION_BOXES; ++i) ticked[i] = m_chkOption[i].GetCheck() == BST_CHECKED;
  ApplyOptionBoxes(p, ticked);
  *out = p;
  return TRUE;
}

// Tab 0 spans 25 to 100 in the dialog; with the page at x 10 that is 15 to 90 here, and the gap 16
// to 89 sits under it.
void CDeepScanNormalSetDlg::DrawBackgroundExtra(CDC* dc) { DrawPageFrame(dc, width(), height(), 16, 89); }

// ---- file-type page ----

CDeepScanFileSetDlg::CDeepScanFileSetDlg(CWnd* parent) : CSkinChildDialog(IDD_FILE_PAGE, parent) {}

void CDeepScanFileSetDlg::DoDataExchange() { DDX_Control(1083, m_tree); }

BOOL CDeepScanFileSetDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  m_tree.FillTree();
  return TRUE;
}

// Only categories the tree reports overwrite their row. Type rows are limited to FILE_TYPE_FIRST
// to FILE_TYPE_LAST and to the table's size.
void CDeepScanFileSetDlg::ApplyChoices() {
  FileCategory category;
  for (DWORD row = 0; row < FileCategoryTable.size(); ++row)
    if (m_tree.GetCategory(row, category)) FileCategoryTable[row] = category;
  for (DWORD row = FILE_TYPE_FIRST; row <= FILE_TYPE_LAST && row < FileTypeTable.size(); ++row)
    FileTypeTable[row].checkState = m_tree.IsTypeEnabled(row) ? 1 : 0;
}

// Tab 1 spans 105 to 180, which is 95 to 170 in page coordinates, so the gap 96 to 169 sits under
// it.
void CDeepScanFileSetDlg::DrawBackgroundExtra(CDC* dc) { DrawPageFrame(dc, width(), height(), 96, 169); }

// ---- the dialog ----

CDeepScanSetDlg::CDeepScanSetDlg(DeepScanJob& job, CWnd* parent)
    : CSkinDialogEx(IDD_DEEP_SCAN_SET, parent),
      m_pageNormal(job.param, this),
      m_pageFile(this),
      m_param(job.param),
      m_job(job) {
  OnCommandId(1067, [this] { ShowTab(0); });
  OnCommandId(1068, [this] { ShowTab(1); });
  // The help address is read from the configuration at each click.
  OnCommandId(3, [] { ShellOpenUrl(GetSoftCfg(u"HelpParam")); });
}

void CDeepScanSetDlg::DoDataExchange() {
  DDX_Control(1067, m_btnTabNormal);
  DDX_Control(1068, m_btnTabFile);
  DDX_Control(3, m_btnHelp);
  DDX_Control(4, m_btnDefault);
  DDX_Control(1, m_btnOk);
  DDX_Control(2, m_btnClose);
  DDX_Control(1084, m_stHint);
}

BOOL CDeepScanSetDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetIcon();
  SetTitle(GetLangText(u"ParamSet"));
  m_stHint.m_crText = kRed;
  m_stHint.SetText(m_stHint.GetWindowText());
  // Must be set before the user can press OK, since the range checks of OK read it.
  m_pageNormal.m_nSourceEnd = m_job.source.deviceSectors;
  for (CSkinChildDialog* page :
       {static_cast<CSkinChildDialog*>(&m_pageNormal), static_cast<CSkinChildDialog*>(&m_pageFile)}) {
    page->Create();
    // Both pages get the same rectangle; ShowTab decides which one is visible.
    page->MoveWindow(10, 70, 500, 230);
  }
  // m_nTabRect holds left and right edges: tab 0 runs from 25 to 100 (width 75), tab 1 from 105 to
  // 180.
  m_btnTabNormal.MoveWindow(m_nTabRect[0], 45, m_nTabRect[1] - m_nTabRect[0], 25);
  m_btnTabFile.MoveWindow(m_nTabRect[2], 45, m_nTabRect[3] - m_nTabRect[2], 25);
  // Opens on the general page with its tab marked.
  ShowTab(0);
  m_btnHelp.ShowWindow(GetSoftCfg(u"HelpParam").IsEmpty() ? SW_HIDE : SW_SHOW);
  m_btnOk.setFocus();
  return TRUE;
}

// Any value other than 0 or 1 hides both pages and unmarks both tabs.
void CDeepScanSetDlg::ShowTab(int tab) {
  m_btnTabNormal.m_bHeldDown = tab == 0;
  m_btnTabFile.m_bHeldDown = tab == 1;
  m_btnTabNormal.update();
  m_btnTabFile.update();
  m_pageNormal.ShowWindow(tab == 0 ? SW_SHOW : SW_HIDE);
  m_pageFile.ShowWindow(tab == 1 ? SW_SHOW : SW_HIDE);
}

// On a refused check the dialog stays open and nothing is stored. On success the source becomes
// firstSector = scanStart and sectorCount = scanCount.
void CDeepScanSetDlg::OnOK() {
  DeepScanParam p;
  if (!m_pageNormal.SaveParam(&p)) return;
  SetStoredDeepScanParam(p);
  m_job.param = p;
  m_pageFile.ApplyChoices();
  m_job.source.firstSector = p.scanStart;
  m_job.source.sectorCount = p.scanCount;
  EndDialog(IDOK);
}

BOOL RunDeepScanSetDlg(DeepScanJob& job, CWnd* parent) {
  CDeepScanSetDlg dlg(job, parent);
  // TRUE only when OK passed every check; closing the dialog in any other way returns FALSE.
  return dlg.DoModal() == IDOK ? TRUE : FALSE;
}
