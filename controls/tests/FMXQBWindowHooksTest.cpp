// The window services' subclassing and event hook on real class-library
// controls (offscreen): a hooked control's own procedure still handles its
// messages, the hook sees them afterwards, and leaving restores the chain.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

#include <string>
#include <vector>

#include "controls/QBQtWindowServices.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/WinApi.h"

namespace {

// Checks subclassing and window events of the Qt services on live controls. The fixture shows a
// form holding a panel and a button and registers all three to get their handles. The panel's own
// procedure and the hook clients write into one shared log, so the order of entries is the order
// in which procedures finished with a message. The tests hook, unhook and move controls and
// compare that log, the window procedure and the hook counts; the last one lets a glow follow a
// plain widget's scroll bar.
template <class T>
using THookOwned = std::unique_ptr<T, TObjectFree>;

// What reached whom, as "who:message".
using THookLog = std::vector<std::string>;

// Other messages are named by number, so WM_USER appears in the logs as 1024.
std::string HookMsgName(UINT Msg) {
  switch (Msg) {
    case WM_MOVE: return "move";
    case WM_SIZE: return "size";
    case WM_SHOWWINDOW: return "show";
    default: return std::to_string(Msg);
  }
}

// A panel whose own procedure logs the messages the hook cares about.
class THookLoggingPanel : public TPanel {
  FV_CLASS(THookLoggingPanel, TPanel)
  explicit THookLoggingPanel(TComponent* AOwner) : TPanel(AOwner) {}
  THookLog* Log = nullptr;
  // The inherited procedure runs first and the answer is set after it, so nothing inherited can
  // overwrite the 41 that the tests expect back through the whole chain.
  void WndProc(TMessage& Message) override {
    TPanel::WndProc(Message);
    if (Log && (Message.Msg == WM_MOVE || Message.Msg == WM_SIZE || Message.Msg == WM_SHOWWINDOW ||
                Message.Msg == WM_USER))
      Log->push_back("own:" + HookMsgName(Message.Msg));
    if (Message.Msg == WM_USER)
      Message.Result = 41;
  }
};
FV_PUBLISHED(THookLoggingPanel)

class WindowHooksTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    // The services are in place before the windows are registered, and TearDown frees the form
    // before it takes them away.
    QBSetWindowServices(&Qt);
    Form.reset(TCustomForm::CreateNew<TForm>(nullptr));
    Form->SetBounds(0, 0, 300, 200);
    Panel = Create<THookLoggingPanel>(Form.get());
    Panel->SetParent(Form.get());
    Panel->SetBounds(10, 10, 150, 100);
    Button = Create<TButton>(Form.get());
    Button->SetParent(Panel);
    Button->SetBounds(5, 5, 60, 24);
    Form->Show();
    FormWnd = Qt.Register(Form.get());
    PanelWnd = Qt.Register(Panel);
    ButtonWnd = Qt.Register(Button);
    QApplication::processEvents();  // the form's activation
  }
  void TearDown() override {
    Form.reset();
    QBSetWindowServices(nullptr);
  }
  // The hooked messages from the client, as "hook:message".
  THookOwned<TQBMessageHook> Client(QBHWND Monitor, THookLog& Log, const char* Name = "hook") {
    THookOwned<TQBMessageHook> c(Create<TQBMessageHook>(Monitor));
    // Holds the log by reference, so the log must outlive the client. It filters the same four
    // messages as the panel, which keeps the two kinds of entry in step.
    c->OnMessage = [&Log, Name](TQBWindowMessage& M) {
      if (M.Msg == WM_MOVE || M.Msg == WM_SIZE || M.Msg == WM_SHOWWINDOW || M.Msg == WM_USER)
        Log.push_back(std::string(Name) + ":" + HookMsgName(M.Msg));
    };
    return c;
  }

  TQBQtWindowServices Qt;
  THookOwned<TForm> Form;
  THookLoggingPanel* Panel = nullptr;
  TButton* Button = nullptr;
  QBHWND FormWnd = 0, PanelWnd = 0, ButtonWnd = 0;
};

TEST_F(WindowHooksTest, AHookedControlHandlesItsMessagesFirstThenTheHookSeesThem) {
  ASSERT_EQ(PanelWnd, Panel->Handle());
  THookLog log;
  Panel->Log = &log;
  // Monitors the form but hooks the panel: the window watched for events and the windows hooked
  // for messages are independent of each other.
  auto client = Client(FormWnd, log);
  client->HookWindow(PanelWnd);
  // The message, its own procedure's answer, then the hook after it.
  struct Row {
    const char* name;
    std::function<void()> act;
    THookLog want;
  };
  // The rows build on one another. The move keeps the size and the resize keeps the position, so
  // each brings a single message.
  const std::vector<Row> rows = {
      {"move", [&] { Panel->SetBounds(20, 15, 150, 100); }, {"own:move", "hook:move"}},
      {"size", [&] { Panel->SetBounds(20, 15, 170, 110); }, {"own:size", "hook:size"}},
      {"hide", [&] { Panel->Hide(); }, {"own:show", "hook:show"}},
      {"show", [&] { Panel->Show(); }, {"own:show", "hook:show"}},
      {"sent", [&] { EXPECT_EQ(SendMessage(PanelWnd, WM_USER, 0, 0), 41); }, {"own:1024", "hook:1024"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    r.act();
    EXPECT_EQ(log, r.want);
  }
  // WM_MOVE carries the client position in the parent, WM_SIZE the size.
  TQBWindowMessage last;
  client->OnMessage = [&](TQBWindowMessage& M) { last = M; };
  Panel->SetBounds(33, 22, 170, 110);
  EXPECT_EQ(last.Msg, WM_MOVE);
  // LParam packs two 16-bit values, x in the low half and y in the high half; WM_SIZE uses the
  // same layout for width and height.
  EXPECT_EQ(GET_X_LPARAM(last.LParam), 33);
  EXPECT_EQ(GET_Y_LPARAM(last.LParam), 22);
  Panel->SetBounds(33, 22, 120, 90);
  EXPECT_EQ(last.Msg, WM_SIZE);
  EXPECT_EQ(GET_X_LPARAM(last.LParam), 120);
  EXPECT_EQ(GET_Y_LPARAM(last.LParam), 90);

  // Unhooked: the control's own procedure is the window's procedure again.
  const WNDPROC hooked = GetWindowLongPtr(PanelWnd, GWLP_WNDPROC);
  client->UnhookWindow(PanelWnd);
  EXPECT_NE(GetWindowLongPtr(PanelWnd, GWLP_WNDPROC), hooked);
  log.clear();
  Panel->SetBounds(40, 15, 120, 90);
  // The log has the panel's entry alone, although the client still exists and still has a handler.
  EXPECT_EQ(log, THookLog{"own:move"});
  EXPECT_EQ(QBWindowMessageHookCount(), 0);
}

TEST_F(WindowHooksTest, TwoSubclassersLeaveInEitherOrder) {
  // H: the unit's shared hook (a client hooking the panel); R: a raw
  // subclass through GWLP_WNDPROC; V: the control's WindowProc replaced by
  // its owner (saving the one it found).
  struct Row {
    const char* name;
    // After each step WM_USER is sent once, and the list gives the procedures in the order they
    // log it, innermost first.
    std::vector<std::pair<std::string, THookLog>> steps;  // op, who sees WM_USER
  };
  const std::vector<Row> rows = {
      {"hook, raw; raw leaves first",
       {{"+H", {"own:1024", "hook:1024"}},
        {"+R", {"own:1024", "hook:1024", "raw:1024"}},
        {"-R", {"own:1024", "hook:1024"}},
        {"-H", {"own:1024"}}}},
      {"hook, raw; the hook leaves from the middle",
       {{"+H", {"own:1024", "hook:1024"}},
        {"+R", {"own:1024", "hook:1024", "raw:1024"}},
        {"-H", {"own:1024", "raw:1024"}},
        {"-R", {"own:1024"}}}},
      {"raw, hook; raw leaves from the middle",
       {{"+R", {"own:1024", "raw:1024"}},
        {"+H", {"own:1024", "raw:1024", "hook:1024"}},
        {"-R", {"own:1024", "hook:1024"}},
        {"+R", {"own:1024", "hook:1024", "raw:1024"}},
        {"-H", {"own:1024", "raw:1024"}},
        {"-R", {"own:1024"}}}},
      {"hook, then the owner's WindowProc; the hook leaves, the owner restores",
       {{"+H", {"own:1024", "hook:1024"}},
        {"+V", {"own:1024", "hook:1024", "vcl:1024"}},
        {"-H", {"own:1024", "vcl:1024"}},
        {"-V", {"own:1024"}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    THookLog log;
    Panel->Log = &log;
    // The procedure before any subclassing; the row must end with this same value, whichever
    // subclasser left first.
    const WNDPROC own = GetWindowLongPtr(PanelWnd, GWLP_WNDPROC);
    THookOwned<TQBMessageHook> client;
    // Declared outside the step loop, because the raw procedure reads rawPrev by reference at each
    // call and has to find the value saved when it was installed.
    WNDPROC raw = 0, rawPrev = 0;
    TWndMethod vclSaved;
    for (const auto& [op, want] : row.steps) {
      SCOPED_TRACE(op);
      if (op == "+H") {
        client = Client(FormWnd, log);
        client->HookWindow(PanelWnd);
      } else if (op == "-H") {
        client.reset();
      } else if (op == "+R") {
        raw = MakeObjectInstance([&](TMessage& m) {
          // Calls the procedure it replaced before logging, so the inner entries come first and
          // the inner answer is passed back.
          m.Result = CallWindowProc(rawPrev, PanelWnd, m.Msg, m.WParam, m.LParam);
          if (m.Msg == WM_USER)
            log.push_back("raw:1024");
        });
        rawPrev = SetWindowLongPtr(PanelWnd, GWLP_WNDPROC, raw);
      } else if (op == "-R") {
        // Writes back the saved procedure even when the hook was added on top. In the third row
        // this must take out the raw procedure alone, leaving the hook to see the message.
        SetWindowLongPtr(PanelWnd, GWLP_WNDPROC, rawPrev);
        FreeObjectInstance(raw);
      } else if (op == "+V") {
        vclSaved = Panel->WindowProc;
        Panel->WindowProc = [&](TMessage& m) {
          vclSaved(m);
          if (m.Msg == WM_USER)
            log.push_back("vcl:1024");
        };
      } else if (op == "-V") {
        Panel->WindowProc = vclSaved;
      }
      // Drops whatever the step itself logged, so the comparison covers just the one message sent
      // below.
      log.clear();
      // Every procedure passes the answer of its own procedure on.
      EXPECT_EQ(SendMessage(PanelWnd, WM_USER, 0, 0), 41);
      EXPECT_EQ(log, want);
    }
    EXPECT_EQ(GetWindowLongPtr(PanelWnd, GWLP_WNDPROC), own);
    EXPECT_EQ(QBWindowMessageHookCount(), 0);
  }
}

TEST_F(WindowHooksTest, EventsOfTheMonitoredControlAndItsAncestorsOnly) {
  std::vector<std::pair<QBHWND, Cardinal>> seen;
  THookLog unused;
  // Gives the panel to the client as its monitored window and hooks no messages, so the log stays
  // unused.
  auto client = Client(PanelWnd, unused);
  // The form's activation may come whenever the window system gets to it.
  client->OnWinEvent = [&](QBHWND W, Cardinal E) {
    if (E != QB_EVENT_FOREGROUND)
      seen.push_back({W, E});
  };
  EXPECT_TRUE(QBWinEventHookInstalled());
  struct Row {
    const char* name;
    std::function<void()> act;
    std::vector<std::pair<QBHWND, Cardinal>> want;
  };
  const std::vector<Row> rows = {
      {"the control moves", [&] { Panel->SetBounds(12, 10, 150, 100); },
       {{PanelWnd, QB_EVENT_LOCATIONCHANGE}}},
      {"the control is hidden and shown", [&] {
         Panel->Hide();
         Panel->Show();
       },
       {{PanelWnd, QB_EVENT_HIDE}, {PanelWnd, QB_EVENT_SHOW}}},
      {"its form is resized (an ancestor)", [&] { Form->SetBounds(0, 0, 320, 200); },
       {{FormWnd, QB_EVENT_LOCATIONCHANGE}}},
      {"a child of it moves", [&] { Button->SetBounds(7, 5, 60, 24); }, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    seen.clear();
    r.act();
    QApplication::processEvents();
    // A form's resize may come as more than one location change.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, r.want);
  }
  client.reset();
  // This was the last client, so the hook on the window system goes with it.
  EXPECT_FALSE(QBWinEventHookInstalled());
}

TEST_F(WindowHooksTest, AGlowFollowsScrollingOfItsOwnersScrollBar) {
  // A window of any widget, with a scroll bar of its own.
  std::unique_ptr<QWidget> owner(new QWidget);
  owner->resize(200, 150);
  auto* bar = new QScrollBar(Qt::Vertical, owner.get());
  bar->setRange(0, 100);
  const QBHWND ownerWnd = Qt.Register(owner.get());
  THookOwned<TQBGlowWindow> glow(Create<TQBGlowWindow>(ownerWnd, TQBPoint{5, 5}, TQBSize{20, 20}));
  std::vector<QBHWND> shapes;
  glow->OnGlowUpdate = [&](QBHWND W) { shapes.push_back(W); };
  ASSERT_NE(glow->Handle(), 0u);
  // Each step: the shape updates it brings (all for the owner) and whether
  // the owner is hooked afterwards.
  struct Row {
    const char* name;
    std::function<void()> act;
    std::size_t updates;
    int hooked;
  };
  // The steps depend on their order: the drag is noticed only because the press hooked the owner,
  // and the last value change goes unnoticed because the release unhooked it.
  const std::vector<Row> rows = {
      {"press: the start of scrolling hooks the owner", [&] { bar->setSliderDown(true); }, 1, 1},
      {"drag: WM_VSCROLL of the hooked owner", [&] { bar->setValue(10); }, 1, 1},
      {"release: WM_VSCROLL's end, then the end of scrolling unhooks", [&] { bar->setSliderDown(false); }, 2, 0},
      {"a value set later: the owner is not hooked", [&] { bar->setValue(20); }, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    shapes.clear();
    r.act();
    // Builds the expected list as that many copies of the owner's handle: the release wants two,
    // and the last step an empty list.
    EXPECT_EQ(shapes, std::vector<QBHWND>(r.updates, ownerWnd));
    EXPECT_EQ(glow->Hook()->HookCount(ownerWnd), r.hooked);
    // Scrolling is not nested here, so the request count and the number of hooks on the owner
    // agree, both 0 or 1.
    EXPECT_EQ(glow->InHook(), r.hooked);
  }
  glow.reset();
  EXPECT_EQ(QBWindowEventHookCount(), 0);
  EXPECT_EQ(QBWindowMessageHookCount(), 0);
}

}  // namespace
