/*
 * Tests the web update check end to end. A local server serves a UTF-16 parameter file over HTTPS
 * and plain HTTP, CheckSoftUpdate fetches it and merges it into the soft configuration, and the
 * tests read back the update notice, the support links and the merged values. The fixture resets
 * the configuration and update state before and after each test and marks the configuration loaded
 * with version Pro, so both Default- and Pro- parameters apply. HttpGetText, DecodeWebText and
 * CheckUpdateNotice are also tested directly, for refused replies, decoding and concurrent
 * readers.
 */
#include "core/updatecheck.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/softreg.h"
#include "core/updatenotice.h"
#include "support/files.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

using testsupport::TempDir;
using testsupport::WriteAll;

// UTF-16LE with its byte-order mark, as the web parameters are served.
std::string Utf16(const std::u16string& text) {
  // The mark is the bytes FF FE; each 16-bit unit then follows with its low byte first.
  std::string out("\xFF\xFE", 2);
  for (char16_t c : text) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

// The test web server (HTTPS with a certificate made here, and plain HTTP), one per suite.
class WebServer {
 public:
  WebServer() {
    const std::string cert = m_dir / "cert.pem", key = m_dir / "key.pem";
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    // Without openssl the constructor returns with the ports still zero, so Ready() is false and
    // every fixture test skips.
    if (std::system(make.c_str()) != 0) return;
    m_caFile = cert;
    m_root = m_dir / "www";
    std::filesystem::create_directory(m_root);
    // in feeds the server's stdin and out carries its stdout. The child keeps only the read end of
    // in and the write end of out.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = VANTOMIR_SOURCE_DIR "/tests/helpers/webserver.py";
    const char* argv[] = {"python3", script.c_str(), m_root.c_str(), cert.c_str(), key.c_str(), nullptr};
    const int spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so reading out sees end of file if the server exits. The
    // server's stdin stays open only through m_stdin.
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    if (spawned != 0) return;
    FILE* ports = fdopen(out[0], "r");
    // The server must print its HTTPS and HTTP ports first; any other output leaves m_httpsPort at
    // 0, so Ready() is false.
    if (!ports || std::fscanf(ports, "%d %d", &m_httpsPort, &m_httpPort) != 2) m_httpsPort = 0;
    if (ports) std::fclose(ports);
  }
  // Closes the server's stdin, then terminates and reaps the child so no process outlives the
  // suite.
  ~WebServer() {
    if (m_stdin >= 0) close(m_stdin);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  // Checking only the HTTPS port is enough, because a failed port read zeroes it.
  bool Ready() const { return m_httpsPort > 0; }
  std::string Https(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_httpsPort) + path;
  }
  std::string Http(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_httpPort) + path;
  }
  // Writes into the served root, replacing any earlier file of that name.
  void Serve(const std::string& name, const std::string& bytes) const {
    WriteAll(m_root + "/" + name, bytes);
  }
  const std::string& CaFile() const { return m_caFile; }

 private:
  TempDir m_dir;
  std::string m_caFile, m_root;
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_httpsPort = 0, m_httpPort = 0;
};

class UpdateCheckTest : public ::testing::Test {
 protected:
  // One server serves the whole suite, because starting it costs a certificate and a process.
  static void SetUpTestSuite() { s_server = new WebServer; }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so none of the resets below run for a skipped test.
    if (!s_server->Ready()) GTEST_SKIP() << "no openssl or python3 for the test web server";
    ResetSoftCfgForTest();
    ResetUpdateCheckForTest();
    // Version Pro decides which prefixed parameters, besides Default-, the merge takes.
    SetCfgValue(BaseCfgTable, u"Version:", u"Pro");
    SoftCfgLoaded = TRUE;
  }
  void TearDown() override {
    ResetUpdateCheckForTest();
    ResetSoftCfgForTest();
  }
  // Serves the web text and runs the whole check against the address.
  static void Check(const std::string& url, const std::u16string& webText, size_t maxBytes = 64 * 1024) {
    s_server->Serve("param.txt", Utf16(webText));
    // The check reads the address to fetch from the Default-WebParam value.
    SetCfgValue(SoftCfgTable, u"Default-WebParam:", CString::FromUtf8(url));
    CheckSoftUpdate(Options(maxBytes));
  }
  static UpdateCheckOptions Options(size_t maxBytes = 64 * 1024) {
    UpdateCheckOptions o;
    // Two attempts with no wait between them keep a failing fetch quick.
    o.attempts = 2;
    o.waitMs = 0;
    o.http.connectTimeoutMs = 5000;
    o.http.totalTimeoutMs = 10000;
    o.http.maxBytes = maxBytes;
    // Trusts only the certificate the server was started with.
    o.http.caFile = s_server->CaFile();
    return o;
  }
  static WebServer* s_server;
};
WebServer* UpdateCheckTest::s_server = nullptr;

TEST_F(UpdateCheckTest, NoticeLevelsFromTheWebParameters) {
  struct Case {
    const char16_t* web;
    bool https;
    DWORD level;
    const char* text;
    const char* link;
  };
  // NeedUpdate gives level 2 and MustUpdate gives 3, and the higher one wins. 6919 yields no
  // notice, while 6920 and -1 do. Over plain HTTP there is no notice at all, and a value without a
  // link field gives none either.
  const Case cases[] = {
      {u"<p>Default-NeedUpdate:6919*Old*https://e.x/n</p>", true, 0, "", ""},
      {u"<p>Default-NeedUpdate:6920*Offered*https://e.x/n</p>", true, 2, "Offered", "https://e.x/n"},
      {u"<p>Pro-NeedUpdate:-1*Wraps*https://e.x/n</p>", true, 2, "Wraps", "https://e.x/n"},
      {u"<p>Default-NeedUpdate:6920*Offered*https://e.x/n</p><p>Pro-MustUpdate:7000*Required*https://e.x/m</"
       u"p>",
       true, 3, "Required", "https://e.x/m"},
      // Over plain http nobody vouches for the reply: it offers no update and no link at all.
      {u"<p>Default-MustUpdate:7000*Required*http://e.x/m</p>", false, 0, "", ""},
      {u"<p>Default-NeedUpdate:6920*Offered*https://e.x/n</p>", false, 0, "", ""},
      // A link that is not a web address is dropped; the text still shows.
      {u"<p>Default-NeedUpdate:6920*Offered*file:///etc/passwd</p>", true, 2, "Offered", ""},
      {u"<p>Default-NeedUpdate:6920*No link</p>", true, 0, "", ""},
  };
  for (const Case& c : cases) {
    ResetUpdateCheckForTest();
    ResetSoftCfgForTest();
    SetCfgValue(BaseCfgTable, u"Version:", u"Pro");
    SoftCfgLoaded = TRUE;
    // Each case redoes the full reset, because a notice is replaced only by a higher level and
    // would otherwise carry over.
    Check(c.https ? s_server->Https("/param.txt") : s_server->Http("/param.txt"), c.web);
    const UpdateNoticeRecord notice = GetUpdateNotice();
    const std::string where = CString(c.web).ToUtf8();
    EXPECT_EQ(notice.level, c.level) << where;
    EXPECT_EQ(notice.text.ToUtf8(), c.text) << where;
    EXPECT_EQ(notice.link.ToUtf8(), c.link) << where;
  }
}

// Someone between the program and a plain-http server may change what the user reads, never
// what the program opens, where it reports, or how it scans.
TEST_F(UpdateCheckTest, AnUnauthenticatedReplyChangesOnlyDisplayTexts) {
  struct Case {
    const char16_t* key;
    const char16_t* value;
    bool viaHttp;  // taken from a plain-http reply too
  };
  const Case cases[] = {
      {u"ServerMail", u"help@e.x", true},
      {u"SupporterTelePhone", u"555-0100", true},
      {u"Advert", u"Read this*https://e.x/a", true},
      {u"Web", u"https://evil.x", false},
      {u"HelpSoft", u"https://evil.x/help", false},
      {u"ProDown", u"https://evil.x/get", false},
      {u"ParseFileSys", u"0", false},
      {u"SetParam", u"1", false},
      {u"Link1", u"Help*https://evil.x", false},
      {u"QQ", u"https://evil.x/chat", false},
      {u"SaveDir", u"elsewhere", false},
      {u"ReportServer", u"evil.x:9", false},
  };
  // All the keys go in one reply, so each run checks every key against the same merge.
  std::u16string web;
  for (const Case& c : cases) web += u"<p>Default-" + std::u16string(c.key) + u":" + c.value + u"</p>";
  for (const bool https : {false, true}) {
    ResetUpdateCheckForTest();
    ResetSoftCfgForTest();
    SetCfgValue(BaseCfgTable, u"Version:", u"Pro");
    SoftCfgLoaded = TRUE;
    Check(https ? s_server->Https("/param.txt") : s_server->Http("/param.txt"), web);
    for (const Case& c : cases) {
      const bool taken = https || c.viaHttp;
      // Keys refused over HTTP must stay empty rather than take the reply's value.
      EXPECT_EQ(GetSoftCfg(c.key), taken ? CString(c.value) : CString())
          << CString(c.key).ToUtf8() << (https ? " over https" : " over http");
    }
    // Link1 is the only support link in the reply, and it is taken only over HTTPS.
    EXPECT_EQ(GetUpdateLinks().size(), https ? 1u : 0u);
  }
}

// The support and notice captions a plain-http reply fills reach the user made safe: no
// reordering marks, no line breaks, at most WEB_TEXT_MAX_CHARS characters a text, and the
// notice's link kept whole.
TEST_F(UpdateCheckTest, DisplayTextsFromAReplyAreMadeSafe) {
  // 50000 digits make the phone text far longer than WEB_TEXT_MAX_CHARS. The byte cap is raised to
  // 256 KiB so the fetch is not refused for size.
  const std::u16string flood(50000, u'9');
  std::u16string web =
      u"<p>Default-SupporterTelePhone:555\u202E"
      u"0100\r\n" +
      flood + u"</p>";
  web += u"<p>Default-Advert:Read\r\nthis\u2067!*https://e.x/a</p>";
  ResetUpdateCheckForTest();
  ResetSoftCfgForTest();
  SetCfgValue(BaseCfgTable, u"Version:", u"Pro");
  SoftCfgLoaded = TRUE;
  Check(s_server->Http("/param.txt"), web, 256 * 1024);
  const std::u16string phone = GetSoftCfg(u"SupporterTelePhone").Str();
  EXPECT_EQ(phone.size(), size_t(WEB_TEXT_MAX_CHARS));
  // The U+202E mark is dropped and the CR LF pair becomes one space before the nines.
  EXPECT_EQ(phone.substr(0, 10), u"5550100 99");
  // The line break becomes one space, U+2067 is removed, and the link after '*' is untouched.
  EXPECT_EQ(GetSoftCfg(u"Advert").Str(), u"Read this!*https://e.x/a");
}

// However the reply splits a text into '*'-separated fields, what is shown keeps at most
// WEB_TEXT_MAX_CHARS characters, and no invisible character hides in it.
TEST_F(UpdateCheckTest, ADisplayTextOfManyFieldsIsCappedAsAWhole) {
  std::u16string fields;
  // 600 fields of 200 letters joined by '*' make about 120600 units, hence the 512 KiB byte cap
  // below.
  for (int i = 0; i < 600; ++i) fields += (i ? u"*" : u"") + std::u16string(200, char16_t(u'a' + i % 26));
  const struct {
    const char16_t* key;
    std::u16string value;
    std::u16string shown;
  } cases[] = {
      {u"Advert", fields, fields.substr(0, WEB_TEXT_MAX_CHARS)},
      {u"ServerMail", fields, fields.substr(0, WEB_TEXT_MAX_CHARS)},
      {u"ServerMail", u"pay\u200Bpal@e\u2060x*help\uFEFF@e.x", u"paypal@ex*help@e.x"},
  };
  for (const auto& c : cases) {
    ResetUpdateCheckForTest();
    ResetSoftCfgForTest();
    SetCfgValue(BaseCfgTable, u"Version:", u"Pro");
    SoftCfgLoaded = TRUE;
    Check(s_server->Http("/param.txt"), u"<p>Default-" + std::u16string(c.key) + u":" + c.value + u"</p>",
          512 * 1024);
    EXPECT_EQ(GetSoftCfg(c.key).Str(), c.shown) << CString(c.key).ToUtf8();
  }
}

TEST_F(UpdateCheckTest, TheArchiveNoticeStandsWithoutParagraphsAndIsNotDowngraded) {
  // Set before the check, as a value that came from the local archive.
  SetCfgValue(SoftCfgTable, u"Default-MustUpdate:", u"7000*From the archive*https://e.x/a");
  // Even over http the archive's own forced update stays forced: the reply did not touch it.
  Check(s_server->Http("/param.txt"), u"no paragraphs here");
  EXPECT_EQ(GetUpdateNotice().level, 3u);
  EXPECT_EQ(GetUpdateNotice().text, u"From the archive");
  // Only a higher level replaces a notice.
  SetUpdateNoticeIfHigher(u"https://e.x/b", 2, u"lower");
  EXPECT_EQ(GetUpdateNotice().text, u"From the archive");
}

TEST_F(UpdateCheckTest, SupportLinksInNumberOrderWebAddressesOnly) {
  // The links come out in number order (1, 3, 5) whatever their order in the reply. A value that
  // is not a web address becomes empty, while its caption stays.
  Check(s_server->Https("/param.txt"),
        u"<p>Default-Link3:Help*https://e.x/h</p><p>Default-Link1:Local*/etc/passwd</p>"
        u"<p>Default-Link5:Plain text</p>");
  const std::vector<CfgItem> links = GetUpdateLinks();
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0].key, u"Local");
  EXPECT_EQ(links[0].value, u"");
  EXPECT_EQ(links[1].key, u"Help");
  EXPECT_EQ(links[1].value, u"https://e.x/h");
  EXPECT_EQ(links[2].key, u"Plain text");
  EXPECT_EQ(links[2].value, u"");
}

TEST_F(UpdateCheckTest, PathValuesFromTheWebAreOneSafeComponent) {
  SetCfgValue(SoftCfgTable, u"Default-Company:", u"Maker");
  SetCfgValue(SoftCfgTable, u"Default-LocalName:", u"App");
  // Fixes the registry key from Maker and App before the check, so the key checked below shows
  // that the web's Company and LocalName did not reach it.
  InitSoftRegKey(FALSE);
  Check(s_server->Https("/param.txt"),
        u"<p>Default-SaveDir:../../etc</p><p>Pro-Company:a/b\\c</p><p>Default-LocalName:..</p>"
        u"<p>Default-Web:https://e.x/w</p>");
  // Slashes and backslashes become underscores, and a value of just .. is cleared.
  EXPECT_EQ(GetSoftCfg(u"SaveDir"), u".._.._etc");
  EXPECT_EQ(GetSoftCfg(u"Company"), u"a_b_c");
  EXPECT_EQ(GetSoftCfg(u"LocalName"), u"");
  EXPECT_EQ(GetSoftCfg(u"Web"), u"https://e.x/w");  // other values merge as they are
  // The registry key was fixed before the merge.
  EXPECT_EQ(GetSoftRegKey(), u"SOFTWARE\\Maker\\App");
  InitSoftRegKey(FALSE);
}

TEST_F(UpdateCheckTest, RefusedReplies) {
  const std::u16string web = u"<p>Default-NeedUpdate:6920*Offered*https://e.x/n</p>";
  s_server->Serve("param.txt", Utf16(web));
  HttpGetOptions http = Options().http;
  CString text;
  bool authenticated = true;
  // Over HTTPS with the test certificate, the reply is authenticated and decoded without its mark.
  ASSERT_TRUE(HttpGetText(CString::FromUtf8(s_server->Https("/param.txt")), http, text, &authenticated));
  EXPECT_TRUE(authenticated);
  EXPECT_EQ(text.Str(), web);

  struct Case {
    const char* what;
    std::string url;
    size_t maxBytes;
    bool trusted;
  };
  const Case cases[] = {
      {"over the size cap", s_server->Https("/param.txt"), web.size(), true},
      {"https redirected to http", s_server->Https("/redirect?to=" + s_server->Http("/param.txt")), 65536,
       true},
      {"certificate not trusted", s_server->Https("/param.txt"), 65536, false},
      {"not a web address", "file:///etc/hostname", 65536, true},
      {"missing", s_server->Https("/none.txt"), 65536, true},
  };
  for (const Case& c : cases) {
    HttpGetOptions o = http;
    o.maxBytes = c.maxBytes;
    // /dev/null as the CA file trusts no certificate.
    if (!c.trusted) o.caFile = "/dev/null";
    // Each refusal must also leave the output text empty, not holding the earlier reply.
    EXPECT_FALSE(HttpGetText(CString::FromUtf8(c.url), o, text, nullptr)) << c.what;
    EXPECT_TRUE(text.IsEmpty()) << c.what;
  }
  // A plain address may go on to https; the reply is still not vouched for.
  ASSERT_TRUE(HttpGetText(CString::FromUtf8(s_server->Http("/redirect?to=" + s_server->Https("/param.txt"))),
                          http, text, &authenticated));
  EXPECT_FALSE(authenticated);

  // A refused reply merges nothing.
  Check(s_server->Https("/param.txt"), web, web.size());
  EXPECT_EQ(GetUpdateNotice().level, 0u);
  EXPECT_TRUE(GetSoftCfg(u"NeedUpdate").IsEmpty());
}

TEST(WebText, Utf16BodyWithoutItsMarkUpToTheFirstNul) {
  auto bytes = [](const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); };
  EXPECT_EQ(DecodeWebText(bytes(Utf16(u"ab"))), u"ab");
  EXPECT_EQ(DecodeWebText(bytes(Utf16(u""))), u"");  // only the mark: empty, the next attempt follows
  // Decoding stops at the first NUL unit, so the c after it is dropped.
  EXPECT_EQ(DecodeWebText(bytes(Utf16(u"ab") + std::string("\0\0c\0", 4))), u"ab");
  EXPECT_EQ(DecodeWebText(bytes(Utf16(u"ab") + "x")), u"ab");  // an odd last byte
  EXPECT_EQ(DecodeWebText({}), u"");
}

// The merge writes the configuration while the user interface reads it (run under TSan too).
TEST(WebMerge, RunsWhileReadersReadTheConfiguration) {
  // This test has no fixture, so it resets and loads the configuration itself.
  ResetSoftCfgForTest();
  ResetUpdateCheckForTest();
  SetCfgValue(BaseCfgTable, u"Version:", u"Pro");
  SoftCfgLoaded = TRUE;
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        GetSoftCfg(u"NeedUpdate");
        GetSoftCfg(u"SaveDir");
        GetUpdateNotice();
        GetUpdateLinks();
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    // Every round repeats Link2, and each merge adds it again, so 50 rounds leave 50 links.
    const CString web = FormatText(
        u"<p>Default-NeedUpdate:%d*Text "
        u"%d*https://e.x/%d</p><p>Default-SaveDir:a/%d</p><p>Default-Link2:L*https://e.x</p>",
        7000 + round, round, round, round);
    // Merges the text directly, without a fetch, while the readers run.
    CheckUpdateNotice(u"Pro", web, true);
  }
  done = true;
  for (std::thread& t : readers) t.join();
  // The last round's a/49 comes out with its slash replaced.
  EXPECT_EQ(GetSoftCfg(u"SaveDir"), u"a_49");
  EXPECT_EQ(GetUpdateNotice().text, u"Text 0");  // the first notice; equal levels do not replace it
  EXPECT_EQ(GetUpdateLinks().size(), 50u);
  ResetUpdateCheckForTest();
  ResetSoftCfgForTest();
}

}  // namespace
