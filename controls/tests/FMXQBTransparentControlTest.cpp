// The bitmap-buffered control and the window services on a fake window system.
#include <gtest/gtest.h>

#include <map>

#include "controls/FMX.QBTransparentControl.h"
#include "platform/fmx/Forms.h"

namespace {

// Runs the message hook, the glow window, the delayed notification and the transparent control
// against window services kept in memory. WSFixture installs TQBFakeWindows around each test and
// checks afterwards that no hook or delay node is left. Tests push events in with Emit, messages
// with SendMessage and time with Advance, then read the outcome from Wins, Timers and the hook
// counts. The control tests paint real forms into bitmaps and compare pixels and call logs.
template <class T>
using TCOwned = std::unique_ptr<T, TObjectFree>;

// A window system in memory: windows with parents and procedures, the event
// hook, glow windows and timers in virtual time.
class TQBFakeWindows : public IQBWindowServices {
public:
  struct Win {
    QBHWND Parent = 0;
    TQBWndProc Proc;
    bool Glow = false, Shown = false;
    QBHWND Owner = 0;
    TQBPoint Origin, Pos;
    TQBSize Size;
    NativeUInt PictureDC = 0;  // the last picture's device context and its top left
    TQBPoint PictureAt;
    int Handled = 0;  // messages the original procedure saw
  };
  std::map<QBHWND, Win> Wins;
  QBHWND NextWnd = 100;
  // One slot for the whole window system: a second install would replace the first callback, so
  // the code under test has to share a single hook among its clients.
  std::function<void(QBHWND, Cardinal)> Hook;
  int HookInstalls = 0, HookRemovals = 0;
  struct Timer {
    Cardinal Interval;
    Int64 Due;
    std::function<void()> Fn;
  };
  std::map<NativeUInt, Timer> Timers;
  NativeUInt NextTimer = 1;
  Int64 Now = 0;

  // Handles count up from 100 and are not reused, so the handle of a destroyed window stays dead.
  // The default procedure just counts, which lets tests see whether a message still reaches the
  // window's own procedure beneath the hooks.
  QBHWND NewWindow(QBHWND Parent, TQBPoint Origin = {}) {
    const QBHWND h = NextWnd++;
    Win& w = Wins[h];
    w.Parent = Parent;
    w.Origin = Origin;
    w.Proc = [this, h](QBHWND, TQBWindowMessage&) { ++Wins[h].Handled; };
    return h;
  }
  void Emit(QBHWND Wnd, Cardinal Event) {
    if (Hook)
      Hook(Wnd, Event);
  }
  // Runs the timers due up to and including Now + Ms, earliest first; equal times go by lowest id,
  // as the map is ordered and the comparison strict. Starting due at end + 1 lets a timer due
  // exactly at the end run: from 500, Advance(799) ends at 1299 and leaves a tick at 1300 alone,
  // and Advance(1) then runs it. Intervals must be above 0, or the loop would not end.
  void Advance(Int64 Ms) {
    const Int64 end = Now + Ms;
    for (;;) {
      NativeUInt next = 0;
      Int64 due = end + 1;
      for (auto& [id, t] : Timers)
        if (t.Due < due) {
          due = t.Due;
          next = id;
        }
      // Ids start at 1, so 0 can stand for no timer due.
      if (!next)
        break;
      // The clock stands at the tick's own time while it runs, so a timer started by the callback
      // counts from there and not from the end of the advance.
      Now = due;
      // Set up for the next tick before the callback runs: indexing Timers afterwards would bring
      // back an entry that the callback had just stopped.
      Timers[next].Due += Timers[next].Interval;
      std::function<void()> fn = Timers[next].Fn;  // the tick may stop its own timer
      fn();
    }
    Now = end;
  }

  NativeUInt SetWinEventHook(std::function<void(QBHWND, Cardinal)> Callback) override {
    ++HookInstalls;
    Hook = std::move(Callback);
    return 77;
  }
  void UnhookWinEvent(NativeUInt) override {
    ++HookRemovals;
    Hook = nullptr;
  }
  // Climbs from the child's parent, so a window is not its own child. The walk ends at parent 0 or
  // at a handle that is no longer in the map.
  bool IsChild(QBHWND AParent, QBHWND AChild) override {
    for (QBHWND w = Wins.count(AChild) ? Wins[AChild].Parent : 0; w; w = Wins.count(w) ? Wins[w].Parent : 0)
      if (w == AParent)
        return true;
    return false;
  }
  TQBWndProc GetWindowProc(QBHWND Wnd) override { return Wins[Wnd].Proc; }
  void SetWindowProc(QBHWND Wnd, TQBWndProc Proc) override { Wins[Wnd].Proc = std::move(Proc); }
  NativeInt SendMessage(QBHWND Wnd, Cardinal Msg, NativeUInt WParam, NativeInt LParam) override {
    TQBWindowMessage m{Msg, WParam, LParam, 0};
    // A copy, because a handler may unhook and so replace the window's procedure during the call;
    // running the stored one would destroy the function while it executes.
    TQBWndProc p = Wins[Wnd].Proc;
    if (p)
      p(Wnd, m);
    return m.Result;
  }
  // The owner is kept apart from Parent, so IsChild does not count a glow window as a child of its
  // owner.
  QBHWND CreateGlowWindow(QBHWND AOwner) override {
    const QBHWND h = NewWindow(0);
    Wins[h].Glow = true;
    Wins[h].Owner = AOwner;
    return h;
  }
  // Other methods index Wins directly, which creates an entry for an unknown handle. A late call
  // of that kind on a destroyed glow would therefore show up in the size check that ends the glow
  // test.
  void DestroyWindow(QBHWND Wnd) override { Wins.erase(Wnd); }
  TQBPoint ClientToScreen(QBHWND Wnd, TQBPoint P) override {
    return {P.X + Wins[Wnd].Origin.X, P.Y + Wins[Wnd].Origin.Y};
  }
  void MoveWindow(QBHWND Wnd, TQBPoint Pos, TQBSize Size) override {
    Wins[Wnd].Pos = Pos;
    Wins[Wnd].Size = Size;
  }
  void ShowWindow(QBHWND Wnd, bool Show) override { Wins[Wnd].Shown = Show; }
  // Stores the position as it comes, in screen coordinates; the caller has to convert from the
  // owner's client area first.
  void UpdateLayered(QBHWND Wnd, TQBPoint APos, TQBSize ASize, NativeUInt ABmpDC, TQBPoint ABmpPos) override {
    Wins[Wnd].Pos = APos;
    Wins[Wnd].Size = ASize;
    Wins[Wnd].PictureDC = ABmpDC;
    Wins[Wnd].PictureAt = ABmpPos;
  }
  // The first tick is one interval from Now, and the timer repeats until it is stopped.
  NativeUInt StartTimer(Cardinal IntervalMs, std::function<void()> OnTick) override {
    const NativeUInt id = NextTimer++;
    Timers[id] = {IntervalMs, Now + IntervalMs, std::move(OnTick)};
    return id;
  }
  void StopTimer(NativeUInt Id) override { Timers.erase(Id); }
};

// Installs the fake before a test creates anything. Objects owned by a test's locals are gone by
// the time TearDown runs, so a count above zero there means that a hook or node outlived its
// clients.
struct WSFixture : ::testing::Test {
  TQBFakeWindows Fake;
  void SetUp() override {
    fmx::EnsureApp();
    QBSetWindowServices(&Fake);
  }
  void TearDown() override {
    EXPECT_EQ(QBWindowEventHookCount(), 0);
    EXPECT_EQ(QBWindowMessageHookCount(), 0);
    EXPECT_EQ(QBDelayCreateNotifyNodeCount(), 0);
    QBSetWindowServices(nullptr);
  }
};

TEST_F(WSFixture, ClientsOfOneWindowShareOneEventHook) {
  const QBHWND w = Fake.NewWindow(0), v = Fake.NewWindow(0);
  TCOwned<TQBMessageHook> a(Create<TQBMessageHook>(w));
  TCOwned<TQBMessageHook> b(Create<TQBMessageHook>(w));
  TCOwned<TQBMessageHook> c(Create<TQBMessageHook>(v));
  // Counts monitored windows, not clients: a and b share the entry of w, and c has that of v.
  EXPECT_EQ(QBWindowEventHookCount(), 2);
  EXPECT_EQ(Fake.HookInstalls, 1);
  int seen = 0;
  a->OnWinEvent = [&](QBHWND, Cardinal) { ++seen; };
  b->OnWinEvent = [&](QBHWND, Cardinal) { ++seen; };
  Fake.Emit(w, QB_EVENT_LOCATIONCHANGE);
  EXPECT_EQ(seen, 2);
  a.reset();
  b.reset();
  EXPECT_EQ(QBWindowEventHookCount(), 1);
  EXPECT_TRUE(QBWinEventHookInstalled());
  c.reset();
  // The system hook goes with the last client of the last window, not when w loses its clients.
  EXPECT_EQ(Fake.HookRemovals, 1);
  EXPECT_FALSE(QBWinEventHookInstalled());
}

// The hook monitors mon, which has two ancestors and a child. The first rows send different events
// to mon itself to pin down which are let through; the last four send one accepted event to its
// relatives and to an unrelated window.
TEST_F(WSFixture, EventFilterAndAncestorRuleTable) {
  const QBHWND top = Fake.NewWindow(0);
  const QBHWND mid = Fake.NewWindow(top);
  const QBHWND mon = Fake.NewWindow(mid);
  const QBHWND child = Fake.NewWindow(mon);
  const QBHWND other = Fake.NewWindow(0);
  TCOwned<TQBMessageHook> h(Create<TQBMessageHook>(mon));
  std::vector<std::pair<QBHWND, Cardinal>> got;
  h->OnWinEvent = [&](QBHWND w, Cardinal e) { got.emplace_back(w, e); };
  struct Row {
    QBHWND Wnd;
    Cardinal Event;
    bool Delivered;
  };
  std::vector<Row> rows;
  // Together with the next list this marks the edges of the filter: 2 is dropped and 3 passes,
  // 0x8002 to 0x8004 pass while 0x8001 and 0x8005 do not, and 0x800B passes but 0x800C does not.
  for (Cardinal e : {3u, 10u, 11u, 18u, 19u, 0x8002u, 0x8003u, 0x8004u, 0x800Au, 0x800Bu})
    rows.push_back({mon, e, true});
  for (Cardinal e : {1u, 2u, 0x8000u, 0x8001u, 0x8005u, 0x800Cu, 0x800Eu})
    rows.push_back({mon, e, false});
  // An ancestor's move carries the monitored window along, so it is delivered; a child's move
  // leaves the monitored window where it is.
  rows.push_back({mid, QB_EVENT_LOCATIONCHANGE, true});
  rows.push_back({top, QB_EVENT_LOCATIONCHANGE, true});
  rows.push_back({child, QB_EVENT_LOCATIONCHANGE, false});
  rows.push_back({other, QB_EVENT_LOCATIONCHANGE, false});
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.Wnd) + " event " + std::to_string(r.Event));
    got.clear();
    Fake.Emit(r.Wnd, r.Event);
    EXPECT_EQ(got.size(), r.Delivered ? 1u : 0u);
  }
}

TEST_F(WSFixture, AnEventDuringAnEventIsDropped) {
  const QBHWND w = Fake.NewWindow(0);
  TCOwned<TQBMessageHook> h(Create<TQBMessageHook>(w));
  int seen = 0;
  // Without a guard against re-entry this callback would call itself without end. The count of 1
  // also shows that the inner event is not queued for later.
  h->OnWinEvent = [&](QBHWND, Cardinal) {
    ++seen;
    Fake.Emit(w, QB_EVENT_SHOW);
  };
  Fake.Emit(w, QB_EVENT_HIDE);
  EXPECT_EQ(seen, 1);
}

TEST_F(WSFixture, DoubleHooksDeliverTwiceUntilUnhookedTwice) {
  const QBHWND w = Fake.NewWindow(0);
  TCOwned<TQBMessageHook> h(Create<TQBMessageHook>(0));
  std::vector<int> handledBefore;
  // Notes how many messages the window's procedure had seen at the time of the call, which proves
  // the order: both entries are 1, so it ran once, before either delivery.
  h->OnMessage = [&](TQBWindowMessage&) { handledBefore.push_back(Fake.Wins[w].Handled); };
  h->HookWindow(w);
  h->HookWindow(w);
  // Two HookWindow calls by one client still make one hooked window; the repeat is kept per
  // client.
  EXPECT_EQ(QBWindowMessageHookCount(), 1);
  Fake.SendMessage(w, 0x400, 0, 0);
  EXPECT_EQ(handledBefore, (std::vector<int>{1, 1}));  // after the window handled it, twice
  h->UnhookWindow(w);
  Fake.SendMessage(w, 0x400, 0, 0);
  // Two deliveries from the first message and one from the second, as one of the two hooks is
  // left.
  EXPECT_EQ(handledBefore.size(), 3u);
  h->UnhookWindow(w);
  Fake.SendMessage(w, 0x400, 0, 0);
  EXPECT_EQ(handledBefore.size(), 3u);
  EXPECT_EQ(Fake.Wins[w].Handled, 3);  // the window's own procedure is back
  h->UnhookWindow(w);                  // not hooked: nothing
  EXPECT_EQ(QBWindowMessageHookCount(), 0);
}

TEST_F(WSFixture, AFreedClientIsNoLongerCalled) {
  const QBHWND w = Fake.NewWindow(0);
  TCOwned<TQBMessageHook> a(Create<TQBMessageHook>(0));
  TCOwned<TQBMessageHook> b(Create<TQBMessageHook>(0));
  int toA = 0, toB = 0;
  a->OnMessage = [&](TQBWindowMessage&) { ++toA; };
  b->OnMessage = [&](TQBWindowMessage&) { ++toB; };
  a->HookWindow(w);
  a->HookWindow(w);
  b->HookWindow(w);
  a.reset();  // still holding the window twice
  Fake.SendMessage(w, 0x401, 0, 0);
  EXPECT_EQ(toA, 0);
  EXPECT_EQ(toB, 1);
  b.reset();
  Fake.SendMessage(w, 0x401, 0, 0);
  // Both messages reached the window's procedure, the second with no client left, so freeing the
  // clients took the hook out of the chain.
  EXPECT_EQ(Fake.Wins[w].Handled, 2);
}

// The last two clients of a hooked window go while one of its messages is
// being delivered (closing a view frees its controls): the shared hook is
// freed then, and the delivery must not read it afterwards (ASan).
TEST_F(WSFixture, ClientsLeavingDuringADeliveryEndIt) {
  struct Row {
    const char* Name;
    bool InWindowProc;  // the window's own procedure frees them, else the first client
    // Takes the pointers by reference so that a row can null the ones it frees; the cleanup at the
    // end of the loop then frees just what is left.
    std::function<void(TQBMessageHook*&, TQBMessageHook*&, QBHWND)> Leave;
  };
  const std::vector<Row> rows = {
      {"the first frees both", false,
       [](TQBMessageHook*& a, TQBMessageHook*& b, QBHWND) {
         std::exchange(b, nullptr)->Free();
         std::exchange(a, nullptr)->Free();
       }},
      {"the first frees the other and unhooks itself", false,
       [](TQBMessageHook*& a, TQBMessageHook*& b, QBHWND w) {
         std::exchange(b, nullptr)->Free();
         a->UnhookWindow(w);
       }},
      {"the first unhooks both", false,
       [](TQBMessageHook*& a, TQBMessageHook*& b, QBHWND w) {
         b->UnhookWindow(w);
         a->UnhookWindow(w);
       }},
      {"the window's procedure frees both", true,
       [](TQBMessageHook*& a, TQBMessageHook*& b, QBHWND) {
         std::exchange(b, nullptr)->Free();
         std::exchange(a, nullptr)->Free();
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const QBHWND w = Fake.NewWindow(0);
    TQBMessageHook* a = Create<TQBMessageHook>(0);
    TQBMessageHook* b = Create<TQBMessageHook>(0);
    int toB = 0, own = 0;
    bool leave = true;
    auto go = [&] {
      // Leaves once. The second message runs the window's procedure again, and in the last row
      // both pointers are null by then.
      if (std::exchange(leave, false))
        r.Leave(a, b, w);
    };
    if (r.InWindowProc)
      Fake.Wins[w].Proc = [&](QBHWND, TQBWindowMessage&) {
        ++own;
        go();
      };
    else
      a->OnMessage = [&](TQBWindowMessage&) { go(); };
    b->OnMessage = [&](TQBWindowMessage&) { ++toB; };
    a->HookWindow(w);
    b->HookWindow(w);
    Fake.SendMessage(w, 0x402, 0, 0);
    // b hooked after a and is due after it, so a delivery that went on past the departure would be
    // counted here.
    EXPECT_EQ(toB, 0);
    EXPECT_EQ(QBWindowMessageHookCount(), 0);
    Fake.SendMessage(w, 0x402, 0, 0);  // the window's own procedure only
    EXPECT_EQ(toB, 0);
    // The last row replaced the counting procedure, so its own counter is read instead. Both
    // messages must have arrived in either case.
    EXPECT_EQ(r.InWindowProc ? own : Fake.Wins[w].Handled, 2);
    if (a)
      a->Free();
    if (b)
      b->Free();
  }
}

TEST_F(WSFixture, GlowWindowNestedScrollingAndMoves) {
  const QBHWND owner = Fake.NewWindow(0, {300, 200});
  TCOwned<TQBGlowWindow> glow(Create<TQBGlowWindow>(owner, TQBPoint{10, 20}, TQBSize{30, 40}));
  std::vector<QBHWND> shapes;
  glow->OnGlowUpdate = [&](QBHWND w) { shapes.push_back(w); };
  ASSERT_TRUE(Fake.Wins[glow->Handle()].Glow);
  EXPECT_EQ(Fake.Wins[glow->Handle()].Owner, owner);
  // A picture: the point of the owner's client area on the screen, the size,
  // the bitmap's device context and where in it the picture starts.
  glow->UpdateLayered({1, 2}, {3, 4}, {5, 6}, 0x99);
  // The owner's origin (300, 200) plus the given client point (1, 2).
  EXPECT_EQ(Fake.Wins[glow->Handle()].Pos.X, 301);
  EXPECT_EQ(Fake.Wins[glow->Handle()].Pos.Y, 202);
  EXPECT_EQ(Fake.Wins[glow->Handle()].Size.cx, 5);
  EXPECT_EQ(Fake.Wins[glow->Handle()].Size.cy, 6);
  EXPECT_EQ(Fake.Wins[glow->Handle()].PictureDC, 0x99u);
  EXPECT_EQ(Fake.Wins[glow->Handle()].PictureAt.X, 3);
  EXPECT_EQ(Fake.Wins[glow->Handle()].PictureAt.Y, 4);
  // Nested scrolling: hooked once, unhooked at the matching second end.
  Fake.Emit(owner, QB_EVENT_SCROLLINGSTART);
  Fake.Emit(owner, QB_EVENT_SCROLLINGSTART);
  // InHook counts the nested requests, while the hook on the owner is taken once, at the first of
  // them.
  EXPECT_EQ(glow->InHook(), 2);
  EXPECT_EQ(glow->Hook()->HookCount(owner), 1);
  Fake.Emit(owner, QB_EVENT_SCROLLINGEND);
  EXPECT_EQ(glow->Hook()->HookCount(owner), 1);
  Fake.Emit(owner, QB_EVENT_SCROLLINGEND);
  EXPECT_EQ(glow->Hook()->HookCount(owner), 0);
  // Each of the four scrolling events asked for one update, the nested ones included.
  EXPECT_EQ(shapes.size(), 4u);
  // Messages of a hooked owner: scrolling redraws, a move follows.
  glow->SetVisible(true);
  EXPECT_TRUE(Fake.Wins[glow->Handle()].Shown);
  // Showing places the window by the offset from the constructor, 300 + 10, and not by the point
  // of the last picture, which gave 301.
  EXPECT_EQ(Fake.Wins[glow->Handle()].Pos.X, 310);
  Fake.Emit(owner, QB_EVENT_MOVESIZESTART);
  EXPECT_EQ(glow->Hook()->HookCount(owner), 2);
  // Changes the fake's data without raising an event, so the new position can reach the glow only
  // through the WM_MOVE sent next, giving 500 + 10 and 100 + 20.
  Fake.Wins[owner].Origin = {500, 100};
  Fake.SendMessage(owner, QB_WM_MOVE, 0, 0);
  EXPECT_EQ(Fake.Wins[glow->Handle()].Pos.X, 510);
  EXPECT_EQ(Fake.Wins[glow->Handle()].Pos.Y, 120);
  shapes.clear();
  Fake.SendMessage(owner, QB_WM_VSCROLL, 0, 0);
  EXPECT_EQ(shapes, (std::vector<QBHWND>{owner, owner}));  // hooked twice since the move started
  Fake.Emit(owner, QB_EVENT_MOVESIZEEND);
  EXPECT_EQ(glow->Hook()->HookCount(owner), 1);  // stays hooked after the move
  // Other events reshape; the glow's own window keeps its messages.
  shapes.clear();
  Fake.Emit(owner, QB_EVENT_FOREGROUND);
  Fake.Emit(owner, QB_EVENT_HIDE);
  EXPECT_EQ(shapes.size(), 2u);
  glow->SetVisible(false);
  EXPECT_FALSE(Fake.Wins[glow->Handle()].Shown);
  glow.reset();  // unhooks everything it holds and destroys its window
  Fake.SendMessage(owner, QB_WM_MOVE, 0, 0);
  // The owner alone remains: the glow's window was destroyed, and the message sent after that did
  // not touch it.
  EXPECT_EQ(Fake.Wins.size(), 1u);
}

TEST_F(WSFixture, DelayedNotificationsInVirtualTime) {
  const QBHWND w = Fake.NewWindow(0);
  std::vector<String> log;
  TCOwned<TQBDelayCreateNotify> a(Create<TQBDelayCreateNotify>(w, TNotifyEvent([&](TObject*) { log.push_back("a"); })));
  Fake.Advance(500);
  TCOwned<TQBDelayCreateNotify> b(Create<TQBDelayCreateNotify>(w, TNotifyEvent([&](TObject*) { log.push_back("b"); })));
  // Requests for the same window share one node, and with it one timer.
  EXPECT_EQ(QBDelayCreateNotifyNodeCount(), 1);
  // The request at time 0 would have been due at 800. The one made at 500 restarts the wait, and
  // this advance stops at 1299, one short of the tick.
  Fake.Advance(799);  // the second request postponed the tick to 1300
  EXPECT_TRUE(log.empty());
  Fake.Advance(1);
  EXPECT_EQ(log, (std::vector<String>{"b", "a"}));  // last to first
  Fake.Advance(800);
  // The requests stay after a tick and are notified again at 2100, which adds two more entries.
  EXPECT_EQ(log.size(), 4u);
  // Callbacks that free their own requests, the last one included.
  log.clear();
  // Taken out of their owners, because the callbacks set below free the objects and the owners
  // would free them a second time.
  TQBDelayCreateNotify* rawA = a.release();
  TQBDelayCreateNotify* rawB = b.release();
  rawB->FOnTimer = TNotifyEvent([&](TObject*) {
    log.push_back("b frees itself");
    rawB->Free();
  });
  rawA->FOnTimer = TNotifyEvent([&](TObject*) {
    log.push_back("a frees itself");
    rawA->Free();
  });
  // Both requests vanish during the tick at 2900. The walk from last to first must still reach a
  // after b is gone, and must not touch the node once a has emptied it.
  Fake.Advance(800);
  EXPECT_EQ(log, (std::vector<String>{"b frees itself", "a frees itself"}));
  EXPECT_EQ(QBDelayCreateNotifyNodeCount(), 0);
  EXPECT_TRUE(Fake.Timers.empty());
}

// ----------------------------------------------------------- the control
class TTCProbe : public TQBTransparentControl {
  FV_CLASS(TTCProbe, TQBTransparentControl)
  explicit TTCProbe(TComponent* AOwner) : TQBTransparentControl(AOwner) {}
  std::vector<String> Log;
  void PaintToCanvas(TQBCanvas* C, Single SX, Single SY, bool Layer, bool Second) override {
    // The horizontal scale as printed by to_string, then the two flags as digits: a scale of 2
    // with both flags set gives "2.000000 11".
    Log.push_back(std::to_string(SX) + " " + std::to_string(Layer) + std::to_string(Second));
    C->GetPen()->SetColor(static_cast<TColor>(0xFF000000u));
    C->GetBrush()->SetColor(static_cast<TColor>(0xFF00FF00u));
    C->Rectangle(1, 1, 5, 5);
  }
  void NameChanged(const String& O, const String& N) override { Log.push_back("renamed " + O + ">" + N); }
};
FV_PUBLISHED(TTCProbe, )

class TTCListener : public TQBControlProperty {
public:
  using TQBControlProperty::TQBControlProperty;
  std::vector<String> Seen;
  void OwnerNameChanged(const String& O, const String& N) override { Seen.push_back(O + ">" + N); }
};

TEST_F(WSFixture, TransparentControlPaintsThroughABitmapAndAsALayer) {
  TCOwned<fmx::TForm> form(Create<fmx::TForm>(nullptr));
  form->SetClientSize(20, 20);
  form->SetFillColor(0xFFFFFFFF);
  auto* c = Create<TTCProbe>(form.get());
  c->SetParent(form.get());
  c->SetBounds(10, 10, 8, 8);
  TCOwned<fmx::TBitmap> b(Create<fmx::TBitmap>());
  form->PaintTo(b.get());
  ASSERT_EQ(c->Log, std::vector<String>{"1.000000 00"});
  // Rectangle(1, 1, 5, 5) in the control's bitmap: outline on pixels 0 and 3.
  EXPECT_EQ(b->GetPixel(10, 10), 0xFF000000u);
  // Form pixel (13, 13) is pixel (3, 3) of the control, the last one of the outline; (14, 14) lies
  // just outside, so the form's white shows there.
  EXPECT_EQ(b->GetPixel(13, 13), 0xFF000000u);
  EXPECT_EQ(b->GetPixel(11, 11), 0xFF00FF00u);
  EXPECT_EQ(b->GetPixel(14, 14), 0xFFFFFFFFu);
  // As a layer: the host's scale, the layer flag; not while invisible.
  TCOwned<fmx::TBitmap> target(Create<fmx::TBitmap>(10, 10));
  target->Canvas()->BeginScene();
  TCOwned<TQBCanvasImpl> impl(Create<TQBCanvasImpl>(target->Canvas()));
  // Kept for comparison: DoLayerDraw has to leave the host's canvas with the matrix it found.
  const fmx::TMatrix before = target->Canvas()->Matrix();
  c->DoLayerDraw(impl.get(), 10, 10, 2.0f, 3.0f, true);
  EXPECT_EQ(c->Log.back(), "2.000000 11");
  EXPECT_EQ(target->Canvas()->Matrix(), before);
  c->SetVisible(false);
  c->DoLayerDraw(impl.get(), 10, 10, 1.0f, 1.0f, false);
  EXPECT_EQ(c->Log.size(), 2u);
  // The wrapper works on the target's canvas, so it goes before the scene is ended.
  impl.reset();
  target->Canvas()->EndScene();
}

// A control far larger than its form paints the part on the form, pixel for
// pixel as a small one at the same place: no bitmap of its own size (one
// beyond 32767 pixels cannot be made at all).
TEST_F(WSFixture, AHugeTransparentControlPaintsThePartOnItsForm) {
  struct Place {
    Single X, Y;
  };
  // Wholly on the form, partly off its top left, and right at its corner.
  for (const Place& at : {Place{10, 10}, Place{-3, -2}, Place{0, 0}}) {
    SCOPED_TRACE(std::to_string(at.X) + "," + std::to_string(at.Y));
    TCOwned<fmx::TForm> form(Create<fmx::TForm>(nullptr));
    form->SetClientSize(20, 20);
    form->SetFillColor(0xFFFFFFFF);
    auto* c = Create<TTCProbe>(form.get());
    c->SetParent(form.get());
    c->SetBounds(at.X, at.Y, 8, 8);
    TCOwned<fmx::TBitmap> small(Create<fmx::TBitmap>());
    form->PaintTo(small.get());
    // The same control is painted again with only its size changed, so the small picture serves as
    // the reference.
    c->SetBounds(at.X, at.Y, 100000, 100000);
    TCOwned<fmx::TBitmap> huge(Create<fmx::TBitmap>());
    ASSERT_NO_THROW(form->PaintTo(huge.get()));
    ASSERT_EQ(c->Log.size(), 2u);
    for (Integer y = 0; y < 8; ++y)
      for (Integer x = 0; x < 8; ++x) {
        const Integer fx = static_cast<Integer>(at.X) + x, fy = static_cast<Integer>(at.Y) + y;
        // Skips pixels that are off the form: at (-3, -2) the columns 3 to 7 and rows 2 to 7
        // remain to be compared.
        if (fx >= 0 && fy >= 0 && fx < 20 && fy < 20) {
          ASSERT_EQ(huge->Pixel(fx, fy), small->Pixel(fx, fy)) << fx << "," << fy;
        }
      }
  }
}

TEST_F(WSFixture, NameChangesReachListenersExceptWhileLoading) {
  TCOwned<fmx::TForm> form(Create<fmx::TForm>(nullptr));
  auto* c = Create<TTCProbe>(form.get());
  TCOwned<TTCListener> l(Create<TTCListener>(c, c));
  EXPECT_EQ(l->GetOwner(), c);
  c->AddNameChangeNotify(l.get());
  c->SetName("First");
  c->SetName("Second");
  EXPECT_EQ(l->Seen, (std::vector<String>{">First", "First>Second"}));
  EXPECT_EQ(c->Log.back(), "renamed First>Second");
  form->SetLoadingState(true, false);
  c->SetName("Third");
  form->SetLoadingState(false, false);
  // The change made while loading is dropped and not reported once loading ends.
  EXPECT_EQ(l->Seen.size(), 2u);
  c->RemoveNameChangeNotify(l.get());
  c->SetName("Fourth");
  EXPECT_EQ(l->Seen.size(), 2u);
}

}  // namespace
