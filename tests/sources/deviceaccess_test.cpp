// Read access lent by the system for devices the user may not open: the opener is always asked
// for mode "r", its descriptor is used only when read-only and of the device asked for, and a
// refusal ends in the message that says how to get access.

#include "sources/deviceaccess.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "sources/device.h"
#include "sources/devicesource.h"
#include "support/files.h"
#include "support/langfiles.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;

struct OpenerLog {
  std::vector<std::string> modes;
  std::vector<std::string> paths;
};

// An opener that answers with a descriptor of `file` opened with `flags`, or refuses.
PrivilegedOpener FakeOpener(OpenerLog* log, std::string file, int flags,
                            AccessRefusal refusal = AccessRefusal::None) {
  return [=](const std::string& path, const std::string& mode, AccessRefusal* why) {
    log->modes.push_back(mode);
    log->paths.push_back(path);
    if (refusal != AccessRefusal::None) {
      *why = refusal;
      return -1;
    }
    return ::open(file.c_str(), flags | O_CLOEXEC);
  };
}

class DeviceAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The advice is read from the shipped English texts.
    for (const auto& [key, text] : langfiles::Load("EN")) AddLangLine(CString(key + u":" + text));
    LangTableLoaded = TRUE;
    ::chmod(dir.str().c_str(), 0755);
    disk = dir / "disk.img";
    other = dir / "other.img";
    testsupport::WriteAll(disk, std::string(4096, 'D'));
    testsupport::WriteAll(other, std::string(4096, 'O'));
  }
  void TearDown() override {
    SetPrivilegedOpener(nullptr);
    DropDeviceGrants();
  }
  TempDir dir{"vaccess"};
  std::string disk, other;
  OpenerLog log;
};

TEST_F(DeviceAccessTest, GrantedDescriptorIsReadThrough) {
  SetPrivilegedOpener(FakeOpener(&log, disk, O_RDONLY));
  AccessRefusal why = AccessRefusal::None;
  ASSERT_TRUE(RequestDeviceReadAccess(disk, &why)) << AccessRefusalText(why).ToUtf8();
  EXPECT_EQ(log.modes, std::vector<std::string>{"r"});
  int err = 0;
  auto source = OpenGrantedSource(disk, &err);
  ASSERT_TRUE(source);
  std::vector<uint8_t> buf(4096);
  void* aligned = nullptr;
  ASSERT_EQ(::posix_memalign(&aligned, kIoAlign, 4096), 0);
  EXPECT_EQ(source->ReadAt(aligned, 4096, 0), 4096);
  EXPECT_EQ(static_cast<char*>(aligned)[100], 'D');
  std::free(aligned);
  // A second request while the grant holds asks nothing more.
  EXPECT_TRUE(RequestDeviceReadAccess(disk, &why));
  EXPECT_EQ(log.modes.size(), 1u);
}

// What the opener hands back is checked: a refusal, a writable descriptor and a descriptor of
// some other object all leave nothing held and say why.
TEST_F(DeviceAccessTest, UnfitAnswersAreRefused) {
  struct Case {
    const char* name;
    bool otherFile;
    int flags;
    AccessRefusal refusal;
    AccessRefusal why;
  };
  const Case cases[] = {
      {"refused", false, O_RDONLY, AccessRefusal::Refused, AccessRefusal::Refused},
      {"writable", false, O_RDWR, AccessRefusal::None, AccessRefusal::Writable},
      {"other object", true, O_RDONLY, AccessRefusal::None, AccessRefusal::OtherObject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenerLog caseLog;
    SetPrivilegedOpener(FakeOpener(&caseLog, c.otherFile ? other : disk, c.flags, c.refusal));
    AccessRefusal why = AccessRefusal::None;
    EXPECT_FALSE(RequestDeviceReadAccess(disk, &why));
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(caseLog.modes, std::vector<std::string>{"r"});
    int err = 0;
    EXPECT_FALSE(OpenGrantedSource(disk, &err));
    const CString advice = DeviceAccessAdvice(disk, EACCES, why);
    EXPECT_FALSE(AccessRefusalText(why).IsEmpty());
    EXPECT_GE(advice.Find(AccessRefusalText(why)), 0) << advice.ToUtf8();
    EXPECT_GE(advice.Find(u"root"), 0) << advice.ToUtf8();
  }
}

// The advice names what would open that very node: the "disk" group only for a node of that
// group which the group may read; else root, or the node's owner. A refusal by the system's
// policy is no matter of permissions at all.
TEST_F(DeviceAccessTest, AdviceNamesWhatWouldOpenTheNode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the node to another owner or group";
  const struct group* diskGroup = ::getgrnam("disk");
  const gid_t diskGid = diskGroup ? diskGroup->gr_gid : 0;
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    int err;
    const char16_t* says;
    const char16_t* never;
  };
  const Case cases[] = {
      {"disk group may read", 0, diskGid, 0640, EACCES, u"\"disk\" group", nullptr},
      {"disk group may not read", 0, diskGid, 0600, EACCES, u"as root", u"\"disk\""},
      {"root's own node", 0, 0, 0640, EACCES, u"as root", u"\"disk\""},
      {"a user's own node", 65534, 0, 0600, EACCES, u"owner", u"\"disk\""},
      {"refused by a policy", 0, diskGid, 0640, EPERM, u"refuses", u"\"disk\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.group == diskGid && !diskGroup) continue;
    ASSERT_EQ(::chown(disk.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(disk.c_str(), c.mode), 0);
    const CString advice = DeviceAccessAdvice(disk, c.err, AccessRefusal::None);
    EXPECT_GE(advice.Find(CString::FromUtf8(disk)), 0) << advice.ToUtf8();
    EXPECT_GE(advice.Find(c.says), 0) << advice.ToUtf8();
    if (c.never) {
      EXPECT_LT(advice.Find(c.never), 0) << advice.ToUtf8();
    }
  }
}

// Every reason the system may give is told as a sentence of its own, in every shipped language.
TEST_F(DeviceAccessTest, EveryRefusalIsASentenceInEveryLanguage) {
  const AccessRefusal all[] = {AccessRefusal::NoSystemBus, AccessRefusal::NoDiskService,
                               AccessRefusal::NoPrompt,    AccessRefusal::Refused,
                               AccessRefusal::WriteAsked,  AccessRefusal::NoDescriptor,
                               AccessRefusal::Writable,    AccessRefusal::OtherObject,
                               AccessRefusal::Failed,      AccessRefusal::NoTerminalAgent};
  for (const std::string& lang : langfiles::kLanguages) {
    SCOPED_TRACE(lang);
    ResetSoftCfgForTest();
    for (const auto& [key, text] : langfiles::Load(lang)) AddLangLine(CString(key + u":" + text));
    LangTableLoaded = TRUE;
    std::set<std::u16string> told;
    for (AccessRefusal why : all) {
      const CString text = AccessRefusalText(why);
      EXPECT_FALSE(text.IsEmpty()) << int(why);
      told.insert(text.Str());
    }
    EXPECT_EQ(told.size(), std::size(all)) << "two reasons share one sentence";
    EXPECT_TRUE(AccessRefusalText(AccessRefusal::None).IsEmpty());
  }
  ResetSoftCfgForTest();
}

// A grant follows the object, not the name: a node that now names something else is not read
// through the old descriptor.
TEST_F(DeviceAccessTest, GrantIsDroppedWhenThePathNamesAnotherObject) {
  SetPrivilegedOpener(FakeOpener(&log, disk, O_RDONLY));
  ASSERT_TRUE(RequestDeviceReadAccess(disk, nullptr));
  ASSERT_EQ(::rename(other.c_str(), disk.c_str()), 0);
  int err = 0;
  EXPECT_FALSE(OpenGrantedSource(disk, &err));
}

TEST_F(DeviceAccessTest, UDisksOpenerNeverAsksForWriting) {
  for (const char* mode : {"rw", "w", "r+", ""}) {
    AccessRefusal why = AccessRefusal::None;
    EXPECT_EQ(OpenThroughUDisks(disk, mode, &why), -1) << mode;
    EXPECT_EQ(why, AccessRefusal::WriteAsked) << mode;
  }
}

// The whole path as a user without permission meets it: the open is denied, the system is asked
// for "r", and the device then opens and reads through the lent descriptor. Run in a child that
// gives up root, so the denial is real.
TEST_F(DeviceAccessTest, DeniedOpenAsksAndThenReads) {
  ::chmod(disk.c_str(), 0600);
  const int lent = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lent, 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      std::_Exit(10);
    if (::access(disk.c_str(), R_OK) == 0) std::_Exit(11);  // no denial to test
    std::vector<std::string> modes;
    SetPrivilegedOpener([&](const std::string&, const std::string& mode, AccessRefusal*) {
      modes.push_back(mode);
      return ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
    });
    CString message;
    if (!EnsureDeviceReadable(CString::FromUtf8(disk), &message)) std::_Exit(12);
    if (modes != std::vector<std::string>{"r"}) std::_Exit(13);
    DeviceHandle h;
    if (!OpenDeviceFile(CString::FromUtf8(disk), h, TRUE)) std::_Exit(14);
    BYTE sector[512] = {};
    if (!ReadSectors(h, sector, 3, 1) || sector[0] != 'D') std::_Exit(15);
    CloseDevice(h);
    // Without the opener's help the message tells how to get access.
    DropDeviceGrants();
    SetPrivilegedOpener([](const std::string&, const std::string&, AccessRefusal* why) {
      *why = AccessRefusal::NoDiskService;
      return -1;
    });
    if (EnsureDeviceReadable(CString::FromUtf8(disk), &message)) std::_Exit(16);
    // A node of root's group: only root's rights open it.
    if (message.Find(u"as root") < 0 || message.Find(u"\"disk\"") >= 0 || message.Find(u"udisks2") < 0)
      std::_Exit(17);
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  ::close(lent);
}

// A command with no authentication agent to ask starts a text agent in its terminal for its own
// process (as the system's own command-line tools do) and asks again; the agent is ended once
// answered. Without a terminal, or for the window, none is started, and the advice says what
// works; in a terminal without the agent program it says that it is missing. A stand-in agent on PATH records
// its arguments, says it registered, and waits to be ended; each case runs in a child that gives up root, so
// the denial is real.
TEST_F(DeviceAccessTest, ACommandStartsAnAgentForItselfInItsTerminal) {
  ::chmod(disk.c_str(), 0600);
  const int lent = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lent, 0);
  TempDir bin("vagent");
  ASSERT_EQ(::chmod(bin.str().c_str(), 0755), 0);
  const std::string record = bin / "args.txt";
  testsupport::WriteAll(bin / "pkttyagent",
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$$ $*\" > \"$VANTOMIR_AGENT_RECORD\"\n"
                        "while [ $# -gt 0 ]; do\n"
                        "  [ \"$1\" = --notify-fd ] && eval \"exec $2>&-\"\n"
                        "  shift\n"
                        "done\n"
                        "exec sleep 300\n");
  ASSERT_EQ(::chmod((bin / "pkttyagent").c_str(), 0755), 0);
  TempDir noAgent("vnoagent");
  ASSERT_EQ(::chmod(noAgent.str().c_str(), 0755), 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    bool terminal;
    AdviceReader reader;
    bool granted;
    bool agentInstalled = true;
  } cases[] = {
      {"a command in a terminal asks there", true, AdviceReader::Command, true},
      {"a command without a terminal says what works", false, AdviceReader::Command, false},
      {"the window starts no terminal agent", true, AdviceReader::Window, false},
      {"a command in a terminal without the agent says it is missing", true, AdviceReader::Command, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteAll(record, "");
    ASSERT_EQ(::chmod(record.c_str(), 0666), 0);  // the stand-in runs as the child's user
    auto run = [&] {
      // Standard input: a terminal of the test's own, or none.
      int in = -1;
      if (c.terminal) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::_Exit(20);
        in = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
      } else {
        in = ::open("/dev/null", O_RDONLY);
      }
      if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::isatty(STDIN_FILENO) != c.terminal) std::_Exit(21);
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                               ::setresuid(65534, 65534, 65534) != 0))
        std::_Exit(10);
      if (::access(disk.c_str(), R_OK) == 0) std::_Exit(11);  // no denial to test
      ::setenv("PATH",
               c.agentInstalled ? (bin.str() + ":" + std::getenv("PATH")).c_str() : noAgent.str().c_str(), 1);
      ::setenv("VANTOMIR_AGENT_RECORD", record.c_str(), 1);
      // polkit answers "nobody to ask" until an agent has registered.
      int asked = 0;
      SetPrivilegedOpener([&](const std::string&, const std::string&, AccessRefusal* why) {
        ++asked;
        std::string line;
        std::getline(std::ifstream(record), line);
        if (line.empty()) {
          *why = AccessRefusal::NoPrompt;
          return -1;
        }
        return ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
      });
      CString message;
      if (bool(EnsureDeviceReadable(CString::FromUtf8(disk), &message, c.reader)) != c.granted)
        std::_Exit(12);
      std::string line;
      std::getline(std::ifstream(record), line);
      if (c.granted) {
        // "<agent pid> --notify-fd N --process <our pid>", and the agent is gone again.
        const pid_t agent = pid_t(std::atol(line.c_str()));
        const std::string args = line.substr(line.find(' ') + 1);
        const std::string expected = " --process " + std::to_string(::getpid());
        if (args.rfind("--notify-fd ", 0) != 0 || args.size() < expected.size() ||
            args.compare(args.size() - expected.size(), expected.size(), expected) != 0)
          std::_Exit(13);
        if (asked != 2) std::_Exit(14);
        if (agent <= 0 || ::kill(agent, 0) == 0) std::_Exit(15);
      } else {
        if (!line.empty()) std::_Exit(16);  // no agent was started
        const bool command = c.reader == AdviceReader::Command;
        // What works: the command in a terminal; never an agent started beforehand in the shell.
        if (command && c.agentInstalled &&
            (message.Find(u"only in a terminal") < 0 || message.Find(u"pkttyagent") < 0 ||
             message.Find(u"--fallback") >= 0 || message.Find(u"same command again") >= 0))
          std::_Exit(17);
        // Where to get the agent (the package that holds it) and the other way, each once; never
        // "run it in a terminal" to one that is.
        const int root = message.Find(u" as root");
        if (!c.agentInstalled &&
            (message.Find(u"pkttyagent") < 0 || message.Find(u"missing") < 0 ||
             message.Find(u"\"pkexec\"") >= 0 || message.Find(u"\"polkitd\"") < 0 || root < 0 ||
             message.Find(u" as root", root + 1) >= 0 || message.Find(u"only in a terminal") >= 0))
          std::_Exit(19);
        if (!command && message.Find(u"pkttyagent --process") < 0) std::_Exit(18);
      }
      std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  }
  ::close(lent);
}

}  // namespace
