// The fixture of the tests that run the program's start-up road in this process: its own
// registry folder and Base.dat, the packed configuration, a report sink that records, and a
// small fake system with one volume so the device page never depends on the machine's disks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "apptestutil.h"
#include "core/config.h"
#include "core/report.h"
#include "core/softexit.h"
#include "platform/msgbus.h"
#include "platform/msgdlg.h"
#include "sources/linuxblock.h"
#include "support/fakesystem.h"

namespace apptest {

// The reports the run sent, in order.
inline std::vector<std::pair<DWORD, CString>> g_reports;

inline void RecordReport(DWORD type, BOOL, const CString& text) { g_reports.emplace_back(type, text); }

class AppRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VANTOMIR_REGISTRY_ROOT", (m_dir / "registry").c_str(), 1);
    WriteText((m_dir / "Base.dat"), BaseDatText("AppRun" + std::to_string(getpid())));
    ResetSoftCfgForTest();
    CfgSources sources = GetDefaultCfgSources();
    sources.baseDatPath = CString::FromUtf8((m_dir / "Base.dat"));
    sources.archivePath = CString::FromUtf8(kBinaryDir + "/Recovery.dat");
    sources.baseDatRetryMs = 0;
    SetCfgSources(sources);
    g_reports.clear();
    SetReportSink(RecordReport);
    // The device page enumerates when it is shown: a small fake system with one volume, so the
    // run does not depend on the machine's disks (or stop at "no device found").
    m_sys.Disk(
        {"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block", "ATA", "Disk", "8:0", 65536});
    m_sys.Partition("sda", "sda1", 1, 2048, 40960, "8:1");
    testsupport::ShellStatus("mkfs.fat -F 16 -n APPRUN -C '" + m_sys.Node("sda1") + "' 20480");
    SetSystemBlockRoot(m_sys.root);
  }
  void TearDown() override {
    SetSystemBlockRoot("");
    SetProcessExiting(FALSE);
    SoftExiting.store(FALSE);
    SetReportSink(nullptr);
    SetMessageDlgHook(nullptr);
    ResetCfgSources();
    ResetSoftCfgForTest();
  }
  TempDir m_dir;
  testsupport::FakeSystem m_sys;
};

}  // namespace apptest
