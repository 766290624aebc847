// Decoding of single log records into facts: run encoding, bitmap ranges, file record
// operations, and the record numbers given to bitmap changes.
#include <gtest/gtest.h>

#include <cstring>

#include "core/progress.h"
#include "logtestutil.h"
#include "parsefilesystem/logfile.h"

namespace {
using namespace logtest;

using Bytes = std::vector<BYTE>;

// Each case turns a sector range into one run counted in clusters from base. With 8 sectors per
// cluster, (2848 - 2048) / 8 = 100 gives the offset byte 0x64, and 4097 bytes round up to 2
// clusters, so header 0x11 holds one length byte and one offset byte. The output is zero-padded to
// a multiple of 8 bytes.
TEST(LogDecode, EncodeSingleRun) {
  struct Case {
    DWORD spc;
    UINT64 base, first, bytes;
    Bytes want;  // empty: refused
  };
  // In the last case 2^29 bytes at 512 bytes per cluster is 0x100000 clusters (three length
  // bytes), and the offset 2^40 needs six offset bytes, hence header 0x63; those 10 bytes pad out
  // to 16.
  const std::vector<Case> cases = {
      {8, 2048, 2848, 4097, {0x11, 0x02, 0x64, 0, 0, 0, 0, 0}},
      {8, 0, 262272, 4 * 4096, {0x31, 0x04, 0x10, 0x80, 0, 0, 0, 0}},  // 0x8010 needs a third byte
      {8, 2048, 2849, 4096, {}},                                       // off a cluster boundary
      {8, 2048, 2040, 4096, {}},                                       // below the base
      {8, 2048, 2848, 0, {}},
      {0, 0, 0, 4096, {}},
      {1, 0, UINT64(1) << 40, UINT64(1) << 29, {0x63, 0, 0, 0x10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
  };
  // The trace labels a failing case with its four inputs, since every case shares one expectation.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.spc << "/" << c.base << "/" << c.first << "/" << c.bytes);
    EXPECT_EQ(EncodeSingleRun(c.spc, c.base, c.first, c.bytes), c.want);
  }
}

// With the default 1024-byte records and 4 KiB clusters, four records fit in a cluster. So VCN 3
// block 2 (1024 bytes in) is record 3 * 4 + 1 = 13, and VCN 4, 5 and 6 give records 16, 20 and 24.
TEST(LogDecode, OperationsBecomeFacts) {
  // 4 KiB clusters, the volume at sector 2048, its $Bitmap at relative sectors 800-807.
  const LogDecodeContext c4k{4096, 2048, {{800, 8}}};
  // Run header 0x21: one length byte (3 clusters) and two offset bytes (0x0140).
  const Bytes runBytes = {0x21, 0x03, 0x40, 0x01};
  const Bytes zeros(4, 0);
  struct Case {
    const char* what;
    Bytes record;
    DWORD clusterBytes;
    int kind;  // 0: nothing
    DWORD number;
  };
  // Bitmap bits count in clusters. A 4 KiB bitmap cluster holds 32,768 bits, so bit 5 of MFT
  // bitmap VCN 2 is record 65,541; with 1 KiB clusters (8,192 bits) it is 16,389.
  const std::vector<Case> cases = {
      {"freed record, block 2 of VCN 3", LogRecord(9, 0, 3, 2, {}, {}, {0, 0, 2, 3, 0}), 4096, 3, 13},
      {"creation times", LogRecord(9, 0, 7, 7, Bytes(16, 0x11), {}, {0x38, 0x18, 0, 4, 0}), 4096, 6, 16},
      {"times elsewhere", LogRecord(9, 0, 7, 7, Bytes(16, 0x11), {}, {0x38, 0x48, 0, 4, 0}), 4096, 0, 0},
      {"sizes", LogRecord(9, 0, 11, 11, Sizes(7000), {}, {0, 0, 0, 5, 0}), 4096, 7, 20},
      {"sizes from the undo side", LogRecord(9, 0, 11, 11, Bytes(24, 0), Sizes(7000), {0, 0, 0, 5, 0}), 4096,
       7, 20},
      {"sizes of another length", LogRecord(9, 0, 11, 11, Bytes(16, 1), {}, {}), 4096, 0, 0},
      {"mapping pairs", LogRecord(9, 0, 9, 9, runBytes, {}, {0, 0x40, 0, 6, 0}), 4096, 8, 24},
      {"mapping pairs from the undo side", LogRecord(9, 0, 9, 9, zeros, runBytes, {0, 0x40, 0, 6, 0}), 4096,
       8, 24},
      {"mapping pairs too long", LogRecord(9, 0, 9, 9, Bytes(64, 1), {}, {}), 4096, 0, 0},
      {"journal record", LogRecord(9, 0, 8, 8, UsnRecord(70, 40, 0x100, u"gone.doc", 555), {}), 4096, 9, 70},
      {"cluster range", LogRecord(9, 0, 21, 22, BitRange(16, 4), {}, {0, 0, 0, 1, 100}), 4096, 10, 0},
      {"one bit in the volume bitmap", LogRecord(9, 0, 22, 21, BitRange(5, 1), {}, {0, 0, 0, 2, 100}), 4096,
       11, 0},
      {"one bit of the MFT bitmap, 4 KiB clusters",
       LogRecord(9, 0, 21, 22, BitRange(5, 1), {}, {0, 0, 0, 2, 3}), 4096, 12, 65541},
      {"one bit of the MFT bitmap, 1 KiB clusters",
       LogRecord(9, 0, 22, 21, BitRange(5, 1), {}, {0, 0, 0, 2, 3}), 1024, 13, 16389},
      {"bitmap change without its range", LogRecord(9, 0, 21, 22, Bytes(4, 1), {}, {}), 4096, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogDecodeContext context = c4k;
    // Only the cluster size varies between cases, which changes both the bits per bitmap cluster
    // and the records per cluster.
    context.clusterBytes = c.clusterBytes;
    LogRecordCopy copy;
    copy.lsn = 9;
    copy.bytes = c.record;
    LogFileFact f;
    const bool decoded = DecodeLogRecord(copy, context, f);
    // A record that yields no fact must be refused and one that yields a fact accepted, so kind 0
    // stands for both.
    ASSERT_EQ(decoded, c.kind != 0);
    if (!decoded) continue;
    EXPECT_EQ(int(f.kind), c.kind);
    EXPECT_EQ(f.record, c.number);
    switch (c.kind) {
      case 6:
        EXPECT_EQ(f.created, 0x1111111111111111ull);
        break;
      case 7:
        EXPECT_EQ(f.size, 7000u);
        break;
      case 8:
        EXPECT_EQ(f.runs, runBytes);
        break;
      case 9:
        EXPECT_EQ(f.parent, 40u);
        EXPECT_EQ(f.usn, 555u);
        EXPECT_EQ(f.name, u"gone.doc");
        break;
      case 10:
        // Cluster 32,784 is relative sector 262,272; the fact holds the absolute one.
        EXPECT_EQ(f.firstLba, 2048u + 262272u);
        EXPECT_EQ(f.clusterCount, 4u);
        EXPECT_EQ(f.runs, (Bytes{0x31, 0x04, 0x10, 0x80, 0, 0, 0, 0}));
        break;
      // Volume bitmap VCN 2 bit 5 is cluster 65,541 at eight sectors each, shifted by the volume's
      // first sector, 2048.
      case 11:
        EXPECT_EQ(f.firstLba, 2048u + (2 * 32768u + 5) * 8);
        break;
    }
  }
}

// A volume with 2048- or 4096-byte records counts its record numbers in those: the cluster block offset
// (512-byte blocks) and the VCN both divide by the volume's record size.
TEST(LogDecode, RecordNumbersFollowTheVolumesRecordSize) {
  // The expected numbers follow VCN * (clusterBytes / recordBytes) + block * 512 / recordBytes.
  // For 4096-byte records in 16 KiB clusters, VCN 3 block 16 gives 12 + 2 = 14.
  struct Case {
    DWORD recordBytes, clusterBytes;
    WORD block;
    DWORD vcn, number;
  } const cases[] = {
      {1024, 4096, 2, 3, 13}, {4096, 4096, 0, 3, 3}, {4096, 16384, 0, 3, 12}, {4096, 16384, 16, 3, 14},
      {1024, 1024, 0, 5, 5},  {2048, 4096, 0, 3, 6}, {2048, 4096, 4, 3, 7},   {2048, 2048, 0, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.recordBytes << "/" << c.clusterBytes << "/" << c.block << "/"
                                    << c.vcn);
    LogDecodeContext context{c.clusterBytes, 0, {}};
    context.recordBytes = c.recordBytes;
    LogRecordCopy copy;
    copy.lsn = 9;
    // This uses the same freed-record layout as above with only block and VCN varied, so the
    // decode must use recordBytes rather than 1024.
    copy.bytes = LogRecord(9, 0, 3, 2, {}, {}, {0, 0, c.block, c.vcn, 0});
    LogFileFact f;
    ASSERT_TRUE(DecodeLogRecord(copy, context, f));
    EXPECT_EQ(f.record, c.number);
  }
  // A logged image of a 2048- or 4096-byte record (its used part, three strides), as written to
  // disk: every 512 bytes end in the sequence number until the fix-up puts the saved bytes back.
  for (const WORD recordBytes : {2048, 4096}) {
    SCOPED_TRACE(recordBytes);
    // There is one saved value per 512-byte stride plus the sequence number itself, so the update
    // sequence count is strides + 1.
    const WORD strides = recordBytes / 512;
    Bytes image(1536, 0);
    std::memcpy(image.data(), "FILE", 4);
    // The update sequence sits at offset 48 with count strides + 1 and sequence number 0x0707;
    // record number 77 goes at offset 44.
    PutLe16(image.data() + 4, 48), PutLe16(image.data() + 6, strides + 1), PutLe16(image.data() + 48, 0x0707);
    PutLe32(image.data() + 44, 77);
    for (WORD i = 1; i <= strides; ++i) PutLe16(image.data() + 48 + 2 * i, WORD(0x1100 + i));
    // Only the first three sectors are in the logged image, and each ends in the sequence number.
    for (WORD i = 1; i <= 3; ++i) PutLe16(image.data() + 512 * i - 2, 0x0707);
    LogDecodeContext context{4096, 0, {}};
    context.recordBytes = recordBytes;
    LogRecordCopy copy;
    copy.lsn = 9;
    copy.bytes = LogRecord(9, 0, 2, 3, image, {});
    LogFileFact f;
    ASSERT_TRUE(DecodeLogRecord(copy, context, f));
    EXPECT_EQ(f.record, 77u);
    // The fact's image has the full record size though only 1536 bytes were logged. The fix-up put
    // back 0x1101 at the end of sector 1 and 0x1103 at the end of sector 3.
    ASSERT_EQ(f.image.size(), recordBytes);
    EXPECT_EQ(Le16(f.image.data() + 510), 0x1101);
    EXPECT_EQ(Le16(f.image.data() + 1534), 0x1103);
  }
}

TEST(LogDecode, ContiguousBitmapChangesMerge) {
  // The fourth argument is the opposite operation code, 21 against 22. The last field is 50 + vcn,
  // which shows whose fields a merged record kept.
  auto change = [](UINT64 lsn, WORD op, DWORD vcn, DWORD first, DWORD count) {
    LogRecordCopy r;
    r.lsn = lsn;
    r.bytes = LogRecord(lsn, 0, op, op == 21 ? 22 : 21, BitRange(first, count), {}, {0, 0, 0, vcn, 50 + vcn});
    return r;
  };
  // VCN 3's range, bits 32,760 to 32,767, ends at the cluster's last bit, and VCN 4's starts at
  // bit 0, so the two join into 28 bits. VCN 6's range ends at bit 4, so VCN 7 does not continue
  // it.
  std::vector<LogRecordCopy> records = {change(1, 21, 3, 32760, 8), change(2, 21, 4, 0, 20),
                                        change(3, 21, 6, 0, 4), change(4, 22, 7, 0, 4)};
  MergeBitmapChanges(records, 4096);
  ASSERT_EQ(records.size(), 3u) << "VCN 3 to 4 joins; VCN 6 does not follow VCN 4's range";
  const BYTE* merged = records[0].bytes.data();
  EXPECT_EQ(records[0].lsn, 2u) << "the range ends up in the later record";
  // The merged record keeps the earlier record's VCN (3), its field 53 and its first bit, with the
  // summed count 28.
  EXPECT_EQ(Le32(merged + 72), 3u);
  EXPECT_EQ(Le32(merged + 80), 53u);
  EXPECT_EQ(Le32(merged + 88), 32760u);
  EXPECT_EQ(Le32(merged + 92), 28u);
  EXPECT_EQ(Le32(records[1].bytes.data() + 72), 6u);
  LogFileFact f;
  ASSERT_TRUE(DecodeLogRecord(records[0], LogDecodeContext{4096, 0, {}}, f));
  // Decoding the merged record gives one cluster range starting at bit 32,760 of VCN 3, at 8
  // sectors per cluster.
  EXPECT_EQ(f.firstLba, (3 * 32768u + 32760u) * 8);
  EXPECT_EQ(f.clusterCount, 28u);
}

// Each row is a fact with its LSN, previous LSN and record number. After AssignRangeRecordNumbers,
// the record of every fact is compared in order.
TEST(LogDecode, BitmapChangesTakeTheirFilesNumber) {
  using K = LogFileFact::Kind;
  struct Row {
    K kind;
    UINT64 lsn, previous;
    DWORD number;
  };
  auto facts = [](const std::vector<Row>& rows) {
    std::vector<LogFileFact> out;
    for (const Row& r : rows) {
      LogFileFact f;
      f.kind = r.kind;
      f.lsn = r.lsn;
      f.previousLsn = r.previous;
      f.record = r.number;
      out.push_back(f);
    }
    return out;
  };
  // Filler facts of record 66 surround the rows under test and keep 66; the last case shows that
  // the list length matters.
  const Row pad{LogFileFact::kRecordFreed, 90, 0, 66};
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::vector<DWORD> want;
  };
  // In the first case both cluster changes reach the size of record 77 through the chain 9, 10,
  // 12. In the rename case the change takes 31, the entry deleted and not added back. An unchained
  // change takes the adjacent MFT bit's record; with nothing it stays 0, and in a five-fact list
  // it stays 0 too.
  const std::vector<Case> cases = {
      {"chained sizes two on, and the chained change before",
       {pad,
        {LogFileFact::kClustersSet, 9, 0, 0},
        {LogFileFact::kClustersSet, 10, 9, 0},
        {LogFileFact::kRecordFreed, 11, 0, 61},
        {LogFileFact::kSize, 12, 10, 77},
        pad,
        pad},
       {66, 77, 77, 61, 77, 66, 66}},
      {"rename: two entries out, the first back in",
       {pad,
        {LogFileFact::kClustersCleared, 20, 0, 0},
        {LogFileFact::kEntryDeleted, 21, 20, 30},
        {LogFileFact::kEntryDeleted, 22, 21, 31},
        {LogFileFact::kEntryAdded, 23, 22, 30},
        pad},
       {66, 31, 30, 31, 30, 66}},
      {"next to an MFT bit",
       {pad, {LogFileFact::kMftBitSet, 30, 0, 99}, {LogFileFact::kClustersSet, 31, 0, 0}, pad, pad, pad, pad},
       {66, 99, 99, 66, 66, 66, 66}},
      {"no owner", {pad, {LogFileFact::kClustersSet, 40, 0, 0}, pad, pad, pad, pad}, {66, 0, 66, 66, 66, 66}},
      {"five records are left alone",
       {pad, {LogFileFact::kMftBitSet, 30, 0, 99}, {LogFileFact::kClustersSet, 31, 0, 0}, pad, pad},
       {66, 99, 0, 66, 66}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LogFileFact> f = facts(c.rows);
    AssignRangeRecordNumbers(f);
    std::vector<DWORD> got;
    for (const LogFileFact& x : f) got.push_back(x.record);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace

namespace {

// Progress goes out when (count - i) is a multiple of 367: for 1000 records before records 266
// (26 %) and 633 (63 %). Unread, the shared record keeps the first and drops the later ones.
TEST(LogDecode, ProgressEvery367Records) {
  struct Case {
    size_t count;
    const char* first;  // null: no progress
  };
  // With 634 records only i = 267 leaves a multiple of 367, and 267 / 634 is 42 %. With 366
  // records no i below the count does, so nothing is reported.
  for (const Case& c : {Case{1000, "26%"}, Case{634, "42%"}, Case{366, nullptr}}) {
    SCOPED_TRACE(c.count);
    // Progress is cleared first, so a report left by an earlier case cannot satisfy this one.
    ClearProgress();
    DecodeLogRecords(std::vector<LogRecordCopy>(c.count), LogDecodeContext{4096, 0, {}});
    ProgressTextRecord out;
    // TakeProgress tells whether a record was waiting, and its line is checked only by the
    // percentage at its end.
    ASSERT_EQ(TakeProgress(&out) != FALSE, c.first != nullptr);
    if (c.first) {
      EXPECT_TRUE(CString(out.line1).ToUtf8().ends_with(c.first)) << CString(out.line1).ToUtf8();
    }
  }
}

}  // namespace
