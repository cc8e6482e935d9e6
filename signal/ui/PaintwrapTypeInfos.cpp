// The type infos of the drawing wrapper's enumerations, defined once here: an
// inline definition would be instantiated in every library that reads one (the
// design packages do), and a library unloaded with its own copy would leave
// that copy's names behind.
#include "signal/ui/Paintwrap.h"

#define FV_PAINTWRAP_ENUM_INFO(E, ...)                              \
  const TTypeInfo* TypeInfoFor(E*) {                                \
    static const TTypeInfo ti = MakeEnumTypeInfo(#E, #__VA_ARGS__); \
    return &ti;                                                     \
  }

FV_PAINTWRAP_ENUM_INFO(TGPHatchStyle, HatchStyleHorizontal, HatchStyleVertical, HatchStyleForwardDiagonal,
                       HatchStyleBackwardDiagonal, HatchStyleCross, HatchStyleDiagonalCross, HatchStyle05Percent,
                       HatchStyle10Percent, HatchStyle20Percent, HatchStyle25Percent, HatchStyle30Percent,
                       HatchStyle40Percent, HatchStyle50Percent, HatchStyle60Percent, HatchStyle70Percent,
                       HatchStyle75Percent, HatchStyle80Percent, HatchStyle90Percent, HatchStyleLightDownwardDiagonal,
                       HatchStyleLightUpwardDiagonal, HatchStyleDarkDownwardDiagonal, HatchStyleDarkUpwardDiagonal,
                       HatchStyleWideDownwardDiagonal, HatchStyleWideUpwardDiagonal, HatchStyleLightVertical,
                       HatchStyleLightHorizontal, HatchStyleNarrowVertical, HatchStyleNarrowHorizontal,
                       HatchStyleDarkVertical, HatchStyleDarkHorizontal, HatchStyleDashedDownwardDiagonal,
                       HatchStyleDashedUpwardDiagonal, HatchStyleDashedHorizontal, HatchStyleDashedVertical,
                       HatchStyleSmallConfetti, HatchStyleLargeConfetti, HatchStyleZigZag, HatchStyleWave,
                       HatchStyleDiagonalBrick, HatchStyleHorizontalBrick, HatchStyleWeave, HatchStylePlaid,
                       HatchStyleDivot, HatchStyleDottedGrid, HatchStyleDottedDiamond, HatchStyleShingle,
                       HatchStyleTrellis, HatchStyleSphere, HatchStyleSmallGrid, HatchStyleSmallCheckerBoard,
                       HatchStyleLargeCheckerBoard, HatchStyleOutlinedDiamond, HatchStyleSolidDiamond)
FV_PAINTWRAP_ENUM_INFO(TGPWrapMode, WrapModeTile, WrapModeTileFlipX, WrapModeTileFlipY, WrapModeTileFlipXY,
                       WrapModeClamp)
FV_PAINTWRAP_ENUM_INFO(TGPBrushType, BrushTypeSolidColor, BrushTypeHatchFill, BrushTypeTextureFill,
                       BrushTypePathGradient, BrushTypeLinearGradient)
FV_PAINTWRAP_ENUM_INFO(TGPDashStyle, DashStyleSolid, DashStyleDash, DashStyleDot, DashStyleDashDot, DashStyleDashDotDot,
                       DashStyleCustom)
FV_PAINTWRAP_ENUM_INFO(TGPPenAlignment, PenAlignmentCenter, PenAlignmentInset)
FV_PAINTWRAP_ENUM_INFO(TGPLineJoin, LineJoinMiter, LineJoinBevel, LineJoinRound, LineJoinMiterClipped)
FV_PAINTWRAP_ENUM_INFO(TGPLinearGradientMode, LinearGradientModeHorizontal, LinearGradientModeVertical,
                       LinearGradientModeForwardDiagonal, LinearGradientModeBackwardDiagonal)

#undef FV_PAINTWRAP_ENUM_INFO
