/*
 * Exercises audio compression settings from a raw wave format record to the form file and back.
 * Records built by Record go into a format through SetFormat, through a stream laid out by Blob,
 * or through the format chooser, and are then checked by size, name and bytes. The two direct
 * routes must refuse a record that is not whole and keep the earlier format. A small holder
 * component publishes the list so that the form reader and writer can be used on it. The last test
 * covers the start operation, which must own copies of its data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/FVCompression.h"
#include "platform/acm/Acm.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"
#include "rtl/Streams.h"

namespace {

// A component that publishes a compression list, as the loggers do.
class TCompressionHolder : public TQBComponent {
  FV_CLASS(TCompressionHolder, TQBComponent)
  explicit TCompressionHolder(TComponent* AOwner) : TQBComponent(AOwner) {
    // FLock comes from the base class, whose constructor has finished by now. The destructor frees
    // the list before the base is torn down, so the list does not outlive that lock.
    FCompression = Create<TFVAudioCompression>(this, FLock);
  }
  ~TCompressionHolder() override { FCompression->Free(); }
  TFVAudioCompression* Compression() const { return FCompression; }
  // Copies the settings into the list already held. The pointer stays the same for the holder's
  // lifetime, and the caller keeps ownership of Value.
  void SetCompression(TFVAudioCompression* Value) { FCompression->Assign(Value); }

private:
  TFVAudioCompression* FCompression;
};

}  // namespace

FV_PUBLISHED(TCompressionHolder,
             .Prop("Compression", &TCompressionHolder::Compression, &TCompressionHolder::SetCompression))

namespace {

// Builds an 18-byte header followed by extra zero bytes. cbSize is only written into the header,
// not checked against extra, so the two can disagree: cbSize 30 with extra 2 gives 20 bytes that
// claim to be 48.
std::vector<std::uint8_t> Record(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                 std::uint16_t cbSize = 0, std::size_t extra = 0) {
  std::vector<std::uint8_t> r(sizeof(WAVEFORMATEX) + extra, 0);
  WAVEFORMATEX w{};
  w.wFormatTag = tag;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.nBlockAlign = 65;
  w.cbSize = cbSize;
  std::memcpy(r.data(), &w, sizeof(w));
  return r;
}

struct HolderPtr {
  TCompressionHolder* p = Create<TCompressionHolder>(nullptr);
  ~HolderPtr() { p->Free(); }
  TCompressionHolder* operator->() const { return p; }
};

// Relies on a new list already having one item. The pointer belongs to the holder and ends with
// it.
TFVCompressionFormat* FirstFormat(TCompressionHolder* h) { return h->Compression()->Compressions()->GetItem(0)->Format(); }

TEST(CompressionFormat, NewIsEmptyUnnamedAndNotWritten) {
  HolderPtr h;
  h->SetName("Logger1");
  auto* c = h->Compression();
  EXPECT_FALSE(c->Enabled());
  ASSERT_EQ(c->Compressions()->Count(), 1);
  auto* f = FirstFormat(h.p);
  EXPECT_TRUE(f->IsEmpty());
  EXPECT_EQ(f->GetName(), "[ Empty ]");
  EXPECT_EQ(c->Compressions()->GetItem(0)->GetDisplayName(), "[ Empty ]");
  // An empty format does not report size 0: it has the size of the largest record any installed
  // codec needs, which is asked for here because it depends on the system.
  std::uint32_t largest = 0;
  ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
  EXPECT_EQ(f->GetFormatSize(), static_cast<Integer>(largest));
  EXPECT_EQ(WriteComponentToText(h.p).find("FormatData"), String::npos);
}

TEST(CompressionFormat, NamesFromTheTagDetails) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> record;
    String expected;
  };
  // One channel reads Mono, two Stereo, and other counts are spelled as a number. The two spaces
  // after Hz and the one at the end are part of the name. An unknown tag still counts as a format,
  // so IsEmpty stays false for it.
  const std::vector<Case> cases = {
      {"GSM mono", Record(WAVE_FORMAT_GSM610, 1, 8000, 2, 2), "GSM 6.10 [ Mono, 8000 Hz  ] "},
      {"IMA stereo", Record(WAVE_FORMAT_IMA_ADPCM, 2, 44100, 2, 2), "IMA ADPCM [ Stereo, 44100 Hz  ] "},
      {"six channels", Record(WAVE_FORMAT_PCM, 6, 48000), "PCM [ 6 Channels, 48000 Hz  ] "},
      {"a tag no codec knows", Record(0x55, 2, 44100), "[ Unknown ]"},
  };
  HolderPtr h;
  auto* f = FirstFormat(h.p);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f->SetFormat(c.record.data(), static_cast<Integer>(c.record.size()));
    EXPECT_FALSE(f->IsEmpty());
    EXPECT_EQ(f->GetName(), c.expected);
  }
}

// A record set directly is held to what a stored one must be (a whole
// header and the cbSize extra bytes it claims): anything else would be read
// past its end by the codec calls and could not be read back from the form
// file it is written to. It is refused and the format kept.
TEST(CompressionFormat, SetFormatRefusesARecordThatIsNotWhole) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> record;
    Integer size;  // -1: the record's
    bool ok;
  };
  // Two limits are at work: at least 18 bytes, and at least 18 plus cbSize. With cbSize 2 a record
  // needs 20, so a given size of 19 fails even though the buffer holds 20. Bytes beyond the need
  // are accepted and counted: cbSize 0 with 2 extra bytes keeps size 20.
  const std::vector<Case> cases = {
      {"a record too short for its header", std::vector<std::uint8_t>(10, 1), -1, false},
      {"17 bytes", std::vector<std::uint8_t>(17, 0), -1, false},
      {"cbSize beyond the record", Record(WAVE_FORMAT_GSM610, 1, 8000, 30, 2), -1, false},
      {"cbSize beyond the size given", Record(WAVE_FORMAT_GSM610, 1, 8000, 2, 2), 19, false},
      {"a negative size", Record(WAVE_FORMAT_PCM, 2, 44100), -5, false},
      {"a whole record", Record(WAVE_FORMAT_GSM610, 1, 8000, 2, 2), -1, true},
      {"bytes past cbSize", Record(WAVE_FORMAT_PCM, 2, 44100, 0, 2), -1, true},
  };
  RegisterClass(TCompressionHolder::StaticClassInfo());
  const auto before = Record(WAVE_FORMAT_ALAW, 1, 8000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HolderPtr h;
    h->SetName("Logger1");
    auto* f = FirstFormat(h.p);
    // A known format goes in first, so that a refusal can be told from a format that was cleared
    // or half replaced.
    f->SetFormat(before.data(), 18);
    // Since -1 means the record's own size, the negative case has to use another value, -5.
    const Integer size = c.size == -1 ? static_cast<Integer>(c.record.size()) : c.size;
    if (c.ok) {
      f->SetFormat(c.record.data(), size);
      EXPECT_EQ(f->GetFormatSize(), size);
    } else {
      EXPECT_THROW(f->SetFormat(c.record.data(), size), EArgumentException);
      EXPECT_EQ(f->GetFormatSize(), 18);
      EXPECT_EQ(f->GetName(), "CCITT A-Law [ Mono, 8000 Hz  ] ");
    }
    // What is held reads back from the form it is written to.
    const String text = WriteComponentToText(h.p);
    HolderPtr back;
    EXPECT_NO_THROW(ReadComponentFromText(text, back.p)) << text;
    EXPECT_EQ(FirstFormat(back.p)->GetFormatSize(), f->GetFormatSize());
  }
}

TEST(CompressionFormat, GetFormatCopiesAtMostTheGivenSize) {
  HolderPtr h;
  auto* f = FirstFormat(h.p);
  auto rec = Record(WAVE_FORMAT_GSM610, 1, 8000, 2, 2);
  rec[18] = 0x40;
  rec[19] = 0x01;
  f->SetFormat(rec.data(), 20);
  // The 0xEE filler shows where copying stopped. Asking for 4 of 20 bytes must leave small[4]
  // alone, and asking for 30 must write only the 20 that exist and leave big[20] alone.
  std::vector<std::uint8_t> small(8, 0xEE);
  f->GetFormat(small.data(), 4);
  EXPECT_EQ(std::vector<std::uint8_t>(small.begin(), small.begin() + 4), std::vector<std::uint8_t>(rec.begin(), rec.begin() + 4));
  EXPECT_EQ(small[4], 0xEE);
  std::vector<std::uint8_t> big(30, 0xEE);
  f->GetFormat(big.data(), 30);
  EXPECT_EQ(std::vector<std::uint8_t>(big.begin(), big.begin() + 20), rec);
  EXPECT_EQ(big[20], 0xEE);
}

TEST(CompressionFormat, FormatDataRoundTripsThroughAForm) {
  String text;
  auto rec = Record(WAVE_FORMAT_GSM610, 1, 8000, 2, 2);
  rec[18] = 0x40;
  rec[19] = 0x01;
  {
    HolderPtr h;
    h->SetName("Logger1");
    h->Compression()->SetEnabled(true);
    FirstFormat(h.p)->SetFormat(rec.data(), 20);
    h->Compression()->Compressions()->Add();  // stays empty
    text = WriteComponentToText(h.p);
  }
  EXPECT_NE(text.find("FormatData"), String::npos) << text;
  RegisterClass(TCompressionHolder::StaticClassInfo());
  HolderPtr back;
  ReadComponentFromText(text, back.p);
  auto* items = back->Compression()->Compressions();
  EXPECT_TRUE(back->Compression()->Enabled());
  // The new holder starts with one item of its own, so 2 also shows that reading replaces the
  // list; appending would give 3.
  ASSERT_EQ(items->Count(), 2);
  std::vector<std::uint8_t> got(20);
  EXPECT_EQ(items->GetItem(0)->Format()->GetFormatSize(), 20);
  items->GetItem(0)->Format()->GetFormat(got.data(), 20);
  EXPECT_EQ(got, rec);
  EXPECT_TRUE(items->GetItem(1)->Format()->IsEmpty());
  EXPECT_EQ(WriteComponentToText(back.p), text);
}

// Lays out a stored format: a four-byte size, lowest byte first, then the data. The size is
// independent of the data so that it can lie: 20 becomes 14 00 00 00 in hex, and -5 becomes FB FF
// FF FF.
std::vector<std::uint8_t> Blob(std::int64_t size, const std::vector<std::uint8_t>& bytes) {
  const auto n = static_cast<std::uint32_t>(size);
  std::vector<std::uint8_t> b(4 + bytes.size());
  for (int i = 0; i < 4; ++i)
    b[i] = static_cast<std::uint8_t>(n >> (8 * i));
  std::copy(bytes.begin(), bytes.end(), b.begin() + 4);
  return b;
}

// A stored record is checked before anything is allocated; a bad one raises
// EReadError naming the property and leaves the format as it was.
TEST(CompressionFormat, StoredRecordsAreCheckedBeforeUse) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
    bool ok;
  };
  const auto gsm = Record(WAVE_FORMAT_GSM610, 1, 8000, 2, 2);
  // The upper limit follows from cbSize being 16 bits wide: a record has at most 18 + 65535 =
  // 65553 bytes, and 18 + 65536 is one more. Blob(40, gsm) promises 40 bytes where 20 follow. The
  // blob {1, 0} ends inside the size itself.
  const std::vector<Case> cases = {
      {"a whole record", Blob(20, gsm), true},
      {"record with bytes past cbSize", Blob(20, Record(WAVE_FORMAT_PCM, 2, 44100, 0, 2)), true},
      {"size 0 loads as empty", Blob(0, {}), true},
      {"no size at all", {1, 0}, false},
      {"shorter than a header", Blob(1, {7}), false},
      {"17 bytes", Blob(17, std::vector<std::uint8_t>(17)), false},
      {"larger than any record", Blob(18 + 65536, {}), false},
      {"negative", Blob(-5, {}), false},
      {"huge, past the data", Blob(0x7FFFFFFF, gsm), false},
      {"past the data", Blob(40, gsm), false},
      {"cbSize beyond the record", Blob(20, Record(WAVE_FORMAT_GSM610, 1, 8000, 30, 2)), false},
  };
  HolderPtr h;
  auto* f = FirstFormat(h.p);
  const auto before = Record(WAVE_FORMAT_ALAW, 1, 8000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again in each round, because an accepted record from the round before has replaced it.
    f->SetFormat(before.data(), 18);
    TMemoryStream* s = Create<TMemoryStream>();
    // Runs at the end of each round, including the one left by continue, so no stream is leaked.
    rtl::ScopeExit free([s] { s->Free(); });
    s->WriteBuffer(c.blob.data(), static_cast<Int64>(c.blob.size()));
    // Writing leaves the position at the end; without the rewind ReadData would find no data.
    s->SetPosition(0);
    if (c.ok) {
      EXPECT_NO_THROW(f->ReadData(s));
      continue;
    }
    // Caught by hand rather than with EXPECT_THROW because the message must be checked too. An
    // error of another type is not caught here and fails the test.
    try {
      f->ReadData(s);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_NE(String(e.what()).find("FormatData"), String::npos) << e.what();
    }
    EXPECT_EQ(f->GetFormatSize(), 18);
    EXPECT_EQ(f->GetName(), "CCITT A-Law [ Mono, 8000 Hz  ] ");
  }
  // The loop only showed that size 0 does not raise. Starting from a real format proves that the
  // load itself empties it.
  f->SetFormat(before.data(), 18);
  TMemoryStream* s = Create<TMemoryStream>();
  rtl::ScopeExit free([s] { s->Free(); });
  auto zero = Blob(0, {});
  s->WriteBuffer(zero.data(), 4);
  s->SetPosition(0);
  f->ReadData(s);
  EXPECT_TRUE(f->IsEmpty());
}

TEST(CompressionItem, ShowDialogOpensOnTheStoredFormatAndKeepsItOnCancel) {
  HolderPtr h;
  auto* item = h->Compression()->Compressions()->GetItem(0);
  std::vector<std::uint8_t> initial;
  std::uint32_t style = 0;
  int answer = -1;
  // Answers in place of the dialog: the result is an index into formats, or -1 for cancel. It
  // records the style and the header the dialog was opened with, copied out so that they can be
  // examined after the call.
  auto previous = acm::SetFormatChooser([&](const ACMFORMATCHOOSEA& req, const std::vector<acm::FormatChoice>& formats) {
    style = req.fdwStyle;
    initial.assign(reinterpret_cast<const std::uint8_t*>(req.pwfx),
                   reinterpret_cast<const std::uint8_t*>(req.pwfx) + sizeof(WAVEFORMATEX));
    if (answer < 0)
      return -1;
    for (std::size_t i = 0; i < formats.size(); ++i) {
      auto* w = reinterpret_cast<const WAVEFORMATEX*>(formats[i].Format.data());
      if (w->wFormatTag == WAVE_FORMAT_IMA_ADPCM && w->nChannels == 2 && w->nSamplesPerSec == 22050)
        return static_cast<int>(i);
    }
    return -1;
  });
  // The chooser is global and the lambda refers to locals of this test, so it must be taken out
  // again on every way out, a failed ASSERT included.
  rtl::ScopeExit restore([&] { acm::SetFormatChooser(previous); });

  EXPECT_FALSE(item->ShowDialog());  // cancel
  EXPECT_EQ(style, ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT);
  auto* w = reinterpret_cast<const WAVEFORMATEX*>(initial.data());
  // With nothing stored yet, the dialog opens on GSM 6.10, mono, 8000 Hz. That proposal must not
  // end up in the item when the user cancels.
  EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_GSM610);
  EXPECT_EQ(w->nChannels, 1);
  EXPECT_EQ(w->nSamplesPerSec, 8000u);
  EXPECT_TRUE(item->Format()->IsEmpty());

  answer = 1;
  ASSERT_TRUE(item->ShowDialog());
  EXPECT_EQ(item->GetName(), "IMA ADPCM [ Stereo, 22050 Hz  ] ");
  // The size must be that of the chosen record, header plus its cbSize, and not the largest-record
  // size an empty format reports.
  EXPECT_EQ(item->Format()->GetFormatSize(),
            static_cast<Integer>(sizeof(WAVEFORMATEX) + item->Format()->FormatRecord()->cbSize));

  answer = -1;
  EXPECT_FALSE(item->ShowDialog());
  // Fetched again because the chooser refilled initial, which may move its storage.
  w = reinterpret_cast<const WAVEFORMATEX*>(initial.data());
  EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_IMA_ADPCM);  // opened on the stored format
  EXPECT_EQ(item->GetName(), "IMA ADPCM [ Stereo, 22050 Hz  ] ");
}

TEST(StartAudioCompression, KeepsItsOwnCopies) {
  auto rec = Record(WAVE_FORMAT_GSM610, 1, 8000, 2, 2);
  std::vector<std::uint8_t> data = {1, 2, 3};
  auto op = MakeOp<TFVStartAudioCompressionOperation>(8000.0f, reinterpret_cast<const WAVEFORMATEX*>(rec.data()),
                                                      data.data(), 3);
  // Overwrites the sources in place. An operation that had kept the caller's pointers would now
  // show tag 0, cbSize 0 and zero data.
  rec.assign(rec.size(), 0);
  data.assign(3, 0);
  auto* start = dynamic_cast<TFVStartAudioCompressionOperation*>(op.get());
  ASSERT_TRUE(start);
  EXPECT_EQ(start->SampleRate, 8000.0);
  ASSERT_TRUE(start->WaveFormat());
  EXPECT_EQ(start->WaveFormat()->wFormatTag, WAVE_FORMAT_GSM610);
  EXPECT_EQ(start->WaveFormat()->cbSize, 2);
  EXPECT_EQ(std::memcmp(start->FormatData(), "\1\2\3", 3), 0);
  EXPECT_EQ(start->FormatSize(), 3);
  // Null inputs must stay null in the operation, so a receiver can tell that no format was given.
  auto bare = MakeOp<TFVStartAudioCompressionOperation>(44100.0f, nullptr, nullptr, 0);
  auto* b = dynamic_cast<TFVStartAudioCompressionOperation*>(bare.get());
  EXPECT_EQ(b->WaveFormat(), nullptr);
  EXPECT_EQ(b->FormatData(), nullptr);
}

}  // namespace
