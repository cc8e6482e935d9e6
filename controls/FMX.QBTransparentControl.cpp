/*
 * Paints a control through a bitmap of its visible part or as a layer on a given canvas, and
 * watches windows so that a glow window can follow them. Hooks shared per window sit in global
 * lists; each is created with its first client and erased when its last one leaves. System events
 * pass from one callback through these hooks and their clients to the glow window, which hooks
 * messages and updates its shape or position. Separate nodes share one timer per window for
 * delayed notifications. Without window services the window and timer calls are skipped.
 */
#include "controls/FMX.QBTransparentControl.h"

#include <algorithm>

#include "platform/fmx/Forms.h"

// ============================================================ the services
namespace {
IQBWindowServices* g_services = nullptr;
std::vector<std::unique_ptr<TQBWindowMessageHook, TObjectFree>> g_messageHooks;
std::vector<std::unique_ptr<TQBWindowEventHook, TObjectFree>> g_eventHooks;
// One system hook serves all entries of g_eventHooks; it is zero while none is installed.
NativeUInt g_winEventHook = 0;
bool g_inWinEvent = false;

bool QBListedEvent(Cardinal e) {
  switch (e) {
    case QB_EVENT_FOREGROUND: case QB_EVENT_MOVESIZESTART: case QB_EVENT_MOVESIZEEND:
    case QB_EVENT_SCROLLINGSTART: case QB_EVENT_SCROLLINGEND: case QB_EVENT_SHOW: case QB_EVENT_HIDE:
    case QB_EVENT_REORDER: case QB_EVENT_STATECHANGE: case QB_EVENT_LOCATIONCHANGE:
      return true;
    default:
      return false;
  }
}

void QBWinEventCallback(QBHWND Wnd, Cardinal Event) {
  // An event that arrives while another is being dispatched is dropped.
  if (g_inWinEvent)
    return;
  g_inWinEvent = true;
  // The destructor clears the flag on every way out, also when a handler throws; otherwise all
  // later events would be dropped.
  struct Reset {
    ~Reset() { g_inWinEvent = false; }
  } reset;
  // Handlers may add or erase hooks, which would invalidate an iteration over g_eventHooks. The
  // loop therefore uses a copy of the pointers and looks each one up in the live list before
  // calling it.
  std::vector<TQBWindowEventHook*> hooks;
  for (auto& h : g_eventHooks)
    hooks.push_back(h.get());
  for (TQBWindowEventHook* h : hooks) {
    const bool alive = std::any_of(g_eventHooks.begin(), g_eventHooks.end(), [h](auto& p) { return p.get() == h; });
    if (alive)
      h->DoWinEventProc(Wnd, Event);
  }
}
}  // namespace

void QBSetWindowServices(IQBWindowServices* Services) { g_services = Services; }
IQBWindowServices* QBWindowServices() { return g_services; }
int QBWindowEventHookCount() { return static_cast<int>(g_eventHooks.size()); }
int QBWindowMessageHookCount() { return static_cast<int>(g_messageHooks.size()); }
bool QBWinEventHookInstalled() { return g_winEventHook != 0; }

// ============================================================ the control
void TQBTransparentControl::RemoveNameChangeNotify(TQBPersistent* AItem) {
  auto it = std::find(FNameChangeNotifyList.begin(), FNameChangeNotifyList.end(), AItem);
  if (it != FNameChangeNotifyList.end())
    FNameChangeNotifyList.erase(it);
}

void TQBTransparentControl::SetName(const String& NewName) {
  const String old = Name();
  TQBControlDrawLayer::SetName(NewName);
  // A control also counts as loading while its owner loads. The name is compared after the
  // inherited call, so listeners hear only of a name that really changed.
  const bool loading = ComponentState().Contains(csLoading) ||
                       (Owner() && Owner()->ComponentState().Contains(csLoading));
  if (loading || old == Name())
    return;
  NameChanged(old, Name());
  // A copy, so that a listener can take itself off the list during its call.
  const std::vector<TQBPersistent*> listeners = FNameChangeNotifyList;
  for (TQBPersistent* l : listeners)
    l->OwnerNameChanged(old, Name());
}

void TQBTransparentControl::Paint() {
  // The sizes are truncated, so a width of 0.8 becomes 0 and nothing is painted.
  const Integer w = static_cast<Integer>(Width()), h = static_cast<Integer>(Height());
  TQBRect part;
  if (w <= 0 || h <= 0 || !Canvas() || !QBCanvasPart(Canvas(), w, h, part))
    return;
  // Only the part on the canvas: a bitmap of a huge control's size cannot be
  // made. A whole control keeps its fractional extent.
  const Single right = part.Right == w ? Width() : static_cast<Single>(part.Right);
  // With a height of 50.5, h is 50: a part that ends at 50 gets a bottom of 50.5, while one that
  // ends at 30 keeps 30.
  const Single bottom = part.Bottom == h ? Height() : static_cast<Single>(part.Bottom);
  std::unique_ptr<fmx::TBitmap, TObjectFree> bmp(
      Create<fmx::TBitmap>(part.Right - part.Left, part.Bottom - part.Top));
  fmx::TCanvas* bc = bmp->Canvas();
  if (!bc->BeginScene())
    return;
  {
    // Ends the scene even when painting throws. The canvas below is declared later and so is freed
    // first, which puts its matrix back while the scene is still open; the block closes before the
    // bitmap is drawn.
    struct End {
      fmx::TCanvas* c;
      ~End() { c->EndScene(); }
    } end{bc};
    // Moves the control's coordinates onto the bitmap: with part.Left at 100, the control's X 100
    // lands on bitmap X 0. It must come before the TQBCanvasImpl, which shifts the current matrix
    // by its half pixel.
    bc->SetMatrix(fmx::TMatrix::CreateTranslation(static_cast<Single>(-part.Left), static_cast<Single>(-part.Top)));
    DrawBackGround(bc);
    std::unique_ptr<TQBCanvasImpl, TObjectFree> canvas(Create<TQBCanvasImpl>(bc));
    PaintToCanvas(canvas.get(), 1.0f, 1.0f, false, false);
  }
  const Single left = static_cast<Single>(part.Left), top = static_cast<Single>(part.Top);
  Canvas()->DrawBitmap(bmp.get(), fmx::RectF(0, 0, right - left, bottom - top), fmx::RectF(left, top, right, bottom), 1,
                       false);
}

void TQBTransparentControl::DoLayerDraw(TQBCanvas* Canvas, Integer, Integer, Single AScaleX, Single AScaleY,
                                        bool ASecond) {
  if (!Visible())
    return;
  // The canvas state comes back after the drawing.
  Ref<IQBCanvasSave> save;
  // Only a TQBCanvasImpl can be saved; TQBCanvasSave raises EInvalidCast for another canvas, which
  // is therefore drawn on without a saved state.
  if (dynamic_cast<TQBCanvasImpl*>(Canvas))
    save = Ref<IQBCanvasSave>(new TQBCanvasSave(Canvas));
  PaintToCanvas(Canvas, AScaleX, AScaleY, true, ASecond);
}

FV_PUBLISHED(TQBTransparentControl, .Prop("Align", &TQBTransparentControl::Align, &TQBTransparentControl::SetAlign)
                                        .Default(fmx::alNone)
                                        .Prop("Anchors", &TQBTransparentControl::Anchors,
                                              &TQBTransparentControl::SetAnchors)
                                        .Stored(&TQBTransparentControl::IsAnchorsStored))
FV_PUBLISHED(TQBControlProperty, )

// ============================================================ event hooks
void TQBWindowEventHook::RemoveReff(TQBMessageHook* AHookSlot) {
  auto it = std::find(FWinSlots.begin(), FWinSlots.end(), AHookSlot);
  if (it != FWinSlots.end())
    FWinSlots.erase(it);
  if (!FWinSlots.empty())
    return;
  auto self = std::find_if(g_eventHooks.begin(), g_eventHooks.end(), [this](auto& p) { return p.get() == this; });
  // A size of 1 means that this is the last event hook, so the system hook goes with it. Zeroing
  // the handle lets the next first TQBMessageHook install it again.
  if (g_eventHooks.size() == 1 && g_winEventHook) {
    if (g_services)
      g_services->UnhookWinEvent(g_winEventHook);
    g_winEventHook = 0;
  }
  if (self != g_eventHooks.end())
    g_eventHooks.erase(self);  // frees this hook: nothing after this line
}

void TQBWindowEventHook::DoWinEventProc(QBHWND AWnd, Cardinal AEvent) {
  if (!QBListedEvent(AEvent))
    return;
  // The event must be for the monitored window itself or pass the services' IsChild test against
  // it; without services only the window itself matches.
  if (AWnd != FMonitorWnd && !(g_services && g_services->IsChild(AWnd, FMonitorWnd)))
    return;
  const std::vector<TQBMessageHook*> clients = FWinSlots;
  for (TQBMessageHook* c : clients)
    if (std::find(FWinSlots.begin(), FWinSlots.end(), c) != FWinSlots.end())
      c->DoWinEvent(AWnd, AEvent);
}

// ============================================================ message hooks
void TQBWindowMessageHook::RemoveReff(TQBMessageHook* AHookSlot) {
  auto it = std::find(FWinSlots.begin(), FWinSlots.end(), AHookSlot);
  if (it != FWinSlots.end())
    FWinSlots.erase(it);
  if (!FWinSlots.empty())
    return;
  // The installed procedure captures this hook, so the window gets its former one back before the
  // hook is freed.
  if (FSubclassed && g_services) {
    g_services->SetWindowProc(FMonitorWnd, FPrevParentWndProc);
    FSubclassed = false;
  }
  auto self = std::find_if(g_messageHooks.begin(), g_messageHooks.end(), [this](auto& p) { return p.get() == this; });
  if (self != g_messageHooks.end())
    g_messageHooks.erase(self);  // frees this hook
}

// Each call adds a slot, also for a client that already has one. The first slot replaces the
// window procedure; the former one is read beforehand, since ParentWndProc forwards to it and
// unhooking restores it.
void TQBWindowMessageHook::HookWindow(TQBMessageHook* AHookSlot) {
  FMessageSlots.push_back(AHookSlot);
  if (FMessageSlots.size() == 1 && g_services && !FSubclassed) {
    FPrevParentWndProc = g_services->GetWindowProc(FMonitorWnd);
    g_services->SetWindowProc(FMonitorWnd, [this](QBHWND w, TQBWindowMessage& m) { ParentWndProc(w, m); });
    FSubclassed = true;
  }
}

// Takes off one slot per call. After two hooks by the same client, the first unhook leaves the
// procedure in place and the second restores the former one.
void TQBWindowMessageHook::UnhookWindow(TQBMessageHook* AHookSlot) {
  if (FMessageSlots.size() == 1 && FSubclassed && g_services) {
    g_services->SetWindowProc(FMonitorWnd, FPrevParentWndProc);
    FSubclassed = false;
  }
  auto it = std::find(FMessageSlots.begin(), FMessageSlots.end(), AHookSlot);
  if (it != FMessageSlots.end())
    FMessageSlots.erase(it);
}

// ParentWndProc holds a copy of this shared flag, so a delivery in progress can tell that the hook
// is gone and leave its members alone.
void TQBWindowMessageHook::BeforeDestruction() {
  *FAlive = false;
  TObject::BeforeDestruction();
}

void TQBWindowMessageHook::ParentWndProc(QBHWND Wnd, TQBWindowMessage& Message) {
  // The window or a client may free the last clients, and so this hook.
  const std::shared_ptr<bool> alive = FAlive;
  // Called through a copy, because the call may free this hook and the member with it.
  if (const TQBWndProc prev = FPrevParentWndProc)
    prev(Wnd, Message);
  if (!*alive)
    return;
  // Clients see the message after the window handled it; one that left
  // during the delivery is not called.
  const std::vector<TQBMessageHook*> clients = FMessageSlots;
  for (TQBMessageHook* c : clients) {
    if (!*alive)
      return;
    auto it = std::find(FMessageSlots.begin(), FMessageSlots.end(), c);
    if (it == FMessageSlots.end())
      continue;
    c->DoMessage(Message);
  }
}

TQBMessageHook::TQBMessageHook(QBHWND AMonitorWnd) {
  auto it = std::find_if(g_eventHooks.begin(), g_eventHooks.end(),
                         [AMonitorWnd](auto& h) { return h->MonitorWnd() == AMonitorWnd; });
  if (it != g_eventHooks.end()) {
    FHook = it->get();
    FHook->AddReff(this);
    return;
  }
  std::unique_ptr<TQBWindowEventHook, TObjectFree> h(Create<TQBWindowEventHook>(AMonitorWnd));
  h->AddReff(this);
  // The system hook is installed only when the list is empty, so services set after the first
  // event hook do not bring it in until the list has emptied again.
  if (g_eventHooks.empty() && g_services && !g_winEventHook)
    g_winEventHook = g_services->SetWinEventHook(&QBWinEventCallback);
  FHook = h.get();
  g_eventHooks.push_back(std::move(h));
}

void TQBMessageHook::BeforeDestruction() {
  // Leaves every window it still holds, however often it hooked it.
  while (!FHooks.empty()) {
    Item item = FHooks.back();
    FHooks.pop_back();
    // With a RefCount of 3 the client has three message slots but only one reference, hence three
    // unhooks and one RemoveReff. RemoveReff comes last because it may free the hook.
    for (Integer i = 0; i < item.RefCount; ++i)
      item.Hook->UnhookWindow(this);
    item.Hook->RemoveReff(this);
  }
  if (TQBWindowEventHook* h = std::exchange(FHook, nullptr))
    h->RemoveReff(this);
  TObject::BeforeDestruction();
}

// Hooking the same window again raises the count and adds a message slot, but no second reference.
// RefCount thus equals the number of UnhookWindow calls needed to let the window go.
void TQBMessageHook::HookWindow(QBHWND AWnd) {
  for (Item& i : FHooks)
    if (i.Hook->MonitorWnd() == AWnd) {
      ++i.RefCount;
      i.Hook->HookWindow(this);
      return;
    }
  auto it = std::find_if(g_messageHooks.begin(), g_messageHooks.end(),
                         [AWnd](auto& h) { return h->MonitorWnd() == AWnd; });
  TQBWindowMessageHook* hook;
  if (it != g_messageHooks.end()) {
    hook = it->get();
  } else {
    g_messageHooks.emplace_back(Create<TQBWindowMessageHook>(AWnd));
    hook = g_messageHooks.back().get();
  }
  hook->AddReff(this);
  FHooks.push_back({hook, 1});
  hook->HookWindow(this);
}

void TQBMessageHook::UnhookWindow(QBHWND AWnd) {
  auto it = std::find_if(FHooks.begin(), FHooks.end(), [AWnd](const Item& i) { return i.Hook->MonitorWnd() == AWnd; });
  if (it == FHooks.end())
    return;
  TQBWindowMessageHook* hook = it->Hook;
  // The hook pointer and the result are kept in locals because the erase below invalidates the
  // iterator. RemoveReff comes last, as it may free the hook.
  const bool last = --it->RefCount == 0;
  hook->UnhookWindow(this);
  if (last) {
    FHooks.erase(it);
    hook->RemoveReff(this);
  }
}

int TQBMessageHook::HookCount(QBHWND AWnd) const {
  for (const Item& i : FHooks)
    if (i.Hook->MonitorWnd() == AWnd)
      return i.RefCount;
  return 0;
}

void TQBMessageHook::DoWinEvent(QBHWND AWnd, Cardinal AEvent) {
  if (OnWinEvent)
    OnWinEvent(AWnd, AEvent);
}

void TQBMessageHook::DoMessage(TQBWindowMessage& Message) {
  if (OnMessage)
    OnMessage(Message);
}

// ============================================================ glow window
TQBGlowWindow::TQBGlowWindow(QBHWND AOwnerWnd, TQBPoint APos, TQBSize ASize)
    : FOwnerHWnd(AOwnerWnd), FPos(APos), FSize(ASize) {
  if (g_services) {
    FHWnd = g_services->CreateGlowWindow(AOwnerWnd);
    FPrevWndProc = g_services->GetWindowProc(FHWnd);
  }
  FHook.reset(Create<TQBMessageHook>(AOwnerWnd));
  FHook->OnWinEvent = [this](QBHWND w, Cardinal e) { WinEvent(w, e); };
  FHook->OnMessage = [this](TQBWindowMessage& m) { DoMessage(m); };
  // Set after FHook exists, because WndProc uses it for the hook and unhook messages.
  if (g_services && FHWnd)
    g_services->SetWindowProc(FHWnd, [this](QBHWND w, TQBWindowMessage& m) { WndProc(w, m); });
}

void TQBGlowWindow::BeforeDestruction() {
  if (FHook)
    FHook->UnhookWindow(FOwnerHWnd);
  // Freeing the hook also releases windows that were hooked during events, not just the owner's,
  // and ends the callbacks that capture this object before its window is destroyed.
  FHook.reset();
  if (g_services && FHWnd)
    g_services->DestroyWindow(FHWnd);
  FHWnd = 0;
  TObject::BeforeDestruction();
}

void TQBGlowWindow::WndProc(QBHWND Wnd, TQBWindowMessage& Message) {
  // FInHook counts nested requests: only the step from 0 to 1 hooks the window, and only the step
  // back to 0 unhooks it. Both messages end here and are not forwarded to the former procedure.
  if (Message.Msg == QB_WM_HOOKWINDOW) {
    if (FInHook == 0)
      FHook->HookWindow(static_cast<QBHWND>(Message.WParam));
    ++FInHook;
    return;
  }
  if (Message.Msg == QB_WM_UNHOOKWINDOW) {
    --FInHook;
    if (FInHook == 0)
      FHook->UnhookWindow(static_cast<QBHWND>(Message.WParam));
    return;
  }
  if (FPrevWndProc)
    FPrevWndProc(Wnd, Message);
}

void TQBGlowWindow::WinEvent(QBHWND AWnd, Cardinal AEvent) {
  // Hook requests travel as messages to the glow's own window, where WndProc does the counting.
  auto send = [this](Cardinal msg, QBHWND w) {
    if (g_services && FHWnd)
      g_services->SendMessage(FHWnd, msg, w, 0);
  };
  switch (AEvent) {
    case QB_EVENT_LOCATIONCHANGE:
    case QB_EVENT_STATECHANGE:
    case QB_EVENT_FOREGROUND:
      UpdateShape(AWnd);
      break;
    case QB_EVENT_SCROLLINGEND:
      send(QB_WM_UNHOOKWINDOW, AWnd);
      UpdateShape(AWnd);
      break;
    case QB_EVENT_SCROLLINGSTART:
      UpdateShape(AWnd);
      send(QB_WM_HOOKWINDOW, AWnd);
      break;
    case QB_EVENT_MOVESIZEEND:
      send(QB_WM_UNHOOKWINDOW, AWnd);
      UpdatePos();
      break;
    case QB_EVENT_MOVESIZESTART:
      // Starting from no hook, the message brings the window's count to 1 and the direct call to
      // 2. The unhook at the end takes it back to 1, so DoMessage goes on seeing the window's
      // moves.
      send(QB_WM_HOOKWINDOW, AWnd);
      FHook->HookWindow(AWnd);  // stays hooked after the matching end
      break;
    // Of the events that QBListedEvent lets through, show, hide and reorder arrive here.
    default:
      UpdateShape(AWnd);
      break;
  }
}

// Receives the messages of every window hooked through FHook. A scroll always reports the owner
// window to OnGlowUpdate, whichever window was scrolled.
void TQBGlowWindow::DoMessage(TQBWindowMessage& Message) {
  if (Message.Msg == QB_WM_MOVE)
    UpdatePos();
  else if (Message.Msg == QB_WM_VSCROLL || Message.Msg == QB_WM_HSCROLL)
    UpdateShape(FOwnerHWnd);
}

void TQBGlowWindow::UpdateShape(QBHWND AWnd) {
  if (OnGlowUpdate)
    OnGlowUpdate(AWnd);
}

// FPos is relative to the owner's client area and is converted on each move. A hidden glow is not
// moved; SetVisible catches up before it shows the window.
void TQBGlowWindow::UpdatePos() {
  if (!FVisible || !g_services || !FHWnd)
    return;
  g_services->MoveWindow(FHWnd, g_services->ClientToScreen(FOwnerHWnd, FPos), FSize);
}

void TQBGlowWindow::UpdateBounds(TQBPoint APos, TQBSize ASize) {
  FPos = APos;
  FSize = ASize;
  UpdatePos();
}

void TQBGlowWindow::SetVisible(bool Value) {
  if (Value == FVisible)
    return;
  // Stored even without services or a window, so UpdatePos and later calls see the requested
  // state.
  FVisible = Value;
  if (!g_services || !FHWnd)
    return;
  if (Value) {
    UpdatePos();
    g_services->ShowWindow(FHWnd, true);
  } else {
    g_services->ShowWindow(FHWnd, false);
  }
}

// Does not store APos or ASize: the next UpdatePos again uses the values from the constructor or
// UpdateBounds.
void TQBGlowWindow::UpdateLayered(TQBPoint APos, TQBPoint ABmpPos, TQBSize ASize, NativeUInt ABmpHandle) {
  if (g_services && FHWnd)
    g_services->UpdateLayered(FHWnd, g_services->ClientToScreen(FOwnerHWnd, APos), ASize, ABmpHandle, ABmpPos);
}

// ============================================================ delayed notifications
namespace {
class TQBDelayCreateNotifyNode {
public:
  explicit TQBDelayCreateNotifyNode(QBHWND Wnd) : MonitorWnd(Wnd) {}
  ~TQBDelayCreateNotifyNode() { Stop(); }
  // Stopping first makes the interval count from the latest request: with requests for one window
  // at 0 and 500, the tick is due at 1300, for both of them.
  void Restart() {
    Stop();
    if (g_services)
      Timer = g_services->StartTimer(800, [this] { Tick(); });
  }
  void Stop() {
    if (Timer && g_services)
      g_services->StopTimer(Timer);
    Timer = 0;
  }
  void Tick();
  QBHWND MonitorWnd;
  NativeUInt Timer = 0;
  std::vector<TQBDelayCreateNotify*> NotifyList;
  int Ticking = 0;
};

std::vector<std::unique_ptr<TQBDelayCreateNotifyNode>>* g_nodes = nullptr;

// A node stays while it has requests or is delivering a tick. The list itself is deleted with its
// last node, and the next request creates it again.
void QBDropNodeIfEmpty(TQBDelayCreateNotifyNode* node) {
  if (!node->NotifyList.empty() || node->Ticking > 0 || !g_nodes)
    return;
  auto it = std::find_if(g_nodes->begin(), g_nodes->end(), [node](auto& n) { return n.get() == node; });
  if (it != g_nodes->end())
    g_nodes->erase(it);
  if (g_nodes->empty()) {
    delete g_nodes;
    g_nodes = nullptr;
  }
}

void TQBDelayCreateNotifyNode::Tick() {
  // The node stays while its tick is delivered, even when a callback frees
  // its last request; it goes once the tick is over.
  ++Ticking;
  // Runs backwards and checks the index again, since a callback may free requests. If the callback
  // at index 2 of three leaves one request, index 1 is skipped and index 0 still runs.
  for (std::size_t i = NotifyList.size(); i-- > 0;) {
    if (i >= NotifyList.size())
      continue;
    TQBDelayCreateNotify* r = NotifyList[i];
    if (r->FOnTimer)
      r->FOnTimer(nullptr);
  }
  --Ticking;
  // May free this node, so nothing may use its members afterwards.
  QBDropNodeIfEmpty(this);
}

TQBDelayCreateNotifyNode* QBFindNode(QBHWND wnd) {
  if (!g_nodes)
    return nullptr;
  for (auto& n : *g_nodes)
    if (n->MonitorWnd == wnd)
      return n.get();
  return nullptr;
}
}  // namespace

int QBDelayCreateNotifyNodeCount() { return g_nodes ? static_cast<int>(g_nodes->size()) : 0; }

TQBDelayCreateNotify::TQBDelayCreateNotify(QBHWND AOwnerWnd, TNotifyEvent AOnTimer)
    : FOnTimer(std::move(AOnTimer)), FMonitorWnd(AOwnerWnd) {
  if (!g_nodes)
    g_nodes = new std::vector<std::unique_ptr<TQBDelayCreateNotifyNode>>;
  TQBDelayCreateNotifyNode* node = QBFindNode(AOwnerWnd);
  if (!node) {
    g_nodes->push_back(std::make_unique<TQBDelayCreateNotifyNode>(AOwnerWnd));
    node = g_nodes->back().get();
  }
  node->NotifyList.push_back(this);
  node->Restart();
}

void TQBDelayCreateNotify::BeforeDestruction() {
  // The node is looked up by window rather than kept as a pointer. During a tick QBDropNodeIfEmpty
  // leaves it in place, and Tick drops it at its end.
  if (TQBDelayCreateNotifyNode* node = QBFindNode(FMonitorWnd)) {
    auto it = std::find(node->NotifyList.begin(), node->NotifyList.end(), this);
    if (it != node->NotifyList.end())
      node->NotifyList.erase(it);
    QBDropNodeIfEmpty(node);
  }
  TObject::BeforeDestruction();
}
