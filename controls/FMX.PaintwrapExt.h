// GDI+ drawing with FMX pictures: a GDI+ bitmap made from an FMX bitmap's
// pixels, and a GDI+ graphics whose drawing lands on an FMX canvas (drawn
// into an off-screen bitmap of the canvas's size, composited over the
// canvas by its alpha when the last reference goes).
//
// Both sides keep premultiplied ARGB32 rows top-down, so pixels move without
// conversion; the composite copies the smaller of the sizes at creation and
// at release.
//
// Threads: main thread, inside FMX painting. Ownership: a graphics keeps a
// reference on its off-screen bitmap and none on the canvas, which must stay
// in its scene until the graphics is released; a bitmap is a snapshot.
#pragma once

#include <memory>

#include "pins/QBComponent.h"
#include "platform/fmx/Graphics.h"
#include "signal/ui/Paintwrap.h"

class TGPFMXBitmap : public TGPBitmap {
public:
  // A copy of ABitmap's pixels (EGPException InvalidParameter for an empty one).
  explicit TGPFMXBitmap(const fmx::TBitmap* ABitmap);
};

class TGPFMXGraphics : public TGPGraphics {
public:
  explicit TGPFMXGraphics(fmx::TCanvas* ACanvas);
  void BeforeDestruction() override;

private:
  Ref<IGPBitmap> FBitmap;
  fmx::TCanvas* FCanvas;
  // Where the off-screen bitmap starts in local coordinates: past the
  // origin when the canvas's matrix moves it up or left.
  Integer FOffsetX = 0, FOffsetY = 0;
};

// Draws the top-left W x H pixels of ABitmap on ACanvas at (0, 0) under the
// canvas's matrix, premultiplied throughout (ABitmap holds at least W x H).
// AScratch, when given, keeps the FMX bitmap the pixels pass through for the
// next call of the same size (a paint of a large control then maps no fresh
// memory each time).
void QBDrawGPBitmap(fmx::TCanvas* ACanvas, IGPBitmap* ABitmap, Integer W, Integer H,
                    std::unique_ptr<fmx::TBitmap, TObjectFree>* AScratch);
void QBDrawGPBitmap(fmx::TCanvas* ACanvas, IGPBitmap* ABitmap, Integer W, Integer H);

// The GDI+ graphics of a canvas implementation: drawing lands on its FMX canvas.
Ref<IGPGraphics> QBGetGraphics(TQBCanvas* ACanvas);
