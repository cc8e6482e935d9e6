// Every palette class of the system on the host's palette, and from one
// component of each page, dropped from the palette onto the demonstration
// form, every editor its properties and verbs offer: value lists give their
// entries, dialogs open (and are cancelled), verbs show theirs. Then the form
// is saved and opened again with the dropped components.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>

#include "audio-io/FVDSAudioLogger.h"
#include "audio-io/FVWaveLogger.h"
#include "design/host/tests/DesignHostFixture.h"
#include "directshow/DSGraphProperty.h"
#include "media/FVDSCompression.h"
#include "media/PXDSPlayer.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "rtl/Palette.h"

namespace {

const std::filesystem::path kPaletteDemoForm = std::filesystem::path(FV_SOURCE_DIR) / "demo" / "Unit1.form";

class DesignHostPalette : public DesignHostBaseFixture {
 protected:
  // Opens a copy of the demonstration form in the shown host; returns the
  // copy's path.
  std::filesystem::path OpenDemoCopy(const char* Tag) {
    const std::filesystem::path form = std::filesystem::temp_directory_path() /
                                       ("dsnhost_" + std::string(Tag) + "_" + std::to_string(::getpid()) + ".form");
    std::filesystem::copy_file(kPaletteDemoForm, form, std::filesystem::copy_options::overwrite_existing);
    Host->OpenForm(form.string());
    Host->resize(1000, 560);
    Host->show();
    QApplication::processEvents();
    return form;
  }
};

// The title of the modal window Action shows (cancelled at once from the
// event loop); empty when it shows none.
QString PaletteModalShownBy(const std::function<void()>& Action) {
  QString shown;
  QTimer closer;
  closer.setInterval(0);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w)
      return;
    closer.stop();
    shown = w->windowTitle().isEmpty() ? QString("(untitled)") : w->windowTitle();
    for (int i = 0; i < Screen()->FormCount(); ++i)
      if (Screen()->Forms(i)->Widget() == w) {
        Screen()->Forms(i)->SetModalResult(mrCancel);
        return;
      }
    if (auto* dialog = qobject_cast<QDialog*>(w))
      dialog->reject();
    else
      w->close();
  });
  closer.start();
  Action();
  closer.stop();
  return shown;
}

// The row of a dotted path ("Border.Pen.DashStyle"), its parents expanded.
int PaletteRow(TObjectInspectorModel* Inspector, const String& Path) {
  String prefix;
  std::size_t from = 0;
  int row = -1;
  while (from <= Path.size()) {
    const std::size_t dot = Path.find('.', from);
    prefix = Path.substr(0, dot);
    row = Inspector->FindRow(prefix);
    if (row < 0 || dot == String::npos)
      return row;
    if (!Inspector->RowExpanded(row))
      Inspector->Expand(row);
    from = dot + 1;
  }
  return row;
}

}  // namespace

// The palette holds every palette class of the system, each on its page with
// its bitmap, and every design package is loaded.
TEST_F(DesignHostPalette, HoldsEveryPaletteClassOfTheSystem) {
  for (const char* p : {"CorvaneDsn", "TremsaBasicDsn", "FonvelBasicDsn", "PexoraBasicDsn", "FMX.PexoraBasicDsn"}) {
    EXPECT_TRUE(designer::IsPackageLoaded(p)) << p;
  }
  const std::map<QString, std::multiset<QString>> want{
      {"Fonvel",
       {"TFVAudioOut", "TFVAudioToReal", "TFVDSAudioOut", "TFVWavePlayer", "TFVAudioIn", "TFVDSAudioPlayer",
        "TFVDSAudioLogger", "TFVDSAudioIn", "TFVWaveLogger", "TFVGenericFilter", "TFVGenericGen"}},
      {"Tremsa", {"TTRGenericFilter", "TTRGenericReal", "TTRGenericRealMatrix", "TTRGenericGen", "TTRGenericRealGen"}},
      {"Pexora", {"TPXDSGraphView", "TPXDSGraphView"}},  // the class library's and the FMX one
  };
  std::map<QString, std::multiset<QString>> got;
  QTabWidget* palette = Host->Palette();
  for (int i = 0; i < palette->count(); ++i)
    for (QToolButton* b : palette->widget(i)->findChildren<QToolButton*>()) {
      got[palette->tabText(i)].insert(b->objectName());
      EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString() << " has no bitmap";
    }
  EXPECT_EQ(got, want);
}

namespace {

// List: the value list has entries; Dialog: a modal window opens; Verb: the
// component editor's verb opens one; Value: the row's value text.
enum class TOpens { List, Dialog, Verb, Value };

struct TPaletteEditorRow {
  const char* Name;
  const char* Page;
  const char* Class;
  // The object whose rows are shown: the component, or a part of it a
  // collection editor would select (an item it adds).
  std::function<TPersistent*(TComponent*)> Part;
  TOpens Opens;
  const char* What;  // the row's path, or the verb
  const char* Shows;  // a list entry or the dialog's title; "" for any
};

TPersistent* PaletteSelf(TComponent* c) { return c; }

}  // namespace

TEST_F(DesignHostPalette, ComponentsDroppedFromEachPageOpenTheirEditorsAndTheFormSavesAndOpensAgain) {
  const std::filesystem::path form = OpenDemoCopy("palette");
  TFormDesigner* d = Host->Designer();
  TObjectInspectorModel* ins = Host->Inspector();

  auto addedItem = [](auto make) { return std::function<TPersistent*(TComponent*)>(make); };
  const std::function<TPersistent*(TComponent*)> dsCompressionItem = addedItem([](TComponent* c) -> TPersistent* {
    return static_cast<TFVDSAudioLogger*>(c)->Compression()->Compressions()->Add();
  });
  // An item on the first compressor listed.
  const std::function<TPersistent*(TComponent*)> chosenCompressor = addedItem([](TComponent* c) -> TPersistent* {
    TFVDSAudioCompressionItem* item = static_cast<TFVDSAudioLogger*>(c)->Compression()->Compressions()->Add();
    TStringList names;
    item->GetCompressorList(&names);
    if (names.Count() > 0)
      item->SetCompressor(names.Strings(0));
    return item;
  });
  const std::function<TPersistent*(TComponent*)> waveCompressionItem = addedItem([](TComponent* c) -> TPersistent* {
    return static_cast<TFVWaveLogger*>(c)->Compression()->Compressions()->Add();
  });
  const std::function<TPersistent*(TComponent*)> additionalFilter = addedItem(
      [](TComponent* c) -> TPersistent* { return static_cast<TPXDSPlayer*>(c)->Graph()->AdditionalFilters()->Add(); });

  const TPaletteEditorRow rows[] = {
      // Fonvel: the outputs' device lists and verb.
      {"wave-out device list", "Fonvel", "TFVAudioOut", PaletteSelf, TOpens::List, "Device.DeviceName", "Default"},
      {"wave-out device verb", "Fonvel", "TFVAudioOut", PaletteSelf, TOpens::Verb, "Select &Audio Device ...",
       "Devices"},
      {"DirectShow output device list", "Fonvel", "TFVDSAudioOut", PaletteSelf, TOpens::List,
       "AudioOutputDevice.DeviceName", "Default"},
      {"DirectShow output device verb", "Fonvel", "TFVDSAudioOut", PaletteSelf, TOpens::Verb,
       "Select &Audio Device ...", "Devices"},
      // The input's format lists, the DirectShow input's switches.
      {"channels", "Fonvel", "TFVAudioIn", PaletteSelf, TOpens::List, "AudioFormat.Channels", "8"},
      {"sample rate", "Fonvel", "TFVAudioIn", PaletteSelf, TOpens::List, "AudioFormat.SampleRate", "44100"},
      {"sample width", "Fonvel", "TFVAudioIn", PaletteSelf, TOpens::List, "AudioFormat.Bits", "24"},
      {"input switches", "Fonvel", "TFVDSAudioIn", PaletteSelf, TOpens::Dialog, "AudioSources", "Select Channel(s)"},
      // The loggers' compressor, its formats and configuration, the wave
      // logger's compression format.
      {"compressor list", "Fonvel", "TFVDSAudioLogger", dsCompressionItem, TOpens::List, "Compressor", ""},
      {"compressor channels", "Fonvel", "TFVDSAudioLogger", dsCompressionItem, TOpens::List, "Channels", ""},
      // The run time's compressors (the compression manager's codecs) have
      // no configuration dialog of their own.
      {"compressor configuration", "Fonvel", "TFVDSAudioLogger", chosenCompressor, TOpens::Value, "Params",
       "[ No Config ]"},
      {"compression format", "Fonvel", "TFVWaveLogger", waveCompressionItem, TOpens::Dialog, "Format",
       "Sound Selection"},
      // The player's additional DirectShow filters.
      {"filter list", "Fonvel", "TFVDSAudioPlayer", additionalFilter, TOpens::List, "FilterName", "None"},
      {"filter dialog", "Fonvel", "TFVDSAudioPlayer", additionalFilter, TOpens::Dialog, "FilterName", "Select Filter"},
      // Pexora: the graph view's GDI+ properties.
      {"brush type", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::List, "Border.Pen.Brush.BrushType", ""},
      {"hatch style", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::List, "Border.Pen.Brush.HatchStyle", ""},
      {"gradient mode", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::List, "Border.Pen.Brush.GradientMode", ""},
      {"wrap mode", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::List, "Border.Pen.Brush.WrapMode", ""},
      {"dash style", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::List, "Border.Pen.DashStyle", ""},
      {"line join", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::List, "Border.Pen.LineJoin", ""},
      {"pen alignment", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::List, "Border.Pen.Alignment", ""},
      {"custom dash", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::Dialog, "Border.Pen.CustomDash", ""},
      {"pen compound", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::Dialog, "Border.Pen.Compound", ""},
      {"interpolation colours", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::Dialog,
       "Border.Pen.Brush.InterpolationColors", ""},
      {"blends", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::Dialog, "Border.Pen.Brush.Blends", ""},
      {"path points", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::Dialog, "Border.Pen.Brush.Points", "Edit Path"},
      {"surround colours", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::Dialog,
       "Border.Pen.Brush.SurroundColors", "Edit Colors"},
      {"texture image", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::Dialog, "Border.Pen.Brush.Texture",
       "Edit GDI+ Image"},
      {"font names", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::List, "Filters.Caption.Font.Name", ""},
      {"font dialog", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::Dialog, "Filters.Caption.Font", "Select Font"},
      // Its colours are alpha colours: named in a list, edited in their own dialog.
      {"alpha colour names", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::List, "Connections.Color", "aclRed"},
      {"alpha colour dialog", "Pexora", "TPXDSGraphView", PaletteSelf, TOpens::Dialog, "Filters.Color",
       "Edit GDI+ color"},
      // Tremsa: the generic components have no editors of their own; one is
      // dropped for the save below.
  };

  // Drops one component of a class from its palette page: a click on its
  // button, then one on the form.
  int dropped = 0;
  std::map<String, String> made;  // name -> class
  auto drop = [&](const char* page, const char* cls) -> TComponent* {
    QTabWidget* palette = Host->Palette();
    QToolButton* button = nullptr;
    for (int i = 0; i < palette->count() && !button; ++i)
      if (palette->tabText(i) == page)
        for (QToolButton* b : palette->widget(i)->findChildren<QToolButton*>())
          if (!button && b->objectName() == cls)
            button = b;
    if (!button)
      return nullptr;
    palette->setCurrentWidget(button->parentWidget());
    QTest::mouseClick(button, Qt::LeftButton);
    const QPoint at(30 + 36 * (dropped % 5), 40 + 36 * (dropped / 5));
    ++dropped;
    QTest::mouseClick(Host->FormView(), Qt::LeftButton, {}, at + QPoint(8, 8));
    Ref<IDesignerSelections> sel = CreateSelectionList();
    d->GetSelections(sel);
    auto* c = sel->GetCount() == 1 ? dynamic_cast<TComponent*>(sel->Get(0)) : nullptr;
    if (c)
      made[c->Name()] = c->ClassInfo()->Name;
    return c;
  };

  for (const TPaletteEditorRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TComponent* c = drop(r.Page, r.Class);
    ASSERT_NE(c, nullptr);
    TPersistent* shown = r.Part(c);
    d->SelectComponent(shown);
    Host->Refresh();
    if (r.Opens == TOpens::Verb) {
      std::unique_ptr<QMenu> menu = Host->VerbMenu(c);
      ASSERT_NE(menu, nullptr);
      QAction* verb = nullptr;
      for (QAction* a : menu->actions())
        if (a->text() == r.What)
          verb = a;
      ASSERT_NE(verb, nullptr);
      const QString title = PaletteModalShownBy([&] { verb->trigger(); });
      EXPECT_FALSE(title.isEmpty()) << "the verb showed nothing";
      if (*r.Shows) {
        EXPECT_EQ(title, r.Shows);
      }
      continue;
    }
    const int row = PaletteRow(ins, r.What);
    ASSERT_GE(row, 0) << r.What;
    if (r.Opens == TOpens::Value) {
      EXPECT_EQ(ins->RowValue(row), r.Shows);
    } else if (r.Opens == TOpens::List) {
      const std::vector<String> values = ins->RowValues(row);
      EXPECT_FALSE(values.empty());
      if (*r.Shows) {
        EXPECT_NE(std::find(values.begin(), values.end(), String(r.Shows)), values.end()) << r.Shows;
      }
    } else {
      ASSERT_TRUE(ins->RowAttributes(row).Contains(paDialog));
      const QString title = PaletteModalShownBy([&] { Host->Guard([&] { ins->EditRow(row); }); });
      EXPECT_FALSE(title.isEmpty()) << "no dialog";
      if (*r.Shows) {
        EXPECT_EQ(title, r.Shows);
      }
    }
  }
  // One of each Tremsa component.
  for (const TPaletteEntry& e : PaletteEntries()) {
    if (e.Page == "Tremsa") {
      ASSERT_NE(drop("Tremsa", e.Class->Name.c_str()), nullptr) << e.Class->Name;
    }
  }

  auto fileText = [&] {
    std::ifstream in(form, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  Host->SaveForm();
  const std::string saved = fileText();
  Host->OpenForm(form.string());
  TComponent* root = Host->Designer()->GetRoot();
  for (const auto& [name, cls] : made) {
    SCOPED_TRACE(name);
    TComponent* c = root->FindComponent(name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ClassInfo()->Name, cls);
  }
  // Opened and saved again unchanged, the file keeps its bytes.
  Host->SaveForm();
  EXPECT_EQ(fileText(), saved);
  std::filesystem::remove(form);
}

// A control dropped from the palette goes on the form where it was dropped,
// with a size it can be seen at, and comes back there from the saved form.
// The other toolkit's graph view, of the same class name, is not offered on
// this form: saved, it would be read back as this toolkit's class.
TEST_F(DesignHostPalette, AControlDroppedGoesOnTheFormWhereItWasDropped) {
  const std::filesystem::path form = OpenDemoCopy("dropctl");
  TFormDesigner* d = Host->Designer();
  auto* root = dynamic_cast<TWinControl*>(d->GetRoot());
  ASSERT_NE(root, nullptr);

  QTabWidget* palette = Host->Palette();
  std::vector<QToolButton*> offered, withheld;
  for (int i = 0; i < palette->count(); ++i)
    if (palette->tabText(i) == "Pexora")
      for (QToolButton* b : palette->widget(i)->findChildren<QToolButton*>())
        (b->isEnabled() ? offered : withheld).push_back(b);
  ASSERT_EQ(offered.size(), 1u);
  ASSERT_EQ(withheld.size(), 1u);

  const QPoint at(200, 60);
  palette->setCurrentWidget(offered[0]->parentWidget());
  QTest::mouseClick(offered[0], Qt::LeftButton);
  QTest::mouseClick(Host->FormView(), Qt::LeftButton, {}, at + QPoint(8, 8));
  Ref<IDesignerSelections> sel = CreateSelectionList();
  d->GetSelections(sel);
  ASSERT_EQ(sel->GetCount(), 1);
  auto* ctl = dynamic_cast<TControl*>(sel->Get(0));
  ASSERT_NE(ctl, nullptr);
  EXPECT_EQ(ctl->Parent(), root);
  const QRect was(ctl->Left(), ctl->Top(), ctl->Width(), ctl->Height());
  EXPECT_EQ(was.topLeft(), at);
  EXPECT_GT(was.width(), 0);
  EXPECT_GT(was.height(), 0);
  const String name = ctl->Name();

  Host->SaveForm();
  Host->OpenForm(form.string());
  auto* again = dynamic_cast<TControl*>(Host->Designer()->GetRoot()->FindComponent(name));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Parent(), Host->Designer()->GetRoot());
  EXPECT_EQ(QRect(again->Left(), again->Top(), again->Width(), again->Height()), was);
  std::filesystem::remove(form);
}
