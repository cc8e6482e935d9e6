// A graph-hosted component with one audio input and one audio output: pin
// audio pushed into a real graph (push source, Infinite Pin Tee, the audio
// renderer on the test device, a Sample Grabber) and grabbed back out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "audio/FVWaveFormat.h"
#include "audio/tests/StreamTestKit.h"
#include "directshow/PXDSFilter.h"
#include "directshow/tests/DSTestFiles.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/TestWaveDevice.h"
#include "rtl/Filer.h"

namespace {

using dstest::ReadAll;
using dstest::TempPath;

Ref<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION dir) {
  Ref<IEnumPins> pins;
  if (!filter || Failed(filter->EnumPins(reinterpret_cast<IEnumPins**>(pins.out()))))
    return nullptr;
  for (;;) {
    Ref<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, reinterpret_cast<IPin**>(pin.out()), &fetched) != S_OK || !pin)
      return nullptr;
    PIN_DIRECTION d;
    Ref<IPin> peer;
    if (Succeeded(pin->QueryDirection(&d)) && d == dir &&
        pin->ConnectedTo(reinterpret_cast<IPin**>(peer.out())) == VFW_E_NOT_CONNECTED)
      return pin;
  }
}

// Source -> chosen filter (the tee) -> grabber -> Null Renderer; tee -> audio renderer
// (rendered last: Render would take the grabber's free input).
class TeeComponent : public TPXDSCommonFilter {
  FV_CLASS(TeeComponent, TPXDSCommonFilter)
  explicit TeeComponent(TComponent* AOwner) : TPXDSCommonFilter(AOwner) {
    in = AddAudioInput();
    out = AddAudioOutput();
  }
  bool BuildComponentGraph() override {
    if (!FGraph->CreateGraph())
      return false;
    IGraphBuilder* g = FGraph->Graph();
    Ref<IMoniker> moniker = FFilter->GetMoniker();
    Ref<IBaseFilter> tee;
    if (!moniker ||
        Failed(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(tee.out()))) ||
        Failed(g->AddFilter(tee.get(), u"Tee")))
      return false;
    FFilter->SetBaseFilter(tee.get());
    for (TPXDSBasicFilterItem* item : Items())
      if (!item->BuildGraph())
        return false;
    if (!in->AudioSourceObject() || Failed(g->Connect(FreePin(in->AudioSourceObject(), PINDIR_OUTPUT).get(),
                                                     FreePin(tee.get(), PINDIR_INPUT).get())))
      return false;
    if (Failed(g->Connect(FreePin(tee.get(), PINDIR_OUTPUT).get(), FreePin(out->AudioGrabber(), PINDIR_INPUT).get())))
      return false;
    Ref<IBaseFilter> null;
    if (Failed(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(null.out()))) ||
        Failed(g->AddFilter(null.get(), u"Null")) ||
        Failed(g->Connect(FreePin(out->AudioGrabber(), PINDIR_OUTPUT).get(), FreePin(null.get(), PINDIR_INPUT).get())))
      return false;
    if (Failed(g->Render(FreePin(tee.get(), PINDIR_OUTPUT).get())))
      return false;
    if (!out->TakeConnectedFormat())
      return false;
    // Unclocked: the grabbed branch must not wait for the stamps' times.
    Ref<IMediaFilter> filter;
    g->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(filter.out()));
    filter->SetSyncSource(nullptr);
    FGraph->SetMediaEvent();
    FGraph->GetMediaControl();
    FOpened = true;
    FGraph->RegisterGraph();
    FGraph->GraphChanged();
    FGraph->GraphBuilt();
    return true;
  }
  TFVDSAudioInputFilter* in;
  TFVDSAudioOutputFilter* out;
};

// A graph view: at every change it reads the announced owner's graph through
// the read-only wrappers, one line per pin ("Filter.Pin -> Peer.Pin"); a stop
// reads as the single line "stop".
class TGraphView : public TComponent {
  FV_CLASS(TGraphView, TComponent)
  explicit TGraphView(TComponent* AOwner) : TComponent(AOwner) {
    FInput.reset(Create<TCVPXGraphSinkPin>(
        this, CVCreateLock(), [this](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState, bool& handled) {
          handled = true;
          if (auto* change = OpAs<TCVPXGraphChangeOperation>(op)) {
            FOwner = dynamic_cast<TDSGraph*>(change->Graph());
            Reads.push_back(Read());
          } else if (OpIs<TCVStopOperation>(op)) {
            FOwner = nullptr;
            Reads.push_back({"stop"});
          }
          return TCVNotifyResult(0);
        }));
  }
  void BeforeDestruction() override {
    FInput.reset();
    TComponent::BeforeDestruction();
  }
  TCVPXGraphSinkPin* GraphInput() const { return FInput.get(); }
  std::vector<std::vector<std::string>> Reads;

private:
  std::vector<std::string> Read() const {
    std::vector<std::string> lines;
    if (!FOwner)
      return {"no owner"};
    TDSFilters* filters = FOwner->Filters();
    for (Cardinal i = 0; i < filters->Count(); ++i) {
      TDSFilter* f = filters->GetFilter(i);
      if (f->GetInputPinCount() + f->GetOutputPinCount() != f->GetPinCount())
        lines.push_back(f->GetName() + ": pins split wrongly");
      for (Integer p = 0; p < f->GetPinCount(); ++p) {
        TDSPin* pin = f->GetPin(p);
        TDSPin* peer = pin->GetConnectedTo();
        if (peer && peer->GetConnectedTo() != pin)
          lines.push_back(pin->GetPathName() + ": peer not linked back");
        lines.push_back(pin->GetPathName() + " -> " + (peer ? peer->GetPathName() : String("-")));
      }
    }
    return lines;
  }
  PinPtr<TCVPXGraphSinkPin> FInput;
  TDSGraph* FOwner = nullptr;
};

class TTeeForm : public TComponent {
  FV_CLASS(TTeeForm, TComponent)
  using TComponent::TComponent;
};

}  // namespace

FV_PUBLISHED(TeeComponent, )
FV_PUBLISHED(TGraphView, .Prop("GraphInput", &TGraphView::GraphInput))
FV_PUBLISHED(TTeeForm, )

namespace {

class AudioItems : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(dshow::DShowUnit);
    device = std::make_shared<mm::TestWaveBackend>();
    device->SetCompletion(mm::TestCompletion::Instant);
    mm::SetWaveBackends({device});
    const std::string wav = TempPath("in.wav"), raw = TempPath("in.raw");
    ASSERT_EQ(0, std::system(("sox -q -n -r 44100 -c 2 -b 16 " + wav + " synth 2 whitenoise vol 0.5").c_str()));
    ASSERT_EQ(0, std::system(("sox -q " + wav + " -t raw -e signed -b 16 " + raw).c_str()));
    oracle = ReadAll(raw);
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    ASSERT_EQ(oracle.size(), 88200u * 4);
    c = Create<TeeComponent>(form);
    TakeErrors(c);
    c->Filter()->SetName("Infinite Pin Tee");
    SetGrabbedFormat(44100);
    upstream = form->Add(Create<TFVCVAudioSourcePin>(form, form->Lock, nullptr, upLog.Event()));
    sink = form->Add(Create<TFVCVAudioSinkPin>(form, form->Lock, downLog.Event()));
    ASSERT_TRUE(upstream->Connect(c->in->InputPin()));
    ASSERT_TRUE(c->out->OutputPin()->Connect(sink));
  }
  void TearDown() override {
    mm::SetWaveBackends({});
    streamtest::TStreamTest::TearDown();
  }
  // Links new pins to t's items, sends a wave start and the 2 s: the device
  // plays every byte and the grabber gives every byte back.
  void PlayThrough(TeeComponent* t, TFVCVAudioSourcePin** sender = nullptr) {
    streamtest::TLog up, grabbed;
    auto* source = form->Add(Create<TFVCVAudioSourcePin>(form, form->Lock, nullptr, up.Event()));
    if (sender)
      *sender = source;
    auto* sink = form->Add(Create<TFVCVAudioSinkPin>(form, form->Lock, grabbed.Event()));
    ASSERT_TRUE(source->Connect(t->in->InputPin()));
    ASSERT_TRUE(t->out->OutputPin()->Connect(sink));
    const TFVWaveFormatExtensible format = FVMakeWaveFormat(44100, 16, 2, 3);
    source->Notify(MakeOp<TCVStartWaveOperation>(&format));
    ASSERT_TRUE(t->Running()) << (errors.empty() ? String() : errors.front());
    for (int i = 0; i < 20; ++i)
      SendBlock(i, 0, source);
    auto played = device->LastOutput();
    ASSERT_TRUE(played);
    EXPECT_TRUE(played->Written() == oracle);
    for (int spins = 0; GrabbedBytes(&grabbed).size() < oracle.size() && spins < 200; ++spins)
      grabbed.WaitFor<TCVSuppliedBufferOperation>(int(grabbed.Buffers().size()) + 1, 50);
    EXPECT_TRUE(GrabbedBytes(&grabbed) == oracle);
  }
  void TakeErrors(TeeComponent* t) {
    t->Graph()->SetOnError(TTRErrorEvent([this](TObject*, const String& text, Integer code, bool& handled) {
      errors.push_back(text + "|" + IntToStr(code));
      handled = true;
    }));
  }
  // The format the output item asks of the grabber.
  void SetGrabbedFormat(Cardinal rate, TeeComponent* t = nullptr) {
    (t ? t : c)->AudioFormat()->SetSampleRate(rate);
    (t ? t : c)->AudioFormat()->SetBits(16);
    (t ? t : c)->AudioFormat()->SetCountChannels(2);
  }
  // Block i of 0.1 s, stamped from its place in the stream (plus a shift).
  void SendBlock(int i, Int64 shift, TFVCVAudioSourcePin* to = nullptr) {
    constexpr int kFrames = 4410;
    Ref<IFVAudioBuffer> b =
        TFVAudioBuffer::CreateData(oracle.data() + std::size_t(i) * kFrames * 4, 44100, 16, 2, kFrames);
    b->GetTimeStamp()->SetAvailable(true);
    b->GetTimeStamp()->SetBegin(i * 1000000LL + shift);
    b->GetTimeStamp()->SetEnd((i + 1) * 1000000LL + shift);
    (to ? to : upstream)->SubmitBuffer(Ref<ITRData>(b));
  }
  std::vector<std::uint8_t> GrabbedBytes(const streamtest::TLog* log = nullptr) {
    std::vector<std::uint8_t> all;
    for (const Ref<ITRData>& d : (log ? log : &downLog)->Buffers()) {
      Ref<IFVAudioBuffer> b = As<IFVAudioBuffer>(d);
      const auto* p = static_cast<const std::uint8_t*>(b->ByteRead());
      all.insert(all.end(), p, p + b->GetByteSize());
    }
    return all;
  }

  std::shared_ptr<mm::TestWaveBackend> device;
  std::vector<std::uint8_t> oracle;
  TeeComponent* c = nullptr;
  TFVCVAudioSourcePin* upstream = nullptr;
  TFVCVAudioSinkPin* sink = nullptr;
  streamtest::TLog upLog, downLog;
  std::vector<String> errors;
};

TEST_F(AudioItems, PinAudioPlaysThroughTheTeeAndComesBackGrabbedInOrder) {
  const TFVWaveFormatExtensible format = FVMakeWaveFormat(44100, 16, 2, 3);
  upstream->Notify(MakeOp<TCVStartWaveOperation>(&format));
  ASSERT_TRUE(c->Running()) << (errors.empty() ? String() : errors.front());
  EXPECT_EQ(1, upLog.Count<TCVQueryStreamOperation>());  // the start asks the upstream first
  ASSERT_NE(nullptr, c->in->AudioSourceObject());
  EXPECT_EQ(23u, c->in->AudioSourceObject()->SourcePin()->FrameDelay());

  // Names in the graph follow the items' places in their lists.
  for (const char16_t* name : {u"AudioSource [0]", u"Audio Grabber [0]"}) {
    Ref<IBaseFilter> found;
    EXPECT_EQ(S_OK, c->Graph()->Graph()->FindFilterByName(name, reinterpret_cast<IBaseFilter**>(found.out())));
  }

  for (int i = 0; i < 20; ++i)
    SendBlock(i, i >= 10 ? 5000000 : 0);  // a 0.5 s gap before block 10
  // The device got every byte in order through the tee.
  auto played = device->LastOutput();
  ASSERT_TRUE(played);
  EXPECT_TRUE(played->Written() == oracle);

  // The grabbed audio comes back from the notify thread in order.


  for (int spins = 0; GrabbedBytes().size() < oracle.size() && spins < 200; ++spins)
    downLog.WaitFor<TCVSuppliedBufferOperation>(int(downLog.Buffers().size()) + 1, 50);
  EXPECT_TRUE(GrabbedBytes() == oracle);

  // Stamps follow the sender's: contiguous, except that the gap moves block 10 by 0.5 s.
  Int64 expected = 0;
  int gaps = 0;
  for (const Ref<ITRData>& d : downLog.Buffers()) {
    Ref<IFVAudioBuffer> b = As<IFVAudioBuffer>(d);
    TPXTimeStamp* stamp = b->GetTimeStamp();
    ASSERT_TRUE(stamp->Available());
    if (stamp->BeginTime() != expected) {
      EXPECT_EQ(10000000, expected);
      EXPECT_EQ(15000000, stamp->BeginTime());
      ++gaps;
    }
    expected = stamp->EndTime();
  }
  EXPECT_EQ(1, gaps);
  EXPECT_EQ(25000000, expected);
  EXPECT_EQ(c->in->CurrentAudioTime(), expected);

  // A stop ends the graph and forgets the format: later buffers render nothing.
  upstream->Notify(MakeOp<TCVStopOperation>());
  EXPECT_FALSE(c->Opened());
  EXPECT_EQ(nullptr, c->in->WaveFormat());
  EXPECT_EQ(nullptr, c->Graph()->Graph());
  SendBlock(0, 0);
  EXPECT_FALSE(c->Running());
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(AudioItems, AJumpInBufferNumbersInsertsNoGapAndABackwardJumpNone) {
  const TFVWaveFormatExtensible format = FVMakeWaveFormat(44100, 16, 2, 3);
  upstream->Notify(MakeOp<TCVStartWaveOperation>(&format));
  ASSERT_TRUE(c->Running());
  struct Row {
    Int64 number, begin;
    Int64 currentAfter;  // the stop of the block pushed
  };
  // 0.1 s blocks: numbered 1, 2 (contiguous), 5 with a 0.5 s gap (numbers
  // jumped: no gap), 6 after a 0.5 s gap (inserted), then a stamp 300 s back
  // (no gap: only forward gaps move the stream).
  const Row rows[] = {{1, 0, 1000000},
                      {2, 1000000, 2000000},
                      {5, 7000000, 3000000},
                      {6, 13000000, 9000000},
                      {7, 13000000 - 3000000000LL, 10000000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.number);
    Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateData(oracle.data(), 44100, 16, 2, 4410);
    b->GetTimeStamp()->SetAvailable(true);
    b->GetTimeStamp()->SetBegin(r.begin);
    b->GetTimeStamp()->SetEnd(r.begin + 1000000);
    b->GetSequenceStamp()->SetAvailable(true);
    b->GetSequenceStamp()->SetBufferNumber(r.number);
    upstream->SubmitBuffer(Ref<ITRData>(b));
    EXPECT_EQ(r.currentAfter, c->in->CurrentAudioTime());
  }
}

TEST_F(AudioItems, AnIgnoredSecondInputGetsNoSourceAndABadStartIsRefused) {
  TFVDSAudioInputFilter* second = c->AddAudioInput();
  EXPECT_EQ(1, second->Index());
  TFVCVAudioSourcePin* other = form->Add(Create<TFVCVAudioSourcePin>(form, form->Lock, nullptr, upLog.Event()));
  ASSERT_TRUE(other->Connect(second->InputPin()));
  // Connected and not started: it holds the graph back until it is ignored.
  EXPECT_FALSE(second->CanBuildGraph());
  other->Notify(MakeOp<TCVIgnoreStreamOperation>());
  EXPECT_TRUE(second->AudioIsIgnored());
  EXPECT_TRUE(second->CanBuildGraph());

  // A start without a rate is refused with a warning; nothing starts.
  std::vector<String> warnings;
  c->Graph()->SetOnWarning(TTRWarningEvent([&](TObject*, const String& t, Integer) { warnings.push_back(t); }));
  TFVWaveFormatExtensible bad = FVMakeWaveFormat(44100, 16, 2, 3);
  bad.Format.nSamplesPerSec = 0;
  upstream->Notify(MakeOp<TCVStartWaveOperation>(&bad));
  EXPECT_EQ(1u, warnings.size());
  EXPECT_FALSE(c->in->AudioStarted());
  EXPECT_FALSE(c->Opened());

  const TFVWaveFormatExtensible format = FVMakeWaveFormat(44100, 16, 2, 3);
  upstream->Notify(MakeOp<TCVStartWaveOperation>(&format));
  ASSERT_TRUE(c->Running());
  EXPECT_NE(nullptr, c->in->AudioSourceObject());
  EXPECT_EQ(nullptr, second->AudioSourceObject());
}

TEST_F(AudioItems, FrameDelayFollowsTheRateAndAHugeCbSizeIsCapped) {
  struct Row {
    Cardinal rate;
    Cardinal delay;
  };
  for (const Row& r : {Row{44100, 23}, Row{8000, 128}}) {
    SCOPED_TRACE(r.rate);
    TFVWaveFormatExtensible format = FVMakeWaveFormat(r.rate, 16, 2, 3);
    format.Format.cbSize = 0xFFFF;
    SetGrabbedFormat(r.rate);
    upstream->Notify(MakeOp<TCVStartWaveOperation>(&format));
    ASSERT_NE(nullptr, c->in->WaveFormat());
    EXPECT_EQ(22, c->in->WaveFormat()->Format.cbSize);
    ASSERT_NE(nullptr, c->in->AudioSourceObject());
    EXPECT_EQ(r.delay, c->in->AudioSourceObject()->SourcePin()->FrameDelay());
    upstream->Notify(MakeOp<TCVStopOperation>());
    EXPECT_EQ(nullptr, c->in->WaveFormat());
  }
}

TEST_F(AudioItems, AGrabbedBlockFillsItsBufferWithoutReadingPastItsBytes) {
  struct Row {
    const char* name;
    WORD bits, valid, blockAlign;
    Cardinal frames;       // block bytes div block align; 0: the block is dropped
    Cardinal bufferBytes;  // frames of the format's valid bits
  };
  // A stereo block of 32 bytes each time; a buffer larger than the block
  // holds its bytes and then silence.
  const Row rows[] = {
      {"16 bits", 16, 16, 4, 8, 32},
      {"20 valid bits in 24", 24, 20, 6, 5, 30},
      {"block align short of the samples", 16, 16, 2, 16, 64},
      {"valid bits past the container", 16, 32, 4, 8, 64},
      {"no block align", 16, 16, 0, 0, 0},
  };
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    downLog.Clear();
    TFVWaveFormatExtensible format = FVMakeWaveFormat(44100, 16, 2, 3);
    format.Format.wBitsPerSample = r.bits;
    format.Samples.wValidBitsPerSample = r.valid;
    format.Format.nBlockAlign = r.blockAlign;
    c->out->SetWaveFormat(format);
    ASSERT_TRUE(c->out->AudioBufferQueue()->Add(100, 200, bytes.data(), 32));
    c->NewThreadFrame(nullptr);
    EXPECT_FALSE(c->out->AudioBufferQueue()->HasData());
    const std::vector<Ref<ITRData>> sent = downLog.Buffers();
    if (r.frames == 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(1u, sent.size());
    Ref<IFVAudioBuffer> b = As<IFVAudioBuffer>(sent[0]);
    EXPECT_EQ(r.frames, b->GetSize());
    ASSERT_EQ(r.bufferBytes, b->GetByteSize());
    const auto* p = static_cast<const std::uint8_t*>(b->ByteRead());
    std::vector<std::uint8_t> expected(r.bufferBytes, 0);
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), r.bufferBytes), expected.begin());
    EXPECT_TRUE(std::vector<std::uint8_t>(p, p + r.bufferBytes) == expected);
    EXPECT_EQ(100, b->GetTimeStamp()->BeginTime());
    EXPECT_EQ(200, b->GetTimeStamp()->EndTime());
  }
}

TEST_F(AudioItems, TheFilterChoiceIsReadBackFromAFormAndAViewReadsTheSameGraph) {
  RegisterClasses({&TTeeForm::StaticClassInfo(), &TeeComponent::StaticClassInfo(), &TGraphView::StaticClassInfo()});
  using FormPtr = std::unique_ptr<TTeeForm, TObjectFree>;
  const std::vector<std::string> emptyGraph, stop{"stop"};

  FormPtr first(Create<TTeeForm>(nullptr));
  first->SetName("Form1");
  auto* tee = Create<TeeComponent>(first.get());
  tee->SetName("Tee1");
  auto* view = Create<TGraphView>(first.get());
  view->SetName("View1");
  ASSERT_TRUE(view->GraphInput()->Connect(tee->Graph()->GraphPin()));
  tee->Filter()->SetName("Infinite Pin Tee");
  const String driver = tee->Filter()->DriverName();
  ASSERT_FALSE(driver.empty());
  SetGrabbedFormat(44100, tee);
  const String text = WriteComponentToText(first.get());
  EXPECT_NE(String::npos, text.find("Filter.Data = (")) << text;
  EXPECT_NE(String::npos, text.find("'Infinite Pin Tee'")) << text;

  TakeErrors(tee);
  PlayThrough(tee);
  // The build was announced once; the view read the graph it runs.
  ASSERT_EQ(1u, view->Reads.size());
  const std::vector<std::string> graph = view->Reads[0];
  auto has = [&](const std::string& line) { return std::find(graph.begin(), graph.end(), line) != graph.end(); };
  EXPECT_TRUE(has("AudioSource [0].AudioOutput -> Tee.Input")) << ::testing::PrintToString(graph);
  EXPECT_TRUE(has("Audio Grabber [0].Output -> Null.In")) << ::testing::PrintToString(graph);
  EXPECT_TRUE(has("Tee.Output1 -> Audio Grabber [0].Input")) << ::testing::PrintToString(graph);
  EXPECT_TRUE(has("Tee.Output3 -> -")) << "the tee keeps a free output";
  // Five filters: the source, the tee, the grabber, the Null Renderer and the
  // audio renderer (on the tee's second output), with nine pins between them.
  EXPECT_EQ(9u, graph.size()) << ::testing::PrintToString(graph);
  EXPECT_TRUE(std::none_of(graph.begin(), graph.end(), [](const std::string& l) { return l.find(": ") != l.npos; }))
      << ::testing::PrintToString(graph);

  // Freed while its graph runs: one change (no graph left) and one stop.
  tee->Free();
  EXPECT_EQ((std::vector<std::vector<std::string>>{graph, emptyGraph, stop}), view->Reads);

  // Read back: the same choice (no lookup needed) and the view linked again.
  FormPtr second(Create<TTeeForm>(nullptr));
  ReadComponentFromText(text, second.get());
  auto* again = dynamic_cast<TeeComponent*>(second->FindComponent("Tee1"));
  auto* view2 = dynamic_cast<TGraphView*>(second->FindComponent("View1"));
  ASSERT_TRUE(again && view2);
  EXPECT_EQ("Infinite Pin Tee", again->Filter()->FilterName());
  EXPECT_EQ(driver, again->Filter()->DriverName());
  EXPECT_EQ(44100u, again->AudioFormat()->GetSampleRate());
  ASSERT_TRUE(view2->GraphInput()->IsConnected());
  TakeErrors(again);
  TFVCVAudioSourcePin* sender = nullptr;
  PlayThrough(again, &sender);
  ASSERT_EQ(1u, view2->Reads.size());
  EXPECT_EQ(graph, view2->Reads[0]);

  // Stopped first, then freed: still one change and one stop at the end.
  sender->Notify(MakeOp<TCVStopOperation>());
  EXPECT_FALSE(again->Opened());
  ASSERT_EQ(2u, view2->Reads.size());
  EXPECT_EQ(emptyGraph, view2->Reads[1]);
  again->Free();
  EXPECT_EQ((std::vector<std::vector<std::string>>{graph, emptyGraph, emptyGraph, stop}), view2->Reads);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
