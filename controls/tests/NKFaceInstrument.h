// A test instrument drawn with the instrument property objects: a framed face
// (border shape, bevels, border band) in the control's colour and a caption
// in the face. Shared by the controls' tests, the window test and the
// controls' benchmark. It counts its InvalidateRange calls and records any
// that arrive while it is being freed.
#pragma once

#include <algorithm>
#include <atomic>

#include "controls/FMX.NKBasicControlProperties.h"

class TNKFaceInstrument : public TNKBasicColorControl {
  FV_CLASS(TNKFaceInstrument, TNKBasicColorControl)
  explicit TNKFaceInstrument(TComponent* AOwner) : TNKBasicColorControl(AOwner) {
    // Both parts get the control twice: as their owner and as the INKBasicControl they work with.
    FBorder.reset(Create<TNKControlBorder>(this, static_cast<INKBasicControl*>(this)));
    FCaption.reset(Create<TNKCaption>(this, static_cast<INKBasicControl*>(this)));
    FBorder->Width()->InitValue(0.04f);
    FBorder->BevelOuter()->Width()->InitValue(0.03f);
    FBorder->BevelInner()->Width()->InitValue(0.03f);
  }
  // The parts are freed here rather than in the destructor, while the object is still a whole
  // TNKFaceInstrument. An InvalidateRange they cause on the way out therefore still reaches the
  // override below.
  void BeforeDestruction() override {
    TNKBasicColorControl::BeforeDestruction();
    FCaption.reset();
    FBorder.reset();
  }

  TNKControlBorder* Border() const { return FBorder.get(); }
  // Assigns into the control's own border and never keeps the pointer, so Value stays the
  // caller's.
  void SetBorder(TNKControlBorder* Value) { FBorder->Assign(Value); }
  TNKCaption* Caption() const { return FCaption.get(); }
  void SetCaption(TNKCaption* Value) { FCaption->Assign(Value); }

  void InvalidateRange() override {
    // During destruction a call is neither passed to the base class nor added to RangeCount. It
    // goes to the outside counter, if there is one.
    if (ComponentState().Contains(csDestroying)) {
      if (LateInvalidations)
        ++*LateInvalidations;
      return;
    }
    ++RangeCount;
    TNKBasicColorControl::InvalidateRange();
  }

  void IntDraw(IGPGraphics* G, Single, Single, Single W, Single H, Single, Single, bool, bool) override {
    // Sizes are taken from the shorter side, so a 200 by 100 control measures its border, corners
    // and font against 100.
    const Single S = std::min(W, H);
    TGPRectF R{0, 0, W, H};
    Single xo = 0, yo = 0, xc = 1, yc = 1;
    const Single bw = FBorder->Width()->Get(S), bo = FBorder->BevelOuter()->Width()->Get(S),
                 bi = FBorder->BevelInner()->Width()->Get(S);
    FBorder->Draw(G, W, H, S, R, 1, bw, 2, 0, bo, bi, xo, yo, xc, yc);
    // R began as the whole control. What it holds after the border's Draw is the face filled
    // below, kept here for tests to read.
    LastFace = R;
    const Ref<IGPBrush> face = Make<TGPSolidBrush, IGPBrush>(Color());
    const Single cr = FBorder->CornerRadius()->Get(S);
    switch (FBorder->Shape()) {
      case gbsEllipse:
        G->FillEllipse(face.get(), R);
        break;
      case gbsRectangle:
        G->FillRectangle(face.get(), R);
        break;
      case gbsRoundRectangle:
        G->FillRoundRectangle(face.get(), R, MakeSizeF(cr, cr));
        break;
      case gbsDiamond:
        // The corners are the middles of the four sides. For a face at 0,0 of 40 by 20 they are
        // (0,10), (20,0), (40,10) and (20,20).
        G->FillPolygon(face.get(), {{R.X, R.Y + R.Height / 2},
                                    {R.X + R.Width / 2, R.Y},
                                    {R.X + R.Width, R.Y + R.Height / 2},
                                    {R.X + R.Width / 2, R.Y + R.Height}});
        break;
      case gbsRoundDiamond: {
        const Ref<IGPGraphicsPath> p = QBRoundDiamondPath(R, MakeSizeF(cr, cr));
        G->FillPath(face.get(), p.get());
        break;
      }
    }
    const String text = FCaption->Text();
    if (!text.empty()) {
      const Ref<IGPFont> font = FCaption->Font()->GetGPFontFor(S);
      const Ref<IGPBrush> ink = FCaption->Font()->Brush()->GetGPBrush(R);
      const TGPSizeF box = G->MeasureString(text, font.get());
      // X is an offset from the middle of the control, Y a distance from its top, and the text is
      // centred on that point. With W 200, an offset of 0 and a text 60 wide, it starts at 100 -
      // 30 = 70.
      const Single cx = W / 2 + FCaption->Position()->X()->Get(W), cy = FCaption->Position()->Y()->Get(H);
      G->DrawString(text, font.get(), MakePointF(cx - box.Width / 2, cy - box.Height / 2), ink.get());
    }
  }

  // Atomic, so that calls from several threads are all counted.
  std::atomic<int> RangeCount{0};
  // Points to a counter outside the control, so it can be read once the control is gone. Null
  // means late calls are not recorded.
  int* LateInvalidations = nullptr;
  TGPRectF LastFace{};

private:
  std::unique_ptr<TNKControlBorder, TObjectFree> FBorder;
  std::unique_ptr<TNKCaption, TObjectFree> FCaption;
};
FV_PUBLISHED_INLINE(TNKFaceInstrument, .Prop("Border", &TNKFaceInstrument::Border, &TNKFaceInstrument::SetBorder)
                                           .Prop("Caption", &TNKFaceInstrument::Caption, &TNKFaceInstrument::SetCaption))
