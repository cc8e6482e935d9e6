// The design host over the designer's model: the demonstration form and a
// form with a matrix link opened, links probed across in the form view's
// picture, the palette, pin rows, saving, and (on an X server) the window's
// picture taken by xwd against a reviewed one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLayout>
#include <QListWidget>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QMessageBox>
#include <QTimer>
#include <QSplitter>
#include <QTabWidget>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "audio-io/FVWavePlayer.h"
#include "audio/FVAudioOut.h"
#include "controls/TRComponentCollection.h"
#include "design/CVDesignTypes.h"
#include "design/host/DesignHost.h"
#include "design/host/HostClasses.h"
#include "design/host/tests/DesignHostFixture.h"
#include "pins/CVPins.h"
#include "pins/QBComponent.h"
#include "signal/streams/TRStreamTypes.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/PropertyGridPainter.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/tests/ShownDialogs.h"
#include "platform/vcl/tests/XwdPicture.h"
#include "rtl/Palette.h"
#include "rtl/tests/LimitFileSize.h"

// The class library's process-long blocks (platform/vcl/VclTesting.h), and
// the class information a design package's classes build on first use (when
// its first dialog is made, or its editor's components are first named; kept
// for the life of the package, like every class's): the suite unloads the
// package, and that information goes with its mapping.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:InitInheritedComponent\nleak:TComponent::SetReference\n";
}

namespace {

// The text of the message box that Action shows (closed at once from the
// event loop), or an empty text when it shows none.
QString DsnHostMessageShownBy(const std::function<void()>& Action) {
  QString shown;
  QTimer closer;
  closer.setInterval(0);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      closer.stop();
      box->done(QMessageBox::Ok);
    }
  });
  closer.start();
  Action();
  closer.stop();
  return shown;
}

String DsnHostReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::filesystem::path kDsnHostDemoForm = std::filesystem::path(FV_SOURCE_DIR) / "demo" / "Unit1.form";
const std::filesystem::path kDsnHostMatrixForm = std::filesystem::path(FV_HOST_TEST_DIR) / "MatrixLink.form";
const std::filesystem::path kDsnHostRealMatrixForm =
    std::filesystem::path(FV_HOST_TEST_DIR) / "RealMatrixTypeLink.form";

// Test-only pins that carry exactly the "TR Real Matrix" stream type, and a
// source and a sink component holding one each (no run-time pair links on
// that type).
template <class Base>
class TDsnHostMatrixPin : public Base {
public:
  explicit TDsnHostMatrixPin(TComponent* AOwner) : Base(AOwner) { this->AddType(ICVTRRealMatrixStream::IID); }
  bool ImplementsStream(const GUID& ID) const override { return ID == ICVTRRealMatrixStream::IID; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef&, TCVNotifyState) override { return 0; }
};
class TDsnHostMatrixSourcePin : public TDsnHostMatrixPin<TCVSourcePin> {
  FV_CLASS(TDsnHostMatrixSourcePin, TCVSourcePin)
  using TDsnHostMatrixPin::TDsnHostMatrixPin;
};
class TDsnHostMatrixSinkPin : public TDsnHostMatrixPin<TCVSinkPin> {
  FV_CLASS(TDsnHostMatrixSinkPin, TCVSinkPin)
  using TDsnHostMatrixPin::TDsnHostMatrixPin;
};

class TDsnHostMatrixSource : public TComponent {
  FV_CLASS(TDsnHostMatrixSource, TComponent)
  explicit TDsnHostMatrixSource(TComponent* AOwner)
      : TComponent(AOwner), OutputPin(Create<TDsnHostMatrixSourcePin>(this)) {}
  void BeforeDestruction() override {
    OutputPin.reset();
    TComponent::BeforeDestruction();
  }
  PinPtr<TDsnHostMatrixSourcePin> OutputPin;
};
class TDsnHostMatrixSink : public TComponent {
  FV_CLASS(TDsnHostMatrixSink, TComponent)
  explicit TDsnHostMatrixSink(TComponent* AOwner)
      : TComponent(AOwner), InputPin(Create<TDsnHostMatrixSinkPin>(this)) {}
  void BeforeDestruction() override {
    InputPin.reset();
    TComponent::BeforeDestruction();
  }
  PinPtr<TDsnHostMatrixSinkPin> InputPin;
};

}  // namespace

FV_PUBLISHED(TDsnHostMatrixSourcePin, )
FV_PUBLISHED(TDsnHostMatrixSinkPin, )
FV_PUBLISHED(TDsnHostMatrixSource, .Prop("OutputPin", [](const TDsnHostMatrixSource& c) { return c.OutputPin.get(); }))
FV_PUBLISHED(TDsnHostMatrixSink, .Prop("InputPin", [](const TDsnHostMatrixSink& c) { return c.InputPin.get(); }))

namespace {

class DesignHostFixture : public DesignHostBaseFixture {
protected:
  static void SetUpTestSuite() {
    Application()->Initialize();
    designhost::RegisterHostClasses();
    if (!GetClass("TDsnHostMatrixSource"))
      RegisterClasses({&TDsnHostMatrixSource::StaticClassInfo(), &TDsnHostMatrixSink::StaticClassInfo()});
    DesignHostBaseFixture::SetUpTestSuite();
  }
};

class DesignHost : public DesignHostFixture {};
class DesignHostWindow : public DesignHostFixture {};

// The run of pixels of one colour crossing the line's middle (a column for
// a flat line, a row for an upright one).
int DsnHostCrossing(const QImage& img, const designhost::TLinkLine& l, QRgb rgb) {
  const QPoint offset(8, 8);  // the form's place in the view
  const QPoint mid = (l.From + l.To) / 2 + offset;
  const bool flat = std::abs(l.To.x() - l.From.x()) >= std::abs(l.To.y() - l.From.y());
  int run = 0, best = 0;
  for (int d = -8; d <= 8; ++d) {
    const QPoint p = flat ? QPoint(mid.x(), mid.y() + d) : QPoint(mid.x() + d, mid.y());
    if (img.valid(p) && (img.pixel(p) & 0xFFFFFF) == (rgb & 0xFFFFFF)) {
      best = std::max(best, ++run);
    } else {
      run = 0;
    }
  }
  return best;
}

}  // namespace

TEST_F(DesignHost, LinksAreDrawnInTheirStreamTypesColourAndWidth) {
  // The player's output carries "FV Audio buffer": yellow, 2 px. The matrix
  // filter's output goes to a sink that takes any type; the colour is the
  // one registered for the type the pins agree on.
  struct Row {
    const char* Name;
    std::filesystem::path Form;
    const char* Source;
    const char* Sink;
    QRgb Rgb;  // 0: the registered colour of the link's type
    int Width;
  } rows[] = {
      {"player to output, FV Audio buffer", kDsnHostDemoForm, "FVWavePlayer1", "FVAudioOut1", qRgb(255, 255, 0), 2},
      {"matrix to matrix", kDsnHostMatrixForm, "Matrix1", "Matrix2", 0, 0},
      {"TR Real Matrix: red, 3 px", kDsnHostRealMatrixForm, "Source1", "Sink1", qRgb(255, 0, 0), 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    Host->OpenForm(r.Form.string());
    const std::vector<designhost::TLinkLine> links = Host->Links();
    ASSERT_EQ(links.size(), 1u);
    const designhost::TLinkLine& l = links[0];
    EXPECT_EQ(l.Source->GetOwnerComponent()->Name(), r.Source);
    EXPECT_EQ(l.Sink->GetOwnerComponent()->Name(), r.Sink);
    QRgb rgb = r.Rgb;
    int width = r.Width;
    if (!rgb) {
      TColor color = 0;
      Single thickness = 0;
      ASSERT_TRUE(CVGetStreamColorThickness(l.Source->GetConnectionID(l.Sink), color, thickness));
      const Cardinal bgr = ColorToRGB(color);
      rgb = qRgb(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
      width = static_cast<int>(thickness);
    }
    EXPECT_EQ(l.Rgb, rgb & 0xFFFFFF);
    EXPECT_EQ(l.Width, width);
    // Probed across in the picture: exactly Width pixels of the colour.
    const QImage img = FormPicture();
    EXPECT_EQ(DsnHostCrossing(img, l, rgb), width);
  }
}

TEST_F(DesignHost, SavingAnUnchangedFormWritesTheSameText) {
  // What the designer writes it reads back and writes again unchanged, with
  // the same components and links.
  for (const std::filesystem::path& form : {kDsnHostDemoForm, kDsnHostMatrixForm}) {
    SCOPED_TRACE(form.string());
    const std::filesystem::path first =
        std::filesystem::temp_directory_path() / ("dsnhost_a" + std::to_string(::getpid()) + ".form");
    const std::filesystem::path second =
        std::filesystem::temp_directory_path() / ("dsnhost_b" + std::to_string(::getpid()) + ".form");
    Host->OpenForm(form.string());
    const int components = Host->Designer()->GetRoot()->ComponentCount();
    Host->SaveForm(first.string());
    Host->OpenForm(first.string());
    EXPECT_EQ(Host->Designer()->GetRoot()->ComponentCount(), components);
    EXPECT_EQ(Host->Links().size(), 1u);
    Host->SaveForm(second.string());
    EXPECT_EQ(DsnHostReadFile(second), DsnHostReadFile(first));
    // Saving to the opened file writes the same text again.
    Host->SaveForm();
    EXPECT_EQ(DsnHostReadFile(first), DsnHostReadFile(second));
    std::filesystem::remove(first);
    std::filesystem::remove(second);
  }
}

TEST_F(DesignHost, OpeningAndSavingAFormUnchangedKeepsItsBytes) {
  // The form files the host is shown with: what it opens and saves without a
  // change is the file as it was, byte for byte.
  for (const std::filesystem::path& form : {kDsnHostDemoForm, kDsnHostMatrixForm, kDsnHostRealMatrixForm}) {
    SCOPED_TRACE(form.string());
    const std::filesystem::path saved =
        std::filesystem::temp_directory_path() / ("dsnhost_c" + std::to_string(::getpid()) + ".form");
    Host->OpenForm(form.string());
    Host->SaveForm(saved.string());
    EXPECT_EQ(DsnHostReadFile(saved), DsnHostReadFile(form));
    std::filesystem::remove(saved);
  }
}

// A handler made in the host (its form's class has no such method) is saved
// by name; the file opens again with the handler in the form's list, and
// saves again byte for byte.
TEST_F(DesignHost, AFormSavedWithANewHandlerOpensAgain) {
  const std::filesystem::path saved =
      std::filesystem::temp_directory_path() / ("dsnhost_h" + std::to_string(::getpid()) + ".form");
  Host->OpenForm(kDsnHostDemoForm.string());
  TFormDesigner* d = Host->Designer();
  TPersistent* owner = nullptr;
  const TPropInfo* event = nullptr;
  ForEachEventProperty(d->GetRoot(), [&](TPersistent* o, const TPropInfo* p) {
    if (!event && p->PropType() && p->PropType()->MakeEmptyHandler)
      owner = o, event = p;
  });
  ASSERT_NE(event, nullptr);
  const String name = "DsnHostNewHandler";
  SetMethodProp(owner, event, d->CreateMethod(name, event->PropType()));
  d->Modified();
  Host->SaveForm(saved.string());
  const String text = DsnHostReadFile(saved);
  ASSERT_NE(text.find(" = " + name + "\n"), String::npos) << text;
  try {
    Host->OpenForm(saved.string());
  } catch (const EReadError& e) {
    FAIL() << e.Message;
  }
  EXPECT_TRUE(Host->Designer()->MethodExists(name));
  EXPECT_EQ(Host->HandlerList()->findItems(QString::fromStdString(name), Qt::MatchExactly).size(), 1);
  Host->SaveForm();
  EXPECT_EQ(DsnHostReadFile(saved), text);
  std::filesystem::remove(saved);
}

// After "Save as" the title names the file that File > Save now writes, not
// the one opened.
TEST_F(DesignHost, SavingUnderAnotherNameShowsThatNameInTheTitle) {
  const std::filesystem::path saved =
      std::filesystem::temp_directory_path() / ("dsnhost_t" + std::to_string(::getpid()) + ".form");
  Host->OpenForm(kDsnHostDemoForm.string());
  Host->SaveForm(saved.string());
  EXPECT_EQ(Host->FileName(), saved.string());
  EXPECT_EQ(Host->windowTitle().toStdString(), "Design host - " + saved.string());
  std::filesystem::remove(saved);
}

TEST_F(DesignHost, ASaveTheDiskRefusesLeavesTheFileAsItWas) {
  const std::filesystem::path saved =
      std::filesystem::temp_directory_path() / ("dsnhost_d" + std::to_string(::getpid()) + ".form");
  Host->OpenForm(kDsnHostDemoForm.string());
  Host->SaveForm(saved.string());
  const std::string before = DsnHostReadFile(saved);
  {
    testkit::LimitFileSize full(before.size() / 2);
    EXPECT_THROW(Host->SaveForm(), EFCreateError);
  }
  EXPECT_EQ(DsnHostReadFile(saved), before);
  std::filesystem::remove(saved);
}

TEST_F(DesignHost, PaletteShowsThePackagesClassesWithTheirBitmaps) {
  QTabWidget* palette = Host->Palette();
  int fonvel = -1;
  for (int i = 0; i < palette->count(); ++i)
    if (palette->tabText(i) == "Fonvel")
      fonvel = i;
  ASSERT_GE(fonvel, 0);
  QStringList names;
  for (QToolButton* b : palette->widget(fonvel)->findChildren<QToolButton*>()) {
    names << b->objectName();
    // The button shows the class's 24 px bitmap from its package.
    const TClassInfo* cls = GetClass(b->objectName().toStdString());
    ASSERT_NE(cls, nullptr);
    const QImage bitmap = designhost::ClassBitmap(*cls);
    ASSERT_FALSE(bitmap.isNull()) << b->objectName().toStdString();
    EXPECT_EQ(bitmap.size(), QSize(24, 24));
    EXPECT_EQ(b->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_RGB32),
              bitmap.convertToFormat(QImage::Format_RGB32));
  }
  for (const char* cls : {"TFVDSAudioOut", "TFVAudioOut", "TFVAudioToReal"})
    EXPECT_TRUE(names.contains(cls)) << cls;
}

TEST_F(DesignHost, PinRowsOfferTheFormsCompatiblePinsAndLinkThroughThePins) {
  Host->OpenForm(kDsnHostDemoForm.string());
  TFormDesigner* d = Host->Designer();
  // A second output dropped from the palette.
  Host->ArmClass(&TFVAudioOut::StaticClassInfo());
  TComponent* out2 = Host->DropArmed(QPoint(100, 50));
  ASSERT_NE(out2, nullptr);
  EXPECT_EQ(out2->Name(), "FVAudioOut2");
  d->SelectComponent(d->GetRoot()->FindComponent("FVWavePlayer1"));
  TObjectInspectorModel* ins = Host->Inspector();
  const int row = ins->FindRow("OutputPin");
  ASSERT_GE(row, 0);
  TCVBasicPin* pin = Host->RowPin(row);
  ASSERT_NE(pin, nullptr);
  std::vector<String> offered;
  for (TCVBasicPin* p : Host->CompatiblePins(pin))
    offered.push_back(p->GetFullName(false));
  EXPECT_EQ(offered, (std::vector<String>{"FVAudioOut1.InputPin", "FVAudioOut2.InputPin"}));
  // Other rows are no pin rows.
  EXPECT_EQ(Host->RowPin(ins->FindRow("Loop")), nullptr);

  const int before = d->ModifiedCount();
  Host->LinkRowPin(row, Host->CompatiblePins(pin)[1]);
  EXPECT_GT(d->ModifiedCount(), before);
  EXPECT_EQ(Host->Links().size(), 2u);
  EXPECT_NE(d->SaveToText().find("Form1.FVAudioOut2.InputPin"), String::npos);
  // "(none)" unlinks the pin from every sink.
  Host->LinkRowPin(row, nullptr);
  EXPECT_TRUE(Host->Links().empty());
}

namespace {

// A component editor whose verbs record what ran; the third raises.
std::vector<std::pair<String, int>> gDsnHostVerbsRun;
class TDsnHostVerbEditor : public TComponentEditor {
public:
  using TComponentEditor::TComponentEditor;
  int GetVerbCount() override { return 3; }
  String GetVerb(int Index) override {
    static const char* const verbs[] = {"&Rewind", "Show &Files ...", "Break"};
    return verbs[Index];
  }
  void ExecuteVerb(int Index) override {
    if (Index == 2)
      throw Exception("The verb broke");
    gDsnHostVerbsRun.emplace_back(Component()->Name(), Index);
  }
};

QStringList DsnHostMenuTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions())
    out << (a->isSeparator() ? QString("-") : a->text());
  return out;
}

}  // namespace

// The verb menu, built without showing it: its actions run the component
// editor's verbs on their component, a verb that raises ends in a message box
// and loses nothing, and "Delete" takes the component off the form.
TEST_F(DesignHost, VerbMenuRunsTheEditorsVerbsAndDeletes) {
  Host->OpenForm(kDsnHostDemoForm.string());
  TComponent* root = Host->Designer()->GetRoot();
  TComponent* player = root->FindComponent("FVWavePlayer1");
  ASSERT_NE(player, nullptr);
  designer::SetRegistrationOwner("DsnHostVerbTest");
  RegisterComponentEditor(&TFVWavePlayer::StaticClassInfo(), ComponentEditorClass<TDsnHostVerbEditor>());
  designer::SetRegistrationOwner("");

  struct Row {
    const char* Component;
    QStringList Texts;
  } rows[] = {
      {"FVWavePlayer1", {"&Rewind", "Show &Files ...", "Break", "-", "Delete"}},
      {"FVAudioOut1", {"Select &Audio Device ...", "-", "Delete"}},  // FonvelBasicDsn's editor
      {"Label1", {"Delete"}},                                        // no editor of its own
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Component);
    std::unique_ptr<QMenu> menu = Host->VerbMenu(root->FindComponent(r.Component));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(DsnHostMenuTexts(menu.get()), r.Texts);
  }

  gDsnHostVerbsRun.clear();
  std::unique_ptr<QMenu> menu = Host->VerbMenu(player);
  const QList<QAction*> actions = menu->actions();
  actions[1]->trigger();
  actions[0]->trigger();
  EXPECT_EQ(gDsnHostVerbsRun, (std::vector<std::pair<String, int>>{{"FVWavePlayer1", 1}, {"FVWavePlayer1", 0}}));

  // The raising verb: the message box shows its text.
  EXPECT_EQ(DsnHostMessageShownBy([&] { actions[2]->trigger(); }), "The verb broke");
  EXPECT_EQ(root->FindComponent("FVWavePlayer1"), player);

  const int components = root->ComponentCount();
  const int modified = Host->Designer()->ModifiedCount();
  actions[4]->trigger();
  EXPECT_EQ(root->FindComponent("FVWavePlayer1"), nullptr);
  EXPECT_EQ(root->ComponentCount(), components - 1);
  EXPECT_GT(Host->Designer()->ModifiedCount(), modified);
  menu.reset();
  designer::DropRegistrationsOf("DsnHostVerbTest");
}

// Closing the host's window (its close box, File > Quit) ends the program's
// event loop: the class library keeps the application running after its last
// window closes, so the window has to end the run itself.
TEST_F(DesignHost, ClosingTheWindowEndsTheEventLoop) {
  Host->OpenForm(kDsnHostDemoForm.string());
  Host->show();
  bool stuck = false;
  QTimer::singleShot(0, Host.get(), [this] { Host->close(); });
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [&] {
    stuck = true;
    QApplication::quit();
  });
  giveUp.start(2000);
  QApplication::exec();
  EXPECT_FALSE(stuck) << "the event loop ran on after the window closed";
  EXPECT_FALSE(Host->isVisible());
}

// Closing the window or File > Open over changes not saved asks first (Open
// before its file dialog): Save writes the form, Discard leaves the file,
// Cancel keeps the window and the form and shows no file dialog. Without
// changes neither asks.
TEST_F(DesignHost, ClosingOrOpeningOverUnsavedChangesAsksToSaveThem) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "DsnHostUnsaved";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "Unit1.form";
  const struct {
    const char* Name;
    bool Change;
    QMessageBox::StandardButton Answer;
    bool Asked, GoesOn, Saved;  // GoesOn: the window closes, or the file dialog shows
  } rows[] = {
      {"no change", false, QMessageBox::Save, false, true, false},
      {"save", true, QMessageBox::Save, true, true, true},
      {"discard", true, QMessageBox::Discard, true, true, false},
      {"cancel", true, QMessageBox::Cancel, true, false, false},
  };
  for (const bool opening : {false, true})
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(opening ? "open, " : "close, ") + r.Name);
      std::filesystem::copy_file(kDsnHostDemoForm, file, std::filesystem::copy_options::overwrite_existing);
      Host = std::make_unique<TDesignHost>();
      Host->OpenForm(file.string());
      Host->show();
      TComponent* root = Host->Designer()->GetRoot();
      if (r.Change) {
        TFormDesigner* d = Host->Designer();
        d->CreateComponent(&TFVAudioOut::StaticClassInfo(), d->GetRoot(), 100, 10, 0, 0);
      }
      // The question is answered, the file dialog (if any) is cancelled.
      QString asked;
      bool fileDialog = false, dialogBeforeQuestion = false;
      QTimer answer;
      answer.setInterval(0);
      QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          asked = box->text();
          box->button(r.Answer)->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
          fileDialog = true;
          dialogBeforeQuestion = asked.isEmpty();
          dialog->reject();
        }
      });
      answer.start();
      if (opening) {
        QAction* open = nullptr;
        for (QAction* a : Host->findChildren<QAction*>())
          if (a->text() == "&Open ...")
            open = a;
        ASSERT_NE(open, nullptr);
        open->trigger();
      } else {
        Host->close();
      }
      answer.stop();
      EXPECT_EQ(!asked.isEmpty(), r.Asked) << asked.toStdString();
      EXPECT_EQ(DsnHostReadFile(file).find("FVAudioOut2") != String::npos, r.Saved);
      if (opening) {
        EXPECT_EQ(fileDialog, r.GoesOn);
        if (r.Asked && fileDialog) {
          EXPECT_FALSE(dialogBeforeQuestion) << "the file dialog came before the question";
        }
        EXPECT_EQ(Host->Designer()->GetRoot(), root) << "the form was replaced";
        EXPECT_EQ(root->FindComponent("FVAudioOut2") != nullptr, r.Change) << "the change was lost";
        Host->hide();
      } else {
        EXPECT_FALSE(fileDialog);
        EXPECT_EQ(!Host->isVisible(), r.GoesOn);
      }
    }
  std::filesystem::remove_all(dir);
}

// A dropped-down value list closes without a choice on a click outside it
// or Escape, and the row keeps its value (a list that stayed up would hold
// the mouse: the window could not be used any more).
TEST_F(DesignHost, AValueListClosesOnAClickOutsideOrEscape) {
  Host->OpenForm(kDsnHostDemoForm.string());
  Host->show();
  TObjectInspectorModel* ins = Host->Inspector();
  const int row = ins->FindRow("BorderStyle");
  ASSERT_GE(row, 0);
  const String before = ins->RowValue(row);
  const struct {
    const char* Name;
    std::function<void(QWidget*)> Dismiss;
  } rows[] = {
      {"a click outside", [](QWidget* w) { QTest::mousePress(w, Qt::LeftButton, {}, QPoint(-20, -20)); }},
      {"Escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    QPointer<QWidget> list = Host->DropValueList(row, Host->InspectorView()->mapToGlobal(QPoint(140, 0)));
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->isVisible());
    r.Dismiss(list);
    QApplication::processEvents();
    EXPECT_TRUE(!list || !list->isVisible());
    EXPECT_EQ(ins->RowValue(row), before);
    delete list.data();
  }
}

// The outputs' verb "Select &Audio Device ..." shows the devices dialog: the
// host starts the dialogs the packages' editors call, rather than leaving the
// verb to do nothing at all.
TEST_F(DesignHost, TheOutputsDeviceVerbShowsTheDevicesDialog) {
  Host->OpenForm(kDsnHostDemoForm.string());
  TFormDesigner* d = Host->Designer();
  TComponent* root = d->GetRoot();
  const struct {
    const char* Name;
    const TClassInfo* Class;  // made on the form when set
  } rows[] = {
      {"FVAudioOut1", nullptr},
      {"FVDSAudioOut1", GetClass("TFVDSAudioOut")},
  };
  // The dialog opens centred on the host's window.
  Host->setGeometry(120, 90, 900, 560);
  Host->show();
  QApplication::processEvents();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    TComponent* c = r.Class ? d->CreateComponent(r.Class, root, 100, 10, 0, 0) : root->FindComponent(r.Name);
    ASSERT_NE(c, nullptr);
    std::unique_ptr<QMenu> menu = Host->VerbMenu(c);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().value(0)->text(), "Select &Audio Device ...");
    bool shown = false;
    QPoint centre;
    WhenModal([&] {
      TCustomForm* dialog = nullptr;
      shown = ShownControl<TListBox>("ListBox", &dialog) != nullptr;
      if (dialog)
        centre = QPoint(dialog->Left() + dialog->Width() / 2, dialog->Top() + dialog->Height() / 2);
      if (auto* cancel = ShownControl<TControl>("CancelButton"))
        QTest::mouseClick(cancel->Widget(), Qt::LeftButton);
    });
    EXPECT_EQ(DsnHostMessageShownBy([&] { menu->actions()[0]->trigger(); }), "");
    QApplication::processEvents();
    EXPECT_TRUE(shown);
    const QPoint want = Host->frameGeometry().center();
    EXPECT_LE((centre - want).manhattanLength(), 4) << "dialog centred at " << centre.x() << "," << centre.y()
                                                    << ", window at " << want.x() << "," << want.y();
  }
}

// Deleting the selected component leaves the form selected: the inspector
// shows its rows rather than none.
TEST_F(DesignHost, AfterDeleteTheInspectorShowsTheForm) {
  Host->OpenForm(kDsnHostDemoForm.string());
  TFormDesigner* d = Host->Designer();
  TComponent* root = d->GetRoot();
  TComponent* out = root->FindComponent("FVAudioOut1");
  ASSERT_NE(out, nullptr);
  d->SelectComponent(out);
  Host->Refresh();
  std::unique_ptr<QMenu> menu = Host->VerbMenu(out);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().back()->text(), "Delete");
  menu->actions().back()->trigger();
  EXPECT_EQ(root->FindComponent("FVAudioOut1"), nullptr);
  TObjectInspectorModel* ins = Host->Inspector();
  ASSERT_GT(ins->RowCount(), 0);
  const int name = ins->FindRow("Name");
  ASSERT_GE(name, 0);
  EXPECT_EQ(ins->RowValue(name), root->Name());
}

// A window made smaller than its least size (X without a window manager
// does not hold a window to its hints) scrolls its panes: they keep their
// places side by side and none is drawn over another.
TEST_F(DesignHost, AWindowSmallerThanItsLeastSizeScrollsItsPanes) {
  Host->OpenForm(kDsnHostDemoForm.string());
  Host->show();
  QApplication::processEvents();
  const QSize least = Host->minimumSize();
  EXPECT_GE(least.width(), 490) << "the inspector and the handler list side by side";
  // What a window manager would hold the window to: let it go.
  const QLayout::SizeConstraint constraint = Host->layout()->sizeConstraint();
  Host->layout()->setSizeConstraint(QLayout::SetNoConstraint);
  Host->setMinimumSize(0, 0);
  Host->resize(420, 300);
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
  ASSERT_EQ(Host->width(), 420);
  auto paneOf = [&](QWidget* w) {
    // The pane is the splitter's child that holds w.
    while (w->parentWidget() && !qobject_cast<QSplitter*>(w->parentWidget()))
      w = w->parentWidget();
    return QRect(w->mapTo(Host.get(), QPoint(0, 0)), w->size());
  };
  const QRect inspector = paneOf(Host->InspectorView());
  const QRect form = paneOf(Host->FormView());
  const QRect handlers = paneOf(Host->HandlerList());
  EXPECT_FALSE(inspector.intersects(form)) << "inspector " << inspector.x() << "+" << inspector.width() << ", form "
                                           << form.x() << "+" << form.width();
  EXPECT_FALSE(form.intersects(handlers));
  EXPECT_GE(inspector.width(), 330);
  Host->layout()->setSizeConstraint(constraint);
  Host->setMinimumSize(least);
}

// An event's value cell: without a handler of its signature on the form, a
// click drops no list and a double click makes the handler, as on the name;
// with one, a click offers it.
TEST_F(DesignHost, AnEventsValueCellMakesOrOffersTheFormsHandlers) {
  Host->OpenForm(kDsnHostDemoForm.string());
  Host->resize(900, 560);
  Host->show();
  QApplication::processEvents();
  TFormDesigner* d = Host->Designer();
  TComponent* root = d->GetRoot();
  TObjectInspectorModel* ins = Host->Inspector();
  ins->SetKinds(tkMethods);
  const TInspectorPaintOptions options;
  auto valueCell = [&](int row) {
    return QPoint(options.NameWidth + 20, row * options.RowHeight + options.RowHeight / 2);
  };

  d->SelectComponent(root->FindComponent("FVWavePlayer1"));
  Host->Refresh();
  int row = ins->FindRow("OnError");
  ASSERT_GE(row, 0);
  ASSERT_TRUE(ins->RowValues(row).empty());
  QTest::mouseClick(Host->InspectorView(), Qt::LeftButton, {}, valueCell(row));
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "an empty list dropped";
  if (QWidget* popup = QApplication::activePopupWidget())
    popup->close();
  QTest::mouseDClick(Host->InspectorView(), Qt::LeftButton, {}, valueCell(row));
  row = ins->FindRow("OnError");
  const String handler = ins->RowValue(row);
  EXPECT_FALSE(handler.empty());

  // The output's OnError has the same signature: its list offers the handler.
  d->SelectComponent(root->FindComponent("FVAudioOut1"));
  Host->Refresh();
  row = ins->FindRow("OnError");
  ASSERT_GE(row, 0);
  const std::vector<String> offered = ins->RowValues(row);
  EXPECT_NE(std::find(offered.begin(), offered.end(), handler), offered.end());
  QTest::mouseClick(Host->InspectorView(), Qt::LeftButton, {}, valueCell(row));
  QWidget* popup = QApplication::activePopupWidget();
  EXPECT_NE(popup, nullptr);
  if (popup)
    popup->close();
  QApplication::processEvents();
}

// An auto-sized label is shown as wide as its text (the file's width, kept
// for saving, cuts the demo's); one that is not keeps its own width.
TEST_F(DesignHost, AnAutoSizedLabelIsShownAsWideAsItsText) {
  for (const bool autoSize : {true, false}) {
    SCOPED_TRACE(autoSize ? "auto-sized" : "fixed");
    Host->OpenForm(kDsnHostDemoForm.string());
    auto* label = dynamic_cast<TLabel*>(Host->Designer()->GetRoot()->FindComponent("Label1"));
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->AutoSize());
    if (!autoSize)
      label->SetAutoSize(false);
    const int stored = label->Width();
    const QFontMetrics fm(designhost::CaptionFont(label));
    const int text = fm.horizontalAdvance(QString::fromStdString(label->Caption()));
    ASSERT_GT(text, stored) << "the file's width holds the whole text";
    const QRect r = Host->ComponentRect(label);
    EXPECT_EQ(r.width(), autoSize ? text + 4 : stored);
    // The text is drawn past the stored width only when auto-sized.
    const QImage img = FormPicture();
    int inked = 0;
    for (int x = r.left() + stored + 2; x < r.left() + text; ++x)
      for (int y = r.top(); y <= r.bottom(); ++y)
        inked += img.valid(x + 8, y + 8) && qGray(img.pixel(x + 8, y + 8)) < 96;
    EXPECT_EQ(inked > 0, autoSize);
  }
}

namespace {

// A component with one property, whose editor can be made to raise when it is
// asked for its attributes (as the inspector does for a row's expander).
class TDsnHostMoody : public TComponent {
  FV_CLASS(TDsnHostMoody, TComponent)
  explicit TDsnHostMoody(TComponent* AOwner) : TComponent(AOwner) {}
  Integer Mood = 0;
};
class TDsnHostMoodyEditor : public TIntegerProperty {
public:
  using TIntegerProperty::TIntegerProperty;
  TPropertyAttributes GetAttributes() override {
    if (Raise)
      throw EPropertyError("The mood is unknown");
    return TIntegerProperty::GetAttributes();
  }
  String GetName() override {
    if (RaiseName)
      throw EPropertyError("The mood has no name");
    return TIntegerProperty::GetName();
  }
  static inline bool Raise = false;
  static inline bool RaiseName = false;
};

}  // namespace

FV_PUBLISHED(TDsnHostMoody, .Prop("Mood", &TDsnHostMoody::Mood))

namespace {

class DesignHostRaisingEditor : public DesignHostFixture {
protected:
  void SetUp() override {
    DesignHostFixture::SetUp();
    designer::SetRegistrationOwner("DsnHostRaisingTest");
    RegisterPropertyEditor(TypeInfoOf<Integer>(), &TDsnHostMoody::StaticClassInfo(), "Mood",
                           PropertyEditorClass<TDsnHostMoodyEditor>());
    designer::SetRegistrationOwner("");
    Host->OpenForm(kDsnHostDemoForm.string());
    Host->resize(900, 560);
    Host->show();
    QApplication::processEvents();
    TFormDesigner* d = Host->Designer();
    Moody = d->CreateComponent(&TDsnHostMoody::StaticClassInfo(), nullptr, 10, 10, 0, 0);
    d->SelectComponent(Moody);
    Host->Refresh();
    MoodRow = Host->Inspector()->FindRow("Mood");
  }
  void TearDown() override {
    TDsnHostMoodyEditor::Raise = false;
    TDsnHostMoodyEditor::RaiseName = false;
    DesignHostFixture::TearDown();
    designer::DropRegistrationsOf("DsnHostRaisingTest");
  }
  TComponent* Moody = nullptr;
  int MoodRow = -1;
};

}  // namespace

// A resize of the inspector while a row's editor raises: the error shows in
// that row, the other rows are drawn, and nothing escapes into the event loop.
TEST_F(DesignHostRaisingEditor, AResizeOfTheInspectorDrawsTheRowsAroundTheError) {
  ASSERT_GE(MoodRow, 0);
  const int nameRow = Host->Inspector()->FindRow("Name");
  ASSERT_GE(nameRow, 0);
  TDsnHostMoodyEditor::Raise = true;
  QWidget* view = Host->InspectorView();
  EXPECT_NO_THROW(view->resize(view->width() + 40, view->height()));
  QApplication::processEvents();
  const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const TInspectorPaintOptions o;
  auto count = [&](int row, int from, auto&& is) {
    int n = 0;
    for (int x = from; x < std::min(shown.width(), 330); ++x)
      for (int y = row * o.RowHeight + 1; y < (row + 1) * o.RowHeight - 1 && y < shown.height(); ++y)
        n += is(shown.pixel(x, y));
    return n;
  };
  EXPECT_GT(count(MoodRow, 0, [](QRgb c) { return qRed(c) > 128 && qGreen(c) < 100 && qBlue(c) < 100; }), 10);
  // The Name row's value, the component's name, in navy.
  EXPECT_GT(count(nameRow, o.NameWidth + 2, [](QRgb c) { return qBlue(c) > 80 && qRed(c) < 60; }), 10);
}

// A click on the expander of a row whose editor raises: the error ends in a
// message box and nothing escapes into the event loop.
TEST_F(DesignHostRaisingEditor, AClickOnTheExpanderOfARaisingRowShowsTheError) {
  ASSERT_GE(MoodRow, 0);
  TDsnHostMoodyEditor::Raise = true;
  QWidget* view = Host->InspectorView();
  const TInspectorPaintOptions o;
  const QPointF at(3, MoodRow * o.RowHeight + o.RowHeight / 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  EXPECT_EQ(DsnHostMessageShownBy([&] { EXPECT_NO_THROW(QApplication::sendEvent(view, &press)); }),
            "The mood is unknown");
  EXPECT_EQ(Host->Inspector()->FindRow("Mood"), MoodRow);
}

// A click on the value of a row whose editor raises for its name: the error
// ends in a message box, no value is asked for and nothing escapes into the
// event loop.
TEST_F(DesignHostRaisingEditor, AClickOnTheValueOfARowWhoseNameRaisesShowsTheError) {
  ASSERT_GE(MoodRow, 0);
  TDsnHostMoodyEditor::RaiseName = true;
  QWidget* view = Host->InspectorView();
  const TInspectorPaintOptions o;
  const QPointF at(o.NameWidth + 10, MoodRow * o.RowHeight + o.RowHeight / 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  EXPECT_EQ(DsnHostMessageShownBy([&] { EXPECT_NO_THROW(QApplication::sendEvent(view, &press)); }),
            "The mood has no name");
  EXPECT_EQ(static_cast<TDsnHostMoody*>(Moody)->Mood, 0);
}

// Every first object line the form reader takes names the root's class.
TEST_F(DesignHost, TheRootClassIsReadAsTheFormReaderReadsIt) {
  const TClassInfo* form = GetClass("TForm1");
  ASSERT_NE(form, nullptr);
  struct Row {
    const char* Text;
    const TClassInfo* Class;
  } rows[] = {
      {"object Form1: TForm1\nend\n", form},
      {"object Form1:TForm1\nend\n", form},
      {"object Form1 :TForm1\nend\n", form},
      {"object Form1 : TForm1\nend\n", form},
      {"object TForm1\nend\n", form},
      {"\n  \nobject Form1: TForm1\n  object A: TNoSuchThing\n  end\nend\n", form},
      {"object Form1: TNoSuchForm\nend\n", nullptr},
      {"Left = 3\n", nullptr},
      {"", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Text);
    EXPECT_EQ(designhost::RootClassOfText(r.Text), r.Class);
  }
  // Such a form opens.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("dsnhost_colon_" + std::to_string(::getpid()) + ".form");
  String text = DsnHostReadFile(kDsnHostDemoForm);
  const std::size_t colon = text.find(": TForm1");
  ASSERT_NE(colon, String::npos);
  text.replace(colon, 8, ":TForm1");
  std::ofstream(file, std::ios::binary) << text;
  Host->OpenForm(file.string());
  EXPECT_EQ(Host->Designer()->GetRoot()->ClassInfo(), form);
  std::filesystem::remove(file);
}

TEST_F(DesignHost, AFormThatCannotBeReadLeavesTheHostAsItWas) {
  Host->OpenForm(kDsnHostDemoForm.string());
  TFormDesigner* before = Host->Designer();
  const std::filesystem::path bad =
      std::filesystem::temp_directory_path() / ("dsnhost_bad_" + std::to_string(::getpid()) + ".form");
  struct Row {
    const char* Name;
    const char* Text;
  } rows[] = {
      {"unknown root class", "object X: TNoSuchForm\nend\n"},
      {"unknown component class", "object Form1: TForm1\n  object A: TNoSuchThing\n  end\nend\n"},
      {"broken syntax", "object Form1: TForm1\n  Left = \nend\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    std::ofstream(bad, std::ios::binary) << r.Text;
    EXPECT_THROW(Host->OpenForm(bad.string()), Exception);
    EXPECT_EQ(Host->Designer(), before);
    EXPECT_EQ(Host->FileName(), kDsnHostDemoForm.string());
  }
  std::filesystem::remove(bad);
}

// ------------------------------------------------------------ on an X server
namespace {

// The window picture of an xwd file (a null image if it is none).
QImage DsnHostReadXwd(const std::filesystem::path& p) {
  const String data = DsnHostReadFile(p);
  std::string name;
  return xwdtest::Window(std::vector<unsigned char>(data.begin(), data.end()), name);
}

}  // namespace

TEST_F(DesignHostWindow, XwdOfTheWindowMatchesTheReviewedPicture) {
  if (QGuiApplication::platformName() != "xcb")
    GTEST_SKIP() << "needs an X server (the xvfb run)";
  Host->OpenForm(kDsnHostDemoForm.string());
  Host->resize(900, 420);
  Host->show();
  Host->Designer()->SelectComponent(Host->Designer()->GetRoot()->FindComponent("FVWavePlayer1"));
  Host->Refresh();
  for (int i = 0; i < 20; ++i)
    QApplication::processEvents();
  QApplication::sync();
  const std::filesystem::path shot =
      std::filesystem::temp_directory_path() / ("dsnhost_" + std::to_string(::getpid()) + ".xwd");
  const String cmd = "xwd -silent -id " + std::to_string(Host->winId()) + " -out '" + shot.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const QImage got = DsnHostReadXwd(shot);
  std::filesystem::remove(shot);
  ASSERT_FALSE(got.isNull());
  const std::filesystem::path reviewed = std::filesystem::path(FV_HOST_TEST_DIR) / "DesignHostWindow.png";
  const QImage want(QString::fromStdString(reviewed.string()));
  const std::filesystem::path actual = std::filesystem::current_path() / "DesignHostWindow.actual.png";
  if (want.isNull() || want.size() != got.size()) {
    got.save(QString::fromStdString(actual.string()));
    FAIL() << "no reviewed picture of this size; the window's is in " << actual;
  }
  const int differ = xwdtest::PixelsOff(got, want.convertToFormat(QImage::Format_RGB32), 8);
  if (differ > got.width() * got.height() / 500)
    got.save(QString::fromStdString(actual.string()));
  EXPECT_LE(differ, got.width() * got.height() / 500) << "see " << actual;
}

namespace {

// A component publishing a component collection (its row opens the modeless
// collection editor).
class TDsnHostChannelsOwner : public TQBComponent {
  FV_CLASS(TDsnHostChannelsOwner, TQBComponent)
  explicit TDsnHostChannelsOwner(TComponent* AOwner) : TQBComponent(AOwner) {}
  void AfterConstruction() override {
    TQBComponent::AfterConstruction();
    FChannels.reset(Create<TTRComponentItems>(this, FLock));
  }
  void BeforeDestruction() override {
    FChannels.reset();
    TQBComponent::BeforeDestruction();
  }
  TTRComponentItems* GetChannels() const { return FChannels.get(); }
  std::unique_ptr<TTRComponentItems, TObjectFree> FChannels;
};

// The shown forms whose caption starts with Prefix.
int DsnHostShownForms(const String& Prefix) {
  int n = 0;
  for (int i = 0; i < Screen()->FormCount(); ++i) {
    TCustomForm* f = Screen()->Forms(i);
    n += f->Visible() && f->Caption().rfind(Prefix, 0) == 0;
  }
  return n;
}

}  // namespace

FV_PUBLISHED(TDsnHostChannelsOwner, .Prop("Channels", &TDsnHostChannelsOwner::GetChannels))

// The collection editor works on the form it was opened on: when the host
// opens another form (or closes), the old form goes and the editor closes
// with it, rather than editing a form nobody shows or saves.
TEST_F(DesignHost, TheCollectionEditorClosesWhenItsFormGoes) {
  if (!GetClass("TDsnHostChannelsOwner"))
    RegisterClasses({&TDsnHostChannelsOwner::StaticClassInfo()});
  for (const bool reopen : {true, false}) {
    SCOPED_TRACE(reopen ? "another form opened" : "the host closed");
    Host->OpenForm(kDsnHostDemoForm.string());
    TFormDesigner* d = Host->Designer();
    TComponent* owner = d->CreateComponent(&TDsnHostChannelsOwner::StaticClassInfo(), nullptr, 10, 10, 0, 0);
    d->SelectComponent(owner);
    const int row = Host->Inspector()->FindRow("Channels");
    ASSERT_GE(row, 0);
    Host->Inspector()->EditRow(row);
    ASSERT_EQ(DsnHostShownForms("Components editor : "), 1);
    if (reopen) {
      Host->OpenForm(kDsnHostDemoForm.string());
    } else {
      Host.reset();
    }
    QApplication::processEvents();
    EXPECT_EQ(DsnHostShownForms("Components editor"), 0);
    if (!Host)
      Host = std::make_unique<TDesignHost>();
  }
}
