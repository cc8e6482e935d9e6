// The GDI+-drawn basic control against the same instrument drawn straight.
// The instrument is the controls' test instrument: a round rectangle with
// both bevels and a border band, its face and a caption.
//  - nk_paint_<w>x<h>: the control's paint (an off-screen bitmap cleared
//    transparent, IntDraw, the composite onto the form's canvas) through the
//    form's PaintTo, against IntDraw drawn straight on a surface of the
//    form's size after clearing it (what a widget's own painter would do;
//    Qt double-buffers widgets already). Target: ratio <= 2.0.
//  - nk_intrender: IntRender of 200 x 100 into a 400 x 300 buffer (IntDraw
//    on a fresh bitmap, then the premultiplied composite), against IntDraw on
//    a fresh bitmap composited with QPainter's SourceOver. Target: ratio <= 1.5.
#include <QImage>
#include <QPainter>

#include <memory>
#include <string>

#include "bench/Compare.h"
#include "controls/tests/NKFaceInstrument.h"
#include "platform/fmx/Forms.h"

namespace {

template <class T>
using NKBOwned = std::unique_ptr<T, TObjectFree>;

// A form holding one instrument of the given size.
struct NKBenchForm {
  NKBOwned<fmx::TForm> Form;
  TNKFaceInstrument* Control;
  NKBOwned<fmx::TBitmap> Picture;
  NKBenchForm(int W, int H) : Form(Create<fmx::TForm>(nullptr)), Picture(Create<fmx::TBitmap>()) {
    Form->SetClientSize(W, H);
    Form->SetFillColor(0xFFF0F0F0);
    Control = Create<TNKFaceInstrument>(Form.get());
    Control->SetParent(Form.get());
    Control->SetBounds(0, 0, Single(W), Single(H));
    Control->SetColor(0xFF2050A0);
    Control->Border()->SetShape(gbsRoundRectangle);
    Control->Caption()->SetText("Volts");
  }
};

// IntDraw straight on a surface made once.
struct NKBenchStraight {
  Ref<IGPBitmap> Target;
  Ref<IGPGraphics> G;
  NKBenchStraight(int W, int H)
      : Target(Make<TGPBitmap, IGPBitmap>(W, H, PixelFormat32bppARGB)),
        G(Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(Target.get()))) {}
};

void NKBenchStart() {
  fmx::EnsureApp();
  PaintwrapStart();
}

int NKBenchRegister() {
  for (auto [w, h] : {std::pair<int, int>{200, 100}, {400, 300}}) {
    fvbench::Compare("nk_paint_" + std::to_string(w) + "x" + std::to_string(h), [w, h] {
      NKBenchStart();
      auto ours = std::make_shared<NKBenchForm>(w, h);
      auto peer = std::make_shared<NKBenchStraight>(w, h);
      auto shared = std::make_shared<NKBenchForm>(w, h);  // the peer draws the same instrument
      return fvbench::Sides{[ours] { ours->Form->PaintTo(ours->Picture.get()); },
                            [peer, shared, w, h] {
                              peer->G->Clear(0xFFF0F0F0);
                              auto section = shared->Control->Lock()->WriteLock();
                              shared->Control->IntDraw(peer->G.get(), 1, 1, Single(w), Single(h), Single(w), Single(h),
                                                       false, false);
                            }};
    });
  }
  fvbench::Compare("nk_intrender", [] {
    NKBenchStart();
    constexpr int kBW = 400, kBH = 300, kW = 200, kH = 100;
    auto ours = std::make_shared<NKBenchForm>(kW, kH);
    auto buffer = std::make_shared<std::vector<Cardinal>>(std::size_t(kBW) * kBH, 0xFF808080u);
    auto image = std::make_shared<QImage>(kBW, kBH, QImage::Format_ARGB32_Premultiplied);
    image->fill(0xFF808080u);
    return fvbench::Sides{[ours, buffer] { ours->Control->IntRender(50, 40, kW, kH, buffer->data(), kBW, kBH); },
                          [ours, image] {
                            // The same drawing on a fresh bitmap, then QPainter's composite.
                            const int w = TNKBasicControl::PaintExtent(kW + 0.5f), h = TNKBasicControl::PaintExtent(kH + 0.5f);
                            Ref<IGPBitmap> b = Make<TGPBitmap, IGPBitmap>(w, h, PixelFormat32bppARGB);
                            {
                              Ref<IGPGraphics> g = Make<TGPGraphics, IGPGraphics>(static_cast<IGPImage*>(b.get()));
                              auto section = ours->Control->Lock()->WriteLock();
                              ours->Control->IntDraw(g.get(), 1, 1, kW, kH, kW, kH, true, false);
                            }
                            TGPRect r{0, 0, w, h};
                            TGPBitmapData d = b->LockBits(r, 1, PixelFormat32bppPARGB);
                            {
                              const QImage src(static_cast<const uchar*>(d.Scan0), w, h, d.Stride,
                                               QImage::Format_ARGB32_Premultiplied);
                              QPainter p(image.get());
                              p.drawImage(50, 40, src);
                            }
                            b->UnlockBits(d);
                          }};
  });
  return 0;
}

const int kNKBenchRegistered = NKBenchRegister();

}  // namespace
