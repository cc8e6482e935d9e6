// DirectShow audio compressors chosen by name: the stored "Data" forms, the
// format a new item starts with and keeps through a form file, the choice of
// the least-used compressor, the format adapted to a compressor's offer, the
// format and state loaded into a new instance, and the compressor's dialog
// (a scripted property frame over a test compressor).
#include <gtest/gtest.h>

#include "media/FVDSCompression.h"
#include "media/tests/DSFakeCompressors.h"
#include "platform/com/ComAuto.h"
#include "platform/dshow/DShowRuntime.h"
#include "rtl/Filer.h"
#include "rtl/SysUtils.h"

namespace {

class TDsCompBox : public TQBComponent {
  FV_CLASS(TDsCompBox, TQBComponent)
  explicit TDsCompBox(TComponent* AOwner) : TQBComponent(AOwner) {
    FCompression = Create<TFVDSAudioCompression>(this, FLock);
  }
  ~TDsCompBox() override { FCompression->Free(); }
  TFVDSAudioCompression* Compression() const { return FCompression; }
  void SetCompression(TFVDSAudioCompression* V) { FCompression->Assign(V); }

private:
  TFVDSAudioCompression* FCompression;
};

}  // namespace

FV_PUBLISHED(TDsCompBox, .Prop("Compression", &TDsCompBox::Compression, &TDsCompBox::SetCompression))

namespace {

using dsfakecomp::FakeCompressorEntry;
using dsfakecomp::FakeExtensibleRecord;
using dsfakecomp::FakePcmRecord;

const char* const kDsCompFakeA = "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\test\\A";
const char* const kDsCompFakeB = "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\test\\B";

// What the test compressor A offers, in order.
std::vector<std::vector<BYTE>> DsCompOffer() {
  return {FakePcmRecord(1, 22050, 16), FakePcmRecord(2, 44100, 16), FakeExtensibleRecord(2, 48000, 24, 3),
          FakePcmRecord(1, 8000, 8)};
}

class DSCompression : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::InitializeUnit(dshow::DShowUnit);
    fakes = std::make_unique<dsfakecomp::TDsFakeCompressorScope>(std::vector<dsfakecomp::TFakeEntry>{
        FakeCompressorEntry(kDsCompFakeA, "Test Compressor", DsCompOffer(), false, &made),
        FakeCompressorEntry(kDsCompFakeB, "Test Compressor", {}, true)});
    box = Create<TDsCompBox>(nullptr);
  }
  void TearDown() override {
    box->Free();
    made.clear();
    fakes.reset();
  }
  TFVDSAudioCompressionItems* Items() const { return box->Compression()->Compressions(); }
  std::vector<Ref<IBaseFilter>> made;
  std::unique_ptr<dsfakecomp::TDsFakeCompressorScope> fakes;
  TDsCompBox* box = nullptr;
};

struct DsCompFormat {
  Integer channels, bits;
  Cardinal rate;
  std::uint32_t mask;
  bool operator==(const DsCompFormat&) const = default;
};

DsCompFormat FormatOf(const TFVDSAudioCompressionItem* item) {
  return {item->Channels(), item->BitsPerSample(), item->SamplesPerSec(), FVMaskOf(item->ChannelMask())};
}

void SetFormat(TFVDSAudioCompressionItem* item, const DsCompFormat& f) {
  item->SetChannels(f.channels);
  item->SetBitsPerSample(f.bits);
  item->SetSamplesPerSec(f.rate);
  item->SetChannelMask(FVSpeakersOf(f.mask));
}

String Hex(const std::vector<std::uint8_t>& b) {
  String s;
  for (std::uint8_t v : b)
    s += Format("%.2X", {static_cast<Integer>(v)});
  return s;
}

// The compressors are listed by name; two filters of one friendly name are
// told apart, and a stored display name finds exactly its own.
TEST_F(DSCompression, ListsNamesAndFindsByDisplayName) {
  TStringList names, devices;
  ASSERT_TRUE(box->Compression()->GetCompressorList(&names));
  ASSERT_TRUE(Items()->GetAvailableCompressionDevices(&devices));
  ASSERT_EQ(names.Count(), devices.Count());
  ASSERT_GE(names.Count(), 3);
  EXPECT_EQ(FVDSCompression::PcmCompressorName, devices[0]);
  EXPECT_EQ("Test Compressor", names[names.Count() - 2]);
  EXPECT_EQ("Test Compressor (2)", names[names.Count() - 1]);
  // Lists are appended to, not cleared.
  ASSERT_TRUE(box->Compression()->GetCompressorList(&names));
  EXPECT_EQ(2 * devices.Count(), names.Count());
  EXPECT_FALSE(box->Compression()->GetCompressorList(nullptr));

  TFVDSAudioCompressionItem* item = Items()->GetItem(0);
  item->SetCompressor("Test Compressor (2)");
  EXPECT_EQ(kDsCompFakeB, item->DeviceName());
  item->SetCompressor("Test Compressor");
  EXPECT_EQ(kDsCompFakeA, item->DeviceName());
  ASSERT_TRUE(item->GetMoniker());
  // Display names compare with case.
  EXPECT_FALSE(TDSCompressionItem::GetMonikerFromDriverName(UpperCase(kDsCompFakeA), false,
                                                            CLSID_AudioCompressorCategory));
  // An unknown list name keeps the shown name and clears the driver name.
  item->SetCompressor("No Such Compressor");
  EXPECT_EQ("Test Compressor", item->Compressor());
  EXPECT_EQ("", item->DeviceName());
  EXPECT_FALSE(item->GetMoniker());
  item->SetCompressor("");
  EXPECT_EQ("", item->Compressor());
}

// A new item starts at the stored defaults and names the least-used
// compressor; what it is saved with comes back from the form file.
TEST_F(DSCompression, NewItemsKeepTheStoredDefaultsThroughAFormFile) {
  TStringList devices;
  Items()->GetAvailableCompressionDevices(&devices);
  ASSERT_EQ(1, Items()->Count());
  Items()->Add();
  Items()->Add();
  for (Integer i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TFVDSAudioCompressionItem* item = Items()->GetItem(i);
    EXPECT_EQ((DsCompFormat{2, 16, 44100, 3}), FormatOf(item));
    EXPECT_EQ(devices[i], item->DeviceName());
    EXPECT_TRUE(item->Params()->IsEmpty());
  }
  EXPECT_EQ("PCM", Items()->GetItem(0)->Compressor());
  SetFormat(Items()->GetItem(1), {1, 8, 8000, 1});

  const String text = WriteComponentToText(box);
  TDsCompBox* again = Create<TDsCompBox>(nullptr);
  ReadComponentFromText(text, again);
  ASSERT_EQ(3, again->Compression()->Compressions()->Count());
  for (Integer i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FormatOf(Items()->GetItem(i)), FormatOf(again->Compression()->Compressions()->GetItem(i)));
    EXPECT_EQ(Items()->GetItem(i)->DeviceName(), again->Compression()->Compressions()->GetItem(i)->DeviceName());
    EXPECT_EQ(Items()->GetItem(i)->Compressor(), again->Compression()->Compressions()->GetItem(i)->Compressor());
  }
  EXPECT_EQ(text, WriteComponentToText(again));
  again->Free();

  // A copy asks the same of the same compressors.
  Items()->GetItem(2)->Params()->SetData({7, 8, 9});
  TDsCompBox* copy = Create<TDsCompBox>(nullptr);
  copy->SetCompression(box->Compression());
  EXPECT_EQ(WriteComponentToText(box), WriteComponentToText(copy));
  copy->Free();
}

// The least-used entry wins, the first of equals; the PCM entry when
// nothing is listed.
TEST_F(DSCompression, NewCompressorIsTheLeastUsed) {
  TFVDSAudioCompressionItem* first = Items()->GetItem(0);
  first->SetCompressor("Test Compressor");
  Items()->Add()->SetCompressor("Test Compressor");
  Items()->Add()->SetCompressor("Test Compressor (2)");
  TStringList ab;
  ab.Add(kDsCompFakeA);
  ab.Add(kDsCompFakeB);
  EXPECT_EQ(kDsCompFakeB, Items()->GetNewCompressor(ab));
  TStringList none;
  EXPECT_EQ(FVDSCompression::PcmCompressorName, Items()->GetNewCompressor(none));
  EXPECT_EQ(2, Items()->GetCountChannelsOfCompressor(kDsCompFakeA));
  EXPECT_EQ(1, Items()->GetCountChannelsOfCompressor(kDsCompFakeB));

  // A third item over the whole category takes the first entry no item uses.
  TDsCompBox* other = Create<TDsCompBox>(nullptr);
  TFVDSAudioCompressionItems* items = other->Compression()->Compressions();
  TStringList devices;
  items->GetAvailableCompressionDevices(&devices);
  items->GetItem(0)->SetCompressor("Test Compressor");
  items->Add();
  EXPECT_EQ(devices[0], items->GetItem(1)->DeviceName());
  TFVDSAudioCompressionItem* third = items->Add();
  EXPECT_EQ(devices[1], third->DeviceName());
  other->Free();
}

// Both "Data" forms: the item's names and the compressor state (count 5)
// come back byte for byte; a count of 0 or below is empty; a count beyond
// the stored bytes is refused before anything is allocated.
TEST_F(DSCompression, StoredDataRoundTripsAndBadCountsAreRefused) {
  const String five =
      "object TDsCompBox\n"
      "  Compression.Compressions = <\n"
      "    item\n"
      "      Params.Data = {\n"
      "        050000000102030405}\n"
      "      ChannelMask = [spFrontLeft, spFrontRight]\n"
      "      Data = (\n"
      "        '@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\999Gone'\n"
      "        'Gone')\n"
      "    end>\n"
      "end\n";
  ReadComponentFromText(five, box);
  ASSERT_EQ(1, Items()->Count());
  TFVDSAudioCompressionItem* item = Items()->GetItem(0);
  EXPECT_EQ("0102030405", Hex(item->Params()->GetData()));
  // An absent compressor is kept as stored, nothing reported.
  EXPECT_EQ("@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\999Gone", item->DeviceName());
  EXPECT_EQ("Gone", item->Compressor());
  EXPECT_FALSE(item->GetMoniker());
  EXPECT_FALSE(item->HasDialog());
  EXPECT_EQ(0u, item->Compression());
  EXPECT_EQ(five, WriteComponentToText(box));

  struct Row {
    const char* data;
    bool raises;
  };
  const Row rows[] = {
      {"00000000", false}, {"FFFFFFFF", false}, {"0500000001020304", true}, {"FFFFFF7F00", true}, {"0200", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.data);
    TDsCompBox* other = Create<TDsCompBox>(nullptr);
    const String text = String("object TDsCompBox\n  Compression.Compressions = <\n    item\n      Params.Data = {") +
                        r.data + "}\n    end>\nend\n";
    if (r.raises) {
      EXPECT_THROW(ReadComponentFromText(text, other), EReadError);
    } else {
      ReadComponentFromText(text, other);
      EXPECT_TRUE(other->Compression()->Compressions()->GetItem(0)->Params()->IsEmpty());
      EXPECT_EQ(String::npos, WriteComponentToText(other).find("Params.Data"));
    }
    other->Free();
  }

  TDSCompressionItemParams* p = item->Params();
  p->Allocate(5);
  EXPECT_EQ("0102030405", Hex(p->GetData()));  // the same size keeps the bytes
  p->Allocate(2);
  EXPECT_EQ(2, p->IntGetSize());
  p->Assign(nullptr);
  EXPECT_TRUE(p->IsEmpty());
}

// SetDefaults against the test compressor's offer and against the run
// time's PCM entry (whose output offers nothing while unconnected).
TEST_F(DSCompression, SetDefaultsAdaptsTheFormatToTheOffer) {
  struct Row {
    const char* name;
    const char* compressor;
    bool keep;
    DsCompFormat before, after;
  };
  const Row rows[] = {
      {"offered stereo kept", "Test Compressor", true, {2, 16, 44100, 3}, {2, 16, 44100, 3}},
      {"extensible rate kept", "Test Compressor", true, {2, 24, 48000, 3}, {2, 24, 48000, 3}},
      {"rate not offered: the first format's", "Test Compressor", true, {2, 16, 96000, 3}, {2, 16, 22050, 3}},
      {"bits not offered: the first PCM's", "Test Compressor", true, {1, 12, 8000, 1}, {1, 16, 8000, 1}},
      {"six channels: mask 2^6-1 counts", "Test Compressor", true, {6, 20, 44100, 0x3F}, {1, 16, 44100, 0x3F}},
      {"mask not offered", "Test Compressor", true, {2, 16, 44100, 0x30}, {2, 16, 44100, 3}},
      {"without keep: the first format", "Test Compressor", false, {2, 16, 44100, 3}, {1, 16, 22050, 3}},
      {"without keep, six channels", "Test Compressor", false, {6, 24, 48000, 0x3F}, {1, 16, 22050, 0x3F}},
      // The run time's PCM entry offers the compression manager's PCM formats.
      {"PCM entry, keep", "PCM", true, {2, 16, 44100, 3}, {2, 16, 44100, 3}},
      {"PCM entry, keep, rate not offered", "PCM", true, {2, 16, 12345, 3}, {2, 16, 8000, 3}},
      {"PCM entry, without keep", "PCM", false, {2, 16, 44100, 3}, {1, 8, 8000, 3}},
      {"no compressor keeps the values", "", true, {2, 16, 44100, 3}, {2, 16, 44100, 3}},
  };
  TFVDSAudioCompressionItem* item = Items()->GetItem(0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    item->SetCompressor(r.compressor);
    SetFormat(item, r.before);
    item->SetDefaults(r.keep);
    EXPECT_EQ(r.after, FormatOf(item));
  }
  // Choosing by name adapts with Keep and drops the stored state.
  item->SetCompressor("");
  item->Params()->SetData({1, 2});
  SetFormat(item, {2, 16, 96000, 3});
  item->SetCompressor("Test Compressor");
  EXPECT_EQ((DsCompFormat{2, 16, 22050, 3}), FormatOf(item));
  EXPECT_TRUE(item->Params()->IsEmpty());

  // Plain stores with clamps.
  item->SetChannels(0);
  item->SetBitsPerSample(-8);
  item->SetSamplesPerSec(0);
  EXPECT_EQ((DsCompFormat{1, 0, 1, 3}), FormatOf(item));
}

// SetParams asks the instance for the capability equal to the item's
// format (PCM by channels, rate and bits; extensible also by valid bits and
// mask) and loads the stored state.
TEST_F(DSCompression, SetParamsChoosesTheMatchingCapability) {
  struct Row {
    const char* name;
    DsCompFormat format;
    int chosen;  // index into the offer, -1 for none
  };
  const Row rows[] = {
      {"PCM stereo", {2, 16, 44100, 3}, 1},
      {"PCM mono 8 bit", {1, 8, 8000, 1}, 3},
      {"extensible", {2, 24, 48000, 3}, 2},
      {"extensible, other mask", {2, 24, 48000, 0x30}, -1},
      {"not offered", {2, 16, 96000, 3}, -1},
  };
  TFVDSAudioCompressionItem* item = Items()->GetItem(0);
  item->SetCompressor("Test Compressor");
  item->Params()->SetData({2, 0, 0, 0, 0xAB, 0xCD});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetFormat(item, r.format);
    Ref<IBaseFilter> filter;
    ASSERT_TRUE(Succeeded(item->GetMoniker()->BindToObject(nullptr, nullptr, IBaseFilter::IID,
                                                           reinterpret_cast<void**>(filter.out()))));
    item->SetParams(filter.get());
    dsfakecomp::TFakeCompressor* fake = dsfakecomp::AsFake(filter.get());
    ASSERT_TRUE(fake);
    EXPECT_EQ(r.chosen < 0 ? std::vector<BYTE>{} : DsCompOffer()[static_cast<std::size_t>(r.chosen)], fake->Chosen);
    EXPECT_EQ((std::vector<BYTE>{0xAB, 0xCD}), fake->State);
  }
  item->SetParams(nullptr);
}

// A scripted property frame changes the test compressor's state; Params
// keep it, a form file keeps it, and SetParams loads it into a new
// instance. The run time's compressors and a compressor without pages show
// no dialog.
TEST_F(DSCompression, DialogStateIsKeptAndLoadedIntoNewInstances) {
  int shown = 0;
  std::vector<CLSID> pages;
  com::PropertyFramePresenter before = com::SetPropertyFramePresenter(
      [&](HWND, const String&, IUnknown** objects, ULONG count, const CLSID* ids, ULONG idCount) -> HRESULT {
        ++shown;
        pages.assign(ids, ids + idCount);
        EXPECT_EQ(1u, count);
        dsfakecomp::TFakeCompressor* fake = dsfakecomp::AsFake(objects[0]);
        EXPECT_TRUE(fake);
        if (fake) {
          fake->State.push_back(static_cast<BYTE>(0x10 + shown));
        }
        return S_OK;
      });
  TFVDSAudioCompressionItem* item = Items()->GetItem(0);
  EXPECT_FALSE(item->ShowDialog());
  EXPECT_FALSE(item->HasDialog());  // the run time's PCM entry
  item->SetCompressor("Test Compressor (2)");
  EXPECT_FALSE(item->HasDialog());
  item->SetCompressor("Test Compressor");
  EXPECT_TRUE(item->HasDialog());
  EXPECT_TRUE(item->ShowDialog());
  EXPECT_TRUE(item->ShowDialog());  // the second dialog starts from the first's state
  EXPECT_EQ(2, shown);
  ASSERT_EQ(1u, pages.size());
  EXPECT_EQ(dsfakecomp::kFakePageClsid, pages[0]);
  EXPECT_EQ("020000001112", Hex(item->Params()->GetData()));

  const String text = WriteComponentToText(box);
  EXPECT_NE(String::npos, text.find("Params.Data = {\n        06000000020000001112}")) << text;
  TDsCompBox* again = Create<TDsCompBox>(nullptr);
  ReadComponentFromText(text, again);
  TFVDSAudioCompressionItem* loaded = again->Compression()->Compressions()->GetItem(0);
  Ref<IBaseFilter> filter;
  ASSERT_TRUE(Succeeded(loaded->GetMoniker()->BindToObject(nullptr, nullptr, IBaseFilter::IID,
                                                           reinterpret_cast<void**>(filter.out()))));
  loaded->SetParams(filter.get());
  EXPECT_EQ((std::vector<BYTE>{0x11, 0x12}), dsfakecomp::AsFake(filter.get())->State);
  again->Free();

  // Choosing another compressor drops the state.
  item->SetCompressor("PCM");
  EXPECT_TRUE(item->Params()->IsEmpty());
  EXPECT_FALSE(item->ShowDialog());
  com::SetPropertyFramePresenter(before);
}

TEST_F(DSCompression, ADialogThatShortensTheStateKeepsNoBytesOfTheOldOne) {
  // Each dialog edits the compressor's state; Params then hold exactly what
  // the compressor saved after it, however long the state was before.
  struct Row {
    const char* edit;
    std::function<void(std::vector<BYTE>&)> apply;
    const char* params;
  };
  const Row rows[] = {
      {"three bytes", [](std::vector<BYTE>& s) { s = {0x11, 0x12, 0x13}; }, "03000000111213"},
      {"one byte fewer", [](std::vector<BYTE>& s) { s.pop_back(); }, "020000001112"},
      {"none left", [](std::vector<BYTE>& s) { s.clear(); }, "00000000"},
  };
  const Row* current = nullptr;
  com::PropertyFramePresenter before = com::SetPropertyFramePresenter(
      [&](HWND, const String&, IUnknown** objects, ULONG, const CLSID*, ULONG) -> HRESULT {
        if (dsfakecomp::TFakeCompressor* fake = dsfakecomp::AsFake(objects[0]))
          current->apply(fake->State);
        return S_OK;
      });
  TFVDSAudioCompressionItem* item = Items()->GetItem(0);
  item->SetCompressor("Test Compressor");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.edit);
    current = &row;
    EXPECT_TRUE(item->ShowDialog());
    EXPECT_EQ(row.params, Hex(item->Params()->GetData()));
  }
  com::SetPropertyFramePresenter(before);
}

}  // namespace

// A collection owned by a sub-object shares that object's lock, names it as
// its owner and makes its items as the component's collection does.
TEST_F(DSCompression, ItemsOwnedByASubObjectShareItsLock) {
  TFVDSAudioCompression* owner = box->Compression();
  auto* items = Create<TFVDSAudioCompressionItems>(owner);
  EXPECT_EQ(owner, items->GetOwner());
  EXPECT_EQ(owner->Lock()->Instance(), items->Lock()->Instance());
  EXPECT_NE(owner->Lock().get(), items->Lock().get());  // a copy with its own notification
  TFVDSAudioCompressionItem* item = items->Add();
  EXPECT_EQ(FVDSCompression::PcmCompressorName, item->DeviceName());
  EXPECT_EQ((DsCompFormat{2, 16, 44100, 3}), FormatOf(item));
  items->Free();
}
