// The DirectShow graph view against its peers, on graphs of n filters (a
// source, then filters with two inputs and two outputs, each fed by the one
// or two before it: a graph a few columns deep with crossing lines):
//  - graphview_layout_<n> ratio=<ours/graphviz>: populating the view's core
//    (proxies, text measuring, column layout, graph size) against Graphviz's
//    dot laying out the same nodes and edges (libgvc, cgraph). Target <= 1.0.
//  - graphview_paint_<n> ratio=<ours/qpainter>: one repaint of the laid-out
//    graph through the graphics library against the same picture drawn
//    straight with QPainter (frame, filled and outlined boxes, centred
//    captions, pin squares and names, lines) on a premultiplied QImage.
//    Target <= 1.5.
#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/Compare.h"
#include "controls/PXDSGraphView.h"
#include "platform/fmx/Graphics.h"

namespace {

struct BenchHost : IPXDSGraphViewHost {
  void GraphInvalidate() override {}
  void GraphAutoSize() override {}
};

TPXDSGraphInfo BenchGraph(int n) {
  TPXDSGraphInfo g;
  std::uintptr_t id = 0x1000;
  auto pin = [&](const String& name) {
    TPXDSPinInfo p;
    p.Name = name;
    p.Wrapper = reinterpret_cast<const void*>(id += 16);
    p.Pin = reinterpret_cast<const void*>(id += 16);
    return p;
  };
  for (int i = 0; i < n; ++i) {
    TPXDSFilterInfo f;
    f.Name = "Filter " + std::to_string(i);
    if (i > 0) {
      f.Inputs.push_back(pin("Input"));
      f.Inputs.push_back(pin("Side input"));
    }
    f.Outputs.push_back(pin("Output"));
    f.Outputs.push_back(pin("Preview"));
    g.push_back(std::move(f));
  }
  auto link = [&](int from, int o, int to, int in) {
    TPXDSPinInfo& a = g[from].Outputs[o];
    TPXDSPinInfo& b = g[to].Inputs[in];
    a.Connected = b.Connected = true;
    a.PeerWrapper = b.Wrapper;
    a.PeerPin = b.Pin;
    b.PeerWrapper = a.Wrapper;
    b.PeerPin = a.Pin;
  };
  for (int i = 1; i < n; ++i) {
    link(i - 1, 0, i, 0);
    if (i >= 2)
      link(i - 2, 1, i, 1);
  }
  return g;
}

// The view's core on a plain component (no control: the layout and the
// drawing are the core's).
struct Ours {
  std::unique_ptr<TQBComponent, TObjectFree> owner{Create<TQBComponent>(nullptr)};
  BenchHost host;
  std::unique_ptr<TPXDSGraphViewCore> core{std::make_unique<TPXDSGraphViewCore>(owner.get(), owner->Lock(), &host)};
};

void EnsureGui() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  fmx::EnsureApp();
  PaintwrapStart();
}

struct ViaGraphviz {
  GVC_t* gvc = gvContext();
  ~ViaGraphviz() { gvFreeContext(gvc); }
  void Layout(const TPXDSGraphInfo& info) {
    Agraph_t* g = agopen(const_cast<char*>("g"), Agdirected, nullptr);
    agattr(g, AGRAPH, const_cast<char*>("rankdir"), const_cast<char*>("LR"));
    agattr(g, AGNODE, const_cast<char*>("shape"), const_cast<char*>("box"));
    std::vector<Agnode_t*> nodes;
    nodes.reserve(info.size());
    for (std::size_t i = 0; i < info.size(); ++i) {
      Agnode_t* node = agnode(g, const_cast<char*>(("n" + std::to_string(i)).c_str()), 1);
      agsafeset(node, const_cast<char*>("label"), const_cast<char*>(info[i].Name.c_str()), const_cast<char*>(""));
      nodes.push_back(node);
    }
    for (std::size_t i = 0; i < info.size(); ++i)
      for (const TPXDSPinInfo& out : info[i].Outputs)
        for (std::size_t j = 0; j < info.size(); ++j)
          for (const TPXDSPinInfo& in : info[j].Inputs)
            if (out.PeerWrapper && in.Wrapper == out.PeerWrapper)
              agedge(g, nodes[i], nodes[j], nullptr, 1);
    gvLayout(gvc, g, "dot");
    gvFreeLayout(gvc, g);
    agclose(g);
  }
};

// The same picture with QPainter, from the laid-out proxies.
struct ViaQPainter {
  QImage image;
  QFont font{QStringLiteral("Arial")};
  explicit ViaQPainter(TSize size) : image(size.cx, size.cy, QImage::Format_ARGB32_Premultiplied) {
    font.setPointSizeF(10);
  }
  void Draw(const TPXDSGraphViewCore& core) {
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    QPen black(QColor(0, 0, 0), 1.0);
    p.setPen(black);
    p.drawRect(QRectF(0, 0, core.GraphSize().cx, core.GraphSize().cy));
    const QColor box(0xD3, 0xD3, 0xD3), pinFree(0xD3, 0xD3, 0xD3), pinUsed(0xFF, 0xB6, 0xC1);
    for (const auto& proxy : core.Proxies()) {
      const TPoint pos = proxy->Position();
      const TSize size = proxy->Size();
      const qreal left = pos.X + 3;
      p.setPen(black);
      p.setBrush(box);
      p.drawRect(QRectF(left, pos.Y, size.cx - 3, size.cy));
      p.setPen(QColor(0, 0, 255));
      p.drawText(QRectF(left, pos.Y, size.cx - 3, proxy->CaptionHeight()), Qt::AlignHCenter | Qt::AlignTop,
                 QString::fromStdString(proxy->Filter().Name));
      const int row = proxy->PinHeight();
      qreal y = pos.Y + proxy->CaptionHeight() + row / 2;
      for (const TPXDSPinInfo& pin : proxy->Filter().Inputs) {
        p.setPen(black);
        p.setBrush(pin.Connected ? pinUsed : pinFree);
        p.drawRect(QRectF(left - 3, y - 3, 6, 6));
        p.drawText(QPointF(left + 4, y - row / 2 + p.fontMetrics().ascent()), QString::fromStdString(pin.Name));
        y += row;
      }
      y = pos.Y + proxy->CaptionHeight() + row / 2;
      const qreal right = pos.X + size.cx;
      for (const TPXDSPinInfo& pin : proxy->Filter().Outputs) {
        p.setPen(black);
        p.setBrush(pin.Connected ? pinUsed : pinFree);
        p.drawRect(QRectF(right - 3, y - 3, 6, 6));
        p.drawText(QRectF(right - proxy->OutputWidth() - 4, y - row / 2, proxy->OutputWidth(), row),
                   Qt::AlignRight | Qt::AlignTop, QString::fromStdString(pin.Name));
        y += row;
      }
    }
    p.setPen(QPen(QColor(255, 0, 0), 1.0));
    for (const TPXDSGraphLine& l : core.Lines())
      p.drawLine(QPoint(l.End.X, l.End.Y), QPoint(l.Start.X, l.Start.Y));
  }
};

int RegisterAll() {
  for (int n : {10, 50}) {
    fvbench::Compare("graphview_layout_" + std::to_string(n), [n] {
      EnsureGui();
      auto info = std::make_shared<TPXDSGraphInfo>(BenchGraph(n));
      auto ours = std::make_shared<Ours>();
      auto peer = std::make_shared<ViaGraphviz>();
      return fvbench::Sides{[ours, info] { ours->core->PopulateFrom(*info); },
                            [peer, info] { peer->Layout(*info); }};
    });
    fvbench::Compare("graphview_paint_" + std::to_string(n), [n] {
      EnsureGui();
      auto ours = std::make_shared<Ours>();
      ours->core->PopulateFrom(BenchGraph(n));
      const TSize size = ours->core->GraphSize();
      Ref<IGPBitmap> target(new TGPBitmap(size.cx, size.cy));
      Ref<IGPGraphics> g(new TGPGraphics(target.get()));
      g->SetSmoothingMode(SmoothingModeAntiAlias);
      auto peer = std::make_shared<ViaQPainter>(size);
      return fvbench::Sides{[ours, target, g] {
                              g->Clear(0);
                              ours->core->Paint(g.get());
                            },
                            [ours, peer] { peer->Draw(*ours->core); }};
    });
  }
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace
