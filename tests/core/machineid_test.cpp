#include "core/machineid.h"

#include <gtest/gtest.h>

#include <regex>

#include "cfgfixture.h"

namespace {

using cfgtest::TempDir;
using cfgtest::WriteBytes;

TEST(MachineId, AStableHashNeverTheRawValue) {
  TempDir dir;
  const std::string raw = "0123456789abcdef0123456789abcdef";
  WriteBytes(dir.File("a"), raw + "\n");
  WriteBytes(dir.File("b"), raw);
  WriteBytes(dir.File("c"), "fedcba9876543210fedcba9876543210\n");
  WriteBytes(dir.File("empty"), "\n");
  const std::string a = MachineIdFromFile(CString::FromUtf8(dir.File("a")));
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{64}"))) << a;
  EXPECT_EQ(a.find("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(MachineIdFromFile(CString::FromUtf8(dir.File("b"))), a);  // the line end does not count
  EXPECT_NE(MachineIdFromFile(CString::FromUtf8(dir.File("c"))), a);
  EXPECT_EQ(MachineIdFromFile(CString::FromUtf8(dir.File("empty"))), "");
  EXPECT_EQ(MachineIdFromFile(CString::FromUtf8(dir.File("missing"))), "");
  // This machine's: the same on every call (empty only where the system keeps none).
  EXPECT_EQ(GetMachineId(), GetMachineId());
}

}  // namespace
