// The generic audio filter and generator of both builds (value objects and
// interfaces) between real pins: copy counts, what the handler's OutBuffer and
// flags decide, silence without a handler, form files read by each build, the
// registration of both under one name, and a sox file halved through the
// value objects' sample proxies into a logged file that sox reads back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio-io/FVWaveLogger.h"
#include "audio-io/FVWavePlayer.h"
#include "audio-io/tests/PlayerTestKit.h"
#include "audio/tests/GenTestKit.h"
#include "generic/basic/FVGenericFilter.h"
#include "generic/basic/FVGenericGen.h"
#include "generic/template/FVGenericFilter.h"
#include "generic/template/FVGenericGen.h"
#include "rtl/Classes.h"

namespace {

using streamtest::TBox;
using streamtest::TLog;
using streamtest::TScriptedMaster;
using TmplFilter = fvtemplate::TFVGenericFilter;
using TmplGen = fvtemplate::TFVGenericGen;
using BasicFilter = fvbasic::TFVGenericFilter;
using BasicGen = fvbasic::TFVGenericGen;

// Sends hand-made buffers through a filter, or draws them from a generator, and judges the
// component by what the sink at the far end logged: the number of buffers, their samples, and
// often whether the data pointer is the one that went in. Filters are driven from the source end
// with SubmitBuffer, generators from the sink end with Pull; both run on the test's own thread, so
// results can be read straight after the call. The form tests register one build's classes at a
// time, because both builds use the same class names.
std::uint64_t Copies() { return TTRSmartBuffer::CopyCount(); }

// Each sample tells its own position: base + frame * 10 + channel, so frame 3, channel 1 holds 31
// with base 0. Later expectations are worked out from this.
Ref<IFVAudioBuffer> Frames(Cardinal n, Integer base = 0) {
  return streamtest::Audio16(44100, 2, n, [base](Cardinal f, Cardinal c) { return Integer(base + f * 10 + c); });
}

// Gives logged data its audio interface. The pointer comparisons in the tests depend on this
// wrapping the logged container instead of copying it.
Ref<IFVAudioBuffer> AudioOf(const Ref<ITRData>& data) { return TFVAudioBuffer::CreateUniversal(data.get()); }

// The first buffer goes to the handler by value and the second by reference, which is how a
// handler hands its result back.
void OnData(TmplFilter* f, std::function<void(TObject*, TFVCAudioBuffer, TFVCAudioBuffer&, bool&)> fn) {
  f->SetOnFilterData(TmplFilter::TFVAudioFilterNotify(std::move(fn)));
}

// A real audio source, the template filter and two sinks: `down` behind the
// filter and `other` beside it on the same source.
class TemplateFilter : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    up = Create<TBox>(form);
    down = Create<TBox>(form);
    filter = Create<TmplFilter>(form);
    src = up->Add(Create<TFVCVAudioSourcePin>(up, up->Lock, nullptr, upstream.Event()));
    sink = down->Add(Create<TFVCVAudioSinkPin>(down, down->Lock, downstream.Event()));
    // Left unconnected here; a test that needs a second reader of the source's buffers connects it
    // itself.
    other = down->Add(Create<TFVCVAudioSinkPin>(down, down->Lock, otherSink.Event()));
    ASSERT_TRUE(filter->InputPin()->Connect(src));
    ASSERT_TRUE(sink->Connect(filter->OutputPin()));
    // Sent once both links stand, so the filter and its sink see the stream start before the first
    // buffer comes.
    src->Notify(MakeOp<TCVStartWaveOperation>(nullptr, false));
  }
  // A test's handler holds references to locals of the test body, which are gone by now, so it is
  // taken off before the base class tears the components down.
  void TearDown() override {
    filter->SetOnFilterData({});
    streamtest::TStreamTest::TearDown();
  }
  TBox* up = nullptr;
  TBox* down = nullptr;
  TmplFilter* filter = nullptr;
  TFVCVAudioSourcePin* src = nullptr;
  TFVCVAudioSinkPin* sink = nullptr;
  TFVCVAudioSinkPin* other = nullptr;
  TLog upstream, downstream, otherSink;
};

TEST_F(TemplateFilter, WithoutHandlerOrWithAPassThroughHandlerNothingIsCopied) {
  Ref<IFVAudioBuffer> in = Frames(16);
  // The counter is a running total, so only differences mean anything. It is read after the input
  // is built, which keeps that work out of the count.
  const auto before = Copies();
  src->SubmitBuffer(Ref<ITRData>(in));
  int calls = 0;
  const auto me = std::this_thread::get_id();
  OnData(filter, [&](TObject* s, TFVCAudioBuffer i, TFVCAudioBuffer& o, bool& send) {
    EXPECT_EQ(s, filter);
    EXPECT_EQ(std::this_thread::get_id(), me);  // stNone: the delivering thread
    EXPECT_TRUE(send);
    EXPECT_TRUE(o.IsEqual(i));
    EXPECT_EQ(o.Read(), i.Read());
    ++calls;
  });
  EXPECT_TRUE(filter->GetHasEvent());
  src->SubmitBuffer(Ref<ITRData>(in));
  // Covers both submits, one without a handler and one with. The handler's own comparing and
  // reading count too, so they must not copy either.
  EXPECT_EQ(Copies(), before);
  // Only the second buffer met the handler; the first was submitted before it was set.
  EXPECT_EQ(calls, 1);
  const auto got = downstream.Buffers();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& d : got)
    EXPECT_EQ(AudioOf(d)->ByteRead(), in->ByteRead());  // the very container
}

TEST_F(TemplateFilter, WritingInBufferCopiesOnceAndLeavesUpstreamAndOtherSinksAlone) {
  ASSERT_TRUE(other->Connect(src));
  OnData(filter, [](TObject*, TFVCAudioBuffer in, TFVCAudioBuffer& out, bool&) {
    // Upstream still holds this data, so the multiply has to make a private copy. The assignment
    // after it only shares that copy, which is why exactly one copy is counted.
    in.Multiply(2);
    out = in;  // the filter's own handle now shares in's container
  });
  Ref<IFVAudioBuffer> in = Frames(8);
  const auto before = Copies();
  src->SubmitBuffer(Ref<ITRData>(in));
  EXPECT_EQ(Copies() - before, 1u);
  ASSERT_EQ(downstream.Buffers().size(), 1u);
  Ref<IFVAudioBuffer> sent = AudioOf(downstream.Buffers()[0]);
  // Frame 3, channel 1 was 31. The filter's sink gets it doubled, while the caller's buffer and
  // the sink beside the filter keep 31.
  EXPECT_EQ(sent->GetItem(3, 1), 62);
  EXPECT_EQ(in->GetItem(3, 1), 31);
  ASSERT_EQ(otherSink.Buffers().size(), 1u);
  EXPECT_EQ(AudioOf(otherSink.Buffers()[0])->GetItem(3, 1), 31);
}

TEST_F(TemplateFilter, OutBufferAssignedAnotherBufferSendsItsData) {
  // Four frames with values from 1000 against an input of eight frames, so neither the size nor
  // the data can be mistaken for the input's.
  const TFVCAudioBuffer replacement(Frames(4, 1000));
  OnData(filter, [&](TObject*, TFVCAudioBuffer, TFVCAudioBuffer& out, bool&) { out = replacement; });
  src->SubmitBuffer(Ref<ITRData>(Frames(8)));
  ASSERT_EQ(downstream.Buffers().size(), 1u);
  Ref<IFVAudioBuffer> sent = AudioOf(downstream.Buffers()[0]);
  EXPECT_EQ(sent->GetSize(), 4u);
  // Equal pointers show that the assigned buffer's own block was sent, without a copy on the way.
  EXPECT_EQ(sent->ByteRead(), replacement.Read());
}

TEST_F(TemplateFilter, SendOutputDataFalseAndTwoSendDataCallsSendExactlyTwo) {
  OnData(filter, [&](TObject*, TFVCAudioBuffer in, TFVCAudioBuffer&, bool& send) {
    // Turns off the send that would follow the handler, so only the two explicit SendData calls
    // deliver anything.
    send = false;
    filter->SendData(in);
    // The first send still shares this block with the log, so Add must copy before writing.
    // Otherwise the first logged buffer would change as well, and both would read 21 instead of 20
    // and 21.
    in.Add(1);
    filter->SendData(in);
  });
  src->SubmitBuffer(Ref<ITRData>(Frames(4)));
  const auto got = downstream.Buffers();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(AudioOf(got[0])->GetItem(2, 0), 20);
  EXPECT_EQ(AudioOf(got[1])->GetItem(2, 0), 21);
}

TEST_F(TemplateFilter, HandlerExceptionSendsNothingAndTheChainGoesOn) {
  bool fail = true;
  OnData(filter, [&](TObject*, TFVCAudioBuffer in, TFVCAudioBuffer& out, bool&) {
    in.Add(5);  // a private copy that must be released on the way out
    out = in;
    if (fail)
      throw Exception("handler failed");
  });
  Ref<IFVAudioBuffer> in = Frames(4);
  // The handler's exception must not leave SubmitBuffer, or the test would end here.
  src->SubmitBuffer(Ref<ITRData>(in));
  EXPECT_TRUE(downstream.Buffers().empty());
  EXPECT_EQ(in->GetItem(1, 0), 10);
  fail = false;
  src->SubmitBuffer(Ref<ITRData>(in));
  ASSERT_EQ(downstream.Buffers().size(), 1u);
  // Frame 1 starts at 10 and the handler adds 5. Had the failed run written into the caller's
  // buffer, this second pass over the same buffer would give 20.
  EXPECT_EQ(AudioOf(downstream.Buffers()[0])->GetItem(1, 0), 15);
}

TEST_F(TemplateFilter, DisabledFilterPassesBuffersWithoutTheHandler) {
  int calls = 0;
  OnData(filter, [&](TObject*, TFVCAudioBuffer, TFVCAudioBuffer&, bool&) { ++calls; });
  // A disabled filter is a plain pass-through: the buffer still arrives, only the handler is
  // skipped.
  filter->SetEnabled(false);
  src->SubmitBuffer(Ref<ITRData>(Frames(4)));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(downstream.Buffers().size(), 1u);
}

// The interface build's filter is the simple generic filter under the name
// TFVGenericFilter: its handler gets the interfaces.
TEST_F(TemplateFilter, InterfaceBuildFilterHandsOverTheInterfaces) {
  // Sits beside the fixture's template filter on the same source, with its own sink and log, so
  // the buffer that the other filter passes on is not counted here.
  auto* f = Create<BasicFilter>(form);
  EXPECT_TRUE(f->InheritsFrom(TFVSimpleGenericFilter::StaticClassInfo()));
  EXPECT_EQ(f->ClassName(), "TFVGenericFilter");
  TLog log;
  auto* s = down->Add(Create<TFVCVAudioSinkPin>(down, down->Lock, log.Event()));
  ASSERT_TRUE(f->InputPin()->Connect(src));
  ASSERT_TRUE(s->Connect(f->OutputPin()));
  Ref<IFVAudioBuffer> replacement = Frames(2, 500);
  f->SetOnProcessData(TFVProcessAudioNotify([&](TObject*, const Ref<IFVAudioBuffer>&, Ref<IFVAudioBuffer>& out, bool&) {
    out = replacement;
  }));
  src->SubmitBuffer(Ref<ITRData>(Frames(8)));
  ASSERT_EQ(log.Buffers().size(), 1u);
  EXPECT_EQ(AudioOf(log.Buffers()[0])->ByteRead(), replacement->ByteRead());
  // The fixture clears only its own filter's handler, so this one is taken off by hand.
  f->SetOnProcessData({});
}

// Generators pulled one buffer at a time by a scripted device output.
class GenericGen : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    master = Create<TScriptedMaster>(form);
  }
  template <class G>
  G* Make(Cardinal bits, Cardinal channels) {
    G* g = Create<G>(form);
    g->AudioFormat()->SetBits(bits);
    g->AudioFormat()->SetCountChannels(channels);
    // The size counts frames, so 15 is the last frame index of a generated buffer.
    g->AudioFormat()->SetBufferSize(16);
    return g;
  }
  template <class G>
  void Link(G* g) {
    // ASSERT_TRUE returns from the function it stands in, which is why Link returns void. A failed
    // connection therefore ends Link, not the test that called it.
    ASSERT_TRUE(master->Pin->Connect(g->OutputPin()));
  }
  std::vector<Ref<IFVAudioBuffer>> Sent() {
    std::vector<Ref<IFVAudioBuffer>> v;
    for (const auto& d : master->Log.Buffers())
      v.push_back(AudioOf(d));
    return v;
  }
  TScriptedMaster* master = nullptr;
};

TEST_F(GenericGen, WithoutHandlerEveryBufferIsSilence) {
  struct Row {
    Cardinal bits;
    std::uint8_t byte;  // every data byte; 8-bit silence is stored as 127
  };
  for (const Row& r : {Row{8, 127}, Row{16, 0}, Row{24, 0}, Row{32, 0}}) {
    for (bool tmpl : {true, false}) {
      SCOPED_TRACE(std::to_string(r.bits) + (tmpl ? " bits, template build" : " bits, interface build"));
      // One master serves all eight runs, four widths in two builds, so each run starts with no
      // link and an empty log.
      master->Pin->Disconnect();
      master->Log.Clear();
      // The common base pointer lets both builds go through the same checks.
      TFVCommonGen* g = tmpl ? static_cast<TFVCommonGen*>(Make<TmplGen>(r.bits, 2))
                             : static_cast<TFVCommonGen*>(Make<BasicGen>(r.bits, 2));
      ASSERT_TRUE(master->Pin->Connect(g->OutputPin()));
      master->Pull();
      master->Pull();
      const auto sent = Sent();
      ASSERT_EQ(sent.size(), 2u);
      for (const auto& b : sent) {
        ASSERT_EQ(b->GetBitsPerSample(), r.bits);
        const auto* p = static_cast<const std::uint8_t*>(b->ByteRead());
        for (Cardinal i = 0; i < b->GetByteSize(); ++i)
          ASSERT_EQ(p[i], r.byte) << i;
      }
      // The master outlives this generator, so the link is dropped before the generator is freed.
      master->Pin->Disconnect();
      g->Free();
    }
  }
}

TEST_F(GenericGen, TemplateHandlerFillsTheSentBufferAndItsFlagsDecide) {
  auto* g = Make<TmplGen>(16, 2);
  int n = 0;
  const auto me = std::this_thread::get_id();
  g->SetOnGenerate(TmplGen::TFVAudioBufferGenEvent([&](TObject* s, TFVCAudioBuffer& out, bool& populated,
                                                       bool& finished) {
    EXPECT_EQ(s, g);
    EXPECT_EQ(std::this_thread::get_id(), me);  // the pump's thread: here the master's pull
    // Both flags are preset for each call: a handler that leaves them alone sends its buffer and
    // keeps the stream going.
    EXPECT_TRUE(populated);
    EXPECT_FALSE(finished);
    for (Cardinal f = 0; f < out.GetSize(); ++f) {
      // The value names the buffer and the frame, so frame 15 of buffer 2 reads 215, and the
      // second channel holds the negative.
      out[f][0] = n * 100 + Integer(f);
      out[f][1] = -(n * 100 + Integer(f));
    }
    // Buffer 1 is held back without ending the stream. Buffer 2 ends it but is still sent, because
    // populated stays true for it.
    populated = n != 1;
    finished = n == 2;
    ++n;
  }));
  Link(g);
  // Five pulls are more than the three buffers the handler makes, so the last two must find a
  // stopped generator.
  for (int k = 0; k < 5; ++k)
    master->Pull();
  EXPECT_EQ(n, 3);  // nothing is made after the finished buffer
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);  // buffer 1 was not populated
  EXPECT_EQ(sent[0]->GetItem(15, 0), 15);
  EXPECT_EQ(sent[1]->GetItem(15, 0), 215);
  EXPECT_EQ(sent[1]->GetItem(15, 1), -215);
  // Pulling on after the end must not report the stop a second time.
  EXPECT_EQ(master->Log.Count<TCVStopOperation>(), 1);
  g->SetOnGenerate({});
}

TEST_F(GenericGen, InterfaceHandlerMayReplaceTheBuffer) {
  auto* g = Make<BasicGen>(16, 1);
  // Rate and length both differ from the generator's own buffers, which are 16 frames long, so a
  // replacement need not fit the format that was set up.
  Ref<IFVAudioBuffer> mine = TFVAudioBuffer::CreateSize(11025, 16, 1, 3);
  mine->SetValue(7);
  int n = 0;
  g->SetOnGenerate(BasicGen::TFVAudioBufferGenEvent([&](TObject*, Ref<IFVAudioBuffer>& out, bool& populated, bool&) {
    // Three calls try three answers: another buffer, no buffer at all, and populated set to false.
    // Only the first one sends anything.
    if (n == 0)
      out = mine;
    else if (n == 1)
      out = nullptr;  // nothing to send
    else
      populated = false;
    ++n;
  }));
  Link(g);
  for (int k = 0; k < 3; ++k)
    master->Pull();
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->ByteRead(), mine->ByteRead());
  // A replacement goes out as the handler supplied it, with no time stamp added by the generator.
  EXPECT_FALSE(sent[0]->GetTimeStamp()->Available());
  g->SetOnGenerate({});
}

TEST_F(GenericGen, HandlerExceptionDoesNotStopTheGenerator) {
  auto* g = Make<TmplGen>(16, 1);
  int n = 0;
  g->SetOnGenerate(TmplGen::TFVAudioBufferGenEvent([&](TObject*, TFVCAudioBuffer& out, bool&, bool&) {
    // The count goes up before the throw, so the second pull takes the normal path. The failed
    // pull sends nothing, which leaves one buffer full of 3s.
    if (n++ == 0)
      throw Exception("handler failed");
    out.Assign(Integer(3));
  }));
  Link(g);
  master->Pull();
  master->Pull();
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->GetItem(0, 0), 3);
  g->SetOnGenerate({});
}

// Form files: the same text in each build, and the legacy property.
namespace tform {
// The two form classes share the name TAudioForm in separate namespaces, so the same text can name
// either one. They differ in the component types of their fields and in the handler signatures.
class TAudioForm : public TComponent {
  FV_CLASS(TAudioForm, TComponent)
  using TComponent::TComponent;
  TmplFilter* Filter1 = nullptr;
  TmplGen* Gen1 = nullptr;
  void FilterData(TObject*, TFVCAudioBuffer, TFVCAudioBuffer&, bool&) {}
  void GenerateData(TObject*, TFVCAudioBuffer&, bool&, bool&) {}
};
// These names tie the class to the form text: the fields match the component names Filter1 and
// Gen1, and the methods are the values given to the events.
FV_PUBLISHED(TAudioForm, .Field("Filter1", &TAudioForm::Filter1)
                             .Field("Gen1", &TAudioForm::Gen1)
                             .Method("FilterData", &TAudioForm::FilterData)
                             .Method("GenerateData", &TAudioForm::GenerateData))
}  // namespace tform
namespace bform {
class TAudioForm : public TComponent {
  FV_CLASS(TAudioForm, TComponent)
  using TComponent::TComponent;
  BasicFilter* Filter1 = nullptr;
  BasicGen* Gen1 = nullptr;
  // This build's handlers take interface references where the other form has value objects, yet
  // they are published under the same names.
  void FilterData(TObject*, const Ref<IFVAudioBuffer>&, Ref<IFVAudioBuffer>&, bool&) {}
  void GenerateData(TObject*, Ref<IFVAudioBuffer>&, bool&, bool&) {}
};
FV_PUBLISHED(TAudioForm, .Field("Filter1", &TAudioForm::Filter1)
                             .Field("Gen1", &TAudioForm::Gen1)
                             .Method("FilterData", &TAudioForm::FilterData)
                             .Method("GenerateData", &TAudioForm::GenerateData))
}  // namespace bform

// Registers one build's two classes for the test and takes them back after.
class AudioForms : public streamtest::TStreamTest {
protected:
  void TearDown() override {
    // A class left registered would make the other build's Register raise in a later test, so this
    // runs whatever the test itself did.
    TearDownRegistrations();
    streamtest::TStreamTest::TearDown();
  }
  void UseTemplate() {
    fvtemplate::FVGenericFilter::Register();
    fvtemplate::FVGenericGen::Register();
    // Remembers what to take back; TearDownRegistrations works from this list alone.
    registered = {&TmplFilter::StaticClassInfo(), &TmplGen::StaticClassInfo()};
  }
  void UseBasic() {
    fvbasic::FVGenericFilter::Register();
    fvbasic::FVGenericGen::Register();
    registered = {&BasicFilter::StaticClassInfo(), &BasicGen::StaticClassInfo()};
  }
  void TearDownRegistrations() {
    for (const TClassInfo* c : registered)
      UnRegisterClass(*c);
    // A test may call this halfway to change builds. Emptying the list keeps the later call from
    // TearDown from unregistering the same classes twice.
    registered.clear();
  }
  template <class F>
  static std::unique_ptr<F, TObjectFree> Read(const String& text) {
    // The form has no owner, so the smart pointer frees it, also when reading the text throws.
    std::unique_ptr<F, TObjectFree> f(Create<F>(nullptr));
    ReadComponentFromText(text, f.get());
    return f;
  }
  std::vector<const TClassInfo*> registered;
};

// Compared whole with the writer's output, so the order of properties, the indentation and the
// line ends all matter. A text that loads equally well but is laid out differently would fail.
const char* const kSameForm =
    "object Form: TAudioForm\n"
    "  object Filter1: TFVGenericFilter\n"
    "    SynchronizeType = stQueue\n"
    "    OnProcessData = FilterData\n"
    "  end\n"
    "  object Gen1: TFVGenericGen\n"
    "    AudioFormat.ChannelMask = [spFrontCenter]\n"
    "    OnGenerate = GenerateData\n"
    "  end\n"
    "end\n";

TEST_F(AudioForms, EachBuildLoadsAndWritesTheSameFormText) {
  UseTemplate();
  {
    auto f = Read<tform::TAudioForm>(kSameForm);
    ASSERT_NE(f->Filter1, nullptr);
    ASSERT_NE(f->Gen1, nullptr);
    EXPECT_TRUE(f->Filter1->GetHasEvent());
    EXPECT_EQ(f->Filter1->SynchronizeType(), stQueue);
    EXPECT_TRUE(f->Gen1->GetOnGenerate());
    EXPECT_EQ(WriteComponentToText(f.get()), kSameForm);
  }
  // The first form has been freed by the end of its block. Its classes must now give up their
  // names before the other build can register under them.
  TearDownRegistrations();
  UseBasic();
  {
    auto f = Read<bform::TAudioForm>(kSameForm);
    ASSERT_NE(f->Filter1, nullptr);
    ASSERT_NE(f->Gen1, nullptr);
    EXPECT_TRUE(f->Filter1->GetHasEvent());
    EXPECT_EQ(f->Filter1->SynchronizeType(), stQueue);
    EXPECT_TRUE(f->Gen1->GetOnGenerate());
    EXPECT_EQ(WriteComponentToText(f.get()), kSameForm);
  }
}

TEST_F(AudioForms, BothBuildsRegisterOneNameOnThePageFonvelAndASecondBuildIsRefused) {
  EXPECT_STREQ(fvtemplate::FVGenericFilter::PalettePage, "Fonvel");
  EXPECT_STREQ(fvtemplate::FVGenericGen::PalettePage, "Fonvel");
  EXPECT_STREQ(fvbasic::FVGenericFilter::PalettePage, "Fonvel");
  EXPECT_STREQ(fvbasic::FVGenericGen::PalettePage, "Fonvel");
  EXPECT_EQ(TmplFilter::StaticClassInfo().Name, "TFVGenericFilter");
  EXPECT_EQ(BasicFilter::StaticClassInfo().Name, "TFVGenericFilter");
  EXPECT_EQ(TmplGen::StaticClassInfo().Name, "TFVGenericGen");
  EXPECT_EQ(BasicGen::StaticClassInfo().Name, "TFVGenericGen");
  UseTemplate();
  EXPECT_NO_THROW(fvtemplate::FVGenericFilter::Register());  // the same class again: nothing happens
  EXPECT_THROW(fvbasic::FVGenericFilter::Register(), EFilerError);
  EXPECT_THROW(fvbasic::FVGenericGen::Register(), EFilerError);
  // The refused registrations leave no trace: both names still lead to the build that came first.
  EXPECT_EQ(GetClass("TFVGenericFilter"), &TmplFilter::StaticClassInfo());
  EXPECT_EQ(GetClass("TFVGenericGen"), &TmplGen::StaticClassInfo());
}

TEST_F(AudioForms, TemplateFilterReadsTheLegacyOnFilterData) {
  UseTemplate();
  struct Row {
    const char* name;
    const char* value;
    bool assigned;
  };
  // Only a published method with the filter's signature is bound. The other three values leave the
  // event empty and raise nothing, so an old form still loads.
  const Row rows[] = {
      {"a method of the form", "FilterData", true},
      {"a name the form lacks", "NoSuchMethod", false},
      {"a method of another signature", "GenerateData", false},
      {"not an identifier", "'FilterData'", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Enabled stands after the event on purpose: reading it as False shows that the reader carried
    // on at the right place after a value it could not use.
    const String text = String("object Form: TAudioForm\n  object Filter1: TFVGenericFilter\n    OnFilterData = ") +
                        r.value + "\n    Enabled = False\n  end\nend\n";
    auto f = Read<tform::TAudioForm>(text);
    ASSERT_NE(f->Filter1, nullptr);
    EXPECT_FALSE(f->Filter1->Enabled());  // the property after it was read
    EXPECT_EQ(f->Filter1->GetHasEvent(), r.assigned);
    const String written = WriteComponentToText(f.get());
    // The old name is read but not written back. A bound handler comes out under OnProcessData,
    // and an unbound one leaves no such line.
    EXPECT_EQ(written.find("OnFilterData"), String::npos);
    EXPECT_EQ(written.find("OnProcessData = FilterData") != String::npos, r.assigned);
  }
}

// A sox file through the wave player, a template filter that halves every
// sample through the sample proxies, and the wave file logger: sox reads back
// from the logged file its own `vol 0.5` within one step.
TEST(GenericAudioSox, HalvingFilterMatchesSoxVolumeHalf) {
  // This test has no fixture, so it initialises the units it needs itself.
  rtl::InitializeUnit(FVStreamTypesUnit);
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  playertest::TTempDir dir;
  const std::string in = dir / "in.wav", half = dir / "half.wav", out = dir / "out.wav";
  // Each channel gets its own tone, so swapped or mixed channels would show up in the comparison.
  ASSERT_TRUE(playertest::Run("sox -n -r 22050 -c 2 -b 16 '" + in +
                              "' synth 0.4 sine 300 sine 1250 vol 0.9 remix 1 2"));
  // The -D option turns dithering off; its added noise would otherwise disturb a comparison that
  // allows a difference of only one step.
  ASSERT_TRUE(playertest::Run("sox -D '" + in + "' '" + half + "' vol 0.5"));
  const playertest::Bytes ref = playertest::SoxRaw(half);
  ASSERT_FALSE(ref.empty());

  std::unique_ptr<TBox, TObjectFree> form(Create<TBox>(nullptr));
  auto* player = Create<TFVWavePlayer>(form.get());
  // With an external clock the test paces playback itself, through the Pump calls below.
  player->SetClockSource(csExternal);
  auto* filter = Create<TmplFilter>(form.get());
  auto* logger = Create<TFVWaveLogger>(form.get());
  std::vector<String> errors;
  logger->OnError = TTRErrorEvent([&errors](TObject*, const String& text, Integer, bool& handled) {
    errors.push_back(text);
    handled = true;
  });
  logger->SetFileName(out);
  OnData(filter, [](TObject*, TFVCAudioBuffer, TFVCAudioBuffer& out, bool&) {
    // Integer division cuts towards zero, so 5 becomes 2 where rounding 2.5 may give 3. The
    // tolerance of one step at the end allows for this.
    for (Cardinal f = 0; f < out.GetSize(); ++f)
      for (Cardinal c = 0; c < out.GetChannels(); ++c)
        out[f][c] = out[f][c] / 2;
  });
  ASSERT_TRUE(filter->InputPin()->Connect(player->OutputPin()));
  ASSERT_TRUE(logger->InputPin()->Connect(filter->OutputPin()));
  player->SetFileName(in);
  player->Start();
  // The limit turns a player that never reaches the end of its file into a failed test instead of
  // an endless loop.
  for (int n = 0; player->Opened() && n < 10000; ++n)
    player->Pump();
  // The end of the file stopped the chain and the logger closed its file.
  ASSERT_FALSE(player->Opened());
  EXPECT_FALSE(logger->Started());
  EXPECT_TRUE(errors.empty());
  const playertest::Bytes got = playertest::SoxRaw(out);
  // The lengths must agree before the loop, which indexes both arrays by the size of one.
  ASSERT_EQ(got.size(), ref.size());
  int worst = 0;
  for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
    // Joins two bytes, low byte first, and the cast restores the sign: 0xFE and 0xFF make -2.
    const int a = static_cast<std::int16_t>(got[i] | got[i + 1] << 8);
    const int b = static_cast<std::int16_t>(ref[i] | ref[i + 1] << 8);
    worst = std::max(worst, std::abs(a - b));
  }
  EXPECT_LE(worst, 1);
  filter->SetOnFilterData({});
}

}  // namespace
