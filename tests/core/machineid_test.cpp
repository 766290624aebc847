#include "core/machineid.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/files.h"
#include "support/tempdir.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteAll;

TEST(MachineId, AStableHashNeverTheRawValue) {
  TempDir dir;
  const std::string raw = "0123456789abcdef0123456789abcdef";
  WriteAll(dir / "a", raw + "\n");
  WriteAll(dir / "b", raw);
  WriteAll(dir / "c", "fedcba9876543210fedcba9876543210\n");
  WriteAll(dir / "empty", "\n");
  const std::string a = MachineIdFromFile(CString::FromUtf8(dir / "a"));
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{64}"))) << a;
  EXPECT_EQ(a.find("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(MachineIdFromFile(CString::FromUtf8(dir / "b")), a);  // the line end does not count
  EXPECT_NE(MachineIdFromFile(CString::FromUtf8(dir / "c")), a);
  EXPECT_EQ(MachineIdFromFile(CString::FromUtf8(dir / "empty")), "");
  EXPECT_EQ(MachineIdFromFile(CString::FromUtf8(dir / "missing")), "");
  // This machine's: the same on every call (empty only where the system keeps none).
  EXPECT_EQ(GetMachineId(), GetMachineId());
}

}  // namespace
