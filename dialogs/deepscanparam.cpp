/*
 * Checks the deep-scan parameter texts, turns them into numbers, and fits the priority range and
 * option boxes to the scan settings. CheckParamRanges tests each text in a fixed order and reports
 * the first that fails, which ParamRangeErrorText turns into a message.
 */
#include "dialogs/deepscanparam.h"

#include <algorithm>
#include <cstdlib>

#include "core/config.h"
#include "core/timetext.h"

bool IsParamNumberText(const CString& text) {
  // An empty text passes, and ParamNumber then reads it as 0.
  if (text.GetLength() > PARAM_NUMBER_MAX_DIGITS) return false;
  for (char16_t c : text.Str())
    if (c < u'0' || c > u'9') return false;
  return true;
}

UINT64 ParamNumber(const CString& text) {
  return text.IsEmpty() ? 0 : std::strtoull(text.ToUtf8().c_str(), nullptr, 10);
}

// The number counts 512-byte units: "2048" gives the size text for 1048576 bytes.
CString SizeLabelText(const CString& text) { return GetSizeText(ParamNumber(text) * 512); }

ParamRangeError CheckParamRanges(const CString& scanStart, const CString& scanSize,
                                 const CString& priorityStart, const CString& prioritySize,
                                 UINT64 sourceEnd) {
  if (!IsParamNumberText(scanStart)) return ParamRangeError::ScanStart;
  if (!IsParamNumberText(scanSize) || scanSize.GetLength() < PARAM_SIZE_MIN_CHARS)
    return ParamRangeError::ScanSize;
  if (!IsParamNumberText(priorityStart)) return ParamRangeError::PriorityStart;
  if (!IsParamNumberText(prioritySize)) return ParamRangeError::PrioritySize;
  // A range past the device's end would read nothing there and still report a finished scan.
  const UINT64 start = ParamNumber(scanStart), count = ParamNumber(scanSize);
  // Comparing count with sourceEnd - start avoids adding start and count. Example: sourceEnd 1000,
  // start 900, count 200: 200 > 100 is out of range. A sourceEnd of 0 skips the device check, but
  // a count of 0 is always rejected.
  if (count == 0 || (sourceEnd != 0 && (start >= sourceEnd || count > sourceEnd - start)))
    return ParamRangeError::OutsideSource;
  return ParamRangeError::None;
}

CString ParamRangeErrorText(ParamRangeError error) {
  switch (error) {
    case ParamRangeError::ScanStart:
      return GetLangText(u"ScanLbaErr");
    case ParamRangeError::ScanSize:
      return GetLangText(u"ScanSizeErr");
    case ParamRangeError::PriorityStart:
      return GetLangText(u"PriorityLbaErr");
    case ParamRangeError::PrioritySize:
      return GetLangText(u"PrioritySizeErr");
    case ParamRangeError::OutsideSource:
      return GetLangText(u"ScanRangeErr");
    case ParamRangeError::None:
      break;
  }
  return CString();
}

void ClampPriorityRange(DeepScanParam& p) {
  const UINT64 end = p.scanStart + p.scanCount;
  // Example: scan 100 to 150 with a priority start of 80 gives 100, and a priority count of 70
  // becomes 50.
  p.priorityStart = std::min(std::max(p.priorityStart, p.scanStart), end);
  p.priorityCount = std::min(p.priorityCount, end - p.priorityStart);
}

void ApplyOptionBoxes(DeepScanParam& p, const bool ticked[PARAM_OPTION_BOXES]) {
  for (int i = 0; i < PARAM_OPTION_BOXES; ++i)
    if (i >= 8 || p.options[i] <= 1) p.options[i] = ticked[i] ? 1 : 0;
}

bool OptionBoxEnabled(int option, BYTE value) {
  // Options 1, 4, 5 and 7 get a disabled box when their value is above 1.
  return !((option == 1 || option == 4 || option == 5 || option == 7) && value > 1);
}
