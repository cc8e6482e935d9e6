// Window procedures and subclassing, placement through the user-interface
// layer's operations, and window-event hooks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/win/WinApi.h"

namespace {

constexpr UINT kWinProcProbe = WM_USER + 7;

// An rtl window whose procedure lives in a replaceable slot, as a windowed
// control's does; its own procedure writes "own" to the log.
struct WinProcTestWindow {
  std::vector<std::string>* log;
  TWndMethod proc;
  HWND wnd = 0;
  explicit WinProcTestWindow(std::vector<std::string>* l) : log(l) {
    proc = [this](TMessage& m) {
      log->push_back("own");
      m.Result = 1;
    };
    wnd = AllocateHWnd([this](TMessage& m) {
      if (proc)
        proc(m);
    });
    win::AttachWindowProc(wnd, &proc);
  }
  ~WinProcTestWindow() {
    win::UnregisterWindow(wnd);
    DeallocateHWnd(wnd);
  }
  std::vector<std::string> Send() {
    log->clear();
    SendMessage(wnd, kWinProcProbe, 0, 0);
    return *log;
  }
};

// A subclass: calls the procedure it replaced, then logs its name (so the
// log lists the procedures in the order they handled the message).
struct WinProcTestSubclass {
  std::string name;
  WNDPROC self = 0, prev = 0;
  HWND wnd = 0;
  void Enter(HWND w, std::vector<std::string>* log) {
    wnd = w;
    self = MakeObjectInstance([this, log](TMessage& m) {
      m.Result = CallWindowProc(prev, wnd, m.Msg, m.WParam, m.LParam) + 1;
      log->push_back(name);
    });
    prev = SetWindowLongPtr(w, GWLP_WNDPROC, self);
  }
  void Leave(bool free) {
    SetWindowLongPtr(wnd, GWLP_WNDPROC, prev);
    if (free)
      FreeObjectInstance(self);
  }
};

TEST(WindowProcs, SubclassesLeaveInAnyOrderAndTheOwnProcedureComesBack) {
  // Each step: +X enters, -X leaves (its instance freed at once), then the
  // procedures a message reaches, in the order they handle it.
  struct Step {
    std::string op;
    std::vector<std::string> reached;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Row> rows = {
      {"last in first out", {{"+A", {"own", "A"}}, {"+B", {"own", "A", "B"}}, {"-B", {"own", "A"}}, {"-A", {"own"}}}},
      {"the lower one leaves first",
       {{"+A", {"own", "A"}}, {"+B", {"own", "A", "B"}}, {"-A", {"own", "B"}}, {"-B", {"own"}}}},
      {"the middle of three leaves",
       {{"+A", {"own", "A"}},
        {"+B", {"own", "A", "B"}},
        {"+C", {"own", "A", "B", "C"}},
        {"-B", {"own", "A", "C"}},
        {"-A", {"own", "C"}},
        {"+B", {"own", "C", "B"}},
        {"-C", {"own", "B"}},
        {"-B", {"own"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> log;
    WinProcTestWindow w(&log);
    const WNDPROC own = GetWindowLongPtr(w.wnd, GWLP_WNDPROC);
    ASSERT_NE(own, 0);
    std::map<std::string, WinProcTestSubclass> subs;
    for (const Step& s : row.steps) {
      SCOPED_TRACE(s.op);
      const std::string n = s.op.substr(1);
      if (s.op[0] == '+') {
        subs[n] = WinProcTestSubclass{n};
        subs[n].Enter(w.wnd, &log);
      } else {
        subs[n].Leave(true);
      }
      EXPECT_EQ(w.Send(), s.reached);
      // Each procedure adds 1 to what the one below answered.
      log.clear();
      EXPECT_EQ(SendMessage(w.wnd, kWinProcProbe, 0, 0), static_cast<LRESULT>(s.reached.size()));
    }
    EXPECT_EQ(GetWindowLongPtr(w.wnd, GWLP_WNDPROC), own);
  }
}

TEST(WindowProcs, OwnerReplacingItsSlotDirectlyStacksOnTop) {
  std::vector<std::string> log;
  WinProcTestWindow w(&log);
  const std::type_info& ownType = w.proc.target_type();
  const WNDPROC own = GetWindowLongPtr(w.wnd, GWLP_WNDPROC);
  WinProcTestSubclass a{"A"};
  a.Enter(w.wnd, &log);
  // The owner puts its own method into the slot, keeping the one it found.
  TWndMethod saved = w.proc;
  w.proc = [&](TMessage& m) {
    saved(m);
    log.push_back("F");
  };
  EXPECT_EQ(w.Send(), (std::vector<std::string>{"own", "A", "F"}));
  const WNDPROC f = GetWindowLongPtr(w.wnd, GWLP_WNDPROC);
  EXPECT_NE(f, a.self);
  // A leaves from below the owner's method; the owner's saved call passes on.
  a.Leave(true);
  EXPECT_EQ(w.Send(), (std::vector<std::string>{"own", "F"}));
  // The owner puts back what it saved: its method is out, and the saved
  // call (of a procedure that left) lands on the window's own procedure.
  w.proc = saved;
  EXPECT_EQ(w.Send(), (std::vector<std::string>{"own"}));
  EXPECT_EQ(GetWindowLongPtr(w.wnd, GWLP_WNDPROC), own);
  // Detaching gives the slot back the very method the window came with.
  WinProcTestSubclass b{"B"};
  b.Enter(w.wnd, &log);
  win::DetachWindowProc(w.wnd);
  EXPECT_TRUE(w.proc.target_type() == ownType);
  EXPECT_EQ(w.Send(), (std::vector<std::string>{"own"}));
  EXPECT_EQ(GetWindowLongPtr(w.wnd, GWLP_WNDPROC), 0);
  FreeObjectInstance(b.self);
}

TEST(WindowProcs, BadCallsFailWithoutHarm) {
  std::vector<std::string> log;
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtr(0x7777, GWLP_WNDPROC), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetWindowLongPtr(0x7777, GWLP_WNDPROC, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  {
    WinProcTestWindow w(&log);
    EXPECT_EQ(GetWindowLongPtr(w.wnd, -21), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetWindowLongPtr(w.wnd, GWLP_WNDPROC, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(w.Send(), (std::vector<std::string>{"own"}));
    // A freed instance is not called; a never-made one neither.
    log.clear();
    const WNDPROC p = MakeObjectInstance([&](TMessage&) { log.push_back("freed"); });
    FreeObjectInstance(p);
    FreeObjectInstance(p);
    EXPECT_EQ(CallWindowProc(p, w.wnd, kWinProcProbe, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CallWindowProc(0x5, w.wnd, kWinProcProbe, 0, 0), 0);
    EXPECT_TRUE(log.empty());
    // A subclass left in place when the window unregisters: the slot gets
    // the window's own method back.
    WinProcTestSubclass a{"A"};
    a.Enter(w.wnd, &log);
    win::UnregisterWindow(w.wnd);
    EXPECT_EQ(w.Send(), (std::vector<std::string>{"own"}));
    EXPECT_EQ(GetWindowLongPtr(w.wnd, GWLP_WNDPROC), 0);
    FreeObjectInstance(a.self);
  }
}

TEST(WindowProcs, IsChildFollowsRegisteredParents) {
  win::RegisterWindow(0x611, 0, 1, true);
  win::RegisterWindow(0x612, 0x611, 1, false);
  win::RegisterWindow(0x613, 0x612, 1, false);
  win::RegisterWindow(0x614, 0, 1, true);
  struct Row {
    HWND parent, child;
    BOOL want;
  };
  for (const Row& r : std::vector<Row>{{0x611, 0x612, TRUE},
                                       {0x611, 0x613, TRUE},
                                       {0x612, 0x613, TRUE},
                                       {0x613, 0x611, FALSE},
                                       {0x611, 0x611, FALSE},
                                       {0x614, 0x613, FALSE},
                                       {0, 0x613, FALSE},
                                       {0x611, 0x999, FALSE}}) {
    SCOPED_TRACE(std::to_string(r.parent) + " " + std::to_string(r.child));
    EXPECT_EQ(IsChild(r.parent, r.child), r.want);
  }
  // A cycle of parents ends.
  win::RegisterWindow(0x611, 0x613, 1, true);
  EXPECT_FALSE(IsChild(0x614, 0x612));
  for (HWND w : {0x611, 0x612, 0x613, 0x614})
    win::UnregisterWindow(w);
}

TEST(WindowProcs, PlacementReachesTheWindowOperations) {
  const HWND wnd = 0x621;
  win::RegisterWindow(wnd, 0, 1, false);
  std::vector<std::string> calls;
  bool visible = false;
  win::WindowOps ops;
  ops.clientToScreen = [](POINT& p) {
    p.x += 100;
    p.y += 200;
    return true;
  };
  ops.setPos = [&](int x, int y, int cx, int cy, UINT flags) {
    calls.push_back("pos " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(cx) + "x" +
                    std::to_string(cy) + " " + std::to_string(flags & (SWP_NOMOVE | SWP_NOSIZE)));
  };
  ops.show = [&](bool show, bool activate) {
    visible = show;
    calls.push_back(std::string(show ? "show" : "hide") + (activate ? " active" : ""));
  };
  ops.visible = [&] { return visible; };
  // Without operations, the calls fail.
  EXPECT_FALSE(ShowWindow(wnd, SW_SHOW));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetWindowPos(wnd, 0, 1, 2, 3, 4, SWP_NOZORDER));
  win::SetWindowRect(wnd, RECT{10, 20, 50, 60});
  POINT p{1, 2};
  EXPECT_TRUE(ClientToScreen(wnd, &p));  // by the recorded frame
  EXPECT_EQ(p.x, 11);
  EXPECT_EQ(p.y, 22);
  win::SetWindowOps(wnd, ops);

  struct Row {
    const char* name;
    std::function<BOOL()> call;
    BOOL want;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"move and size, no z-order, no activation",
       [&] { return SetWindowPos(wnd, 0, 5, 6, 70, 80, SWP_NOZORDER | SWP_NOACTIVATE); }, TRUE,
       {"pos 5,6 70x80 0"}},
      {"show in place without activation ($57)",
       [&] { return SetWindowPos(wnd, 0, 0, 0, 0, 0, 0x57); }, TRUE, {"show"}},
      {"SW_HIDE answers that it was visible", [&] { return ShowWindow(wnd, SW_HIDE); }, TRUE, {"hide"}},
      {"SW_SHOW activates, was hidden", [&] { return ShowWindow(wnd, SW_SHOW); }, FALSE, {"show active"}},
      {"move only, then hide", [&] { return SetWindowPos(wnd, 0, 1, 1, 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW); },
       TRUE, {"pos 1,1 0x0 1", "hide"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    calls.clear();
    EXPECT_EQ(r.call(), r.want);
    EXPECT_EQ(calls, r.calls);
  }
  p = {1, 2};
  EXPECT_TRUE(ClientToScreen(wnd, &p));
  EXPECT_EQ(p.x, 101);
  EXPECT_EQ(p.y, 202);
  EXPECT_FALSE(ClientToScreen(wnd, nullptr));
  win::UnregisterWindow(wnd);
  EXPECT_FALSE(ShowWindow(wnd, SW_SHOW));  // the operations went with the window
}

struct WinEventTestLog {
  static std::vector<std::pair<HWINEVENTHOOK, DWORD>>& Seen() {
    static std::vector<std::pair<HWINEVENTHOOK, DWORD>> s;
    return s;
  }
  static HWINEVENTHOOK& ToUnhook() {
    static HWINEVENTHOOK h = 0;
    return h;
  }
  static void Proc(HWINEVENTHOOK hook, DWORD event, HWND, LONG, LONG, DWORD thread, DWORD) {
    Seen().push_back({hook, event});
    EXPECT_EQ(thread, GetCurrentThreadId());
    if (HWINEVENTHOOK h = std::exchange(ToUnhook(), 0))
      UnhookWinEvent(h);
  }
};

TEST(WindowEvents, HooksTakeTheirRangeAndProcessAndLeaveAtOnce) {
  auto& seen = WinEventTestLog::Seen();
  seen.clear();
  const HWINEVENTHOOK all = SetWinEventHook(EVENT_MIN, EVENT_MAX, 0, &WinEventTestLog::Proc, GetCurrentProcessId(),
                                            0, WINEVENT_OUTOFCONTEXT);
  const HWINEVENTHOOK objects = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_LOCATIONCHANGE, 0,
                                                &WinEventTestLog::Proc, 0, 0, WINEVENT_OUTOFCONTEXT);
  const HWINEVENTHOOK other = SetWinEventHook(EVENT_MIN, EVENT_MAX, 0, &WinEventTestLog::Proc,
                                              GetCurrentProcessId() + 1, 0, WINEVENT_OUTOFCONTEXT);
  const HWINEVENTHOOK skip = SetWinEventHook(EVENT_MIN, EVENT_MAX, 0, &WinEventTestLog::Proc, 0, 0,
                                             WINEVENT_SKIPOWNPROCESS);
  ASSERT_TRUE(all && objects && other && skip);
  EXPECT_EQ(SetWinEventHook(5, 4, 0, &WinEventTestLog::Proc, 0, 0, 0), 0u);
  EXPECT_EQ(SetWinEventHook(1, 4, 0, nullptr, 0, 0, 0), 0u);

  NotifyWinEvent(EVENT_SYSTEM_MOVESIZESTART, 0x1, OBJID_WINDOW, CHILDID_SELF);
  NotifyWinEvent(EVENT_OBJECT_LOCATIONCHANGE, 0x1, OBJID_WINDOW, CHILDID_SELF);
  using Seen = std::vector<std::pair<HWINEVENTHOOK, DWORD>>;
  EXPECT_EQ(seen, (Seen{{all, EVENT_SYSTEM_MOVESIZESTART},
                        {all, EVENT_OBJECT_LOCATIONCHANGE},
                        {objects, EVENT_OBJECT_LOCATIONCHANGE}}));
  // The first hook unhooks the second while an event is delivered: the
  // second is not called for it.
  seen.clear();
  WinEventTestLog::ToUnhook() = objects;
  NotifyWinEvent(EVENT_OBJECT_SHOW, 0x1, OBJID_WINDOW, CHILDID_SELF);
  EXPECT_EQ(seen, (Seen{{all, EVENT_OBJECT_SHOW}}));
  EXPECT_FALSE(UnhookWinEvent(objects));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HWINEVENTHOOK h : {all, other, skip})
    EXPECT_TRUE(UnhookWinEvent(h));
  seen.clear();
  NotifyWinEvent(EVENT_OBJECT_SHOW, 0x1, OBJID_WINDOW, CHILDID_SELF);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
