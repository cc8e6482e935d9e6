// The graph preview window form and the graph owner's video window over the
// run time's video renderer (an AVI of raw video made by ffmpeg, rendered).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "directshow/DSGraphProperty.h"
#include "directshow/ui/GZDSPreviewFormUnit.h"
#include "platform/dshow/video/DShowVideo.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/VclTesting.h"

FV_VCL_LEAK_SUPPRESSIONS()

namespace {

// A host offering a panel of a form as the video's place; records what the
// graph owner tells it.
class TestDock : public TInterfacedObject, public IDSPreviewDock {
public:
  explicit TestDock(TWinControl* APanel) : Panel(APanel) {}
  FV_INTERFACES(IDSPreviewDock)
  void GetDockBounds(Integer& Left, Integer& Top, Integer& Width, Integer& Height) override {
    Left = 2;
    Top = 3;
    Width = Panel->ClientWidth() - 4;
    Height = Panel->ClientHeight() - 6;
  }
  void SetDockVisible(bool Visible, TSize Size) override {
    ShownVisible = Visible;
    ShownSize = Size;
  }
  HWND GetDockHandle() override { return Panel->Handle(); }
  void DrainMessage(TMessage& Message) override { Drained.push_back(Message.Msg); }
  TWinControl* Panel;
  bool ShownVisible = false;
  TSize ShownSize{};
  std::vector<UINT> Drained;
};

class PreviewForm : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::InitializeUnit(GZDSPreviewFormUnit);
    rtl::InitializeUnit(dshow::DShowVideoUnit);
    rtl::InitializeUnit(PXStreamTypesUnit);
    avi = (std::filesystem::temp_directory_path() / ("dspreview_" + std::to_string(::getpid()) + ".avi")).string();
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=40x30:rate=10 -frames:v 2 -c:v rawvideo "
                           "-pix_fmt bgra " + avi).c_str()),
              0);
    owner = Create<TQBComponent>(nullptr);
    graph = Create<TDSGraph>(owner, owner->Lock());
  }
  void TearDown() override {
    graph->Free();
    owner->Free();
    std::remove(avi.c_str());
  }
  void BuildVideoGraph() {
    ASSERT_TRUE(graph->CreateGraph());
    ASSERT_EQ(graph->Graph()->RenderFile(com::ToWide(avi).c_str(), nullptr), S_OK);
  }
  TGZDSPreviewForm* Form() { return static_cast<TGZDSPreviewForm*>(graph->HiddenForm()); }
  TWinControl* Pane() { return dshow::VideoRendererPane(graph->VideoWindow()); }

  std::string avi;
  TQBComponent* owner = nullptr;
  TDSGraph* graph = nullptr;
};

}  // namespace

TEST_F(PreviewForm, IsAHiddenCaptionedWindowWithoutSystemMenu) {
  TGZDSPreviewForm* form = Form();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Handle(), graph->HiddenWindow());
  EXPECT_EQ(form->WindowParams().Style, 0x06C70000u);
  EXPECT_EQ(form->WindowParams().Style & WS_SYSMENU, 0u);
  EXPECT_FALSE(form->Visible());
  EXPECT_EQ(form->Caption(), "Video Preview");
  EXPECT_EQ(form->Left(), 100);
  EXPECT_EQ(form->Top(), 100);
  EXPECT_EQ(form->ClientWidth(), 447);
  EXPECT_EQ(form->ClientHeight(), 350);
  // A message the form does not handle reaches the default handler.
  TMessage m{WM_USER + 77, 1, 2, 55};
  EXPECT_NO_THROW(form->DoDrainMessage(m));
  EXPECT_EQ(m.Result, 0);
  // The owner's window procedure sees messages first, then the form's own.
  std::vector<UINT> seen;
  graph->SetMsgEvent([&](TMessage& msg) { seen.push_back(msg.Msg); });
  ASSERT_TRUE(graph->PostMessage(WM_USER + 5, 0, 0));
  ProcessMessages();
  EXPECT_EQ(seen, std::vector<UINT>{WM_USER + 5});
}

TEST_F(PreviewForm, WithoutAVideoRendererTheGraphHasNoVideoWindow) {
  ASSERT_TRUE(graph->CreateGraph());
  EXPECT_FALSE(graph->ConfigVideoWindow(nullptr, true, TSize{320, 240}));
  EXPECT_FALSE(Form()->Visible());
  EXPECT_EQ(graph->VideoWindow(), nullptr);
}

TEST_F(PreviewForm, ShowsTheVideoInTheHiddenForm) {
  BuildVideoGraph();
  EXPECT_TRUE(graph->GetVideoRender());
  ASSERT_TRUE(graph->ConfigVideoWindow(nullptr, true, TSize{320, 240}));
  EXPECT_TRUE(Form()->Visible());
  TWinControl* pane = Pane();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->Parent(), Form());
  EXPECT_EQ(pane->BoundsRect(), (TRect{0, 0, 447, 350}));
  OAHWND drain = 0;
  ASSERT_EQ(graph->VideoWindow()->get_MessageDrain(&drain), S_OK);
  EXPECT_EQ(drain, static_cast<OAHWND>(graph->HiddenWindow()));
  long style = 0;
  ASSERT_EQ(graph->VideoWindow()->get_WindowStyle(&style), S_OK);
  EXPECT_EQ(style, 0x44000000);

  // The video follows the form's size.
  Form()->SetClientWidth(200);
  Form()->SetClientHeight(100);
  ProcessMessages();
  EXPECT_EQ(pane->BoundsRect(), (TRect{0, 0, 200, 100}));

  // Hidden: the form hides, the video window too, the form stays its owner.
  ASSERT_TRUE(graph->ConfigVideoWindow(nullptr, false, TSize{320, 240}));
  EXPECT_FALSE(Form()->Visible());
  long visible = OATRUE;
  ASSERT_EQ(graph->VideoWindow()->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OAFALSE);
  OAHWND owned = 0;
  ASSERT_EQ(graph->VideoWindow()->get_Owner(&owned), S_OK);
  EXPECT_EQ(owned, static_cast<OAHWND>(graph->HiddenWindow()));

  // The end of the graph lets the window go and hides the form.
  ASSERT_TRUE(graph->ConfigVideoWindow(nullptr, true, TSize{320, 240}));
  graph->DestroyGraph();
  EXPECT_EQ(graph->VideoWindow(), nullptr);
  EXPECT_FALSE(Form()->Visible());
}

TEST_F(PreviewForm, ADockHostsTheVideoAndItsMessages) {
  BuildVideoGraph();
  TForm* host = TCustomForm::CreateNew<TForm>(nullptr);
  host->SetBounds(0, 0, 300, 200);
  TPanel* panel = Create<TPanel>(host);
  panel->SetParent(host);
  panel->SetBounds(10, 10, 160, 120);
  host->Show();
  Ref<IDSPreviewDock> dockRef(Make<TestDock, IDSPreviewDock>(panel));
  auto* dock = static_cast<TestDock*>(dockRef.get());

  ASSERT_TRUE(graph->ConfigVideoWindow(dockRef.get(), true, TSize{160, 120}));
  EXPECT_FALSE(Form()->Visible());
  EXPECT_TRUE(dock->ShownVisible);
  EXPECT_EQ(dock->ShownSize, (TSize{160, 120}));
  TWinControl* pane = Pane();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->Parent(), panel);
  EXPECT_EQ(pane->BoundsRect(), (TRect{2, 3, 158, 117}));

  // Messages of the hidden window reach the host too.
  ASSERT_TRUE(graph->PostMessage(WM_USER + 9, 0, 0));
  ProcessMessages();
  EXPECT_EQ(dock->Drained, std::vector<UINT>{WM_USER + 9});

  // Resizing the hidden form does not move the docked video; the host's
  // resize does.
  Form()->SetClientWidth(120);
  ProcessMessages();
  EXPECT_EQ(pane->BoundsRect(), (TRect{2, 3, 158, 117}));
  panel->SetBounds(10, 10, 100, 80);
  graph->DockResized(dockRef.get());
  EXPECT_EQ(pane->BoundsRect(), (TRect{2, 3, 98, 77}));

  graph->DestroyGraph();
  host->Free();
}
