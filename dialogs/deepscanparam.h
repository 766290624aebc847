// The rules of the deep-scan parameter dialog: the number check of its edits, the size labels,
// the range checks at OK (in their order) and how the edited values become a DeepScanParam.
#pragma once

#include "platform/cstring.h"
#include "scan/scanrange.h"

constexpr int PARAM_NUMBER_MAX_DIGITS = 12;
constexpr int PARAM_SIZE_MIN_CHARS = 5;
constexpr int PARAM_OPTION_BOXES = 11;  // options 0 to 10 have a box

// At most 12 characters, all decimal digits; an empty text passes.
bool IsParamNumberText(const CString& text);
// The size a sector count (a number text) amounts to, as the label after its edit shows it.
CString SizeLabelText(const CString& text);
UINT64 ParamNumber(const CString& text);  // 0 for an empty text

enum class ParamRangeError { None, ScanStart, ScanSize, PriorityStart, PrioritySize, OutsideSource };
// The checks at OK, stopping at the first failure. sourceEnd (the device's sector count, 0 when
// unknown) refuses a range past the device's end and an empty range.
ParamRangeError CheckParamRanges(const CString& scanStart, const CString& scanSize,
                                 const CString& priorityStart, const CString& prioritySize, UINT64 sourceEnd);
CString ParamRangeErrorText(ParamRangeError error);

// The priority range moved and cut into the scan range.
void ClampPriorityRange(DeepScanParam& param);
// Options 0-7 follow their boxes unless the mode set them (2); options 8-10 always follow them.
void ApplyOptionBoxes(DeepScanParam& param, const bool ticked[PARAM_OPTION_BOXES]);
// Whether a box may be changed by the user: options 1, 4, 5 and 7 are fixed when the mode set them.
bool OptionBoxEnabled(int option, BYTE value);
