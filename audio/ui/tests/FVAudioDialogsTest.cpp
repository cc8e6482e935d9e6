/*
 * Drives the device dialog and the format chooser with simulated mouse and key input, and checks
 * what they show, return and store. The dialogs are modal, so a case first registers a callback
 * through WhenModal and then makes the call that opens the dialog; the callback copies what it
 * sees into variables of the test and closes the dialog. Device cases run on a test backend with
 * made-up device names, and the format cases use either the enumerated ACM formats or an empty
 * list. The last case opens no dialog and checks that the unit restores an earlier hook.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QTimer>
#include <QtTest/QTest>

#include <cstring>
#include <functional>
#include <memory>

#include "audio/FVAudioOut.h"
#include "audio/FVCompression.h"
#include "audio/ui/FVAudioDialogs.h"
#include "platform/mm/TestWaveDevice.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/VclTesting.h"
#include "platform/vcl/tests/ShownDialogs.h"
#include "rtl/Scope.h"

FV_VCL_LEAK_SUPPRESSIONS()

namespace {

class AudioDialogsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    // An exception that reaches the application's handler while a dialog processes events is
    // reported as a test failure.
    Application()->OnException = TExceptionEvent([](TObject*, Exception& e) { ADD_FAILURE() << e.Message; });
    rtl::InitializeUnit(FVAudioDialogsUnit);
  }
  void TearDown() override {
    // Ends the units after each test, so the next SetUp installs the dialog hooks afresh.
    rtl::FinalizeUnits();
    Application()->OnException.Clear();
  }
};

// ------------------------------------------------------------ device choice
enum class Act { Ok, Cancel, Escape, DblClick };

// Adds an output device on a test backend and a visible form of known place and size, from which
// the dialog's expected centre is computed.
struct DeviceFixture : AudioDialogsTest {
  std::shared_ptr<mm::TestWaveBackend> backend = std::make_shared<mm::TestWaveBackend>();
  TComponent* owner = nullptr;
  TFVAudioOutDevice* device = nullptr;
  TForm* mainForm = nullptr;
  void SetUp() override {
    AudioDialogsTest::SetUp();
    // The backend and its device names are in place before the device is created.
    mm::SetWaveBackends({backend});
    backend->SetOutputDevices({"Speakers", "Headphones"});
    owner = Create<TComponent>(nullptr);
    device = Create<TFVAudioOutDevice>(owner, TQBLock::Create(), [](const String&, Integer) {});
    // The window the dialog comes up over.
    mainForm = TCustomForm::CreateNew<TForm>(nullptr);
    mainForm->SetBounds(120, 80, 500, 400);
    mainForm->Show();
  }
  void TearDown() override {
    // The order matters: the device goes before its owner, the default backends return once the
    // device is gone, and the base part, which ends the units, comes last.
    mainForm->Free();
    device->Free();
    owner->Free();
    mm::UseDefaultWaveBackends();
    AudioDialogsTest::TearDown();
  }
};

// Opens the dialog once per row with that row's device name and action. The expected positions
// count two fixed entries before the backend's devices: None is 0, Default 1, Speakers 2 and
// Headphones 3. The name Gone matches no entry, so position 0 is selected and OK changes the
// device to None.
TEST_F(DeviceFixture, TheDevicesDialogOffersTheDevicesOverTheTopmostWindowAndSetsTheChoice) {
  const struct {
    const char* name;
    String current;
    Act act;
    int pick;  // for DblClick
    int preselected;
    bool result;
    String after;
  } rows[] = {
      {"OK keeps the preselected device", "Headphones", Act::Ok, 0, 3, true, "Headphones"},
      {"the current name in another case", "speakers", Act::Ok, 0, 2, true, "Speakers"},
      {"an unknown name preselects None", "Gone", Act::Ok, 0, 0, true, "None"},
      {"double click chooses", "Default", Act::DblClick, 2, 1, true, "Speakers"},
      {"Cancel changes nothing", "Speakers", Act::Cancel, 0, 2, false, "Speakers"},
      {"Escape changes nothing", "Default", Act::Escape, 0, 1, false, "Default"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Set for each row, because an earlier row may have changed the name.
    device->SetDeviceName(r.current);
    std::vector<String> offered;
    // Neither a list position nor the -1 of an empty selection, so the comparison fails if the
    // callback never got this far.
    int preselected = -2;
    TRect bounds;
    // Registered before the modal call below, which returns only after the dialog has closed; the
    // locals captured by reference are still alive then.
    WhenModal([&] {
      TCustomForm* dialog = nullptr;
      auto* list = ShownControl<TListBox>("ListBox", &dialog);
      // A failed ASSERT here leaves only the callback, not the test body.
      ASSERT_NE(list, nullptr);
      for (Integer i = 0; i < list->Items()->Count(); ++i)
        offered.push_back(list->Items()->Strings(i));
      preselected = list->ItemIndex();
      bounds = dialog->BoundsRect();
      auto* w = static_cast<QListWidget*>(list->Widget());
      switch (r.act) {
        case Act::Ok:
          QTest::mouseClick(ShownControl<TControl>("OKButton")->Widget(), Qt::LeftButton);
          break;
        case Act::Cancel:
          QTest::mouseClick(ShownControl<TControl>("CancelButton")->Widget(), Qt::LeftButton);
          break;
        case Act::Escape:
          QTest::keyClick(w, Qt::Key_Escape);
          break;
        case Act::DblClick:
          // visualItemRect gives viewport coordinates, so the click is sent to the viewport and
          // not to the list widget.
          QTest::mouseDClick(w->viewport(), Qt::LeftButton, {}, w->visualItemRect(w->item(r.pick)).center());
          break;
      }
    });
    EXPECT_EQ(device->ShowDeviceSelctDialog(), r.result);
    EXPECT_EQ(offered, (std::vector<String>{"None", "Default", "Speakers", "Headphones"}));
    EXPECT_EQ(preselected, r.preselected);
    EXPECT_EQ(device->DeviceName(), r.after);
    // Centred on the window that was in front.
    EXPECT_EQ(bounds.Left + bounds.Width() / 2, 120 + 500 / 2);
    // The main form starts at 80 and is 400 high, so the centre is at 280; across, 120 and a width
    // of 500 give 370.
    EXPECT_EQ(bounds.Top + bounds.Height() / 2, 80 + 400 / 2);
    // The dialog and its anchor are gone.
    EXPECT_EQ(Screen()->FormCount(), 1);
  }
}

TEST_F(DeviceFixture, WithoutDevicesTheDialogOffersNoneAndDefault) {
  // Changed after the device was made, so the dialog must offer the names as they are when it
  // opens.
  backend->SetOutputDevices({});
  std::vector<String> offered;
  WhenModal([&] {
    auto* list = ShownControl<TListBox>("ListBox");
    ASSERT_NE(list, nullptr);
    for (Integer i = 0; i < list->Items()->Count(); ++i)
      offered.push_back(list->Items()->Strings(i));
    QTest::keyClick(list->Widget(), Qt::Key_Down);
    QTest::keyClick(list->Widget(), Qt::Key_Return);
  });
  // Starts on None at position 0, so the single Down in the callback moves to Default and Return
  // accepts it.
  device->SetDeviceName("None");
  EXPECT_TRUE(device->ShowDeviceSelctDialog());
  EXPECT_EQ(offered, (std::vector<String>{"None", "Default"}));
  EXPECT_EQ(device->DeviceName(), "Default");
}

// ----------------------------------------------------------- format chooser
// A component that publishes a compression list, as the loggers do.
class TCompressionHolder : public TQBComponent {
  FV_CLASS(TCompressionHolder, TQBComponent)
  explicit TCompressionHolder(TComponent* AOwner) : TQBComponent(AOwner) {
    FCompression = Create<TFVAudioCompression>(this, FLock);
  }
  // Runs before the base class destructor, so the inherited FLock passed to the list still exists
  // at this point.
  ~TCompressionHolder() override { FCompression->Free(); }
  TFVAudioCompression* Compression() const { return FCompression; }

private:
  TFVAudioCompression* FCompression;
};

// Moves a drop-down list to the item with that text, by keys.
void ChooseByKeys(QComboBox* c, const String& AText) {
  c->setFocus();
  const int want = c->findText(QString::fromStdString(AText));
  ASSERT_GE(want, 0) << AText;
  // Each key press moves towards the wanted row. The limit of 200 ends the loop if the keys have
  // no effect, and the check after it then fails.
  for (int guard = 0; c->currentIndex() != want && guard < 200; ++guard)
    QTest::keyClick(c, c->currentIndex() < want ? Qt::Key_Down : Qt::Key_Up);
  ASSERT_EQ(c->currentIndex(), want);
}

// What the chooser showed on opening, copied out because its controls are gone once the dialog has
// returned.
struct Shown {
  String caption, tag, attributes;
  bool okEnabled = false;
};

// Reads the chooser, then picks AFormat (nullptr: Cancel) with real keys.
void DriveChooser(const acm::FormatChoice* AFormat, Shown& AShown) {
  // This function returns before the dialog opens, so AFormat is captured by value. AShown and the
  // format pointed to must live until the ShowDialog call that follows has returned.
  WhenModal([AFormat, &AShown] {
    TCustomForm* form = nullptr;
    auto* tag = ShownControl<TComboBox>("FormatTag", &form);
    auto* attributes = ShownControl<TComboBox>("FormatAttributes");
    ASSERT_NE(tag, nullptr);
    ASSERT_NE(attributes, nullptr);
    AShown.caption = form->Caption();
    AShown.tag = tag->Text();
    AShown.attributes = attributes->Text();
    AShown.okEnabled = ShownControl<TControl>("OKButton")->Enabled();
    auto* tagBox = static_cast<QComboBox*>(tag->Widget());
    if (!AFormat) {
      QTest::keyClick(tagBox, Qt::Key_Escape);
      return;
    }
    // The tag comes first, because selecting it refills the attributes list in which the
    // description is then looked up.
    ChooseByKeys(tagBox, AFormat->TagName);
    ChooseByKeys(static_cast<QComboBox*>(attributes->Widget()), AFormat->Description);
    // Return triggers the form's default button, OK, just as Escape above triggers Cancel.
    QTest::keyClick(tagBox, Qt::Key_Return);
  });
}

// Gives the first format with this tag, channel count and rate, or throws if there is none. The
// result refers into all, so that vector must stay alive and unchanged while it is used.
const acm::FormatChoice& Offered(const std::vector<acm::FormatChoice>& all, std::uint16_t tag, std::uint16_t channels,
                                 std::uint32_t rate) {
  for (const auto& f : all) {
    auto* w = reinterpret_cast<const WAVEFORMATEX*>(f.Format.data());
    if (w->wFormatTag == tag && w->nChannels == channels && w->nSamplesPerSec == rate)
      return f;
  }
  throw Exception("format not offered");
}

TEST_F(AudioDialogsTest, TheFormatChooserOpensOnTheStoredFormatAndStoresTheChoice) {
  const std::vector<acm::FormatChoice> all = acm::EnumFormats();
  const acm::FormatChoice& ima = Offered(all, WAVE_FORMAT_IMA_ADPCM, 2, 22050);
  const acm::FormatChoice& alaw = Offered(all, WAVE_FORMAT_ALAW, 1, 8000);
  const acm::FormatChoice& gsm = Offered(all, WAVE_FORMAT_GSM610, 1, 8000);
  TCompressionHolder* holder = Create<TCompressionHolder>(nullptr);
  // A failed ASSERT returns from the test early; the holder is freed then too.
  rtl::ScopeExit freeHolder([holder] { holder->Free(); });
  TFVAudioCompressionItem* item = holder->Compression()->Compressions()->GetItem(0);

  // An empty item opens on GSM 6.10, mono, 8 kHz; Cancel keeps it empty.
  Shown shown;
  DriveChooser(nullptr, shown);
  EXPECT_FALSE(item->ShowDialog());
  EXPECT_EQ(shown.caption, "Sound Selection");
  EXPECT_EQ(shown.tag, gsm.TagName);
  EXPECT_EQ(shown.attributes, gsm.Description);
  EXPECT_TRUE(shown.okEnabled);
  EXPECT_TRUE(item->Format()->IsEmpty());

  // Choosing stores the whole record.
  DriveChooser(&ima, shown);
  ASSERT_TRUE(item->ShowDialog());
  EXPECT_EQ(item->GetName(), "IMA ADPCM [ Stereo, 22050 Hz  ] ");
  ASSERT_EQ(item->Format()->GetFormatSize(), static_cast<Integer>(ima.Format.size()));
  // The size check above comes first, so memcmp compares records of equal length.
  EXPECT_EQ(std::memcmp(item->Format()->FormatRecord(), ima.Format.data(), ima.Format.size()), 0);

  // It opens on the stored format; another choice replaces it.
  DriveChooser(&alaw, shown);
  ASSERT_TRUE(item->ShowDialog());
  // Filled when the dialog opened, before the keys selected A-Law, so it still describes the
  // stored IMA format.
  EXPECT_EQ(shown.tag, ima.TagName);
  EXPECT_EQ(shown.attributes, ima.Description);
  EXPECT_EQ(item->GetName(), "CCITT A-Law [ Mono, 8000 Hz  ] ");

  // Cancel keeps it.
  DriveChooser(nullptr, shown);
  EXPECT_FALSE(item->ShowDialog());
  EXPECT_EQ(shown.attributes, alaw.Description);
  EXPECT_EQ(item->GetName(), "CCITT A-Law [ Mono, 8000 Hz  ] ");
  EXPECT_EQ(Screen()->FormCount(), 0);
}

TEST_F(AudioDialogsTest, TheFormatChooserWithNothingOfferedOnlyCancels) {
  std::vector<std::uint8_t> record(sizeof(WAVEFORMATEX), 0);
  // Zeroed, so fdwStyle lacks the flag that would make the chooser look for the record passed
  // below.
  ACMFORMATCHOOSEA req{};
  req.cbStruct = sizeof req;
  req.pwfx = reinterpret_cast<WAVEFORMATEX*>(record.data());
  req.cbwfx = static_cast<std::uint32_t>(record.size());
  req.pszTitle = "Pick one";
  Shown shown;
  WhenModal([&] {
    TCustomForm* form = nullptr;
    auto* tag = ShownControl<TComboBox>("FormatTag", &form);
    ASSERT_NE(tag, nullptr);
    shown.caption = form->Caption();
    shown.okEnabled = ShownControl<TControl>("OKButton")->Enabled();
    QTest::keyClick(tag->Widget(), Qt::Key_Return);  // the disabled OK does nothing
    QTest::keyClick(tag->Widget(), Qt::Key_Escape);
  });
  // OK is disabled for an empty list, so the dialog ends through Escape and -1 stands for the
  // cancel.
  EXPECT_EQ(FVChooseAcmFormat(req, {}), -1);
  EXPECT_EQ(shown.caption, "Pick one");
  EXPECT_FALSE(shown.okEnabled);
}

TEST_F(AudioDialogsTest, TheUnitsEndPutsBackTheHooksItReplaced) {
  int calls = 0;
  // Ends the unit that SetUp started, so that the counting hook is installed first and becomes the
  // one the next start saves.
  rtl::FinalizeUnits();
  // The comma expression counts the call and then returns false, as a cancelled dialog would.
  auto previous = FVSetDeviceSelectDialog([&](const TStrings&, const String&, String&) { return ++calls, false; });
  rtl::InitializeUnit(FVAudioDialogsUnit);
  rtl::FinalizeUnits();
  TComponent* owner = Create<TComponent>(nullptr);
  TFVAudioOutDevice* device = Create<TFVAudioOutDevice>(owner, TQBLock::Create(), [](const String&, Integer) {});
  // Reaches the counting hook if the unit's end restored it, so no dialog opens.
  EXPECT_FALSE(device->ShowDeviceSelctDialog());
  device->Free();
  owner->Free();
  EXPECT_EQ(calls, 1);
  // The counting hook refers to the local calls, so it is replaced before the test returns.
  FVSetDeviceSelectDialog(previous);
  rtl::InitializeUnit(FVAudioDialogsUnit);  // for TearDown
}

}  // namespace

FV_PUBLISHED(TCompressionHolder, .Prop("Compression", &TCompressionHolder::Compression))
