// The DirectShow filter, compressor, logger and profile editors and the
// compression-format editor, through the object inspector and the component
// editors, on the media run time's compressors and test compressors.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>

#include "audio/FVCompression.h"
#include "design/QBASFProfileEditors.h"
#include "directshow/DSBaseClassDevices.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/PXDSFilter.h"
#include "media/FVDSCompression.h"
#include "media/PXASFProfile.h"
#include "media/PXWMFBaseComponent.h"
#include "media/tests/DSFakeCompressors.h"
#include "platform/com/ComAuto.h"
#include "platform/acm/Acm.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"
#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "rtl/ByteOrder.h"
#include "rtl/Lists.h"

namespace {

// Holds the compressor lists a logger and a compressing output have.
class TFvEdCompHolder : public TQBComponent {
  FV_CLASS(TFvEdCompHolder, TQBComponent)
  explicit TFvEdCompHolder(TComponent* AOwner) : TQBComponent(AOwner) {}
  // Both lists are created with this holder and its FLock, once the base class has finished its
  // own AfterConstruction.
  void AfterConstruction() override {
    TQBComponent::AfterConstruction();
    FDS.reset(Create<TFVDSAudioCompression>(this, FLock));
    FAcm.reset(Create<TFVAudioCompression>(this, FLock));
  }
  // The lists go in reverse order of creation and before the base class is taken down, because
  // they were given this holder and its lock.
  void BeforeDestruction() override {
    FAcm.reset();
    FDS.reset();
    TQBComponent::BeforeDestruction();
  }
  TFVDSAudioCompression* DS() const { return FDS.get(); }
  TFVAudioCompression* Acm() const { return FAcm.get(); }
  // The tests add no item, so they rely on a new list already having one at index 0.
  TFVDSAudioCompressionItem* DSItem() const { return FDS->Compressions()->GetItem(0); }
  TFVAudioCompressionItem* AcmItem() const { return FAcm->Compressions()->GetItem(0); }
  // Destroyed through TObjectFree instead of a plain delete.
  std::unique_ptr<TFVDSAudioCompression, TObjectFree> FDS;
  std::unique_ptr<TFVAudioCompression, TObjectFree> FAcm;
};

class TFvEdForm : public TComponent {
  FV_CLASS(TFvEdForm, TComponent)
  explicit TFvEdForm(TComponent* AOwner) : TComponent(AOwner) {}
};

// The broadcast and filter components as programs derive them.
class TFvEdBroadcast : public TPXASFBaseBroadcast {
  FV_CLASS(TFvEdBroadcast, TPXASFBaseBroadcast)
  explicit TFvEdBroadcast(TComponent* AOwner) : TPXASFBaseBroadcast(AOwner) {}

protected:
  // Does nothing: the tests edit the profile and do not broadcast.
  void EnableChanged() override {}
};

class TFvEdFilter : public TPXDSCommonFilter {
  FV_CLASS(TFvEdFilter, TPXDSCommonFilter)
  explicit TFvEdFilter(TComponent* AOwner) : TPXDSCommonFilter(AOwner) {}
  // Reports that no graph was built; the tests need only the filter's names.
  bool BuildComponentGraph() override { return false; }
};

// An open-file dialog that answers as a test says and counts its ends.
struct FvEdDialogScript {
  // What Execute returns: true for a chosen file, false for a cancelled dialog.
  bool Answer = false;
  // Reaches the dialog's FileName only when Answer is true.
  String File;
  // Equal counts mean that each dialog shown has also been destroyed.
  int Shown = 0, Freed = 0;
  // Copied while the dialog is showing, since it is gone by the time the test looks.
  String DefaultExt, Filter;
};
// Global because the factory creates the dialog without arguments, so there is no other way to
// hand it the script.
FvEdDialogScript gFvEdDialog;

class TFvEdOpenDialog : public TOpenDialog {
  FV_CLASS(TFvEdOpenDialog, TOpenDialog)
  explicit TFvEdOpenDialog(TComponent* AOwner) : TOpenDialog(AOwner) {}
  void BeforeDestruction() override {
    ++gFvEdDialog.Freed;
    TOpenDialog::BeforeDestruction();
  }
  bool Execute() override {
    ++gFvEdDialog.Shown;
    gFvEdDialog.DefaultExt = DefaultExt;
    gFvEdDialog.Filter = Filter;
    if (gFvEdDialog.Answer)
      FileName = gFvEdDialog.File;
    return gFvEdDialog.Answer;
  }
};

}  // namespace

// Neither property has a setter; the inspector can only look into the two lists.
FV_PUBLISHED(TFvEdCompHolder, .Prop("DS", &TFvEdCompHolder::DS).Prop("Acm", &TFvEdCompHolder::Acm))
FV_PUBLISHED(TFvEdForm, )
FV_PUBLISHED(TFvEdBroadcast, )
FV_PUBLISHED(TFvEdFilter, )
FV_PUBLISHED(TFvEdOpenDialog, )

namespace {

// The two names differ in the last letter only; the test checks which one the item took as its
// DeviceName.
const char* const kFvEdFakeA = "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\fved\\A";
const char* const kFvEdFakeB = "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\fved\\B";

class FonvelEditors : public ::testing::Test {
protected:
  // The order matters: the package brings the editors, so it is loaded before the inspector
  // exists, and the inspector is built on the designer. Resetting the script starts the dialog
  // counts at zero.
  void SetUp() override {
    rtl::InitializeUnit(dshow::DShowUnit);
    RegisterClasses({&TFvEdForm::StaticClassInfo(), &TFvEdCompHolder::StaticClassInfo()});
    designer::SetPackagePath({FV_DESIGN_PACKAGES});
    designer::LoadPackage("FonvelBasicDsn");
    D = Make<TFormDesigner>(TFvEdForm::StaticClassInfo());
    Ins = std::make_unique<TObjectInspectorModel>(Ref<IDesigner>(D.get()), D.get());
    gFvEdDialog = FvEdDialogScript{};
  }
  // The inspector and the designer hold editors whose code lives in the package, so both must be
  // gone before it is unloaded. The chooser and the filter dialog are hooks that capture a test's
  // locals by reference; clearing them keeps a later test from calling into variables that no
  // longer exist.
  void TearDown() override {
    Ins.reset();
    D = nullptr;
    designer::UnloadPackage("FonvelBasicDsn");
    acm::SetFormatChooser({});
    DSSetFilterSelectDialog({});
  }
  template <class T>
  T* Add() {
    return Create<T>(D->GetRoot());
  }
  // A missing path is recorded as a failure, but the test goes on with the negative row number.
  int Row(const String& path) {
    const int r = Ins->FindRow(path);
    EXPECT_GE(r, 0) << path;
    return r;
  }
  // The values the row's editor hands out, in its own order.
  std::vector<String> RawValues(const String& path) {
    std::vector<String> v;
    // Asks the editor directly, past the inspector, which may sort what it shows.
    Ins->RowEditor(Row(path))->GetValues([&](const String& s) { v.push_back(s); });
    return v;
  }

  Ref<TFormDesigner> D;
  std::unique_ptr<TObjectInspectorModel> Ins;
};

// ------------------------------------------------------ compression format
TEST_F(FonvelEditors, CompressionFormatOpensTheChooserOnGsmOrTheStoredFormat) {
  auto* holder = Add<TFvEdCompHolder>();
  TFVAudioCompressionItem* item = holder->AcmItem();
  D->SelectComponent(item);
  // The attributes are a bit set. The 4 alone means a dialog, with no list of values to drop down.
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row("Format"))), 4);
  EXPECT_EQ(Ins->RowValue(Row("Format")), "[ Empty ]");

  // The chooser sees the request and answers with a format of the list.
  std::vector<std::uint8_t> seen;
  // Copies of the request, because the structure belongs to the call and the checks run after it
  // has returned.
  std::uint32_t seenStyle = 0, seenSize = 0;
  void* seenOwner = nullptr;
  int pick = -1;
  std::vector<std::uint8_t> picked;
  acm::SetFormatChooser([&](const ACMFORMATCHOOSEA& r, const std::vector<acm::FormatChoice>& formats) {
    // 18 bytes is the fixed part of a wave format; the bytes a codec adds after it are not copied.
    seen.assign(reinterpret_cast<const std::uint8_t*>(r.pwfx), reinterpret_cast<const std::uint8_t*>(r.pwfx) + 18);
    seenStyle = r.fdwStyle;
    seenSize = r.cbwfx;
    seenOwner = r.hwndOwner;
    // A negative pick stands for Cancel. Otherwise it is an index into the offered list, and the
    // chosen format is kept to compare with what the item stores.
    if (pick >= 0)
      picked = formats.at(static_cast<std::size_t>(pick)).Format;
    return pick;
  });
  const std::vector<acm::FormatChoice> formats = acm::EnumFormats();
  const auto pcm = std::find_if(formats.begin(), formats.end(), [](const acm::FormatChoice& c) {
    // The tag is at offset 0 and the channel count at offset 2, so this finds the first stereo PCM
    // format. Its position is later used as the chooser's answer, which relies on the chooser
    // being offered the same list in the same order.
    return rtl::GetLE16(c.Format.data()) == WAVE_FORMAT_PCM && rtl::GetLE16(c.Format.data() + 2) == 2;
  });
  ASSERT_NE(pcm, formats.end());

  // Cancelled on an empty format: GSM 6.10 mono 8000 Hz offered, nothing changes.
  const int before = D->ModifiedCount();
  // The pick is still -1, so this call is a cancel.
  Ins->EditRow(Row("Format"));
  ASSERT_EQ(seen.size(), 18u);
  struct FieldRow {
    const char* Name;
    // Position and width of the field inside the 18 copied bytes; a width of 2 or 4 selects the
    // matching little-endian read below.
    std::size_t Offset, Bytes;
    std::uint32_t Value;
  } gsm[] = {{"tag", 0, 2, 49},   {"channels", 2, 2, 1}, {"rate", 4, 4, 8000},
             {"bytes", 8, 4, 8000}, {"align", 12, 2, 1}, {"bits", 14, 2, 8}};
  for (const FieldRow& f : gsm) {
    SCOPED_TRACE(f.Name);
    EXPECT_EQ(f.Bytes == 2 ? rtl::GetLE16(&seen[f.Offset]) : rtl::GetLE32(&seen[f.Offset]), f.Value);
  }
  EXPECT_EQ(seenStyle, ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT);
  // A GSM 6.10 format has two more bytes after the fixed 18, so the buffer offered must hold at
  // least 20.
  EXPECT_GE(seenSize, 20u);
  EXPECT_EQ(seenOwner, reinterpret_cast<void*>(Application()->Handle()));
  EXPECT_TRUE(item->Format()->IsEmpty());
  EXPECT_EQ(D->ModifiedCount(), before);

  // Chosen: stored whole, named, and the form modified.
  pick = static_cast<int>(pcm - formats.begin());
  // The chooser captured pick by reference, so the new value changes its answer without installing
  // it again.
  Ins->EditRow(Row("Format"));
  ASSERT_FALSE(item->Format()->IsEmpty());
  // Sized by the stored format itself, so any bytes beyond the fixed 18 are compared too.
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(item->Format()->GetFormatSize()));
  item->Format()->GetFormat(stored.data(), static_cast<Integer>(stored.size()));
  EXPECT_EQ(stored, picked);
  EXPECT_EQ(D->ModifiedCount(), before + 1);
  EXPECT_EQ(Ins->RowValue(Row("Format")), item->Format()->GetName());
  EXPECT_NE(Ins->RowValue(Row("Format")), "[ Empty ]");

  // Opened again: on the stored format; cancelling keeps it.
  pick = -1;
  Ins->EditRow(Row("Format"));
  // The request copy holds just the fixed part, so only the first 18 bytes of the chosen format
  // can be compared with it. The whole stored format is checked below.
  EXPECT_EQ(std::vector<std::uint8_t>(picked.begin(), picked.begin() + 18), seen);
  std::vector<std::uint8_t> after(stored.size());
  item->Format()->GetFormat(after.data(), static_cast<Integer>(after.size()));
  EXPECT_EQ(after, stored);
  EXPECT_EQ(D->ModifiedCount(), before + 1);
}

// ------------------------------------------------------------ profile file
TEST_F(FonvelEditors, ProfileFileDialogFromTheRowAndTheVerb) {
  // The header supplies only the function's type; the address comes from the loaded package, so
  // the factory is installed in the very module whose editors run below. Looking it up by its
  // plain name requires the function to be exported with C linkage.
  auto* setFactory = reinterpret_cast<decltype(&QBASFSetProfileDialogFactory)>(
      dlsym(designer::PackageHandle("FonvelBasicDsn"), "QBASFSetProfileDialogFactory"));
  ASSERT_TRUE(setFactory);
  const TQBASFProfileDialogFactory factory = [] { return static_cast<TOpenDialog*>(Create<TFvEdOpenDialog>(nullptr)); };
  // The factory is a local passed by address, and the call at the end of the test takes it back
  // before it goes out of scope.
  setFactory(&factory, nullptr);

  auto* cast = Add<TFvEdBroadcast>();
  D->SelectComponent(cast);
  Ins->Expand(Row("Profile"));
  const int row = Row("Profile.FileName");
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(row)), 4);
  // Typing a name goes straight to the profile and shows no dialog; the count checked in the first
  // step confirms it.
  Ins->SetRowValue(row, "plain text.prx");  // a plain string
  EXPECT_EQ(cast->Profile()->FileName(), "plain text.prx");
  EXPECT_EQ(Ins->RowValue(row), "plain text.prx");

  TComponentEditorPtr editor = GetComponentEditor(cast, Ref<IDesigner>(D.get()));
  ASSERT_EQ(editor->GetVerbCount(), 1);
  EXPECT_EQ(editor->GetVerb(0), "Select ASF &Profile ...");
  struct Step {
    const char* Name;
    bool ByVerb, Answer;
    const char* File;
    // The steps build on each other: a cancelled step expects the name left by the one before, so
    // "verb, cancelled" still expects /tmp/a.prx. Reordering them changes the expected names.
    const char* Expected;
  } steps[] = {
      {"row, cancelled", false, false, "", "plain text.prx"},
      {"row, chosen", false, true, "/tmp/a.prx", "/tmp/a.prx"},
      {"verb, cancelled", true, false, "", "/tmp/a.prx"},
      {"verb, chosen", true, true, "/tmp/b c.prx", "/tmp/b c.prx"},
  };
  // Dialogs so far. Shown and Freed must both match it after each step, so a dialog shown twice or
  // kept alive fails at once.
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Name);
    gFvEdDialog.Answer = s.Answer;
    gFvEdDialog.File = s.File;
    // Both routes must end in the same dialog and change the same property, so the checks below
    // are shared.
    if (s.ByVerb)
      editor->ExecuteVerb(0);
    else
      Ins->EditRow(Row("Profile.FileName"));
    ++n;
    EXPECT_EQ(gFvEdDialog.Shown, n);
    EXPECT_EQ(gFvEdDialog.Freed, n);  // freed in every case
    EXPECT_EQ(gFvEdDialog.DefaultExt, "prx");
    EXPECT_EQ(gFvEdDialog.Filter, "Windows Media Encoder Profiles (*.prx)|*.prx|All files (*.*)|*.*");
    EXPECT_EQ(cast->Profile()->FileName(), s.Expected);
  }
  setFactory(nullptr, nullptr);
}

// ------------------------------------------------------------ filter names
TEST_F(FonvelEditors, FilterNamesListAndDialogForTheFilterAndItsAlternatives) {
  TGZDSCapDeviceList all;
  all.EnumAllFilters();
  // Two filters are needed: one to type and a different one to pick in the dialog.
  ASSERT_GT(all.Count(), 1);
  // The enumeration does not supply this entry; the editor puts it before the filters.
  std::vector<String> expected{"None"};
  for (Integer i = 0; i < all.Count(); ++i)
    expected.push_back(all.GetItem(i)->DeviceNameInList);
  std::vector<String> sorted = expected;
  // The comparison ignores case, and the stable sort leaves names that compare equal in the order
  // of the list.
  std::stable_sort(sorted.begin(), sorted.end(), [](const String& a, const String& b) { return CompareText(a, b) < 0; });
  const String first = all.GetItem(0)->DeviceNameInList, second = all.GetItem(1)->DeviceNameInList;

  auto* filter = Add<TFvEdFilter>();
  TDSFilterItem* alt = filter->Filter()->AlternativeFilters()->Add();
  struct Target {
    const char* Name;
    TPersistent* Selected;
    const char* Path;
    // Read from the object itself, not from the inspector, so a value that was only displayed but
    // not stored is noticed.
    std::function<String()> Shown;
    std::function<String()> Driver;
  } targets[] = {
      {"filter", filter, "Filter.FilterName", [&] { return filter->Filter()->FilterName(); },
       [&] { return filter->Filter()->DriverName(); }},
      {"alternative", alt, "FilterName", [&] { return alt->FilterName(); }, [&] { return alt->DriverName(); }},
  };
  String preselected;
  bool answer = false;
  String choice;
  // The choice is written even when the answer is Cancel, so an editor that ignored the result
  // would visibly change the filter.
  DSSetFilterSelectDialog([&](const String& driver, String& selected) {
    preselected = driver;
    selected = choice;
    return answer;
  });
  for (const Target& t : targets) {
    SCOPED_TRACE(t.Name);
    D->SelectComponent(t.Selected);
    // The component keeps its name one level down, under Filter; the alternative is selected
    // itself and has the name at the top level.
    if (t.Selected == filter)
      Ins->Expand(Row("Filter"));
    // In the sum, 1 is the list of values, 4 the dialog and 32 the sorting, which is why the raw
    // order and the shown order are compared separately below.
    EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row(t.Path))), 1 + 4 + 32 + 128);
    EXPECT_EQ(RawValues(t.Path), expected);        // "None" first, in the list's order
    EXPECT_EQ(Ins->RowValues(Row(t.Path)), sorted);  // shown sorted
    EXPECT_EQ(Ins->RowValue(Row(t.Path)), "None");
    // Typed: the name chosen, the form modified.
    int modified = D->ModifiedCount();
    Ins->SetRowValue(Row(t.Path), first);
    EXPECT_EQ(t.Shown(), first);
    EXPECT_EQ(Ins->RowValue(Row(t.Path)), first);
    // The expected count is raised inside the check, so each accepted change has to mark the form
    // exactly once.
    EXPECT_EQ(D->ModifiedCount(), ++modified);
    // The dialog: preselects the driver name; cancelled changes nothing.
    answer = false;
    choice = second;
    Ins->EditRow(Row(t.Path));
    // Checked after the cancelled call, while the typed filter is still the current one and its
    // driver name is what the dialog should have received.
    EXPECT_EQ(preselected, t.Driver());
    EXPECT_EQ(t.Shown(), first);
    EXPECT_EQ(D->ModifiedCount(), modified);
    answer = true;
    Ins->EditRow(Row(t.Path));
    EXPECT_EQ(t.Shown(), second);
    EXPECT_EQ(D->ModifiedCount(), ++modified);
  }

  // The component's verb opens the same dialog.
  TComponentEditorPtr editor = GetComponentEditor(filter, Ref<IDesigner>(D.get()));
  ASSERT_EQ(editor->GetVerbCount(), 1);
  EXPECT_EQ(editor->GetVerb(0), "Select &DirectShow filter ...");
  const int modified = D->ModifiedCount();
  // Read before the verb runs, because choosing another filter changes the driver name.
  const String driverBefore = filter->Filter()->DriverName();
  // Cleared so that a value left by the loop above cannot satisfy the check.
  preselected = "";
  answer = true;
  // The loop left the component on the second filter, so choosing the first is a real change.
  choice = first;
  editor->ExecuteVerb(0);
  EXPECT_EQ(preselected, driverBefore);
  EXPECT_EQ(filter->Filter()->FilterName(), first);
  EXPECT_EQ(D->ModifiedCount(), modified + 1);
}

// ------------------------------------------------------------- compressors
// The distinct values of one field among the compression manager's own
// formats of a tag, in the order first seen.
std::vector<String> FvEdAcmValues(std::uint16_t tag, std::size_t offset, bool wide) {
  std::vector<String> out;
  for (const acm::FormatChoice& c : acm::EnumFormats()) {
    // The highest field read is the two bytes at offset 14, so 18 bytes are enough for every
    // offset used here; shorter records and other tags are skipped.
    if (c.Format.size() < 18 || rtl::GetLE16(c.Format.data()) != tag)
      continue;
    // The sample rate takes four bytes, while channels and bits take two.
    const String v = UIntToStr(wide ? rtl::GetLE32(&c.Format[offset]) : rtl::GetLE16(&c.Format[offset]));
    if (std::find(out.begin(), out.end(), v) == out.end())
      out.push_back(v);
  }
  return out;
}

TEST_F(FonvelEditors, CompressorFormatListsEqualTheCompressionManagersFormats) {
  auto* holder = Add<TFvEdCompHolder>();
  TFVDSAudioCompressionItem* item = holder->DSItem();
  D->SelectComponent(item);
  // The compressor names, sorted by the inspector.
  TStringList names;
  ASSERT_TRUE(item->GetCompressorList(&names));
  std::vector<String> expectedNames;
  for (Integer i = 0; i < names.Count(); ++i)
    expectedNames.push_back(names.Strings(i));
  // Compared in the order the list gives them; the 32 in the attributes below leaves the sorting
  // to the inspector.
  EXPECT_EQ(RawValues("Compressor"), expectedNames);
  EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row("Compressor"))), 1 + 32);

  int checked = 0;
  // The loop has no upper limit of its own: it ends at the first index the compression manager
  // rejects.
  for (std::uint32_t i = 0;; ++i) {
    ACMFORMATTAGDETAILSA d{};
    // The call reads the size from the structure, so it must be set beforehand.
    d.cbStruct = sizeof(d);
    d.dwFormatTagIndex = i;
    if (acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_INDEX) != MMSYSERR_NOERROR)
      break;
    const auto tag = static_cast<std::uint16_t>(d.dwFormatTag);
    const std::vector<String> channels = FvEdAcmValues(tag, 2, false), rates = FvEdAcmValues(tag, 4, true),
                              bits = FvEdAcmValues(tag, 14, false);
    if (channels.empty())
      continue;  // a tag the chooser offers no format of
    SCOPED_TRACE(d.szFormatTag);
    Ins->SetRowValue(Row("Compressor"), d.szFormatTag);
    // The lists below depend on the chosen compressor, so a name that was not accepted stops the
    // test here.
    ASSERT_EQ(item->Compressor(), d.szFormatTag);
    struct ListRow {
      const char* Path;
      // Refers to the vectors above, which live as long as this table within one pass of the loop.
      const std::vector<String>& Values;
    } lists[] = {{"Channels", channels}, {"SamplesPerSec", rates}, {"BitsPerSample", bits}};
    for (const ListRow& l : lists) {
      SCOPED_TRACE(l.Path);
      EXPECT_EQ(Ins->RowValues(Row(l.Path)), l.Values);
      // No sort bit here, so the values keep the order in which the formats first showed them.
      EXPECT_EQ(AttributesValue(Ins->RowAttributes(Row(l.Path))), 1);
    }
    ++checked;
  }
  // Keeps the test from passing when the loop skipped or found no tags.
  EXPECT_GE(checked, 2);
  // Without a compressor the lists are empty.
  item->SetCompressor("");
  EXPECT_EQ(Ins->RowValues(Row("Channels")), std::vector<String>{});
}

TEST_F(FonvelEditors, CompressorFormatListsSkipBrokenFormatsAndRepeats) {
  using dsfakecomp::FakeExtensibleRecord;
  using dsfakecomp::FakePcmRecord;
  // The values 7 and 7777 occur in no expected list, so reading the cut record would show up at
  // once.
  std::vector<BYTE> shortRecord = FakePcmRecord(7, 7777, 7);
  shortRecord.resize(15);  // one byte short of a wave format
  // The five whole records give channels 2, 2, 1, 6, 2, rates 44100, 22050, 44100, 48000, 44100
  // and bits 16, 16, 8, 24, 24. With repeats dropped, that leaves 2, 1, 6, then 44100, 22050,
  // 48000, then 16, 8, 24. The 15-byte and the 2-byte record must add nothing.
  const std::vector<std::vector<BYTE>> offer = {
      FakePcmRecord(2, 44100, 16), shortRecord,          FakePcmRecord(2, 22050, 16), std::vector<BYTE>{0x01, 0x00},
      FakePcmRecord(1, 44100, 8),  FakeExtensibleRecord(6, 48000, 24, 0x3F), FakePcmRecord(2, 44100, 24)};
  // Declared before the holder, so the fakes are in place when the compressor is chosen and are
  // removed after the last check.
  dsfakecomp::TDsFakeCompressorScope fakes({dsfakecomp::FakeCompressorEntry(kFvEdFakeA, "Fv Ed Compressor", offer),
                                            dsfakecomp::FakeCompressorEntry(kFvEdFakeB, "Fv Ed Empty", {})});
  auto* holder = Add<TFvEdCompHolder>();
  TFVDSAudioCompressionItem* item = holder->DSItem();
  D->SelectComponent(item);
  Ins->SetRowValue(Row("Compressor"), "Fv Ed Compressor");
  // Confirms that the name led to the first fake and not to some other compressor.
  ASSERT_EQ(item->DeviceName(), kFvEdFakeA);
  struct ListRow {
    const char* Path;
    std::vector<String> Values;
  } lists[] = {{"Channels", {"2", "1", "6"}},
               {"SamplesPerSec", {"44100", "22050", "48000"}},
               {"BitsPerSample", {"16", "8", "24"}}};
  for (const ListRow& l : lists) {
    SCOPED_TRACE(l.Path);
    EXPECT_EQ(Ins->RowValues(Row(l.Path)), l.Values);
  }
  // A compressor that offers nothing lists nothing.
  Ins->SetRowValue(Row("Compressor"), "Fv Ed Empty");
  for (const ListRow& l : lists) {
    SCOPED_TRACE(l.Path);
    EXPECT_EQ(Ins->RowValues(Row(l.Path)), std::vector<String>{});
  }
}

TEST_F(FonvelEditors, CompressorConfigFollowsTheChosenCompressor) {
  dsfakecomp::TDsFakeCompressorScope fakes(
      {dsfakecomp::FakeCompressorEntry(kFvEdFakeA, "Fv Ed Compressor", {dsfakecomp::FakePcmRecord(2, 44100, 16)})});
  auto* holder = Add<TFvEdCompHolder>();
  TFVDSAudioCompressionItem* item = holder->DSItem();
  D->SelectComponent(item);
  // One editor kept across the changes, as a row between repaints.
  const Ref<IProperty> config = Ins->RowEditor(Row("Params"));
  TGZDSCapDeviceList list;
  list.EnumFilters(CLSID_AudioCompressorCategory);
  // A compressor is chosen by its listed name, so the name is looked up from the fixed device
  // name.
  const String pcm = list.GetStringByDeviceName(FVDSCompression::PcmCompressorName);
  ASSERT_NE(pcm, "");
  struct Choice {
    String Compressor;
    const char* Text;
    // 4 offers the dialog and 64 makes the row read-only.
    int Attributes;
  } choices[] = {
      {pcm, "[ No Config ]", 64},
      {"Fv Ed Compressor", "Config...", 4},
      {"", "[ No Config ]", 64},
      {"Fv Ed Compressor", "Config...", 4},
  };
  // Choices with and without a dialog alternate and the fake comes up twice, so an editor that
  // remembered its first answer would fail.
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.Compressor);
    // Set on the item, behind the inspector's back; the kept editor has to ask the item each time.
    item->SetCompressor(c.Compressor);
    EXPECT_EQ(config->GetValue(), c.Text);
    EXPECT_EQ(AttributesValue(config->GetAttributes()), c.Attributes);
  }
  // The dialog: the compressor's own pages; what it keeps is the item's.
  int shown = 0;
  // The previous presenter is kept and put back at the end, as this one captures locals of the
  // test.
  com::PropertyFramePresenter before = com::SetPropertyFramePresenter(
      [&](HWND, const String&, IUnknown** objects, ULONG, const CLSID*, ULONG) -> HRESULT {
        ++shown;
        // Changing the fake's state stands in for a user editing its pages; the item must then
        // hold the state, which makes its Params no longer empty.
        if (dsfakecomp::TFakeCompressor* fake = dsfakecomp::AsFake(objects[0]))
          fake->State.push_back(0x42);
        return S_OK;
      });
  const int modified = D->ModifiedCount();
  // The last choice in the table left the fake selected, so this row has a dialog to open.
  Ins->EditRow(Row("Params"));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(D->ModifiedCount(), modified + 1);
  EXPECT_FALSE(item->Params()->IsEmpty());
  // Without a dialog the row is read-only and Edit shows nothing.
  item->SetCompressor(pcm);
  // Called on the kept editor directly, and both counts below must stay as they were.
  config->Edit();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(D->ModifiedCount(), modified + 1);
  com::SetPropertyFramePresenter(before);
}

}  // namespace
