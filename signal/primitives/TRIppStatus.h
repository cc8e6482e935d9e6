// Status values of the built-in primitives beyond the common ones of
// platform/ipp/IppDefs.h (errors negative, warnings positive: a warning leaves a
// complete result).
#pragma once

#include "platform/ipp/IppDefs.h"

namespace ippsts {
constexpr IppStatus SizeErrCode = SizeErr;
constexpr IppStatus ThreshNegLevelErr = -19;
constexpr IppStatus MirrorFlipErr = -21;
constexpr IppStatus FIRLenErr = -26;
constexpr IppStatus ShiftErr = -32;
constexpr IppStatus JaehneErr = -38;
constexpr IppStatus HugeWinErr = -39;
constexpr IppStatus AlphaTypeErr = -50;
constexpr IppStatus LUTNofLevelsErr = -106;

constexpr IppStatus SqrtNegArg = 3;
constexpr IppStatus DivByZero = 6;
constexpr IppStatus LnZeroArg = 7;
constexpr IppStatus LnNegArg = 8;
}  // namespace ippsts

// Rounding modes of the float-to-integer conversions.
enum IppRoundMode : int { ippRndZero = 0, ippRndNear = 1 };
// Comparison of the real and complex thresholds: 4 is "greater", anything else
// is "less".
enum IppCmpOp : int { ippCmpLess = 0, ippCmpGreater = 4 };
// Hint of the scaling routines: 2 asks for the accurate form.
enum IppHintAlgorithm : int { ippAlgHintNone = 0, ippAlgHintFast = 1, ippAlgHintAccurate = 2 };
