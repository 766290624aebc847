/*
 * Produces the service number: a stored registry value of the right length is kept, otherwise a
 * random one with a check digit is made and stored.
 */
#include "core/servecode.h"

#include "core/msvcrand.h"
#include "core/softreg.h"

namespace {

constexpr int kServeCodeLength = 9;
constexpr int kDashPos = 4;  // 0-based; the check digit is the last character

}  // namespace

CString MakeServeCode() {
  std::u16string code = u"XXXX-XXXX";
  int sum = 0;
  for (int i = 0; i < kServeCodeLength - 1; ++i) {
    if (i == kDashPos) continue;
    const int digit = MsvcRand() % 10;
    code[size_t(i)] = char16_t(u'0' + digit);
    sum += digit;
  }
  // Example: the digits 1, 2, 3, 4, 5, 6, 7 sum to 28, giving "1234-5678".
  code[kServeCodeLength - 1] = char16_t(u'0' + sum % 10);
  return CString(code);
}

CString GetServeCode() {
  CString code;
  if (ReadSoftRegValue(code, u"ServeCode") && code.GetLength() == kServeCodeLength) return code;
  code = MakeServeCode();
  WriteSoftRegValue(code, u"ServeCode");
  return code;
}
