#include <gtest/gtest.h>

#include <QColorDialog>
#include <QFileDialog>
#include <QIcon>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <functional>
#include <memory>
#include <utility>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Resources.h"
#include "platform/vcl/tests/VclTestSupport.h"
#include "platform/win/WinApi.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"
#include "platform/vcl/VclTesting.h"

FV_VCL_LEAK_SUPPRESSIONS()

namespace {

class FormsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    Application()->OnException = TExceptionEvent([this](TObject*, Exception& e) { Errors.push_back(e.Message); });
  }
  void TearDown() override {
    Application()->OnException.Clear();
    FreeAndNil(Form);
  }
  TVclTestForm* MakeForm() {
    Form = Create<TVclTestForm>(nullptr);
    return Form;
  }
  TVclTestForm* Form = nullptr;
  std::vector<String> Errors;
};

TEST_F(FormsTest, FormIsReadFromItsResourceWithFieldsEventsAndLayout) {
  TVclTestForm* f = MakeForm();
  ASSERT_NE(f->Label1, nullptr);
  ASSERT_NE(f->Go, nullptr);
  ASSERT_NE(f->List, nullptr);
  EXPECT_EQ(f->Caption(), "Test form");
  EXPECT_EQ(f->ClientWidth(), 300);
  EXPECT_EQ(f->ClientHeight(), 200);
  EXPECT_FALSE(f->Visible());
  EXPECT_EQ(f->Go->Parent(), f->Bar);
  EXPECT_EQ(f->Bar->Parent(), f);
  EXPECT_EQ(f->Label1->Font()->Height(), -19);
  EXPECT_FALSE(f->Label1->ParentFont());
  EXPECT_TRUE(f->List->ParentFont());
  // Aligned: the bar at the bottom, the list over the rest.
  EXPECT_EQ(f->Bar->BoundsRect(), Rect(0, 160, 300, 200));
  EXPECT_EQ(f->List->BoundsRect(), Rect(0, 0, 300, 160));
  // The handler named in the file runs on a real click.
  QTest::mouseClick(f->Go->Widget(), Qt::LeftButton);
  EXPECT_EQ(f->GoClicks, 1);
  // Its widget shows the caption without the accelerator mark.
  EXPECT_EQ(static_cast<QPushButton*>(f->Go->Widget())->text().toStdString(), "Go");
}

TEST_F(FormsTest, ResizingKeepsAlignedAndAnchoredControlsInPlace) {
  TVclTestForm* f = MakeForm();
  f->SetBounds(f->Left(), f->Top(), 400, 300);
  EXPECT_EQ(f->Bar->BoundsRect(), Rect(0, 260, 400, 300));
  EXPECT_EQ(f->List->BoundsRect(), Rect(0, 0, 400, 260));
  // Anchored right: the same distance to the bar's right edge.
  EXPECT_EQ(f->Go->Left(), 310);
  EXPECT_EQ(f->Go->Widget()->geometry(), QRect(310, 8, 75, 25));
  // A resize from outside (the window manager) does the same.
  f->Show();
  f->Widget()->resize(360, 220);
  EXPECT_EQ(f->Width(), 360);
  EXPECT_EQ(f->Bar->BoundsRect(), Rect(0, 180, 360, 220));
  EXPECT_EQ(f->Go->Left(), 270);
}

// Showing a form places it first; a new size (its constraints) realigns
// its children, and a child's OnResize may free the form then: showing
// stops there (under ASan: a use after free).
TEST_F(FormsTest, AFormFreedWhileItIsPlacedOnShowShowsNothingMore) {
  TCustomForm* f = TCustomForm::CreateNew<TVclTestForm>(nullptr);
  f->Position = poScreenCenter;
  f->SetBounds(0, 0, 200, 150);
  TPanel* kid = Create<TPanel>(nullptr);
  rtl::ScopeExit freeKid([kid] { kid->Free(); });
  kid->SetParent(f);
  kid->SetAlign(alClient);
  int shown = 0;
  f->OnShow = TNotifyEvent([&](TObject*) { ++shown; });
  kid->OnResize = TNotifyEvent([&](TObject*) {
    if (f)
      FreeAndNil(f);
  });
  f->Constraints()->MinWidth = 300;  // applies at the next placement
  f->Show();
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(kid->Parent(), nullptr);
}

// A form whose frame has no sizing border: the user cannot size its window,
// but the sizes code gives the form reach the window; with a sizing border
// again the window sizes freely.
TEST_F(FormsTest, AFixedFrameFormsWindowTakesTheSizesCodeGivesIt) {
  for (TFormBorderStyle style : {bsSingle, bsDialog, bsToolWindow}) {
    SCOPED_TRACE(static_cast<int>(style));
    std::unique_ptr<TForm, TObjectFree> f(TCustomForm::CreateNew<TForm>(nullptr));
    f->SetBorderStyle(style);
    QWidget* w = f->Widget();
    f->SetBounds(10, 10, 200, 150);
    EXPECT_EQ(w->size(), QSize(200, 150));
    f->SetClientWidth(260);
    EXPECT_EQ(w->size(), QSize(f->Width(), f->Height()));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    f->SetBorderStyle(bsSizeable);
    EXPECT_NE(w->minimumSize(), w->maximumSize());
    f->SetBounds(10, 10, 300, 220);
    EXPECT_EQ(w->size(), QSize(300, 220));
  }
}

// A form class whose file is broken, and one without a file.
class TBrokenForm : public TForm {
  FV_CLASS(TBrokenForm, TForm)
  explicit TBrokenForm(TComponent* AOwner) : TForm(AOwner) {}
};
FV_PUBLISHED_INLINE(TBrokenForm)
class TNoFileForm : public TForm {
  FV_CLASS(TNoFileForm, TForm)
  explicit TNoFileForm(TComponent* AOwner) : TForm(AOwner) {}
};
FV_PUBLISHED_INLINE(TNoFileForm)

TEST_F(FormsTest, BadFormFilesAndMissingResourcesRaiseClearErrors) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"unknown property", "object F: TBrokenForm\n  Colour = clRed\nend\n", "Line 2"},
      {"unknown class", "object F: TBrokenForm\n  object X: TNoSuchControl\n  end\nend\n", "TNoSuchControl"},
      {"bad value", "object F: TBrokenForm\n  Color = clNoSuchColour\nend\n", "Line 2"},
  };
  const int formsBefore = Screen()->FormCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcl::RegisterResource("TBROKENFORM", c.text);
    try {
      Create<TBrokenForm>(nullptr);
      ADD_FAILURE() << "no error";
    } catch (EReadError& e) {
      EXPECT_NE(e.Message.find(c.message), String::npos) << e.Message;
    }
    EXPECT_EQ(Screen()->FormCount(), formsBefore);
  }
  EXPECT_THROW(Create<TNoFileForm>(nullptr), EResNotFound);
  // CreateNew needs no file.
  TNoFileForm* bare = TCustomForm::CreateNew<TNoFileForm>(nullptr);
  EXPECT_EQ(bare->ControlCount(), 0);
  bare->Free();
}

// A form class whose constructor raises once, for CreateNew's way out.
class TRaisingOnceForm : public TForm {
  FV_CLASS(TRaisingOnceForm, TForm)
  explicit TRaisingOnceForm(TComponent* AOwner) : TForm(AOwner) {
    if (std::exchange(Raise, false))
      throw EInvalidOperation("not now");
  }
  static inline bool Raise = false;
};
FV_PUBLISHED_INLINE(TRaisingOnceForm)

// CreateNew makes a form of a class that has a form file without reading it,
// by its static type or by its class reference; the next Create reads again.
TEST_F(FormsTest, CreateNewMakesAFormWithoutItsFormFile) {
  struct Way {
    const char* name;
    std::function<TCustomForm*()> make;
  };
  const Way ways[] = {
      {"static type", [] { return TCustomForm::CreateNew<TVclTestForm>(nullptr); }},
      {"static type, Dummy given", [] { return TCustomForm::CreateNew<TVclTestForm>(nullptr, 0); }},
      {"class reference", [] { return TCustomForm::CreateNew(TVclTestForm::StaticClassInfo(), nullptr); }},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    std::unique_ptr<TCustomForm, TObjectFree> bare(w.make());
    auto* f = dynamic_cast<TVclTestForm*>(bare.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ControlCount(), 0);
    EXPECT_EQ(f->ComponentCount(), 0);
    EXPECT_EQ(f->Label1, nullptr);
    EXPECT_EQ(f->Caption(), "");
    EXPECT_EQ(f->Name(), "");
    // Create still reads the file.
    EXPECT_NE(MakeForm()->Label1, nullptr);
    FreeAndNil(Form);
  }
  // Not a form class: nothing is made.
  const int forms = Screen()->FormCount();
  EXPECT_THROW(TCustomForm::CreateNew(TPanel::StaticClassInfo(), nullptr), EInvalidCast);
  EXPECT_THROW(TCustomForm::CreateNew(TComponent::StaticClassInfo(), nullptr), EInvalidCast);
  // A constructor that raises inside CreateNew leaves no "read nothing"
  // behind for the next form.
  TRaisingOnceForm::Raise = true;
  EXPECT_THROW(TCustomForm::CreateNew<TRaisingOnceForm>(nullptr), EInvalidOperation);
  EXPECT_THROW(Create<TRaisingOnceForm>(nullptr), EResNotFound);
  EXPECT_EQ(Screen()->FormCount(), forms);
  EXPECT_NE(MakeForm()->Label1, nullptr);
}

class TRoundTripForm : public TForm {
  FV_CLASS(TRoundTripForm, TForm)
  explicit TRoundTripForm(TComponent* AOwner) : TForm(AOwner) {}
  void FormCreate(TObject*) {}
  TLabel* Label1 = nullptr;
};
FV_PUBLISHED_INLINE(TRoundTripForm, .Field("Label1", &TRoundTripForm::Label1)
                                        .Method("FormCreate", &TRoundTripForm::FormCreate))

// A form read (as a designer reads it) and written back unchanged gives its
// text back: nothing that holds its default is added (a form's hidden state,
// own colour and font, anchors, tab stop, border icons), the form's
// PixelsPerInch and TextHeight come last, and an auto-sized label keeps the
// size its file gives it. At run time the label fits its text.
TEST_F(FormsTest, AFormReadAndWrittenUnchangedGivesItsTextBack) {
  static const char* const texts[] = {
      "object RoundTripForm: TRoundTripForm\n"
      "  Left = 100\n"
      "  Top = 100\n"
      "  Width = 244\n"
      "  Height = 96\n"
      "  Caption = 'Simple'\n"
      "  Color = clBtnFace\n"
      "  Font.Charset = DEFAULT_CHARSET\n"
      "  Font.Color = clWindowText\n"
      "  Font.Height = -11\n"
      "  Font.Name = 'MS Sans Serif'\n"
      "  Font.Style = []\n"
      "  OldCreateOrder = False\n"
      "  Position = poDefaultPosOnly\n"
      "  PixelsPerInch = 96\n"
      "  TextHeight = 13\n"
      "  object Label1: TLabel\n"
      "    Left = 24\n"
      "    Top = 16\n"
      "    Width = 20\n"
      "    Height = 40\n"
      "    Caption = 'Now playing WAV file !'\n"
      "    Font.Charset = DEFAULT_CHARSET\n"
      "    Font.Color = clWindowText\n"
      "    Font.Height = -19\n"
      "    Font.Name = 'MS Sans Serif'\n"
      "    Font.Style = []\n"
      "    ParentFont = False\n"
      "  end\n"
      "end\n",
      // Values other than the defaults are written, in their places.
      "object RoundTripForm: TRoundTripForm\n"
      "  Left = 0\n"
      "  Top = 0\n"
      "  Width = 320\n"
      "  Height = 240\n"
      "  Color = clWindow\n"
      "  Font.Charset = ANSI_CHARSET\n"
      "  Font.Color = clWindowText\n"
      "  Font.Height = -12\n"
      "  Font.Name = 'Arial'\n"
      "  Font.Style = [fsBold]\n"
      "  AutoScroll = True\n"
      "  BorderIcons = [biSystemMenu]\n"
      "  BorderStyle = bsDialog\n"
      "  OldCreateOrder = True\n"
      "  OnCreate = FormCreate\n"
      "  PixelsPerInch = 120\n"
      "  TextHeight = 16\n"
      "  object Label1: TLabel\n"
      "    Left = 8\n"
      "    Top = 8\n"
      "    Width = 5\n"
      "    Height = 5\n"
      "    Anchors = [akLeft, akBottom]\n"
      "    AutoSize = False\n"
      "  end\n"
      "end\n",
  };
  TReadOptions designing;
  designing.Designing = true;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TRoundTripForm* f = TCustomForm::CreateNew<TRoundTripForm>(nullptr);
    rtl::ScopeExit freeForm([f] { f->Free(); });
    ReadComponentFromText(text, f, designing);
    EXPECT_EQ(WriteComponentToText(f), text);
  }
  // The label still sizes itself to a new caption.
  TRoundTripForm* f = TCustomForm::CreateNew<TRoundTripForm>(nullptr);
  rtl::ScopeExit freeForm([f] { f->Free(); });
  ReadComponentFromText(texts[0], f, designing);
  ASSERT_NE(f->Label1, nullptr);
  EXPECT_EQ(f->Label1->Width(), 20);
  f->Label1->SetCaption("Now playing another file");
  EXPECT_GT(f->Label1->Width(), 20);
  EXPECT_LT(f->Label1->Height(), 40);
  // At run time the label is measured when loading ends.
  vcl::RegisterResource("TROUNDTRIPFORM", texts[0]);
  TRoundTripForm* shown = Create<TRoundTripForm>(nullptr);
  rtl::ScopeExit freeShown([shown] { shown->Free(); });
  EXPECT_GT(shown->Label1->Width(), 20);
  EXPECT_LT(shown->Label1->Height(), 40);
}

// A panel that fails once the whole file is read (as a component that cannot
// open its file does), and a form holding it below a panel with a button.
class TFailsWhenLoaded : public TPanel {
  FV_CLASS(TFailsWhenLoaded, TPanel)
  explicit TFailsWhenLoaded(TComponent* AOwner) : TPanel(AOwner) {}
  void Loaded() override {
    TPanel::Loaded();
    throw EFOpenError("Cannot open file \"missing.wav\"");
  }
};
FV_PUBLISHED_INLINE(TFailsWhenLoaded)
class TFailingLoadForm : public TForm {
  FV_CLASS(TFailingLoadForm, TForm)
  explicit TFailingLoadForm(TComponent* AOwner) : TForm(AOwner) {}
  TPanel* Outer = nullptr;
  TButton* Inner = nullptr;
  TFailsWhenLoaded* Failing = nullptr;
};
FV_PUBLISHED_INLINE(TFailingLoadForm,
  .Field("Outer", &TFailingLoadForm::Outer)
  .Field("Inner", &TFailingLoadForm::Inner)
  .Field("Failing", &TFailingLoadForm::Failing))

// A form whose reading fails half-way, or after its controls are whole, is
// ended in order: the controls go while their parents are whole (the
// sanitizer build catches a control that touches a freed parent), and no
// form, window or handle is left behind.
TEST_F(FormsTest, AFormFailingWhileReadEndsItsControlsBeforeItself) {
  const char* outer =
      "object F: TFailingLoadForm\n"
      "  object Outer: TPanel\n"
      "    Align = alClient\n"
      "    object Inner: TButton\n"
      "      Caption = 'x'\n"
      "    end\n";
  // Resources are held by reference: the texts outlive the test.
  static const struct {
    const char* name;
    String text;
    const char* message;
  } cases[] = {
      {"a later control is bad", String(outer) + "    object Failing: TFailsWhenLoaded\n      Colour = 1\n    end\n  end\nend\n",
       "Line 8"},
      {"a control fails once loaded", String(outer) + "    object Failing: TFailsWhenLoaded\n    end\n  end\nend\n",
       "missing.wav"},
  };
  const int formsBefore = Screen()->FormCount();
  auto windows = [] {
    int n = 0;
    EnumWindows([](HWND, LPARAM p) -> BOOL { return ++*reinterpret_cast<int*>(p), TRUE; }, reinterpret_cast<LPARAM>(&n));
    return n;
  };
  const int windowsBefore = windows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vcl::RegisterResource("TFAILINGLOADFORM", c.text);
    try {
      Create<TFailingLoadForm>(nullptr);
      ADD_FAILURE() << "no error";
    } catch (Exception& e) {
      EXPECT_NE(e.Message.find(c.message), String::npos) << e.Message;
    }
    EXPECT_EQ(Screen()->FormCount(), formsBefore);
    EXPECT_EQ(windows(), windowsBefore);
  }
  // The loop goes on with the next form.
  TVclTestForm* f = MakeForm();
  Application()->ProcessMessages();
  EXPECT_EQ(f->Caption(), "Test form");
}

// A form with item lists in its file.
class TItemsForm : public TForm {
  FV_CLASS(TItemsForm, TForm)
  explicit TItemsForm(TComponent* AOwner) : TForm(AOwner) {}
  TListBox* Names = nullptr;
  TComboBox* Kinds = nullptr;
};
FV_PUBLISHED_INLINE(TItemsForm,
  .Field("Names", &TItemsForm::Names)
  .Field("Kinds", &TItemsForm::Kinds))

TEST_F(FormsTest, ItemListsAreReadFromAndWrittenToFormFiles) {
  vcl::RegisterResource("TITEMSFORM",
                        "object ItemsForm: TItemsForm\n"
                        "  object Names: TListBox\n"
                        "    Items.Strings = (\n"
                        "      'First'\n"
                        "      'Second item'\n"
                        "      '')\n"
                        "  end\n"
                        "  object Kinds: TComboBox\n"
                        "    Style = csDropDownList\n"
                        "    Items.Strings = ('A' 'B')\n"
                        "    ItemIndex = 1\n"
                        "  end\n"
                        "end\n");
  TItemsForm* f = Create<TItemsForm>(nullptr);
  rtl::ScopeExit freeForm([f] { f->Free(); });
  ASSERT_EQ(f->Names->Count(), 3);
  EXPECT_EQ(f->Names->Items()->Strings(1), "Second item");
  EXPECT_EQ(f->Names->Items()->Strings(2), "");
  EXPECT_EQ(static_cast<QListWidget*>(f->Names->Widget())->count(), 3);
  ASSERT_EQ(f->Kinds->Items()->Count(), 2);
  EXPECT_EQ(f->Kinds->ItemIndex(), 1);
  EXPECT_EQ(f->Kinds->Text(), "B");
  // Written back, the lists read the same; an empty list is not written.
  f->Kinds->Items()->Clear();
  const String text = WriteComponentToText(f);
  EXPECT_NE(text.find("Items.Strings = (\n      'First'\n      'Second item'\n      '')"), String::npos) << text;
  EXPECT_EQ(text.find("Items.Strings", text.find("object Kinds")), String::npos) << text;
  // A list that is not written as a list is a clear error.
  vcl::RegisterResource("TITEMSFORM", "object ItemsForm: TItemsForm\n  object Names: TListBox\n    Items.Strings = 3\n  end\nend\n");
  try {
    Create<TItemsForm>(nullptr)->Free();
    ADD_FAILURE() << "no error";
  } catch (EReadError& e) {
    EXPECT_NE(e.Message.find("Line 3"), String::npos) << e.Message;
  }
  vcl::RegisterResource("TITEMSFORM", "object ItemsForm: TItemsForm\n  object Names: TListBox\n    Itemz.Strings = ('a')\n  end\nend\n");
  EXPECT_THROW(Create<TItemsForm>(nullptr)->Free(), EReadError);
}

// A combo box's ItemIndex is written before its items (published
// properties come before defined ones): read back, the chosen item is kept.
TEST_F(FormsTest, AComboBoxKeepsItsChosenItemThroughItsFormFile) {
  for (TComboBoxStyle style : {csDropDownList, csDropDown}) {
    SCOPED_TRACE(style);
    vcl::RegisterResource("TITEMSFORM", "object ItemsForm: TItemsForm\n  object Names: TListBox\n  end\n"
                                        "  object Kinds: TComboBox\n  end\nend\n");
    TItemsForm* f = Create<TItemsForm>(nullptr);
    rtl::ScopeExit freeForm([f] { f->Free(); });
    f->Kinds->SetStyle(style);
    for (const char* item : {"A", "B", "C"})
      f->Kinds->Items()->Add(item);
    f->Kinds->SetItemIndex(2);
    static String text;  // resources are held by reference
    text = WriteComponentToText(f);
    ASSERT_NE(text.find("ItemIndex = 2"), String::npos) << text;
    vcl::RegisterResource("TITEMSFORM", text);
    TItemsForm* again = Create<TItemsForm>(nullptr);
    rtl::ScopeExit freeAgain([again] { again->Free(); });
    EXPECT_EQ(again->Kinds->ItemIndex(), 2);
    EXPECT_EQ(again->Kinds->Text(), "C");
    EXPECT_EQ(WriteComponentToText(again), text);
  }
}

// An icon file of one 16 x 16 image, 32 bits a pixel: red with a
// transparent left half.
std::vector<Byte> SmallIcon() {
  std::vector<Byte> d;
  auto u16 = [&](unsigned v) { d.push_back(Byte(v)); d.push_back(Byte(v >> 8)); };
  auto u32 = [&](unsigned v) { u16(v & 0xFFFF); u16(v >> 16); };
  const unsigned image = 40 + 16 * 16 * 4 + 16 * 4;
  u16(0), u16(1), u16(1);                                   // directory
  d.push_back(16), d.push_back(16), d.push_back(0), d.push_back(0);
  u16(1), u16(32), u32(image), u32(22);                     // its one entry
  u32(40), u32(16), u32(32), u16(1), u16(32), u32(0), u32(16 * 16 * 4 + 16 * 4), u32(0), u32(0), u32(0), u32(0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      u32(x < 8 ? 0x00000000u : 0xFFFF0000u);               // BGRA, bottom-up
  for (int y = 0; y < 16; ++y)
    u32(0);                                                 // the mask: alpha decides
  return d;
}

TEST_F(FormsTest, TheFormIconIsReadShownAndWrittenBack) {
  TVclTestForm* f = MakeForm();
  EXPECT_TRUE(f->Icon()->Empty());
  EXPECT_TRUE(f->Widget()->windowIcon().isNull());
  f->Icon()->SetData(SmallIcon());
  EXPECT_EQ(f->Icon()->Width(), 16);
  EXPECT_EQ(f->Icon()->Height(), 16);
  const std::vector<Cardinal> px = f->Icon()->Pixels();
  EXPECT_EQ(PixelAt(px, 16, 2, 3) >> 24, 0u);  // transparent
  EXPECT_EQ(PixelAt(px, 16, 12, 3), 0xFFFF0000u);
  const QIcon shown = f->Widget()->windowIcon();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.pixmap(16, 16).toImage().pixel(12, 3), 0xFFFF0000u);
  // Written as "Icon.Data" and read back by another form.
  const String text = WriteComponentToText(f);
  ASSERT_NE(text.find("Icon.Data = {"), String::npos);
  const std::size_t from = text.find("  Icon.Data"), to = text.find('}', from) + 1;
  static String withIcon;  // resources are held by reference
  withIcon = "object F: TBrokenForm\n" + text.substr(from, to - from) + "\nend\n";
  vcl::RegisterResource("TBROKENFORM", withIcon);
  TBrokenForm* other = Create<TBrokenForm>(nullptr);
  EXPECT_EQ(other->Icon()->Data(), SmallIcon());
  EXPECT_FALSE(other->Widget()->windowIcon().isNull());
  other->Free();
  // Bytes that are no icon: a clear error, the icon unchanged.
  EXPECT_THROW(f->Icon()->SetData({1, 2, 3, 4, 5, 6, 7}), EInvalidGraphic);
  EXPECT_EQ(f->Icon()->Data(), SmallIcon());
  vcl::RegisterResource("TBROKENFORM", "object F: TBrokenForm\n  Caption = 'x'\n  Icon.Data = {0000010001001010}\nend\n");
  try {
    Create<TBrokenForm>(nullptr)->Free();
    ADD_FAILURE() << "no error";
  } catch (EReadError& e) {
    EXPECT_NE(e.Message.find("Line 3"), String::npos) << e.Message;
  }
  f->Icon()->Clear();
  EXPECT_TRUE(f->Widget()->windowIcon().isNull());
}

TEST_F(FormsTest, ShowModalEndsWithTheButtonsResultAndRefusesVisibleForms) {
  TVclTestForm* f = MakeForm();
  f->Go->ModalResult = mrRetry;
  WhenModal([f] { QTest::mouseClick(f->Go->Widget(), Qt::LeftButton); });
  EXPECT_EQ(f->ShowModal(), mrRetry);
  EXPECT_FALSE(f->Visible());
  // Enter presses the default button; the close box gives mrCancel.
  WhenModal([f] { QTest::keyClick(f->List->Widget(), Qt::Key_Return); });
  EXPECT_EQ(f->ShowModal(), mrRetry);
  WhenModal([f] { f->Widget()->close(); });
  EXPECT_EQ(f->ShowModal(), mrCancel);
  EXPECT_EQ(f->GoClicks, 2);
  f->Show();
  EXPECT_THROW(f->ShowModal(), EInvalidOperation);
}

// A modal form may be released or freed while its loop runs (a timer, its
// own OnClose): ShowModal then ends without touching it again (under ASan: a
// use after free) and answers the result the form had, else mrCancel.
TEST_F(FormsTest, AFormFreedWhileModalEndsItsLoopUntouched) {
  struct Case {
    const char* name;
    std::function<void(TVclTestForm*)> arrange;
    TModalResult expected;
  };
  const Case cases[] = {
      {"released by a timer", [](TVclTestForm* f) { WhenModal([f] { f->Release(); }); }, mrCancel},
      {"freed by a timer with a result",
       [](TVclTestForm* f) {
         WhenModal([f] {
           f->SetModalResult(mrOk);
           f->Free();
         });
       },
       mrOk},
      {"freed by its OnClose",
       [](TVclTestForm* f) {
         f->OnClose = TCloseEvent([f](TObject*, TCloseAction&) { f->Free(); });
         WhenModal([f] { f->Close(); });
       },
       mrCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = Screen()->FormCount();
    TVclTestForm* f = Create<TVclTestForm>(nullptr);
    c.arrange(f);
    EXPECT_EQ(f->ShowModal(), c.expected);
    EXPECT_EQ(Screen()->FormCount(), before);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

TEST_F(FormsTest, ExceptionsFromHandlersReachOnExceptionAndTheLoopGoesOn) {
  TVclTestForm* f = MakeForm();
  f->OnGo = [] { throw EConvertError("bad number"); };
  WhenModal([f] { QTest::mouseClick(f->Go->Widget(), Qt::LeftButton); });
  // The handler failed, so the form keeps running until closed.
  QTimer::singleShot(20, [f] { f->Close(); });
  EXPECT_EQ(f->ShowModal(), mrCancel);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "bad number");
}

TEST_F(FormsTest, MessagesToTheFormReachAReplacedWindowProcedure) {
  TVclTestForm* f = MakeForm();
  std::vector<UINT> seen;
  TWndMethod old = f->WindowProc;
  f->WindowProc = [&](TMessage& m) {
    seen.push_back(m.Msg);
    if (m.Msg == WM_USER + 1)
      m.Result = 42;
    else
      old(m);
  };
  EXPECT_EQ(SendMessage(f->Handle(), WM_USER + 1, 0, 0), 42);
  ASSERT_TRUE(PostMessage(f->Handle(), WM_USER + 2, 0, 0));
  ProcessMessages();
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  // WM_CLOSE through the old procedure hides the form.
  f->Show();
  SendMessage(f->Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(f->Visible());
}

TEST_F(FormsTest, FormsAreTopLevelWindowsInTheRegistry) {
  TVclTestForm* f = MakeForm();
  TVclTestForm* g = Create<TVclTestForm>(f);  // owned by f: f is its owner window
  f->Show();
  g->Show();
  EXPECT_EQ(GetParent(g->Handle()), f->Handle());
  EXPECT_EQ(GetParent(f->List->Handle()), f->Handle());
  EXPECT_EQ(GetWindowThreadProcessId(f->Handle(), nullptr), rtl::MainThreadId());
  HWND front = 0;
  EnumWindows([](HWND w, LPARAM p) -> BOOL {
    *reinterpret_cast<HWND*>(p) = w;
    return FALSE;
  }, reinterpret_cast<LPARAM>(&front));
  EXPECT_EQ(front, g->Handle());
  EXPECT_EQ(Screen()->ActiveForm(), g);
  RECT r;
  ASSERT_TRUE(GetWindowRect(f->Handle(), &r));
  const QRect frame = f->Widget()->frameGeometry();
  EXPECT_EQ(r.left, frame.left());
  EXPECT_EQ(r.top, frame.top());
  EXPECT_EQ(r.right - r.left, frame.width());
  EXPECT_GE(r.right - r.left, 300);
  EXPECT_GE(r.bottom - r.top, 200);
  const HWND gh = g->Handle();
  g->Free();
  EXPECT_FALSE(GetWindowRect(gh, &r));
  EXPECT_FALSE(IsWindow(gh));
}

TEST_F(FormsTest, MessageBoxesAnswerWithTheClickedButton) {
  struct Case {
    const char* name;
    TMsgDlgButtons buttons;
    QMessageBox::StandardButton click;
    Integer result;
  };
  const Case cases[] = {
      {"yes", mbYesNoCancel, QMessageBox::Yes, mrYes},
      {"no", mbYesNoCancel, QMessageBox::No, mrNo},
      {"cancel", mbYesNoCancel, QMessageBox::Cancel, mrCancel},
      {"ok", {mbOK}, QMessageBox::Ok, mrOk},
      {"retry", mbAbortRetryIgnore, QMessageBox::Retry, mrRetry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    String title;
    WhenModal([&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      title = box->windowTitle().toStdString();
      QTest::mouseClick(box->button(c.click), Qt::LeftButton);
    });
    EXPECT_EQ(MessageDlg("Save?", mtConfirmation, c.buttons, 0), c.result);
    EXPECT_EQ(title, "Confirm");
  }
  // Escape closes a box without a cancel button as well.
  WhenModal([] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
  ShowMessage("Done");
}

TEST_F(FormsTest, PostedMessagesAndTimersRunInsideQtsOwnModalLoops) {
  int posted = 0, ticks = 0;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_USER)
      ++posted;
    else if (m.Msg == WM_TIMER && ++ticks == 3)
      if (QWidget* box = QApplication::activeModalWidget())
        QTest::keyClick(box, Qt::Key_Escape);
  });
  PostMessage(wnd, WM_USER, 0, 0);
  SetTimer(wnd, 1, 10);
  // The box closes itself from the third timer tick.
  ShowMessage("waiting");
  KillTimer(wnd, 1);
  DeallocateHWnd(wnd);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(ticks, 3);
}

TEST_F(FormsTest, ListBoxSelectionFollowsItsItems) {
  TVclTestForm* f = MakeForm();
  TListBox* l = f->List;
  EXPECT_EQ(l->ItemIndex(), -1);
  l->Items()->Add("a");
  l->Items()->Add("b");
  l->Items()->Add("c");
  EXPECT_EQ(static_cast<QListWidget*>(l->Widget())->count(), 3);
  l->SetItemIndex(2);
  EXPECT_EQ(l->ItemIndex(), 2);
  l->Items()->Add("d");  // the selection stays
  EXPECT_EQ(l->ItemIndex(), 2);
  l->Items()->Delete(3);
  l->Items()->Delete(2);  // the selected item goes
  EXPECT_EQ(l->ItemIndex(), -1);
  l->SetItemIndex(7);
  EXPECT_EQ(l->ItemIndex(), -1);
  // A real click selects and a double click reaches the form's handler.
  f->Show();
  const TRect r = l->ItemRect(1);
  auto* w = static_cast<QListWidget*>(l->Widget());
  const QPoint at = w->viewport()->mapFrom(w, QPoint(r.Left + 4, r.Top + 4));
  QTest::mouseClick(w->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(l->ItemIndex(), 1);
  QTest::mouseDClick(w->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(f->ListDblClicks, 1);
}

TEST_F(FormsTest, LabelDrawsItsTextInItsFontAndColour) {
  TVclTestForm* f = MakeForm();
  f->Show();
  Integer w = 0, h = 0;
  std::vector<Cardinal> px = f->Label1->GrabPixels(w, h);
  ASSERT_GT(w, 0);
  int red = 0;
  for (Cardinal p : px)
    if ((p & 0xFFFFFF) == 0xFF0000)
      ++red;
  EXPECT_GT(red, 10);
  // The auto-sized label is as high as its 19-pixel font's lines.
  EXPECT_GE(h, 19);
  // The form's background is the button face.
  std::vector<Cardinal> form = f->GrabPixels(w, h);
  EXPECT_EQ(PixelAt(form, w, 250, 20) & 0xFFFFFF, 0xFFFFFFu);  // the list's white
  EXPECT_EQ(PixelAt(form, w, 5, 195) & 0xFFFFFF, 0xF0F0F0u);   // the bar's face
}

}  // namespace

namespace {

TEST(ApplicationTest, RunShowsTheMainFormAndEndsWhenItCloses) {
  Application()->Initialize();
  TVclTestForm* main = nullptr;
  Application()->CreateForm(main);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(Application()->MainForm(), main);
  TVclTestForm* second = nullptr;
  Application()->CreateForm(second);
  EXPECT_EQ(Application()->MainForm(), main);
  bool shownInRun = false;
  int ticks = 0;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg != WM_TIMER)
      return;
    shownInRun = main->Visible();
    if (++ticks == 2)
      main->Close();  // closing the main form ends Run
  });
  SetTimer(wnd, 1, 10);
  Application()->Run();
  KillTimer(wnd, 1);
  DeallocateHWnd(wnd);
  EXPECT_TRUE(shownInRun);
  EXPECT_EQ(ticks, 2);
  EXPECT_FALSE(Application()->Terminated());
  // The program's end frees the application's forms.
  const int before = Screen()->FormCount();
  DoneApplication();
  EXPECT_EQ(Screen()->FormCount(), before - 2);
  EXPECT_EQ(Application()->MainForm(), nullptr);
  EXPECT_GT(Screen()->Width(), 0);
  EXPECT_GT(Screen()->Height(), 0);
}

TEST(ApplicationTest, ReleaseFreesTheFormFromTheLoop) {
  Application()->Initialize();
  TVclTestForm* f = Create<TVclTestForm>(nullptr);
  const int before = Screen()->FormCount();
  f->Release();
  EXPECT_EQ(Screen()->FormCount(), before);  // still there until the loop runs
  ProcessMessages();
  EXPECT_EQ(Screen()->FormCount(), before - 1);
}

}  // namespace

namespace {

TEST(CommonDialogsTest, FileAndColourDialogsAnswerWhatTheUserChose) {
  Application()->Initialize();
  const String dir = ::testing::TempDir();
  const String path = dir + "vcl_dialog_pick.txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  TOpenDialog* open = Create<TOpenDialog>(nullptr);
  open->Filter = "Text files (*.txt)|*.txt|All files|*";
  open->InitialDir = dir;
  open->Options = {ofFileMustExist};
  WhenModal([&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->nameFilters().front().toStdString(), "Text files [*.txt] (*.txt)");
    dlg->selectFile(QString::fromStdString(path));
    QMetaObject::invokeMethod(dlg, "accept");
  });
  ASSERT_TRUE(open->Execute());
  EXPECT_EQ(open->FileName, path);
  EXPECT_EQ(open->FilterIndex, 1);
  WhenModal([] { QApplication::activeModalWidget()->close(); });
  EXPECT_FALSE(open->Execute());
  EXPECT_EQ(open->FileName, path);  // unchanged by a cancel
  open->Free();

  TColorDialog* colour = Create<TColorDialog>(nullptr);
  WhenModal([] {
    auto* dlg = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    dlg->setCurrentColor(QColor(0x12, 0x34, 0x56));
    dlg->accept();
  });
  ASSERT_TRUE(colour->Execute());
  EXPECT_EQ(colour->Color, 0x563412);
  colour->Free();
}

}  // namespace
