/*
 * Checks the report packet helpers directly and the report sender end to end against a loopback
 * server. The fixture resets the sender and clears the sink before each test, then stops it and
 * resets again afterwards, so no queued report or delivered flag carries over. Configure installs
 * the id, consent, address and a 2000 ms timeout. Packet builds the expected bytes with the same
 * builder the sender uses, so received packets can be compared byte for byte.
 */
#include "core/reportsender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/fatalexit.h"
#include "core/report.h"
#include "core/reportpacket.h"
#include "loopbackserver.h"
#include "platform/msgdlg.h"

namespace {

using loopback::LoopbackServer;

// Sixty-four characters fill the id field whole; the field keeps one more byte for the terminator.
const std::string kMachineId(64, 'A');

int g_boxes = 0;
// Stands in for the message dialog: it only counts calls and answers FALSE.
BOOL CountBox(const CString&, const CString&, const CString&) {
  ++g_boxes;
  return FALSE;
}

class ReportSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetReportSenderForTest();
    SetReportSink(nullptr);
  }
  void TearDown() override {
    // The sender is stopped, waiting up to 5000 ms, before its state is reset, so nothing left
    // from one test reaches the next.
    StopReportSender(5000);
    ResetReportSenderForTest();
  }
  static void Configure(const std::string& machineId, BOOL consent, const CString& address) {
    ReportSenderSettings s;
    s.machineId = machineId;
    s.joinImprove = consent;
    s.serverAddress = address;
    s.timeoutMs = 2000;
    SetReportSenderSettings(s);
  }
  // Delivers one report so that the exit rule no longer holds back type 1.
  static void DeliverOne(LoopbackServer& server) {
    // A type 0 report sent at once; waiting for its packet means the sender has recorded a
    // delivery.
    ReportText(0, FALSE, u"start");
    server.WaitPackets(1);
  }
};

std::string Packet(DWORD type, const std::string& id, const std::string& text) {
  // Every text packet has the fixed size REPORT_PACKET_BYTES; the builder fills a zeroed buffer in
  // place.
  std::string p(REPORT_PACKET_BYTES, '\0');
  BuildReportPacket(reinterpret_cast<BYTE*>(p.data()), type, id, text);
  return p;
}

TEST(ReportPacket, LayoutByteForByte) {
  const std::string p = Packet(0x01020304, "MID", "hi --27.1.6");
  const std::string head("VNK \x50\x04\x00\x00\x01\x01\x04\x03\x02\x01", 14);
  EXPECT_EQ(p.substr(0, 14), head);  // 1104 = 0x450, kind 1, version 1, type LE
  EXPECT_EQ(p.substr(14, 4), std::string("MID\0", 4));
  // The id field runs from byte 14 to 79, 65 bytes, so after "MID" and its NUL it is zero up to
  // where the text starts.
  EXPECT_EQ(p.substr(17, 79 - 17), std::string(62, '\0'));
  EXPECT_EQ(p.substr(79, 12), std::string("hi --27.1.6\0", 12));
  // The rest of the 1104 bytes after the text's NUL is zero padding.
  EXPECT_EQ(p.substr(91), std::string(REPORT_PACKET_BYTES - 91, '\0'));
  // An id longer than the field keeps its terminator.
  EXPECT_EQ(Packet(0, std::string(80, 'x'), "").substr(14, 65), std::string(64, 'x') + '\0');

  const BYTE dump[3] = {7, 8, 9};
  const std::vector<BYTE> d = BuildDumpPacket(std::string(70, 'n'), dump, 3);
  // A dump packet is 10 header bytes, a 64-byte name field and the data: 10 + 64 + 3 = 77, the
  // 0x4D in its length field.
  ASSERT_EQ(d.size(), 77u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 10), std::string("VNK \x4D\x00\x00\x00\x02\x01", 10));
  EXPECT_EQ(std::string(d.begin() + 10, d.begin() + 74), std::string(63, 'n') + '\0');
  EXPECT_EQ(std::string(d.begin() + 74, d.end()), "\x07\x08\x09");
}

TEST(ReportPacket, TextGetsTheVersionAndIsCutAtACharacterBoundary) {
  EXPECT_EQ(MakeReportText(CString()), "");
  EXPECT_EQ(MakeReportText(u"Exit"), "Exit --27.1.6");
  // 1024 bytes exactly with the suffix: kept whole.
  const CString fits = CString::FromUtf8(std::string(1024 - 9, 'a'));
  EXPECT_EQ(MakeReportText(fits).size(), 1024u);
  // A three-byte character across the 1024-byte edge goes whole.
  const CString across = CString::FromUtf8(std::string(1022, 'a') + "\xE4\xB8\xAD");
  // The suffix is added first and the result cut to 1024 bytes: 1022 + 3 + 9 bytes would split the
  // character at byte 1024, so the character and the suffix both go.
  EXPECT_EQ(MakeReportText(across), std::string(1022, 'a'));
  EXPECT_EQ(MakeReportText(CString::FromUtf8(std::string(3000, 'b'))).size(), 1024u);
}

TEST(ReportPacket, ConsentGateAndExitRule) {
  struct Case {
    DWORD type;
    BOOL consent;
    BOOL delivered;
    BOOL leaves;
  };
  // None of the cases without consent may leave; with consent, type 1 leaves only once a report
  // has been delivered.
  const Case cases[] = {
      {0, FALSE, FALSE, FALSE}, {12, FALSE, TRUE, FALSE}, {19, FALSE, TRUE, FALSE}, {20, FALSE, TRUE, FALSE},
      {0, TRUE, FALSE, TRUE},   {20, TRUE, FALSE, TRUE},  {28, TRUE, FALSE, TRUE},  {1, TRUE, FALSE, FALSE},
      {1, TRUE, TRUE, TRUE},    {1, FALSE, TRUE, FALSE},
  };
  for (const Case& c : cases) {
    const std::string p = Packet(c.type, "id", "t");
    EXPECT_EQ(
        PacketMayLeave(reinterpret_cast<const BYTE*>(p.data()), REPORT_PACKET_BYTES, c.consent, c.delivered),
        c.leaves)
        << "type " << c.type << " consent " << c.consent << " delivered " << c.delivered;
  }
  std::vector<BYTE> dump = BuildDumpPacket("a.dmp", reinterpret_cast<const BYTE*>("x"), 1);
  dump[10] = 1;  // a dump named so that its bytes 10-13 read as type 1 is still a dump
  EXPECT_TRUE(PacketMayLeave(dump.data(), DWORD(dump.size()), TRUE, FALSE));
  // Without consent even a dump stays.
  EXPECT_FALSE(PacketMayLeave(dump.data(), DWORD(dump.size()), FALSE, TRUE));
  // Three bytes are too short for a header and are refused.
  EXPECT_FALSE(PacketMayLeave(dump.data(), 3, TRUE, TRUE));
}

TEST_F(ReportSenderTest, AtOnceAndQueuedReportsArriveByteForByteAndInOrder) {
  LoopbackServer server;
  Configure(kMachineId, TRUE, server.Address());
  ReportText(0, FALSE, u"first");
  StartReportSender();
  // Queued reports follow the one sent at once, in the order they were given.
  for (const char16_t* text : {u"q1", u"q2", u"q3"}) ReportText(2, TRUE, text);
  const std::vector<std::string> got = server.WaitPackets(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], Packet(0, kMachineId, "first --27.1.6"));
  EXPECT_EQ(got[1], Packet(2, kMachineId, "q1 --27.1.6"));
  EXPECT_EQ(got[2], Packet(2, kMachineId, "q2 --27.1.6"));
  EXPECT_EQ(got[3], Packet(2, kMachineId, "q3 --27.1.6"));
  EXPECT_TRUE(IsReportDelivered());
}

TEST_F(ReportSenderTest, NothingLeavesWithoutMachineIdAddressOrConsent) {
  LoopbackServer server;
  struct Case {
    std::string id;
    BOOL consent;
    bool address;
  };
  // Each case lacks one of id, consent or address; whatever the type, nothing connects, as the
  // single connection below shows.
  for (const Case& c : {Case{"", TRUE, true}, Case{kMachineId, FALSE, true}, Case{kMachineId, TRUE, false}}) {
    Configure(c.id, c.consent, c.address ? server.Address() : CString());
    for (DWORD type : {0u, 1u, 12u, 19u, 27u, 28u}) ReportText(type, FALSE, u"x");
  }
  // A last report that may leave shows that the server was reachable all along.
  Configure(kMachineId, TRUE, server.Address());
  ReportText(27, FALSE, u"last");
  const std::vector<std::string> got = server.WaitPackets(1);
  EXPECT_EQ(server.Connections(), 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Packet(27, kMachineId, "last --27.1.6"));
}

TEST_F(ReportSenderTest, ExitReportLeavesOnlyAfterADelivery) {
  LoopbackServer server;
  Configure(kMachineId, TRUE, server.Address());
  // Held back because nothing was delivered yet, so the server's first packet is the type 0 one
  // checked at byte 10.
  ReportText(1, FALSE, u"ID: 5 ");  // the first packet of the run
  DeliverOne(server);
  ReportText(1, FALSE, u"ID: 5 ");
  const std::vector<std::string> got = server.WaitPackets(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(GetU32(reinterpret_cast<const BYTE*>(got[0].data()) + 10), 0u);
  EXPECT_EQ(got[1], Packet(1, kMachineId, "ID: 5  --27.1.6"));
}

TEST_F(ReportSenderTest, UnreachableOrUnusableServerDoesNotDeliver) {
  // No listener on this port, so connecting fails and the delivered flag stays clear.
  Configure(kMachineId, TRUE, CString::FromUtf8("127.0.0.1:" + std::to_string(loopback::ClosedPort())));
  ReportText(0, FALSE, u"x");
  EXPECT_FALSE(IsReportDelivered());

  g_boxes = 0;
  // The old hook is put back so later tests see the previous dialog behaviour.
  const MessageDlgHook old = SetMessageDlgHook(&CountBox);
  Configure(kMachineId, TRUE, u"report.example.com");  // names are not looked up
  for (int i = 0; i < 3; ++i) ReportText(0, FALSE, u"x");
  SetMessageDlgHook(old);
  EXPECT_EQ(g_boxes, 1);  // "ServerIpErr" once per run, not once per packet
  EXPECT_FALSE(IsReportDelivered());
}

TEST_F(ReportSenderTest, ReportToAServerThatNeverReadsReturns) {
  LoopbackServer server(false);
  Configure(kMachineId, TRUE, server.Address());
  // The packet fits the connection's buffers: handed over, the close is not held up.
  ReportText(0, FALSE, u"start");
  EXPECT_TRUE(IsReportDelivered());
  ReportText(1, FALSE, u"exit");
  // Two connections: the exit report left because the start report counted as delivered.
  EXPECT_EQ(server.WaitConnections(2), 2);
}

TEST_F(ReportSenderTest, StartReportCarriesTheRunIdAndBecomesTheFatalPrefix) {
  LoopbackServer server;
  Configure(kMachineId, TRUE, server.Address());
  StartReportSender();
  // The run id returned starts with "ID: " and is also kept as the fatal-exit prefix.
  const CString runId = ReportSoftStart(u"6.1.64");
  EXPECT_EQ(runId.Left(4), u"ID: ");
  EXPECT_EQ(GetFatalExitRunId(), runId);
  const std::vector<std::string> got = server.WaitPackets(1);
  ASSERT_EQ(got.size(), 1u);
  // The text runs from its offset up to the first NUL.
  const std::string text(got[0].c_str() + REPORT_TEXT_OFFSET);
  EXPECT_NE(text.find(" ver: 27.1.6   Svn: 6919   OS: 6.1.64   " + runId.ToUtf8()), std::string::npos)
      << text;
  // Ends with the version suffix, so this text was not cut.
  EXPECT_EQ(text.substr(text.size() - 9), " --27.1.6") << text;
}

}  // namespace
