#include "dialogs/scanprogressdlg.h"

#include <QPainter>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/config.h"
#include "core/timetext.h"
#include "dialogs/messagedlg.h"
#include "dialogs/scansavelist.h"
#include "parsefilesystem/analysiscounts.h"
#include "platform/msgdlg.h"
#include "scan/deepscan.h"
#include "scan/foundsource.h"
#include "scan/savegate.h"
#include "scan/scanrange.h"
#include "scan/scansave.h"
#include "sources/filestore.h"
#include "ui/uifonts.h"

namespace {

constexpr UINT IDD_SCAN_PANEL = 277;
constexpr UINT_PTR kStatusTimer = 1;
constexpr UINT kStatusMs = 200;
constexpr int kFrames = 8;
constexpr int kFrameSize = 48;
constexpr size_t kLineMax = 259;

template <typename T>
T Field(const ProgressRecord& r, size_t offset) {
  T v{};
  std::memcpy(&v, reinterpret_cast<const BYTE*>(&r) + offset, sizeof v);
  return v;
}

CString Lang(const char16_t* key) { return GetLangText(key); }

CString Cut(CString s) { return s.GetLength() > int(kLineMax) ? s.Left(int(kLineMax)) : s; }

int Percent(UINT64 part, UINT64 total) { return total ? int(std::min<UINT64>(part * 100 / total, 100)) : -1; }

// Kinds 2 and 13: sectors to scan, sectors done, count found.
void RenderScanKind(const ProgressRecord& r, ScanStatusView& v, bool mts, bool mustScanEnd,
                    long listedFiles) {
  const UINT64 total = Field<UINT64>(r, 8);
  const UINT64 done = std::min(Field<UINT64>(r, 16), total);
  const DWORD found = !mts && listedFiles >= 0 ? DWORD(listedFiles) : Field<DWORD>(r, 24);
  const unsigned doneMb = unsigned(done >> 11), totalMb = unsigned(total >> 11);
  v.setFirst = true;
  if (mts) {
    v.first = GetLangText(u"ScanMtsWait");
    v.second.Format(GetLangText(u"ScanMtsProgress").GetString(), GetSizeTextMB(done).GetString(),
                    GetSizeTextMB(total).GetString(), unsigned(found));
    v.second += u"     ";  // the gap before the speed: a language text cannot end in blanks
  } else {
    v.first = Lang(mustScanEnd ? u"RecoverWait" : u"RecoverImmediately");
    v.second.Format(u"%s: %u(MB)/%u(MB)     %s: %u     ", Lang(u"ScanRange").GetString(), doneMb, totalMb,
                    Lang(u"FindFileNum").GetString(), unsigned(found));
  }
  CString rate;
  if (GetScanRateText(rate, done, total, CurrentBlockReads())) v.second += rate;
  if (total > 2048) v.barPos = ScanDonePercent(done, total);
}

void RenderClone(const ProgressRecord& r, ScanStatusView& v) {
  const DWORD ok = Field<DWORD>(r, 8), failed = Field<DWORD>(r, 12), total = Field<DWORD>(r, 16);
  const UINT64 handled = UINT64(ok) + failed;
  const unsigned rate = handled ? unsigned(UINT64(ok) * 100 / handled) : 100;
  auto size = [](DWORD blocks) { return GetSizeText(UINT64(blocks) * CLONE_BLOCK_DATA_BYTES); };
  v.setFirst = true;
  v.first.Format(GetLangText(u"CloneProgress").GetString(), size(ok).GetString(), size(failed).GetString(),
                 size(total).GetString(), rate);
  v.second = CString();
  v.barPos = Percent(handled, total);
}

}  // namespace

ScanStatusView RenderScanStatus(const ProgressRecord& r, bool mustScanEnd, long listedFiles) {
  ScanStatusView v;
  v.shown = true;
  switch (r.kind) {
    case PROGRESS_ANALYSIS: {
      // Files found are every file, deleted or not, as the scan's own count is. The store may not
      // hold yet what this record counts: the line's figures are one snapshot, so it never shows
      // fewer files found than the deleted files beside them.
      const DWORD parsed = Field<DWORD>(r, 8) + Field<DWORD>(r, 16);
      const DWORD files = listedFiles >= 0 ? std::max(DWORD(listedFiles), parsed) : parsed;
      v.setFirst = true;
      v.first = Lang(u"WaitParseData");
      v.second.Format(u"%s: %u   %s: %u       %s: %u   %s: %u", Lang(u"FindFileNum").GetString(),
                      unsigned(files), Lang(u"DirFind").GetString(), unsigned(Field<DWORD>(r, 12)),
                      Lang(u"FindDelFile").GetString(), unsigned(Field<DWORD>(r, 16)),
                      Lang(u"FindDelDir").GetString(), unsigned(Field<DWORD>(r, 20)));
      v.second = Cut(v.second);
      break;
    }
    case PROGRESS_DEEP_SCAN:
    case PROGRESS_VIDEO_FRAGMENTS:
      RenderScanKind(r, v, r.kind == PROGRESS_VIDEO_FRAGMENTS, mustScanEnd, listedFiles);
      break;
    case PROGRESS_SCAN_LOAD:
    case PROGRESS_SCAN_WRITE: {
      const DWORD done = Field<DWORD>(r, 8), total = Field<DWORD>(r, 12);
      v.setFirst = true;
      v.first = Lang(r.kind == PROGRESS_SCAN_LOAD ? u"ReadSectorInfo" : u"SaveSectorInfo");
      v.second.Format(u"%s: %u / %u", Lang(u"SectorInfo").GetString(), unsigned(done), unsigned(total));
      v.second = Cut(v.second);
      v.barPos = Percent(done, total);
      break;
    }
    case PROGRESS_VIEW_BUILD:
      v.setFirst = true;
      v.first = Lang(u"WaitSortFile");
      v.second.Format(u"%s: %u    %s: %u", Lang(u"NumberFileSorted").GetString(),
                      unsigned(Field<DWORD>(r, 8)), Lang(u"TotalFiles").GetString(),
                      unsigned(Field<DWORD>(r, 12)));
      v.second = Cut(v.second);
      break;
    case PROGRESS_TEXTS: {
      ProgressTextRecord t;
      std::memcpy(&t, &r, sizeof t);
      t.title[PROGRESS_TITLE_UNITS - 1] = 0;
      t.line1[PROGRESS_LINE_UNITS - 1] = 0;
      v.setFirst = true;
      v.first = CString(t.title);
      v.second = CString(t.line1);
      break;
    }
    case PROGRESS_VIDEO: {
      const DWORD rebuilt = Field<DWORD>(r, 8), total = Field<DWORD>(r, 12);
      v.setFirst = true;
      v.first = GetLangText(u"VideoRebuildWait");
      v.second.Format(GetLangText(u"VideoRebuildCount").GetString(), unsigned(rebuilt), unsigned(total));
      v.second = Cut(v.second);
      v.barPos = Percent(rebuilt, total);
      break;
    }
    case PROGRESS_CLONE:
      RenderClone(r, v);
      break;
    default:
      v.shown = false;
      break;
  }
  return v;
}

CScanProgressDlg::CScanProgressDlg(CWnd* parent) : CSkinChildDialog(IDD_SCAN_PANEL, parent) {}

CScanProgressDlg::~CScanProgressDlg() = default;

void CScanProgressDlg::DoDataExchange() {
  DDX_Control(1001, m_txtFirst);
  DDX_Control(1002, m_txtSecond);
  DDX_Control(1104, m_progress);
  DDX_Control(1105, m_btnPause);
  DDX_Control(1106, m_btnSave);
  DDX_Control(1107, m_btnStop);
}

BOOL CScanProgressDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  SetTimer(kStatusTimer, kStatusMs);
  m_txtFirst.m_crText = 0x0000FF;
  for (CTransparentStatic* line : {&m_txtFirst, &m_txtSecond}) {
    line->m_bSingleLine = true;
    line->m_bEndEllipsis = true;
  }
  m_txtFirst.SetText(CString());
  m_txtSecond.SetText(CString());
  m_progress.SetRange(0, 100);
  for (CSkinButton* b : {&m_btnPause, &m_btnSave, &m_btnStop}) b->SetFont(&AppGuideFont());
  m_btnSave.SetWindowText(GetLangText(u"SaveProgress"));
  m_btnPause.SetWindowText(GetLangText(u"PauseScan"));
  OnCommandId(1105, [this] { OnBnClickedPause(); });
  OnCommandId(1106, [this] { OnBnClickedSave(); });
  OnCommandId(1107, [this] { OnBnClickedStop(); });
  m_bReady = true;
  OnSkinSize(width(), height());
  return TRUE;
}

void CScanProgressDlg::OnSkinSize(int cx, int) {
  if (!m_bReady) return;
  // Buttons 20 px wider than the design's 72: the captions are set in a wider font here.
  m_progress.MoveWindow(70, 5, cx - 180, 15);
  // One pixel more than the design's 15: the program's fonts are a little taller.
  m_txtFirst.MoveWindow(70, 22, cx - 180, 17);
  m_txtSecond.MoveWindow(70, 40, cx - 180, 17);
  m_btnPause.MoveWindow(cx - 100, 5, 92, 22);
  m_btnSave.MoveWindow(cx - 100, 32, 92, 22);
  m_btnStop.MoveWindow(cx - 100, 32, 92, 22);
}

void CScanProgressDlg::DrawBackgroundExtra(CDC* dc) {
  dc->FillSolidRect(0, 0, width(), height(), 0xFFFFFF);
  dc->FrameRect(MakeRect(0, 0, width(), height()), 0xCFCCCA);
  // The busy animation: eight dots, the lit one moving round with each frame.
  QPainter* p = dc->Painter();
  if (!p) return;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QPointF centre(9 + kFrameSize / 2.0, 6 + kFrameSize / 2.0);
  // Only a running job lights a dot: paused or done, the ring stands grey.
  const bool busy = State().load() == SCAN_RUNNING;
  for (int i = 0; i < kFrames; ++i) {
    const double a = i * 2 * M_PI / kFrames;
    const int shade = i == m_nFrame ? 0 : 40 + 24 * ((i - m_nFrame + kFrames) % kFrames);
    p->setPen(Qt::NoPen);
    if (!busy)
      p->setBrush(QColor(200, 204, 210));
    else
      p->setBrush(i == m_nFrame ? QColor(35, 143, 229) : QColor(150 + shade / 3, 170 + shade / 4, 200));
    p->drawEllipse(centre + QPointF(16 * std::cos(a), 16 * std::sin(a)), 4.5, 4.5);
  }
  p->restore();
}

void CScanProgressDlg::OnTimer(UINT_PTR id) {
  const uint32_t state = State().load();
  if (id != kStatusTimer) return;
  // Reading is over: the scan's last count still comes, before the end of the scan asks
  // anything; the dots stand still.
  if (state == SCAN_FINISHED && m_job && isVisible()) {
    m_btnSave.EnableWindow(FALSE);
    m_btnPause.EnableWindow(FALSE);
    TakeScanCount();
    ShowSourceLost();
    return RedrawBackground();  // the dots go grey
  }
  if (state != SCAN_RUNNING && state != SCAN_PAUSED) return;
  // The results being built cannot wait: Pause is not offered for that work, while Continue
  // still is for a pause that came before it.
  m_btnPause.EnableWindow(state == SCAN_PAUSED || !BuildingResults());
  // A recovery job pauses the scan it runs beside without the panel: the caption follows.
  ShowPauseCaption(state == SCAN_PAUSED);
  // While paused the record is left for others (the save's progress); only the count moves.
  UpdateStatus(state == SCAN_RUNNING);
  ShowSourceLost();
  // Saves open with the scan's setup, which a pause at once may come before.
  m_btnSave.EnableWindow(CanSaveProgress());
  if (state != SCAN_RUNNING) return;
  // The busy dots move on with the running scan only, not with every repaint of the panel.
  m_nFrame = (m_nFrame + 1) % kFrames;
  RedrawBackground();
}

void CScanProgressDlg::TakeScanCount() {
  // Other records are left for their own readers (a recovery's after the scan).
  ProgressRecord record;
  if (TakeProgressOfKind(PROGRESS_DEEP_SCAN, &record)) {
    // The scan's last count: the one the building of its results keeps.
    m_last = m_counted = record;
    m_nLastListed = -2;
  }
  UpdateStatus(false);
}

void CScanProgressDlg::UpdateStatus(bool takeRecord) {
  ProgressRecord record;
  const bool fresh = takeRecord && TakeProgress(&record);
  // Counted before the building is looked at: the building empties the store only once it is
  // under way, so a count taken before it is never one of the emptied store.
  long listed = ListedFilesNow();
  // Building the results parses the volumes again, counting from nothing, and empties the store
  // to fill it again: each of its steps keeps the counts the scan ended with.
  const bool building = BuildingResults();
  if (building && listed >= 0 && m_nStepListed >= 0) listed = m_nStepListed;
  if (!building) m_nStepListed = listed;
  if (fresh) {
    m_last = record;
    if (record.kind == PROGRESS_DEEP_SCAN || (record.kind == PROGRESS_ANALYSIS && !building))
      m_counted = record;
  } else if (m_last.kind == PROGRESS_DEEP_SCAN || m_last.kind == PROGRESS_ANALYSIS ||
             ((m_last.kind == PROGRESS_TEXTS || building) && m_counted.kind != PROGRESS_EMPTY)) {
    record = m_last;  // the count of listed files moves on while the scan is paused, too
  } else {
    return;
  }
  // A step of the scan told by its text (the folder tree rebuilt, the results prepared) shows
  // the counts so far beside it: the text names the step.
  const bool step = (record.kind == PROGRESS_TEXTS || (building && record.kind != PROGRESS_DEEP_SCAN)) &&
                    m_counted.kind != PROGRESS_EMPTY;
  ProgressRecord counted = step ? m_counted : record;
  const bool counts = counted.kind == PROGRESS_ANALYSIS;
  if (counts && !building) {
    // The parsers publish their counts only when the shared record is free, so the copy taken
    // may be well behind what they listed; paused, no newer copy is taken at all. The counts
    // themselves are read instead, while the scan they belong to is on.
    const uint32_t state = State().load();
    if (state == SCAN_RUNNING || state == SCAN_PAUSED) {
      DWORD now[4];
      GetAnalysisCounts(now);
      std::memcpy(counted.data + 4, now, sizeof now);
    }
  }
  if (!fresh && !counts && listed == m_nLastListed) return;
  m_nLastListed = listed;
  const bool mustScanEnd = GetSoftCfg(u"MustScanEnd") == u"1";
  ScanStatusView v = RenderScanStatus(counted, mustScanEnd, listed);
  if (!v.shown) return;
  if (step) {
    // A text names its step by its line, a record of counts by its title.
    const ScanStatusView told = RenderScanStatus(record, mustScanEnd, listed);
    v.first = record.kind == PROGRESS_TEXTS && !told.second.IsEmpty() ? told.second : told.first;
    v.setFirst = true;
    v.barPos = -1;
  }
  // A scan that read its range, or a paused one, says so in place of what can be done while it
  // runs.
  if (!step && record.kind == PROGRESS_DEEP_SCAN && State().load() == SCAN_FINISHED)
    v.first = Lang(u"ScanRangeReadWhole");
  else if (!step && record.kind == PROGRESS_DEEP_SCAN && building)
    v.setFirst = false;  // the scan's last count, late: the step named stays
  else if ((counted.kind == PROGRESS_DEEP_SCAN || counts) && m_bShowsPaused)
    v.first = PausedLine();
  if (v.setFirst && v.first != m_txtFirst.GetText()) m_txtFirst.SetText(v.first);
  if (v.second != m_txtSecond.GetText()) m_txtSecond.SetText(v.second);
  if (v.barPos >= 0) m_progress.SetPos(v.barPos);
}

long CScanProgressDlg::ListedFilesNow() const {
  // While the scan lists files, "found" is what the tree lists and what the parsers listed for
  // it, in every step; else the records' own counts.
  const DeepScanParam param = m_job ? m_job->param : GetStoredDeepScanParam();
  if (param.options[OPT_SHOW_WHILE_SCANNING] == 0 || JobVideoKind() != VIDEOSCAN_NONE) return -1;
  DWORD found = 0;
  const bool settled = CountFilesFound([] { return TheFileStore().ListedFileCount(); }, &found);
  // Volumes going to the store are counted twice meanwhile: the figure before stays.
  if (!settled && m_nStepListed >= 0) return m_nStepListed;
  return long(found);
}

void CScanProgressDlg::ShowPauseCaption(bool paused) {
  if (paused == m_bShowsPaused) return;
  m_bShowsPaused = paused;
  const bool clone = JobMode() == MODE_CLONE;
  m_btnPause.SetWindowText(
      GetLangText(paused ? (clone ? u"Continue" : u"ContinueScan") : (clone ? u"Pause" : u"PauseScan")));
  m_nLastListed = -2;  // the lines are written again for the new state
  UpdateStatus(false);
  // Paused before the scan's first count came: said all the same.
  if (paused && !clone && m_last.kind != PROGRESS_DEEP_SCAN && JobVideoKind() == VIDEOSCAN_NONE)
    m_txtFirst.SetText(PausedLine());
  RedrawBackground();
}

void CScanProgressDlg::ShowSourceLost() {
  // A source found lost brings no count of its own (paused, it may come before the first one):
  // the first line says what still holds whatever the counts did. Recovery waits for the medium.
  if (ScanSourceLost.load() == 0 || BuildingResults() || JobMode() == MODE_CLONE) return;
  // A medium replaced never comes back; one gone may.
  const CString line =
      Lang(MediumReplaced(JobSource().devicePath) ? u"ScanSourceReplacedLine" : u"ScanSourceLostLine");
  if (line != m_txtFirst.GetText()) m_txtFirst.SetText(line);
}

CString CScanProgressDlg::PausedLine() const {
  return Lang(GetSoftCfg(u"MustScanEnd") == u"1" ? u"ScanPausedWait" : u"ScanPausedRecover");
}

BOOL CScanProgressDlg::PauseJob() {
  if (BuildingResults() || !PauseScanState(State())) return FALSE;
  ShowPauseCaption(true);
  m_btnSave.EnableWindow(CanSaveProgress());
  return TRUE;
}

BOOL CScanProgressDlg::ResumeJob() {
  ResumeScanState(State());
  ShowPauseCaption(false);
  return TRUE;
}

void CScanProgressDlg::ResetPanel() {
  const bool clone = JobMode() == MODE_CLONE;
  m_btnPause.SetWindowText(GetLangText(clone ? u"Pause" : u"PauseScan"));
  m_bShowsPaused = false;
  m_btnStop.ShowWindow(clone ? SW_SHOW : SW_HIDE);
  m_btnSave.ShowWindow(clone ? SW_HIDE : SW_SHOW);
  m_btnSave.EnableWindow(CanSaveProgress());
  m_txtFirst.SetText(CString());
  m_txtSecond.SetText(CString());
  m_progress.SetPos(0);
  m_last = ProgressRecord();
  m_counted = ProgressRecord();
  m_nLastListed = -1;
  m_nStepListed = -1;
  RedrawBackground();
  State() = SCAN_RUNNING;
}

bool CScanProgressDlg::CanSaveProgress() const {
  const uint32_t s = State().load();
  // Not before the scan's setup opens its saves: a save pressed then could only fail.
  return (s == SCAN_RUNNING || s == SCAN_PAUSED) && ProgressSavesOpen();
}

void CScanProgressDlg::OnBnClickedPause() {
  if (State().load() != SCAN_RUNNING)
    ResumeJob();
  else
    PauseJob();
}

void CScanProgressDlg::OnBnClickedSave() { SaveProgress(); }

BOOL CScanProgressDlg::SaveProgress() {
  // The end of the scan frees what a save reads: once it has begun, nothing can be saved.
  if (!BeginProgressSave()) {
    ShowMessageDlg(GetLangText(u"SaveScanErrEnded"), CString(), CString());
    return FALSE;
  }
  // Read to its end meanwhile (while the exit question was open) is held paused too: its end
  // waits for the outcome.
  const BOOL paused = PauseReadScanState(State());
  if (paused) ShowPauseCaption(true);
  const BOOL ok = SaveScanDataNow();
  EndProgressSave();
  if (paused && ok) ResumeJob();
  m_btnSave.EnableWindow(CanSaveProgress());
  ShowMessageDlg(ok ? ScanSavedText() : ScanSaveFailedText(u"SaveScanErr"), CString(), CString());
  return ok;
}

CString CScanProgressDlg::ExitQuestion() const {
  const bool paused = State().load() == SCAN_PAUSED;
  const CString source = SourceDisplayName(JobSource()),
                mode = ScanSaveModeName(DWORD(JobMode()), DWORD(JobVideoKind()));
  // Saved (or resumed from a save): the scan is not lost, only what it did since.
  CString saveTime;
  bool since = false;
  if (LastScanRunSave(&saveTime, &since))
    return FormatText(GetLangText(since || !paused ? u"SureQuitScanSavedSince" : u"SureQuitScanSaved"),
                      source.GetString(), mode.GetString(), saveTime.GetString());
  return FormatText(GetLangText(paused ? u"SureQuitScanPaused" : u"SureQuitScan"), source.GetString(),
                    mode.GetString());
}

CString CScanProgressDlg::BackQuestion() const {
  if (State().load() != SCAN_PAUSED || !CanSaveProgress() || JobMode() == MODE_CLONE) return CString();
  // A save of it (or the one it resumed) keeps it for the device page's saved-scan tile.
  CString saveTime;
  bool since = false;
  if (LastScanRunSave(&saveTime, &since)) return CString();
  return FormatText(GetLangText(u"SureBackScanPaused"), SourceDisplayName(JobSource()).GetString(),
                    ScanSaveModeName(DWORD(JobMode()), DWORD(JobVideoKind())).GetString());
}

BOOL CScanProgressDlg::AskBackFromPausedScan() {
  const CString question = BackQuestion();
  return question.IsEmpty() || AskLeaving(question, GetLangText(u"Back"), true);
}

BOOL CScanProgressDlg::AskLeaving(const CString& question, const CString& leave, bool offerSave) {
  CMessageDlg box(question, leave, GetLangText(u"Cancel"));
  if (offerSave) box.SetExtraButton(GetLangText(u"SaveScanAndExit"));
  // Enter keeps the scan.
  box.SetSecondDefault(true);
  const INT_PTR answer = box.DoModal();
  if (answer == IDC_MESSAGE_EXTRA) return SaveProgress();
  return answer == IDOK;
}

BOOL AskStopJob(ScanState& state, int mode) {
  if (state.load() != SCAN_RUNNING) return TRUE;
  if (mode == MODE_CLONE)
    return ShowMessageDlg(GetLangText(u"WaitCloneMinute"), GetLangText(u"Yes"), GetLangText(u"No"));
  return !ShowMessageDlg(GetLangText(u"WaitScanMinute"), GetLangText(u"Yes"), GetLangText(u"No"));
}

void CScanProgressDlg::OnBnClickedStop() {
  if (!AskStopJob(State(), JobMode())) return;
  State() = SCAN_STOP;
  if (m_onStopped) m_onStopped();
}
