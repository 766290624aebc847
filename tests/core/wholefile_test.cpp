/*
 * Tests the whole-file helpers. ReadWholeFile loads a file into a block freed with MemFree and is
 * checked on empty, missing and oversized files; WriteWholeFile truncates or appends;
 * SafeFileWrite writes to a pipe; and CMd5 gives uppercase digest text for fixed inputs. Each test
 * uses its own temporary folder, and large files are made sparse so no bytes need writing.
 */
#include "core/wholefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cfgfixture.h"
#include "core/memory.h"

namespace {

using cfgtest::ReadString;
using cfgtest::TempDir;
using cfgtest::WriteAll;

CString W(const std::string& utf8) { return CString::FromUtf8(utf8); }

// A file of the given length without writing its bytes (sparse), so large sizes stay cheap.
void MakeSparse(const std::string& path, off_t length) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, length), 0);
  close(fd);
}

TEST(ReadWholeFile, ReadsContentIntoGuardedBlock) {
  TempDir dir;
  // The embedded NUL checks that the read keeps the full length rather than stopping at a
  // terminator.
  WriteAll(dir / "a", std::string("hello\0world", 11));
  BYTE* data = nullptr;
  DWORD size = 0;
  ASSERT_TRUE(ReadWholeFile(W(dir / "a"), &data, &size));
  ASSERT_EQ(size, 11u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("hello\0world", 11));
  // The block must come from the guarded allocator, since MemFree reports success for it.
  EXPECT_TRUE(MemFree(data));
}

TEST(ReadWholeFile, EmptyFileGivesTrueWithoutBlock) {
  TempDir dir;
  WriteAll(dir / "empty", "");
  BYTE* data = nullptr;
  // The size starts at 99 so the reset to 0 shows.
  DWORD size = 99;
  EXPECT_TRUE(ReadWholeFile(W(dir / "empty"), &data, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(data, nullptr);
}

TEST(ReadWholeFile, MissingFileLeavesOutputsUntouched) {
  TempDir dir;
  BYTE marker = 0;
  // The outputs point at a marker and hold 77, so any write to them on failure would show.
  BYTE* data = &marker;
  DWORD size = 77;
  EXPECT_FALSE(ReadWholeFile(W(dir / "missing"), &data, &size));
  EXPECT_EQ(data, &marker);
  EXPECT_EQ(size, 77u);
}

TEST(ReadWholeFile, SizeLimitIs128MiB) {
  TempDir dir;
  struct Case {
    off_t length;
    bool accepted;
  } cases[] = {
      {off_t(WHOLE_FILE_MAX_BYTES), true},
      {off_t(WHOLE_FILE_MAX_BYTES) + 1, false},
      {(off_t(1) << 32) + 16, false},  // would wrap to 16 in a 32-bit size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // The same file is truncated to each case's length in turn.
    MakeSparse(dir / "big", c.length);
    BYTE* data = nullptr;
    DWORD size = 0;
    EXPECT_EQ(ReadWholeFile(W(dir / "big"), &data, &size), c.accepted ? TRUE : FALSE);
    if (c.accepted) {
      EXPECT_EQ(size, DWORD(c.length));
      MemFree(data);
    } else {
      // A refused file leaves the data pointer null, so there is no block to free.
      EXPECT_EQ(data, nullptr);
    }
  }
}

TEST(WriteWholeFile, TruncatesOrAppends) {
  TempDir dir;
  const std::string path = dir / "out";
  const BYTE longer[] = {'l', 'o', 'n', 'g', 'e', 'r'};
  const BYTE two[] = {'a', 'b'};

  // Appending to a missing file creates it.
  ASSERT_TRUE(WriteWholeFile(W(path), TRUE, longer, sizeof longer));
  EXPECT_EQ(ReadString(path), "longer");
  ASSERT_TRUE(WriteWholeFile(W(path), TRUE, two, sizeof two));
  EXPECT_EQ(ReadString(path), "longerab");
  // Rewriting cuts an existing longer file to the new content.
  ASSERT_TRUE(WriteWholeFile(W(path), FALSE, two, sizeof two));
  EXPECT_EQ(ReadString(path), "ab");
}

TEST(WriteWholeFile, NothingToWriteStillCreatesOrTruncates) {
  TempDir dir;
  const std::string path = dir / "out";
  // A null buffer writes nothing even with a non-zero size, yet the file is still created.
  EXPECT_TRUE(WriteWholeFile(W(path), TRUE, nullptr, 5));
  EXPECT_TRUE(std::filesystem::exists(path));
  WriteAll(path, "keep");
  EXPECT_TRUE(WriteWholeFile(W(path), TRUE, nullptr, 0));
  EXPECT_EQ(ReadString(path), "keep");
  const BYTE any[] = {1};
  // A zero length in rewrite mode still truncates the file.
  EXPECT_TRUE(WriteWholeFile(W(path), FALSE, any, 0));
  EXPECT_EQ(ReadString(path), "");
}

TEST(WriteWholeFile, FailedWriteIsReportedAsFailure) {
  // /dev/full accepts the open and refuses every write (ENOSPC), like a full disk.
  const BYTE data[] = {1, 2, 3};
  EXPECT_FALSE(WriteWholeFile(u"/dev/full", FALSE, data, sizeof data));
  EXPECT_FALSE(WriteWholeFile(u"/dev/full", TRUE, data, sizeof data));
  TempDir dir;
  // The open fails because the folder does not exist.
  EXPECT_FALSE(WriteWholeFile(W(dir / "no/such/folder/file"), FALSE, data, sizeof data));
}

TEST(SafeFileWrite, WritesEverythingOrFails) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const BYTE data[] = {'x', 'y', 'z'};
  EXPECT_TRUE(SafeFileWrite(fds[1], data, sizeof data));
  char got[3] = {};
  ASSERT_EQ(read(fds[0], got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "xyz");
  close(fds[0]);
  close(fds[1]);
  // After the close the write fails, so a false return also covers a descriptor that takes no
  // bytes.
  EXPECT_FALSE(SafeFileWrite(fds[1], data, sizeof data));  // closed descriptor
}

TEST(Md5Text, MatchesReferenceDigestsInUpperCase) {
  // RFC 1321, appendix A.5.
  const std::pair<std::string, const char*> vectors[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& [input, digest] : vectors) {
    EXPECT_EQ(CMd5::GetMd5Text(reinterpret_cast<const BYTE*>(input.data()), DWORD(input.size())), digest)
        << '"' << input << '"';
  }
  // A null pointer with zero length hashes the same as the empty input.
  EXPECT_EQ(CMd5::GetMd5Text(nullptr, 0), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
