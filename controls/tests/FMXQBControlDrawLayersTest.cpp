// Controls as draw layers.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "controls/FMX.QBControlDrawLayers.h"
#include "platform/fmx/Forms.h"

namespace {

struct DLFixture : ::testing::Test {
  void SetUp() override { fmx::EnsureApp(); }
};

template <class T>
using DLOwned = std::unique_ptr<T, TObjectFree>;

// Logs the handlers that the DoLayer calls and the host reach. None calls the inherited version,
// so the log shows dispatch alone.
class TDLLayer : public TQBControlDrawLayer {
  FV_CLASS(TDLLayer, TQBControlDrawLayer)
  explicit TDLLayer(TComponent* AOwner) : TQBControlDrawLayer(AOwner) {}
  std::vector<String> Log;
  void MouseMove(fmx::TShiftState, Single X, Single Y) override { Log.push_back("move"); }
  void MouseDown(fmx::TMouseButton, fmx::TShiftState, Single, Single) override { Log.push_back("down"); }
  void MouseUp(fmx::TMouseButton, fmx::TShiftState, Single, Single) override { Log.push_back("up"); }
  void DoMouseEnter() override { Log.push_back("enter"); }
  void DoMouseLeave() override { Log.push_back("leave"); }
  // P is logged as it arrives: under bounds that start at (10, 20), the point (11, 30) still reads
  // 11,30, so it is not made relative to the layer.
  bool DoMouseWheelDown(fmx::TShiftState, const TQBPoint& P) override {
    Log.push_back("wheel down " + std::to_string(P.X) + "," + std::to_string(P.Y));
    return true;
  }
  bool DoMouseWheelUp(fmx::TShiftState, const TQBPoint& P) override {
    Log.push_back("wheel up " + std::to_string(P.X) + "," + std::to_string(P.Y));
    return true;
  }
  void DoLayerBegin(TQBCanvas*, Integer W, Integer H, Single, Single) override {
    Log.push_back("begin " + std::to_string(W) + "x" + std::to_string(H));
  }
  void DoLayerDraw(TQBCanvas*, Integer, Integer, Single, Single, bool First) override {
    Log.push_back(First ? "draw first" : "draw");
  }
  void DoLayerEnd() override { Log.push_back("end"); }
};
FV_PUBLISHED(TDLLayer, )

// Data that counts its frees.
class TDLData : public TObject {
public:
  explicit TDLData(int* AFrees) : Frees(AFrees) {}
  ~TDLData() override { ++*Frees; }
  int* Frees;
};

// The cache owns the data it is given: replacing, removing, clearing and destroying the layer each
// free them. The keys stay the test's own stack objects.
TEST_F(DLFixture, CacheTable) {
  int frees = 0;
  DLOwned<TDLLayer> layer(Create<TDLLayer>(nullptr));
  TObject keyA, keyB;
  layer->SetChachedData(&keyA, nullptr);  // unknown key, no data: nothing
  EXPECT_EQ(layer->CachedCount(), 0);
  auto* d1 = new TDLData(&frees);
  layer->SetChachedData(&keyA, d1);
  EXPECT_EQ(layer->GetChachedData(&keyA), d1);
  EXPECT_EQ(layer->GetChachedData(&keyB), nullptr);
  auto* d2 = new TDLData(&frees);
  layer->SetChachedData(&keyA, d2);  // replaces: the old data go
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(layer->GetChachedData(&keyA), d2);
  layer->SetChachedData(&keyB, new TDLData(&frees));
  layer->SetChachedData(&keyA, nullptr);  // removes and frees
  EXPECT_EQ(frees, 2);
  EXPECT_EQ(layer->CachedCount(), 1);
  layer->ClearCaches();
  EXPECT_EQ(frees, 3);
  // A cleared cache can be filled again, and the layer's destruction frees what it then holds.
  layer->SetChachedData(&keyA, new TDLData(&frees));
  layer.reset();
  EXPECT_EQ(frees, 4);
}

TEST_F(DLFixture, WheelRoutingIsStrictlyInsideTheBounds) {
  struct Row {
    Integer X, Y;
    bool Routed;
  };
  // Bounds (10, 20) .. (40, 60).
  const Row rows[] = {{10, 30, false}, {11, 30, true},  {20, 20, false}, {20, 21, true},
                      {39, 59, true},  {40, 30, false}, {20, 60, false}, {0, 0, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.X) + "," + std::to_string(r.Y));
    DLOwned<TDLLayer> layer(Create<TDLLayer>(nullptr));
    // The right and bottom edges are 10 + 30 = 40 and 20 + 40 = 60. A point is routed when 10 < X
    // < 40 and 20 < Y < 60, so (11, 30) and (39, 59) pass while (10, 30) and (20, 60), on the
    // edge, do not.
    layer->SetBounds(10, 20, 30, 40);
    layer->DoLayerMouseWheelDown({}, r.X, r.Y);
    layer->DoLayerMouseWheelUp({}, r.X, r.Y);
    if (r.Routed) {
      const std::vector<String> want = {"wheel down " + std::to_string(r.X) + "," + std::to_string(r.Y),
                                        "wheel up " + std::to_string(r.X) + "," + std::to_string(r.Y)};
      EXPECT_EQ(layer->Log, want);
    } else {
      EXPECT_TRUE(layer->Log.empty());
    }
  }
}

TEST_F(DLFixture, MouseReachesOnlyActiveLayers) {
  struct Row {
    bool Visible, Enabled;
    bool Routed;
  };
  // Visible and Enabled must both be set; a row with either one off must log nothing from the five
  // calls.
  for (const Row& r : {Row{true, true, true}, Row{false, true, false}, Row{true, false, false}}) {
    SCOPED_TRACE(std::to_string(r.Visible) + std::to_string(r.Enabled));
    DLOwned<TDLLayer> layer(Create<TDLLayer>(nullptr));
    layer->SetVisible(r.Visible);
    layer->SetEnabled(r.Enabled);
    layer->DoLayerMouseEnter();
    layer->DoLayerMouseMove({}, 1, 2);
    layer->DoLayerMouseDown(fmx::mbLeft, {}, 1, 2);
    layer->DoLayerMouseUp(fmx::mbLeft, {}, 1, 2);
    layer->DoLayerMouseLeave();
    EXPECT_EQ(layer->Log.size(), r.Routed ? 5u : 0u);
  }
}

TEST_F(DLFixture, HostPaintsAndTheLayerFreesItsLinksWhenItGoesFirst) {
  DLOwned<TQBLayerCollection> host(Create<TQBLayerCollection>());
  DLOwned<TDLLayer> a(Create<TDLLayer>(nullptr));
  DLOwned<TDLLayer> b(Create<TDLLayer>(nullptr));
  host->Add()->SetLayer(a.get());
  host->Add()->SetLayer(b.get());
  // a is linked twice, with b between, so the log tells passes over all entries from work done
  // entry by entry.
  host->Add()->SetLayer(a.get());
  EXPECT_EQ(a->LinkCount(), 2);
  EXPECT_EQ(a->GetOperations(), TQBLayerOperations{loDraw});
  host->Paint(nullptr, 30, 20, 1, 1);
  EXPECT_EQ(b->Log, (std::vector<String>{"begin 30x20", "draw", "end"}));
  // Paint makes three passes over the entries: begin for all, then draw, then end. Entry by entry,
  // a's log would read begin, draw, end twice. Only entry 0 gets First, so a's second draw, as
  // entry 2, logs plain draw.
  EXPECT_EQ(a->Log, (std::vector<String>{"begin 30x20", "begin 30x20", "draw first", "draw", "end", "end"}));
  a.reset();  // frees both entries that refer to it
  EXPECT_EQ(host->Count(), 1);
  EXPECT_EQ(host->Items(0)->Layer(), static_cast<IQBDrawItem*>(b.get()));
  host->Items(0)->SetLayer(nullptr);
  EXPECT_EQ(b->LinkCount(), 0);
}

// A layer that frees another from one of its handlers: the host does not
// reach the freed one afterwards, for any of its calls.
class TDLFreeingLayer : public TDLLayer {
  FV_CLASS(TDLFreeingLayer, TDLLayer)
  explicit TDLFreeingLayer(TComponent* AOwner) : TDLLayer(AOwner) {}
  // The log lies outside the layers, so it can be read after one of them is freed.
  std::vector<String>* Shared = nullptr;
  String Id;
  // Freed by the first handler that runs. It may be another layer or the host's collection, hence
  // the plain TObject.
  TObject* Victim = nullptr;
  void Seen(const String& What) {
    Shared->push_back(Id + " " + What);
    // Victim is cleared before Free starts, so later handlers, or ones that run during Free,
    // cannot free it twice. Nothing of this object is used after Free.
    if (Victim)
      std::exchange(Victim, nullptr)->Free();
  }
  void MouseMove(fmx::TShiftState, Single, Single) override { Seen("move"); }
  void MouseDown(fmx::TMouseButton, fmx::TShiftState, Single, Single) override { Seen("down"); }
  void MouseUp(fmx::TMouseButton, fmx::TShiftState, Single, Single) override { Seen("up"); }
  void DoMouseEnter() override { Seen("enter"); }
  void DoMouseLeave() override { Seen("leave"); }
  bool DoMouseWheelDown(fmx::TShiftState, const TQBPoint&) override {
    Seen("wheel");
    return true;
  }
  void DoLayerBegin(TQBCanvas*, Integer, Integer, Single, Single) override { Seen("begin"); }
  void DoLayerDraw(TQBCanvas*, Integer, Integer, Single, Single, bool) override { Seen("draw"); }
  void DoLayerEnd() override { Seen("end"); }
};
FV_PUBLISHED(TDLFreeingLayer, )

// Each call a host passes on to its layers (at 5, 5), and what layer "a"
// logs for it; for the paint, paintLog.
struct DLHostCall {
  const char* Name;
  std::function<void(TQBLayerCollection&)> Run;
  std::vector<String> Want;
};
// (5, 5) lies strictly inside the 10 x 10 bounds that the callers set, as the wheel call needs.
// The negative wheel delta goes to DoMouseWheelDown, the only wheel handler here that writes to
// Shared.
std::vector<DLHostCall> DLHostCalls(std::vector<String> paintLog) {
  return {
      {"move", [](TQBLayerCollection& h) { h.MouseMove({}, 5, 5); }, {"a move"}},
      {"down", [](TQBLayerCollection& h) { h.MouseDown(fmx::mbLeft, {}, 5, 5); }, {"a down"}},
      {"up", [](TQBLayerCollection& h) { h.MouseUp(fmx::mbLeft, {}, 5, 5); }, {"a up"}},
      {"wheel", [](TQBLayerCollection& h) { h.MouseWheel(-120, {}, 5, 5); }, {"a wheel"}},
      {"enter", [](TQBLayerCollection& h) { h.MouseEnter(); }, {"a enter"}},
      {"leave", [](TQBLayerCollection& h) { h.MouseLeave(); }, {"a leave"}},
      {"paint", [](TQBLayerCollection& h) { h.Paint(nullptr, 30, 20, 1, 1); }, std::move(paintLog)},
  };
}

TEST_F(DLFixture, ALayerFreedByAnotherOnesHandlerIsNotReached) {
  // The paint entry names all three passes for a: b goes during a's begin, so draw and end find
  // only a left.
  for (const DLHostCall& r : DLHostCalls({"a begin", "a draw", "a end"})) {
    SCOPED_TRACE(r.Name);
    std::vector<String> log;
    DLOwned<TQBLayerCollection> host(Create<TQBLayerCollection>());
    DLOwned<TDLFreeingLayer> a(Create<TDLFreeingLayer>(nullptr));
    // A plain pointer, because a's handler frees b; an owning one would free it again.
    auto* b = Create<TDLFreeingLayer>(nullptr);
    for (TDLFreeingLayer* l : {a.get(), b}) {
      l->Shared = &log;
      l->SetBounds(0, 0, 10, 10);
      host->Add()->SetLayer(l);
    }
    a->Id = "a";
    b->Id = "b";
    a->Victim = b;
    r.Run(*host);
    EXPECT_EQ(log, r.Want);
    EXPECT_EQ(host->Count(), 1);
  }
}

// A layer that frees the host's collection itself from one of its handlers:
// the host stops there, reaching neither its freed entries nor other layers.
TEST_F(DLFixture, AHostFreedByALayersHandlerStops) {
  // For the paint only one begin is expected: the host is gone after it, so neither b's begin nor
  // the later passes may run.
  for (const DLHostCall& r : DLHostCalls({"a begin"})) {
    SCOPED_TRACE(r.Name);
    std::vector<String> log;
    auto* host = Create<TQBLayerCollection>();
    DLOwned<TDLFreeingLayer> a(Create<TDLFreeingLayer>(nullptr));
    DLOwned<TDLFreeingLayer> b(Create<TDLFreeingLayer>(nullptr));
    // The third entry links a again: a layer that is still alive must not be reached either once
    // the host is gone.
    for (TDLFreeingLayer* l : {a.get(), b.get(), a.get()}) {
      l->Shared = &log;
      l->SetBounds(0, 0, 10, 10);
      host->Add()->SetLayer(l);
    }
    a->Id = "a";
    b->Id = "b";
    a->Victim = host;
    r.Run(*host);
    EXPECT_EQ(log, r.Want);
    // The freed entries must have left both layers; a link left behind would refer to freed memory
    // when the layers are destroyed.
    EXPECT_EQ(a->LinkCount(), 0);
    EXPECT_EQ(b->LinkCount(), 0);
  }
}

// An entry that does not unlink itself when freed.
class TDLStubbornLink : public TQBLayerCollectionItem {
  FV_CLASS(TDLStubbornLink, TQBLayerCollectionItem)
  explicit TDLStubbornLink(TCollection* C) : TQBLayerCollectionItem(C) {}
  // Calls TCollectionItem's version directly, so what TQBLayerCollectionItem does at this point,
  // its unlinking, is skipped.
  void BeforeDestruction() override { TCollectionItem::BeforeDestruction(); }
};
FV_PUBLISHED(TDLStubbornLink, )

TEST_F(DLFixture, AnEntryThatDoesNotUnlinkIsFreedOnce) {
  DLOwned<TCollectionOf<TDLStubbornLink>> host(Create<TCollectionOf<TDLStubbornLink>>());
  DLOwned<TDLLayer> a(Create<TDLLayer>(nullptr));
  host->Add()->SetLayer(a.get());
  // Two links: a destructor that repeated until its links had removed themselves would never
  // finish on them.
  host->Add()->SetLayer(a.get());
  a.reset();  // ends, and each entry is freed once
  EXPECT_EQ(host->Count(), 0);
}

TEST_F(DLFixture, LayerControlsJoinTheirKindOfCollection) {
  DLOwned<TDLLayer> a(Create<TDLLayer>(nullptr));
  EXPECT_EQ(&a->GetCollectionClass(), &TQBDrawLayers::StaticClassInfo());
  DLOwned<TQBDrawLayers> layers(Create<TQBDrawLayers>(nullptr, TQBLock::Create()));
  a->SetList(layers.get());
  EXPECT_TRUE(a->IsContained());
  EXPECT_EQ(a->GetName(), "");
  {
    // The block ends the write lock before SetList runs again below.
    auto w = a->WriteLock();
    EXPECT_NE(w.get(), nullptr);
  }
  // layers is declared after a and so is destroyed first; leaving the list here means that a is in
  // no list by then.
  a->SetList(nullptr);
}

}  // namespace
