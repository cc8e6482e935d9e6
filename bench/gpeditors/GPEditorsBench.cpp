// The GDI+ property editors' value cells against QPainter:
//  - swatch_<editor> ratio=<ours/qpainter>: one inspector value cell (180 x
//    16, the inspector's row at 16 px) drawn by the property's editor, the
//    routine the inspector painter calls for the cell (PropDrawValue on the
//    bitmap's canvas: the swatch cleared, the preview drawn through the GDI+
//    wrapper, framed), against the same picture drawn with QPainter straight
//    into an image of the same format (the swatch cleared, the preview's
//    fills and lines, the frame). Target <= 1.5.
// Editors: color (transparency pattern, colour, opaque half, frame), hatch,
// dash (a 2 px dashed line), join (a 5 px polyline) and gradient (the
// linear gradient mode's preview: red to blue across the swatch).
#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/Compare.h"
#include "controls/QBGDIPlusProperties.h"
#include "pins/QBComponent.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "platform/vcl/Graphics.h"

namespace {

constexpr int kGpbWidth = 180, kGpbHeight = 16;

// One property of each GDI+ type the cases draw.
class TGpbHolder : public TQBComponent {
  FV_CLASS(TGpbHolder, TQBComponent)
  explicit TGpbHolder(TComponent* AOwner) : TQBComponent(AOwner) {}
  Cardinal Color = 0x80C02040;
  TGPHatchStyle Hatch = HatchStyleDiagonalCross;
  TGPDashStyle Dash = DashStyleDash;
  TGPLineJoin Join = LineJoinMiter;
  TQBGPLinerGradientBrushMode Gradient = lgbmHorizontal;
};

class TGpbRoot : public TComponent {
  FV_CLASS(TGpbRoot, TComponent)
  explicit TGpbRoot(TComponent* AOwner) : TComponent(AOwner) {}
};

}  // namespace

FV_PUBLISHED(TGpbHolder, .Prop("Color", &TGpbHolder::Color).Type(TypeInfo_TAlphaColor())
                             .Prop("Hatch", &TGpbHolder::Hatch)
                             .Prop("Dash", &TGpbHolder::Dash)
                             .Prop("Join", &TGpbHolder::Join)
                             .Prop("Gradient", &TGpbHolder::Gradient))
FV_PUBLISHED(TGpbRoot, )

namespace {

// The application lives until the process ends: the class library's and the
// package's widgets outlive any static that would free it.
void GpbEnsureGui() {
  if (QApplication::instance())
    return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char arg0[] = "bench_gpeditors";
  static char* argv[] = {arg0, nullptr};
  new QApplication(argc, argv);
}

// The designed holder, its inspector, and the bitmap the cell is drawn on.
struct GpbOurs {
  Ref<TFormDesigner> designer;
  std::unique_ptr<TObjectInspectorModel> inspector;
  std::unique_ptr<TBitmap, TObjectFree> bitmap;
  Ref<IProperty> editor;
  Ref<ICustomPropertyDrawing> drawing;

  explicit GpbOurs(const char* Row) : bitmap(Create<TBitmap>()) {
    static const bool loaded = [] {
      RegisterClasses({&TGpbRoot::StaticClassInfo(), &TGpbHolder::StaticClassInfo()});
      designer::SetPackagePath({FV_GPB_PACKAGES});
      designer::LoadPackage("TremsaBasicDsn");
      return true;
    }();
    (void)loaded;
    designer = Make<TFormDesigner>(TGpbRoot::StaticClassInfo());
    inspector = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(designer.get()), designer.get());
    TComponent* holder = designer->CreateComponent(&TGpbHolder::StaticClassInfo(), nullptr, 0, 0, 0, 0);
    designer->SelectComponent(holder);
    const int row = inspector->FindRow(Row);
    if (row < 0)
      throw Exception(std::string("no row ") + Row);
    editor = inspector->RowEditor(row);
    if (!Supports<ICustomPropertyDrawing>(editor.get(), drawing))
      throw Exception(std::string("the editor of ") + Row + " draws no cell");
    bitmap->SetSize(kGpbWidth, kGpbHeight);
    bitmap->Canvas()->Brush()->Color = clBtnFace;
    bitmap->Canvas()->FillRect(Rect(0, 0, kGpbWidth, kGpbHeight));
  }
  void Draw() {
    TCanvas* c = bitmap->Canvas();
    c->Brush()->Color = clBtnFace;
    drawing->PropDrawValue(c, Rect(0, 0, kGpbWidth, kGpbHeight), false);
  }
};

// An 8 x 8 two-colour tile of a hatch (the set bits are the foreground).
QImage GpbTile(const unsigned char (&Rows)[8], QRgb Fore, QRgb Back) {
  QImage t(8, 8, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      t.setPixel(x, y, (Rows[y] >> (7 - x)) & 1 ? Fore : Back);
  return t;
}

// The same cells drawn with QPainter.
struct GpbPeer {
  QImage image{kGpbWidth, kGpbHeight, QImage::Format_ARGB32_Premultiplied};
  QBrush diamonds, cross;
  std::string kind;

  explicit GpbPeer(std::string Kind) : kind(std::move(Kind)) {
    image.fill(QColor(0xF0, 0xF0, 0xF0));
    static const unsigned char diamond[8] = {0x10, 0x38, 0x7C, 0xFE, 0x7C, 0x38, 0x10, 0x00};
    static const unsigned char diagcross[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
    diamonds = QBrush(GpbTile(diamond, qRgb(255, 255, 255), qRgb(0, 0, 0)));
    cross = QBrush(GpbTile(diagcross, qRgb(0, 0, 0), qRgb(255, 255, 255)));
  }
  void Draw() {
    QPainter p(&image);
    const QRectF q(1, 1, 30, 14);
    p.fillRect(QRect(0, 0, 32, 16), QColor(0xF0, 0xF0, 0xF0));
    QColor frame = Qt::black;
    if (kind == "color") {
      const QColor c = QColor::fromRgba(0x80C02040);
      p.fillRect(q, diamonds);
      p.fillRect(q, c);
      p.fillRect(QRectF(q.x() + q.width() / 2, q.y(), q.width() / 2, q.height()), QColor(c.rgb()));
      // Red above 192: the frame is black.
    } else if (kind == "hatch") {
      p.fillRect(q, cross);
    } else if (kind == "dash") {
      p.fillRect(q, Qt::white);
      QPen pen(Qt::black, 2.0, Qt::DashLine, Qt::FlatCap);
      p.setPen(pen);
      p.drawLine(QPointF(q.x() + 1, q.y() + q.height() / 2), QPointF(q.right(), q.y() + q.height() / 2));
    } else if (kind == "join") {
      p.fillRect(q, Qt::white);
      QPen pen(Qt::red, 5.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
      p.setPen(pen);
      const QPointF pts[] = {{q.x() + 3, q.y() + 4}, {q.x() + q.width() / 2, q.y() + 4}, {q.x() + 3, q.bottom() - 1}};
      p.drawPolyline(pts, 3);
    } else if (kind == "gradient") {
      QLinearGradient g(QPointF(q.left(), 0), QPointF(q.right(), 0));
      g.setColorAt(0, Qt::red);
      g.setColorAt(1, Qt::blue);
      g.setSpread(QGradient::RepeatSpread);
      p.fillRect(q, g);
    }
    p.setPen(QPen(frame, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(q);
  }
};

int GpbRegister() {
  struct Case {
    const char* Name;
    const char* Row;
  };
  static const Case cases[] = {
      {"color", "Color"}, {"hatch", "Hatch"}, {"dash", "Dash"}, {"join", "Join"}, {"gradient", "Gradient"}};
  for (const Case& c : cases)
    fvbench::Compare(std::string("swatch_") + c.Name, [c] {
      GpbEnsureGui();
      auto ours = std::make_shared<GpbOurs>(c.Row);
      auto peer = std::make_shared<GpbPeer>(c.Name);
      return fvbench::Sides{[ours] { ours->Draw(); }, [peer] { peer->Draw(); }};
    });
  return 0;
}

const int kGpbRegistered = GpbRegister();

}  // namespace
