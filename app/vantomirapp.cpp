#include "app/vantomirapp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "ckctrl/previewworker.h"
#include "ckctrl/skinsettings.h"
#include "ckctrl/splashstate.h"
#include "ckctrl/thumbcache.h"
#include "core/appversion.h"
#include "core/config.h"
#include "core/crashdump.h"
#include "core/fatalexit.h"
#include "core/machineid.h"
#include "core/pathutil.h"
#include "core/reportsender.h"
#include "core/softreg.h"
#include "core/softstart.h"
#include "core/trace.h"
#include "dialogs/messagedlg.h"
#include "dialogs/previewdlg.h"
#include "dialogs/progressdlg.h"
#include "dialogs/vantomirdlg.h"
#include "platform/crashguard.h"
#include "platform/msgbus.h"
#include "platform/singleinstance.h"
#include "scan/deepscan.h"
#include "scan/recoverjob.h"
#include "scan/scaninstall.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"
#include "sources/filefilter.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "ui/filedialogs.h"
#include "ui/mainwnd.h"
#include "ui/stdctrls.h"
#include "ui/uidispatcher.h"
#include "ui/uifonts.h"

namespace {

// The window a second start's request goes to (set while the main window runs).
std::atomic<HWND> g_activateTarget{nullptr};
// The main window while it runs, for the recovery jobs' pause and resume (UI thread).
CVantomirDlg* g_mainDlg = nullptr;

// A message box without a display would wait for ever: then standard error alone says it.
bool HasDisplay() {
  const QString name = QGuiApplication::platformName();
  return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
}

void ShowPlainMessage(const CString& text) {
  std::fprintf(stderr, "vantomir: %s\n", text.ToUtf8().c_str());
  std::fflush(stderr);
  if (qApp && HasDisplay()) AfxMessageBox(text);
}

// The language files may be what could not be read: then the text is chosen by the language
// Base.dat names, or by the desktop's when Base.dat was not read either.
CString ConfigFailureText() {
  const CString text = GetLangText(u"CfgReadFailed");
  if (!text.IsEmpty()) return text;
  CString language = GetBaseCfg(u"Language");
  if (language.IsEmpty()) ReadBaseDatValue(u"language", language);
  const bool chinese = language.IsEmpty() ? IsChineseUiLanguage() : language.CompareNoCase(u"CN") == 0;
  return PackedFailureText(chinese ? u"CN" : u"EN");
}

[[noreturn]] void EndWithConfigFailure(const CString& osText, const CString& errorText) {
  ShowPlainMessage(ConfigFailureText());
  const CString message = FormatText(u"Get config failed! Ver: %s Svn: %u OS: %s ", APP_VERSION_TEXT,
                                     APP_REVISION, osText.GetString()) +
                          errorText;
  // No report server to take it: say it where the user can see it.
  std::fprintf(stderr, "vantomir: %s\n", message.ToUtf8().c_str());
  std::fflush(nullptr);
  FatalExit(0, message);
}

// The splash's keys, while a splash window exists.
class SplashKeyFilter : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && HandleSplashKey(static_cast<QKeyEvent*>(event)->key()))
      return true;
    return QObject::eventFilter(watched, event);
  }
};

void InstallRecoverHooks(CVantomirDlg* dlg) {
  g_mainDlg = dlg;
  // The options and finished dialogs, and the result page's panel for pause, resume and state.
  InstallRecoverJobHooks();
}

// The end of the desktop session (SIGTERM, SIGHUP) or Ctrl+C: the main window ends without the
// question, and the shut-down stops the jobs before it frees, as after Exit.
int g_signalPipe[2] = {-1, -1};

void OnEndSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &byte, 1);
}

void InstallEndSignals() {
  if (g_signalPipe[0] >= 0 || pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char buffer[16];
    while (read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    TraceText(u"Asked to end by a signal");
    // A modal box runs its own loop inside the main one: end those first, or the main
    // window's loop would only end once the user answered them.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dlg = dynamic_cast<CDialog*>(widget);
      if (dlg && dlg != g_mainDlg && dlg->IsInModalLoop()) dlg->EndDialog(IDCANCEL);
    }
    if (g_mainDlg) g_mainDlg->EndDialog(IDCANCEL);
  });
  struct sigaction action = {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

bool WaitForJobThreads(DWORD ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (LiveThreadCount.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

CVantomirApp& TheApp() {
  static CVantomirApp* app = new CVantomirApp;  // never destroyed: jobs may outlive the close
  return *app;
}

bool IsChineseUiLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::strncmp(value, "zh_CN", 5) == 0 || std::strncmp(value, "zh_TW", 5) == 0;
  }
  return false;
}

CString SingleRunName() { return GetSoftCfg(u"SingleRunStr") + u"-" + GetBaseCfg(u"Version"); }

CString SoftRunningText(const CString& format, const CString& name) {
  CString text = format;
  const int at = text.Find(u"%s");
  if (at >= 0) text = text.Left(at) + name + text.Mid(at + 2);
  return text;
}

BOOL CVantomirApp::InitInstance() {
  InstallUiDispatcher();
  InstallMessageDlg();
  InstallProgressDlg();
  InstallFileDialogs();
  InstallEndSignals();
  static SplashKeyFilter* splashKeys = new SplashKeyFilter;
  qApp->installEventFilter(splashKeys);
  InitSoftEnv();
  SplashEnabled = GetSoftCfg(u"Splash") == u"1" ? TRUE : FALSE;
  RunMainDlg();
  return FALSE;
}

void CVantomirApp::InitSoftEnv() {
  std::setlocale(LC_ALL, "");
  std::srand(unsigned(std::time(nullptr)));
  m_strMachineId = CString::FromUtf8(GetMachineId());
  TraceText(m_strMachineId);
  GetOsVersionText(m_strOsVersion);
  CString errorText;
  if (!InitSoftCfg(errorText)) EndWithConfigFailure(m_strOsVersion, errorText);
  // The registry key and the report server are fixed from the archive's values before the web
  // parameters can change anything.
  InitSoftRegKey(TRUE);
  StartReportServices();
  InstallEngineHooks();
  InitUiFonts();
  TraceText(u"Trace to file!");
}

// The crash guard and the report sender. Consent is not known yet (it is read once this copy
// is the only one running): until then no report leaves.
void CVantomirApp::StartReportServices() {
  CrashHandlerSettings crash;
  crash.folder = GetCrashDumpFolder();
  crash.brand = GetBaseCfg(u"Brand");
  crash.brandGroupA = IsBrandGroupA();
  crash.readErrorSeen = &ReadErrorSeen;
  InstallCrashHandler(crash);
  ReportSenderSettings sender;
  sender.machineId = m_strMachineId.ToUtf8();
  sender.serverAddress = GetSoftCfg(u"ReportServer");
  SetReportSenderSettings(sender);
  StartReportSender();
}

BOOL CVantomirApp::CheckSingleRun() {
  const CString name = SingleRunName();
  BOOL exists = FALSE;
  m_hSingleRunMutex = CreateSingleRunMutex(name, exists);
  if (!exists) return FALSE;
  const CString text = SoftRunningText(GetLangText(u"SoftRunning"), GetSoftCfg(u"NormalName"));
  std::fprintf(stderr, "vantomir: %s\n", text.ToUtf8().c_str());
  std::fflush(stderr);
  if (HasDisplay()) {
    // The skinned box, like every other: an end signal ends it as it ends theirs. It comes
    // before the wake-up, or the window brought forward would cover it.
    InitSkinSettings();
    TraceText(u"Already-running box shown");
    RunMessageDlg(text, CString(), CString());
  }
  ActivateRunningInstance(name);
  m_hSingleRunMutex = nullptr;
  return TRUE;
}

BOOL CVantomirApp::RunMainDlg() {
  if (CheckSingleRun()) return FALSE;
  CString join;
  m_bJoinImprove = ReadSoftRegValue(join, u"JoinImproveSoft") && join == u"1";
  ReportSenderSettings sender = GetReportSenderSettings();
  sender.joinImprove = m_bJoinImprove;
  SetReportSenderSettings(sender);
  m_strDetailCode = GetDetailCode();
  SetSoftDetailCode(m_strDetailCode);
  SetFatalExitRunId(m_strRunId);
  InitSkinSettings();
  InitTypeNameTable();
  TheFileFilter.SetDefaults();

  SoftStartSettings start;
  start.osVersion = m_strOsVersion;
  start.dumpFolder = GetCrashDumpFolder();
  StartSoftStartThread(start);

  // The preview worker runs before any window can ask it for a thumbnail.
  StartPreviewWorker();
  CVantomirDlg dlg;
  AfxSetMainWnd(&dlg);
  CreatePreviewWindow(nullptr);
  InstallRecoverHooks(&dlg);
  g_activateTarget.store(dlg.GetSafeHwnd());
  if (m_hSingleRunMutex)
    SetSingleRunActivateHandler(m_hSingleRunMutex,
                                [] { PostMessage(g_activateTarget.load(), WM_ACTIVATE_RUNNING); });
  dlg.RunAsMainWindow();
  Teardown(dlg);
  return TRUE;
}

void CVantomirApp::Teardown(CVantomirDlg& dlg) {
  if (m_hSingleRunMutex) SetSingleRunActivateHandler(m_hSingleRunMutex, nullptr);
  g_activateTarget.store(nullptr);
  // Stop first, free last: workers waiting on the user interface are let go, the scan is told
  // to stop, and nothing is freed while a job thread may still read it.
  SetProcessExiting(TRUE);
  dlg.ScanStateWord().store(SCAN_STOP);
  StopPreviewWorkerThread();
  m_bJobsLeftRunning = !WaitForJobThreads(JOB_END_WAIT_MS);
  InstallRecoverHooks(nullptr);
  ScanMainWindow.store(nullptr);
  TheFileStore().SetMainWindow(nullptr);
  AfxSetMainWnd(nullptr);
  if (!m_bJobsLeftRunning) {
    DestroyPreviewWindow();
    ReleaseAllSectorInfo();
    TheFileStore().ClearAllSources();
    EmptyThumbCache();
  } else {
    TraceText(u"Jobs still running at the close: the process ends without freeing their data");
  }
  CloseSingleRunMutex(m_hSingleRunMutex);
  m_hSingleRunMutex = nullptr;
  // Nothing of this run is left in the shared-memory folder once it has ended.
  ReleaseCrashGuard();
}

int CVantomirApp::ExitInstance() {
  StopReportSender(REPORT_SEND_TIMEOUT_MS);
  if (!m_bJobsLeftRunning) TheFileStore().ClearAllSources();
  RemoveUiDispatcher();
  return 0;
}
