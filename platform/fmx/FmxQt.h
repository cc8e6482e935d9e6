// Inside the light control library only: its Qt side.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include "platform/fmx/Graphics.h"

namespace fmx {

inline QTransform ToQTransform(const TMatrix& M) {
  return QTransform(M.m11, M.m12, M.m13, M.m21, M.m22, M.m23, M.m31, M.m32, M.m33);
}
inline QRectF ToQRectF(const TRectF& R) { return QRectF(QPointF(R.Left, R.Top), QPointF(R.Right, R.Bottom)); }
inline QColor ToQColor(TAlphaColor C) {
  return QColor((C >> 16) & 0xFF, (C >> 8) & 0xFF, C & 0xFF, (C >> 24) & 0xFF);
}
QFont ToQFont(const TFont& F);
// A QImage over the bitmap's memory (no copy; valid while the size stays).
QImage ImageOf(const TBitmap& B);

// A canvas drawing with a painter handed in from outside (a widget's paint).
class TPainterCanvas : public TCanvas {
public:
  void Begin(QPainter* P, Integer W, Integer H) {
    ++FSceneCount;
    Attach(P, W, H);
  }
  void End() {
    --FSceneCount;
    Attach(nullptr, 0, 0);
  }
  bool BeginScene() override { return InScene(); }
  void EndScene() override {}
};

}  // namespace fmx
