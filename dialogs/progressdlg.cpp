/*
 * Shows a job's progress in a skinned dialog driven by a shared state word and progress records.
 * ShowProgressDlgUi creates the dialog on the UI thread without showing it. CloseProgressDlgUi
 * then runs it modally, blocks until it ends, deletes it and reports whether the job finished.
 * While it runs, a 100 ms timer reads the state word, ends the dialog 200 ms after reading stop or
 * finished, and takes the latest record. RenderProgress turns that record into a title, a bar
 * position and up to four rows, PlaceControls re-lays the controls when the record kind changes,
 * and Stop writes SCAN_STOP into the same word.
 */
#include "dialogs/progressdlg.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "core/config.h"
#include "core/scanshared.h"
#include "core/uihooks.h"
#include "parsefilesystem/enumerate.h"
#include "platform/msgbus.h"
#include "scan/deepscanjob.h"

namespace {

constexpr UINT IDD_PROGRESS = 133;
constexpr UINT_PTR kTickTimer = 1;
constexpr int kTickMs = 100;
constexpr int kCloseDelayMs = 200;
constexpr int kRowX = 17, kRowW = 411, kRowH = 20;

CProgressDlg* g_progressDlg = nullptr;  // UI thread only

// Reads a T at a byte offset of the record through memcpy, so the offset needs no alignment for T
// and the read breaks no aliasing rule.
template <typename T>
T Field(const ProgressRecord& r, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const BYTE*>(&r) + offset, sizeof(T));
  return v;
}

// A UTF-16 text field of at most units characters, ending at its first NUL.
CString TextField(const ProgressRecord& r, size_t offset, size_t units) {
  // Clamped so the read stops at the end of the record: at offset 270, no more than
  // (sizeof(ProgressRecord) - 270) / 2 characters are read.
  units = std::min(units, (sizeof(ProgressRecord) - offset) / 2);
  std::u16string s;
  for (size_t i = 0; i < units; ++i) {
    char16_t ch = Field<char16_t>(r, offset + 2 * i);
    if (!ch) break;
    s += ch;
  }
  return CString(s);
}

CString Fmt(const char16_t* format, ...) {
  CString s;
  va_list args;
  va_start(args, format);
  s.FormatV(format, args);
  va_end(args);
  return s;
}

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Marks the row as changed. OnTimer rewrites only marked rows, so unmarked rows keep their earlier
// text.
void SetRow(ProgressView& v, int row, const CString& text) {
  v.setRow[size_t(row)] = true;
  v.rows[size_t(row)] = text;
}

}  // namespace

// Kinds 1, 5 and 11 show rows only; every other kind, unknown ones included, gets the bar.
bool ProgressKindHasBar(DWORD kind) { return !(kind == 1 || kind == 5 || kind == 11); }

// Translates one record without touching the dialog; each kind reads its fields at fixed byte
// offsets, and the view says what OnTimer should change.
ProgressView RenderProgress(const ProgressRecord& r) {
  ProgressView v;
  v.withBar = ProgressKindHasBar(r.kind);
  v.shown = true;
  switch (r.kind) {
    case 1: {
      v.setTitle = true;
      v.titleKey = u"WaitParseData";
      const CString f = GetLangText(u"FindFileNum"), d = GetLangText(u"DirFind");
      const CString fd = GetLangText(u"FindDelFile"), dd = GetLangText(u"FindDelDir");
      SetRow(
          v, 0,
          Fmt(u"%s:  %u     %s:  %u", f.GetString(), Field<DWORD>(r, 8), d.GetString(), Field<DWORD>(r, 12)));
      SetRow(v, 1,
             Fmt(u"%s:  %u     %s:  %u", fd.GetString(), Field<DWORD>(r, 16), dd.GetString(),
                 Field<DWORD>(r, 20)));
      break;
    }
    case 2: {
      v.setTitle = true;
      v.titleKey = u"WaitScanData";
      const UINT64 total = Field<UINT64>(r, 8);
      // Clamped so neither the bar nor the done figure ever passes the total.
      const UINT64 done = std::min(Field<UINT64>(r, 16), total);
      // The bar is set only when total is above 2048. Both values are divided by 2048 before the
      // ratio: done 3,072,000 of 6,144,000 gives 1500 * 100 / 3000 = 50.
      if (total > 2048) v.barPos = int((done / 2048) * 100 / (total / 2048));
      const CString range = GetLangText(u"ScanRange"), found = GetLangText(u"FindFileNum");
      SetRow(v, 0,
             Fmt(u"%s: %u(MB)/%u(MB)     %s: %u     ", range.GetString(), DWORD(done / 2048),
                 DWORD(total / 2048), found.GetString(), Field<DWORD>(r, 24)));
      CString rate;
      // Row 1 is set only when a rate text is available; otherwise it keeps what it showed before.
      if (GetScanRateText(rate, done, total, CurrentBlockReads())) SetRow(v, 1, rate);
      SetRow(v, 2,
             Fmt(u"Ebr: %u     Fat dbr: %u     Ntfs dbr: %u     Exfat dbr: %u ", Field<DWORD>(r, 28),
                 Field<DWORD>(r, 36), Field<DWORD>(r, 32), Field<DWORD>(r, 40)));
      SetRow(v, 3,
             Fmt(u"File record: %u     Fat dir: %u     Ntfs dir: %u     Exfat dbr: %u ", Field<DWORD>(r, 44),
                 Field<DWORD>(r, 48), Field<DWORD>(r, 52), Field<DWORD>(r, 56)));
      break;
    }
    case 3: {
      v.setTitle = true;
      v.titleKey = u"WaitRecoverData";
      const DWORD totalMiB = DWORD(Field<UINT64>(r, 16) / 1048576);
      const DWORD doneMiB = DWORD(Field<UINT64>(r, 24) / 1048576);
      // Whole MiB on both sides, for example 512 of 2048 gives 25. A total under 1 MiB gives 0,
      // and the bar is left unset rather than divided by zero.
      if (totalMiB != 0) v.barPos = int(UINT64(doneMiB) * 100 / totalMiB);
      SetRow(v, 0, TextField(r, 48, 260));
      SetRow(v, 1, Fmt(u"%s(MB):  %u / %u", GetLangText(u"TotalCopyData").GetString(), doneMiB, totalMiB));
      SetRow(v, 2,
             Fmt(u"%s:  %u / %u", GetLangText(u"NumberOfFiles").GetString(), Field<DWORD>(r, 12),
                 Field<DWORD>(r, 8)));
      SetRow(v, 3,
             Fmt(u"%s(MB):  %u / %u", GetLangText(u"CurrCopyData").GetString(),
                 DWORD(Field<UINT64>(r, 40) / 1048576), DWORD(Field<UINT64>(r, 32) / 1048576)));
      break;
    }
    case 5: {
      v.setTitle = true;
      v.titleKey = u"WaitGetPartInfo";
      SetRow(v, 0, Fmt(u"%s:  %u", GetLangText(u"FindPartNum").GetString(), Field<DWORD>(r, 8)));
      // The volume's node: its drive letter is only an identity inside the program.
      SetRow(v, 1,
             Fmt(u"%s:  %s", GetLangText(u"CurrPart").GetString(),
                 TextField(r, offsetof(ProgressEnumRecord, deviceNode),
                           std::size(ProgressEnumRecord{}.deviceNode))
                     .GetString()));
      SetRow(v, 2,
             Fmt(u"%s:  %s", GetLangText(u"PartFormat").GetString(), TextField(r, 14, 128).GetString()));
      SetRow(v, 3,
             Fmt(u"%s:  %s", GetLangText(u"PartVolume").GetString(), TextField(r, 270, 128).GetString()));
      break;
    }
    case 7:
    case 8: {
      v.setTitle = true;
      v.titleKey = r.kind == 7 ? u"ReadSectorInfo" : u"SaveSectorInfo";
      const DWORD done = Field<DWORD>(r, 8), total = Field<DWORD>(r, 12);
      // Widened to 64 bits before the multiply: done 50,000,000 times 100 would overflow 32 bits.
      if (total != 0) v.barPos = int(UINT64(done) * 100 / total);
      SetRow(v, 1, Fmt(u"%s: %u / %u", GetLangText(u"SectorInfo").GetString(), done, total));
      break;
    }
    case 11: {
      // Two free text lines, with no title and no bar.
      SetRow(v, 1, TextField(r, offsetof(ProgressTextRecord, line1), PROGRESS_LINE_UNITS));
      SetRow(v, 2, TextField(r, offsetof(ProgressTextRecord, line2), PROGRESS_LINE_UNITS));
      break;
    }
    default:
      // Unknown kinds are not shown; OnTimer then changes nothing beyond the layout.
      v.shown = false;
      break;
  }
  return v;
}

CProgressDlg::CProgressDlg(uint32_t* stateWord, CWnd* parent)
    : CSkinDialogEx(IDD_PROGRESS, parent), m_pState(stateWord) {}

void CProgressDlg::DoDataExchange() {
  DDX_Control(1005, m_label1005);
  for (int i = 0; i < 4; ++i) DDX_Control(1001 + i, m_rows[i]);
  DDX_Control(1017, m_progress);
  DDX_Control(246, m_btnHidden246);
  DDX_Control(1, m_btnStop);
  for (int i = 0; i < 3; ++i) DDX_Control(1006 + i, m_labels[i]);
}

// The word is shared with the job, so it is read atomically. Without a word the dialog reads as
// stopped and closes.
uint32_t CProgressDlg::ReadState() const {
  return m_pState ? std::atomic_ref<uint32_t>(*m_pState).load() : uint32_t(SCAN_STOP);
}

BOOL CProgressDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetTimer(kTickTimer, kTickMs);
  // Zero, so the first record of any other kind runs PlaceControls.
  m_nLastKind = 0;
  // Everything starts hidden; PlaceControls shows the bar and Stop once the first record arrives.
  m_progress.hide();
  m_btnHidden246.hide();
  m_btnStop.hide();
  m_label1005.hide();
  for (auto& label : m_labels) label.hide();
  for (CBmpButton* b : {&m_btnClose, &m_btnMax, &m_btnMin, &m_btnMenu}) b->hide();
  for (auto& row : m_rows) row.SetText(CString());
  OnCommandId(1, [this] { OnBnClickedStop(); });
  // The hidden button 246 also stops the job.
  OnCommandId(246, [this] { OnBnClickedStop(); });
  m_bInitialised = true;
  SetIcon();
  SetTitle(GetLangText(u"ProcessInfo"));
  return TRUE;
}

// This only asks the job to stop: the dialog ends on a later tick, when the timer reads SCAN_STOP.
// The buttons are disabled, so further clicks do nothing.
void CProgressDlg::OnBnClickedStop() {
  if (m_pState) std::atomic_ref<uint32_t>(*m_pState).store(SCAN_STOP);
  m_btnStop.EnableWindow(FALSE);
  m_btnHidden246.EnableWindow(FALSE);
}

void CProgressDlg::PlaceControls(DWORD kind) {
  m_label1005.MoveWindow(kRowX, 45, kRowW, kRowH);
  const bool bar = ProgressKindHasBar(kind);
  // With a bar the rows start under it, at 70, 90, 110 and 130. Without one they start where the
  // bar would be.
  const int firstRow = bar ? 70 : 45;
  if (bar) {
    m_progress.MoveWindow(kRowX, 45, kRowW, kRowH);
    m_progress.show();
  } else {
    m_progress.hide();
  }
  for (int i = 0; i < 4; ++i) m_rows[i].MoveWindow(kRowX, firstRow + 20 * i, kRowW, kRowH);
  m_btnHidden246.MoveWindow(278, 150, 70, 25);
  m_btnHidden246.hide();
  m_btnStop.MoveWindow(360, 150, 70, 25);
  m_btnStop.show();
  // Cleared, so rows the new kind never sets do not show the old kind's text.
  for (auto& row : m_rows) row.SetText(CString());
  m_nLastKind = kind;
}

void CProgressDlg::OnTimer(UINT_PTR id) {
  if (id != kTickTimer) return;
  const uint32_t state = ReadState();
  // m_bClosing makes the delayed end be scheduled once, not again on every 100 ms tick before it
  // fires.
  if ((state == SCAN_STOP || state == SCAN_FINISHED) && !m_bClosing) {
    // End a little later without holding up the event loop; the tick goes on meanwhile.
    m_bClosing = true;
    QTimer::singleShot(kCloseDelayMs, this, [this] { EndDialog(IDOK); });
  }
  ProgressRecord record;
  if (!TakeProgress(&record)) return;
  // A change of kind re-lays the controls before the record is drawn.
  if (record.kind != m_nLastKind) PlaceControls(record.kind);
  const ProgressView view = RenderProgress(record);
  if (!view.shown) return;
  if (view.setTitle) SetTitle(GetLangText(view.titleKey));
  if (view.barPos >= 0) m_progress.SetPos(view.barPos);
  for (int i = 0; i < 4; ++i)
    if (view.setRow[size_t(i)]) m_rows[i].SetText(view.rows[size_t(i)]);
}

CProgressDlg* GetProgressDlg() { return g_progressDlg; }

// Creates the dialog without showing it; CloseProgressDlgUi runs it. Returns FALSE while exiting,
// without a state word, when a dialog already exists, or when the UI thread could not run the
// lambda.
BOOL ShowProgressDlgUi(uint32_t* stateWord, HWND parent) {
  if (IsProcessExiting() || !stateWord) return FALSE;
  BOOL result = FALSE;
  auto show = [&] {
    // Checked again inside, because the lambda may also arrive through RunOnUiThread.
    if (!OnGuiThread() || g_progressDlg) return;
    g_progressDlg = new CProgressDlg(stateWord, nullptr);
    // Drops any record left over from an earlier job.
    ClearProgress();
    result = TRUE;
  };
  if (OnGuiThread())
    show();
  else if (!RunOnUiThread(show))
    return FALSE;
  return result;
}

// Runs the dialog modally, blocking until the timer sees stop or finished, then deletes it.
// Returns TRUE only when the job finished; with no dialog, or if the call could not run, it
// returns FALSE.
BOOL CloseProgressDlgUi() {
  uint32_t state = SCAN_STOP;
  auto run = [&] {
    CProgressDlg* dlg = g_progressDlg;
    if (!OnGuiThread() || !dlg) return;
    dlg->DoModal();
    // Read before the delete, while dlg is still valid.
    state = dlg->ReadState();
    g_progressDlg = nullptr;
    delete dlg;
  };
  if (OnGuiThread())
    run();
  else if (!RunOnUiThread(run))
    return FALSE;
  return state == SCAN_FINISHED ? TRUE : FALSE;
}

// Registers both functions through SetUpperLayerHooks; the other fields keep the values a
// default-built UpperLayerHooks has.
void InstallProgressDlg() {
  UpperLayerHooks hooks;
  hooks.showProgressDlg = &ShowProgressDlgUi;
  hooks.closeProgressDlg = &CloseProgressDlgUi;
  SetUpperLayerHooks(hooks);
}
