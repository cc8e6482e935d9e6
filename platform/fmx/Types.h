// The value types of the light control library: points and rectangles in
// singles, colours, shift states, mouse buttons, drag objects, alignments.
// Header only; no Qt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rtl/TypInfo.h"

namespace fmx {

using TAlphaColor = std::uint32_t;  // $AARRGGBB, straight alpha

struct TPointF {
  Single X = 0, Y = 0;
  friend bool operator==(const TPointF&, const TPointF&) = default;
};
inline TPointF PointF(Single X, Single Y) { return {X, Y}; }

struct TRectF {
  Single Left = 0, Top = 0, Right = 0, Bottom = 0;
  Single Width() const { return Right - Left; }
  Single Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(TPointF P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
  friend bool operator==(const TRectF&, const TRectF&) = default;
};
inline TRectF RectF(Single L, Single T, Single R, Single B) { return {L, T, R, B}; }

enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateFlag>;
enum TMouseButton { mbLeft, mbRight, mbMiddle };

// What a drag over a control would do (None: the control takes no drop).
enum class TDragOperation { None, Move, Copy, Link };
// What is dragged: the source object when it is one of this program's
// (nullptr from outside), the files and the text it carries.
struct TDragObject {
  TObject* Source = nullptr;
  std::vector<String> Files;
  String Data;
};

enum TAlignLayout { alNone, alTop, alLeft, alRight, alBottom, alClient };
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;

// Type infos beside the types, where argument-dependent lookup finds them.
FV_ENUM_INFO(TShiftStateFlag, ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble)
FV_ENUM_INFO(TMouseButton, mbLeft, mbRight, mbMiddle)
FV_ENUM_INFO(TAlignLayout, alNone, alTop, alLeft, alRight, alBottom, alClient)
FV_ENUM_INFO(TAnchorKind, akLeft, akTop, akRight, akBottom)

}  // namespace fmx
