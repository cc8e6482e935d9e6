// The type infos of the drawing wrapper's enumerations, defined once here: an
// inline definition would be instantiated in every library that reads one (the
// design packages do), and a library unloaded with its own copy would leave
// that copy's names behind.
#include "signal/ui/Paintwrap.h"

// Each entry names an enumeration and then its enumerators one by one. The macro sees only what is
// written here, so an enumerator added to the enumeration in the header does not reach its type
// info until it is added to the list too. The lists keep the order of the GDI+ enumerations: there
// WrapModeTile is 0 and WrapModeClamp is 4, which are also their places in the list below. GDI+
// has HatchStyleLargeGrid as a second name for HatchStyleCross; it is not listed, so that style
// appears under one name. Keep the order when you extend a list.
FV_ENUM_INFO_DEFINE(TGPHatchStyle, HatchStyleHorizontal, HatchStyleVertical, HatchStyleForwardDiagonal,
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
FV_ENUM_INFO_DEFINE(TGPWrapMode, WrapModeTile, WrapModeTileFlipX, WrapModeTileFlipY, WrapModeTileFlipXY,
                       WrapModeClamp)
FV_ENUM_INFO_DEFINE(TGPBrushType, BrushTypeSolidColor, BrushTypeHatchFill, BrushTypeTextureFill,
                       BrushTypePathGradient, BrushTypeLinearGradient)
FV_ENUM_INFO_DEFINE(TGPDashStyle, DashStyleSolid, DashStyleDash, DashStyleDot, DashStyleDashDot, DashStyleDashDotDot,
                       DashStyleCustom)
FV_ENUM_INFO_DEFINE(TGPPenAlignment, PenAlignmentCenter, PenAlignmentInset)
FV_ENUM_INFO_DEFINE(TGPLineJoin, LineJoinMiter, LineJoinBevel, LineJoinRound, LineJoinMiterClipped)
FV_ENUM_INFO_DEFINE(TGPLinearGradientMode, LinearGradientModeHorizontal, LinearGradientModeVertical,
                       LinearGradientModeForwardDiagonal, LinearGradientModeBackwardDiagonal)

