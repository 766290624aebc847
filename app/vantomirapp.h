// The application object: the start-up road from the configuration to the main window, the
// single-instance guard, and the shut-down that stops the jobs before anything is freed.
#pragma once

#include "platform/cstring.h"

class CVantomirDlg;

// How long the close waits for running jobs to end before the process ends without freeing
// what they may still touch.
constexpr DWORD JOB_END_WAIT_MS = 5000;

class CVantomirApp {
 public:
  CVantomirApp() = default;
  CVantomirApp(const CVantomirApp&) = delete;
  CVantomirApp& operator=(const CVantomirApp&) = delete;

  // On the user-interface thread once the QApplication exists: start-up, the main window's
  // run and the teardown. Always FALSE (the program's message loop is never entered).
  BOOL InitInstance();
  // Environment, configuration and fonts; ends the process when the configuration cannot be
  // loaded.
  void InitSoftEnv();
  // The crash guard and the report sender, once the configuration is loaded.
  void StartReportServices();
  // FALSE when another copy runs; TRUE after the main window's run.
  BOOL RunMainDlg();
  // TRUE when another copy holds the name: that copy was asked to come forward.
  BOOL CheckSingleRun();
  // The process's exit code.
  int ExitInstance();
  // A job did not end in time at the close: shared state must not be destroyed under it.
  bool LeftJobsRunning() const { return m_bJobsLeftRunning; }

  HANDLE m_hSingleRunMutex = nullptr;
  BOOL m_bJoinImprove = FALSE;
  CString m_strDetailCode;
  CString m_strOsVersion;
  CString m_strRunId;
  CString m_strMachineId;

 private:
  void Teardown(CVantomirDlg& dlg);
  bool m_bJobsLeftRunning = false;
};

CVantomirApp& TheApp();

// The single-instance name: "SingleRunStr" + "-" + the Base.dat "Version".
CString SingleRunName();
// "SoftRunning" with the one %s replaced by name (no other conversion is read).
CString SoftRunningText(const CString& format, const CString& name);
// Chinese (zh_CN, zh_TW) by the locale variables that messages follow.
bool IsChineseUiLanguage();
