#include "core/crashdump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/pathutil.h"
#include "core/reportpacket.h"
#include "core/reportsender.h"
#include "core/softstart.h"
#include "loopbackserver.h"
#include "platform/crashguard.h"
#include "support/files.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

using loopback::LoopbackServer;
using testsupport::ReadString;
using testsupport::TempDir;
using testsupport::WriteAll;

const std::string kMachineId = "0123456789ABCDEF0123456789ABCDEF01234567";  // 40 characters

void Configure(BOOL consent, const CString& address) {
  ReportSenderSettings s;
  s.machineId = kMachineId;
  s.joinImprove = consent;
  s.serverAddress = address;
  s.timeoutMs = 2000;
  SetReportSenderSettings(s);
}

struct ChildRun {
  int status = 0;
  std::string out;
};

// In the crashing program's environment, as a token or a proxy password would be.
const std::string kSecret = "SECRET-7f3a9c-do-not-keep";

// Runs the crashing program with its dump folder, as user `uid` when one is given (through
// setpriv); its standard output goes to out.
ChildRun RunCrashChild(const TempDir& dir, const char* mode, int uid = -1) {
  const std::string outFile = dir / "child.out";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
  // The sanitizer would take the fault first; the guard under test must see it.
  env.emplace_back("ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0");
  env.emplace_back("VANTOMIR_TEST_TOKEN=" + kSecret);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string folder = dir.path().string();
  const std::string user = std::to_string(uid);
  const std::string reuid = "--reuid=" + user, regid = "--regid=" + user;
  std::vector<const char*> argv = {CRASH_CHILD_PATH, folder.c_str(), mode, nullptr};
  if (uid >= 0) argv.insert(argv.begin(), {"setpriv", reuid.c_str(), regid.c_str(), "--clear-groups"});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ChildRun run;
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), envp.data()) == 0)
    waitpid(pid, &run.status, 0);
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadString(outFile);
  unlink(outFile.c_str());
  return run;
}

std::vector<std::string> DumpNames(const TempDir& dir) {
  std::vector<CString> paths, names;
  FindDumpFiles(CString::FromUtf8(dir.path().string()), paths, names);
  std::vector<std::string> out;
  for (const CString& n : names) out.push_back(n.ToUtf8());
  return out;
}

// tag -> payload; an empty map when the layout is broken.
std::map<DWORD, std::string> ParseDump(const std::string& dump) {
  std::map<DWORD, std::string> records;
  if (dump.compare(0, 8, CRASH_DUMP_MAGIC) != 0) return {};
  size_t at = 8;
  for (;;) {
    if (at + 8 > dump.size()) return {};
    const DWORD tag = GetU32(reinterpret_cast<const BYTE*>(dump.data()) + at);
    const DWORD length = GetU32(reinterpret_cast<const BYTE*>(dump.data()) + at + 4);
    if (at + 8 + length > dump.size()) return {};
    records[tag] = dump.substr(at + 8, length);
    at += 8 + length;
    if (tag == CRASH_REC_END) return at == dump.size() ? records : std::map<DWORD, std::string>();
  }
}

uint64_t U64(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, bytes.data() + at, 8);
  return v;
}

class CrashDumpTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetReportSenderForTest(); }
  void TearDown() override { ResetReportSenderForTest(); }
  CString Folder() const { return CString::FromUtf8(m_dir.path().string()); }
  TempDir m_dir;
};

TEST(DumpName, StemOfRevisionBrandAndFlag) {
  // Brand group A: only the brand's first character.
  EXPECT_EQ(MakeDumpStem(u"Kestrin", TRUE, FALSE).ToUtf8(), "6919K3_0");
  EXPECT_EQ(MakeDumpStem(u"Ferrow", FALSE, TRUE).ToUtf8(), "6919Ferrow3_1");
  // Cut to 54 characters, then the time: at most 63 in all.
  const CString longStem = MakeDumpStem(CString::FromUtf8(std::string(64, 'F')), FALSE, FALSE);
  EXPECT_EQ(longStem.GetLength(), 54);
  EXPECT_EQ(MakeDumpName(longStem, 7, 5).GetLength(), 63);
  EXPECT_EQ(MakeDumpName(u"s", 23, 59), u"s_2359.dmp");
  // Nothing in the name can leave the folder or trouble a file system.
  EXPECT_EQ(MakeDumpStem(u"Br/a/../nd c", FALSE, FALSE).ToUtf8(), "6919Br_a_.._nd_c3_0");
}

// Dumps go to the user's own private state folder, never to the program folder: as root every
// program folder is writable, and an installed one is shared with every user.
TEST_F(CrashDumpTest, DumpsGoToTheUsersPrivateStateFolder) {
  ASSERT_EQ(access(GetExeDir().ToUtf8().c_str(), W_OK), 0) << "the case is a writable program folder";
  testsupport::ScopedEnv home("HOME", m_dir.str()), state("XDG_STATE_HOME", std::nullopt);
  const std::string want = m_dir.str() + "/.local/state/vantomir/";
  EXPECT_EQ(GetCrashDumpFolder().ToUtf8(), want);
  EXPECT_NE(GetCrashDumpFolder(), GetExeDir());
  struct stat st {};
  ASSERT_EQ(stat(want.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
  // A state folder others can enter is closed first.
  ASSERT_EQ(chmod(want.c_str(), 0755), 0);
  EXPECT_EQ(GetCrashDumpFolder().ToUtf8(), want);
  ASSERT_EQ(stat(want.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  if (getuid() != 0) return;
  // Root with a home that is another user's (as sudo may leave it): no dump there at all.
  constexpr int kOther = 65534;
  ASSERT_EQ(chown(want.c_str(), kOther, kOther), 0);
  EXPECT_EQ(GetCrashDumpFolder(), CString());
}

TEST_F(CrashDumpTest, UploadSendsOnlyDumpsOfAUsableSizeAndDeletesThemOnceSent) {
  LoopbackServer server;
  Configure(TRUE, server.Address());
  struct Case {
    size_t size;
    DumpUploadResult result;
  };
  const Case cases[] = {{0, DumpUploadResult::kDeletedBadSize},
                        {1, DumpUploadResult::kSent},
                        {DUMP_MAX_BYTES - 1, DumpUploadResult::kSent},
                        {DUMP_MAX_BYTES, DumpUploadResult::kDeletedBadSize}};
  size_t sent = 0;
  for (const Case& c : cases) {
    const std::string name = "d" + std::to_string(c.size) + ".dmp";
    const std::string bytes(c.size, 'z');
    WriteAll(m_dir / name, bytes);
    EXPECT_EQ(UploadDumpFile(CString::FromUtf8(m_dir / name)), c.result) << c.size;
    EXPECT_NE(access((m_dir / name).c_str(), F_OK), 0) << c.size << " is deleted";
    if (c.result != DumpUploadResult::kSent) continue;
    const std::vector<std::string> got = server.WaitPackets(++sent);
    ASSERT_EQ(got.size(), sent);
    EXPECT_EQ(
        got.back(),
        std::string(
            reinterpret_cast<const char*>(
                BuildDumpPacket(name, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()).data()),
            DUMP_HEADER_BYTES + c.size));
  }
  EXPECT_EQ(UploadDumpFile(CString::FromUtf8(m_dir / "none.dmp")), DumpUploadResult::kMissing);
}

TEST_F(CrashDumpTest, ADumpThatMayNotLeaveOrWasNotDeliveredIsKept) {
  LoopbackServer server;
  WriteAll(m_dir / "a.dmp", "dump");
  const CString path = CString::FromUtf8(m_dir / "a.dmp");
  struct Case {
    BOOL consent;
    CString address;
  };
  const CString closed = CString::FromUtf8("127.0.0.1:" + std::to_string(loopback::ClosedPort()));
  for (const Case& c : {Case{FALSE, server.Address()}, Case{TRUE, CString()}, Case{TRUE, closed}}) {
    Configure(c.consent, c.address);
    EXPECT_EQ(UploadDumpFile(path), DumpUploadResult::kKept);
    EXPECT_EQ(ReadString(m_dir / "a.dmp"), "dump");
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(CrashDumpTest, AStartUploadsTheFirstDumpAndKeepsAFewAtMost) {
  LoopbackServer server;
  Configure(TRUE, server.Address());
  for (const char* name : {"b.dmp", "a.dmp", "notes.txt"}) WriteAll(m_dir / name, name);
  UploadOldDump(Folder());
  const std::vector<std::string> got = server.WaitPackets(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(10, 6), std::string("a.dmp\0", 6));
  EXPECT_EQ(DumpNames(m_dir), std::vector<std::string>{"b.dmp"});

  Configure(FALSE, server.Address());
  for (int i = 0; i < 8; ++i) WriteAll((m_dir / "c" + std::to_string(i) + ".dmp"), "x");
  UploadOldDump(Folder());
  EXPECT_EQ(DumpNames(m_dir).size(), DUMP_KEEP_MAX);
}

// The start-up worker: the start report (queued for the sender) and the dump of the last run.
TEST_F(CrashDumpTest, StartUpWorkSendsTheStartReportAndTheOldDump) {
  LoopbackServer server;
  Configure(TRUE, server.Address());
  WriteAll(m_dir / "old.dmp", "dump");
  StartReportSender();
  SoftStartSettings settings;
  settings.osVersion = u"6.1.64";
  settings.dumpFolder = Folder();
  SoftStartWork(settings);  // no "WebParam": no update check
  std::vector<std::string> got = server.WaitPackets(2);
  StopReportSender(5000);
  ASSERT_EQ(got.size(), 2u);
  std::sort(got.begin(), got.end(), [](const std::string& a, const std::string& b) { return a[8] < b[8]; });
  EXPECT_EQ(got[0][8], char(PACKET_KIND_REPORT));
  EXPECT_EQ(GetU32(reinterpret_cast<const BYTE*>(got[0].data()) + REPORT_TYPE_OFFSET), 0u);
  EXPECT_EQ(got[1], std::string("VNK \x4E\0\0\0\x02\x01old.dmp", 17) + std::string(64 - 7, '\0') + "dump");
  EXPECT_TRUE(DumpNames(m_dir).empty());
}

// The whole road: a process faults, its guard writes a dump, and the next start sends it
// only with consent.
TEST_F(CrashDumpTest, ACrashLeavesADumpThatTheNextStartUploadsWithConsent) {
  sem_t* guard = sem_open(CrashGuardName().c_str(), O_CREAT, 0600, 0);
  ASSERT_NE(guard, SEM_FAILED);
  while (sem_trywait(guard) == 0) {
  }

  const ChildRun run = RunCrashChild(m_dir, "fault");
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  EXPECT_EQ(sem_trywait(guard), 0) << "the crash-guard semaphore is posted";
  sem_close(guard);

  const std::vector<std::string> names = DumpNames(m_dir);
  ASSERT_EQ(names.size(), 1u);
  // Brand group A's initial, a failed read seen, the hour and minute: nothing of the machine.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("6919K3_1_[0-2][0-9][0-5][0-9]\\.dmp"))) << names[0];
  const std::string dump = ReadString(m_dir / names[0]);
  EXPECT_LT(dump.size(), DUMP_MAX_BYTES);
  const std::map<DWORD, std::string> records = ParseDump(dump);
  ASSERT_FALSE(records.empty()) << "dump layout";
  const std::string& crash = records.at(CRASH_REC_CRASH);
  ASSERT_EQ(crash.size(), 32u);
  EXPECT_EQ(GetU32(reinterpret_cast<const BYTE*>(crash.data())), DWORD(SIGSEGV));
  EXPECT_EQ(U64(crash, 8), std::stoull(run.out, nullptr, 16)) << "the faulting address";
  EXPECT_GE(records.at(CRASH_REC_REGISTERS).size(), 4u);
  EXPECT_NE(records.at(CRASH_REC_MAPS).find("crash_child"), std::string::npos);
  EXPECT_GE(records.at(CRASH_REC_FRAMES).size(), 8u);
  // Nothing of the user's: no stack bytes, so not the environment at the stack's top.
  EXPECT_EQ(records.size(), 5u) << "crash, registers, maps, frames, end";
  EXPECT_EQ(dump.find(kSecret), std::string::npos);
  EXPECT_EQ(dump.find(kMachineId), std::string::npos);

  // A start without consent keeps it.
  LoopbackServer server;
  Configure(FALSE, server.Address());
  UploadOldDump(Folder());
  EXPECT_EQ(DumpNames(m_dir), names);
  // With consent and the loopback address it goes, and is deleted.
  Configure(TRUE, server.Address());
  UploadOldDump(Folder());
  const std::vector<std::string> got = server.WaitPackets(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 4), "VNK ");
  EXPECT_EQ(GetU32(reinterpret_cast<const BYTE*>(got[0].data()) + 4), DWORD(DUMP_HEADER_BYTES + dump.size()));
  EXPECT_EQ(got[0][8], char(PACKET_KIND_DUMP));
  EXPECT_EQ(std::string(got[0].c_str() + 10), names[0]);
  EXPECT_EQ(got[0].substr(DUMP_HEADER_BYTES), dump);
  EXPECT_TRUE(DumpNames(m_dir).empty());
}

TEST_F(CrashDumpTest, OtherCrashesAndTheEndOfTheProgram) {
  struct Case {
    const char* mode;
    size_t dumps;
  };
  // A raised signal and a stack overflow (handled on the alternate stack) leave a dump; a crash
  // while the program is ending on purpose leaves none.
  for (const Case& c : {Case{"raise", 1}, Case{"overflow", 1}, Case{"exiting", 0}}) {
    TempDir dir;
    const ChildRun run = RunCrashChild(dir, c.mode);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << c.mode;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV) << c.mode;
    const std::vector<std::string> names = DumpNames(dir);
    ASSERT_EQ(names.size(), c.dumps) << c.mode;
    if (c.dumps) {
      EXPECT_FALSE(ParseDump(ReadString(dir / names[0])).empty()) << c.mode;
    }
  }
}

// Each user's crashes post that user's own guard: one shared by every user would belong to the
// first, and the others could not open it.
TEST_F(CrashDumpTest, AnotherUsersCrashPostsItsOwnGuard) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the crash as another user";
  constexpr int kOther = 65534;
  ASSERT_EQ(chown(m_dir.path().c_str(), kOther, kOther), 0);
  const std::string theirName = std::string(CRASH_GUARD_NAME) + "-" + std::to_string(kOther);
  sem_unlink(theirName.c_str());

  const ChildRun run = RunCrashChild(m_dir, "raise", kOther);
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "the crash did not run as the other user: " << run.status;
  EXPECT_EQ(DumpNames(m_dir).size(), 1u);
  sem_t* theirs = sem_open(theirName.c_str(), 0);
  ASSERT_NE(theirs, SEM_FAILED) << "the other user's guard was never made";
  EXPECT_EQ(sem_trywait(theirs), 0);
  sem_close(theirs);
  sem_unlink(theirName.c_str());
}

}  // namespace
