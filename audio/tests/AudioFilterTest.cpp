// The audio filter base and the generic filter bases: time stamps, the
// routing of the stream protocol between the two pins, processing only while
// the output is linked, start and stop commands, and processing on the main
// thread.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "audio/FVBasicGenericFilter.h"
#include "audio/tests/StreamTestKit.h"
#include "rtl/Messages.h"

namespace {

using streamtest::TBox;
using streamtest::TLog;

// A filter that counts its calls; whether it needs an output is a switch.
class TProbeFilter : public TFVCommonFilter {
public:
  using TFVCommonFilter::TFVCommonFilter;
  // Leaves the output reference and the send flag as they came in, so the tests see what the base
  // does with a buffer the filter did not alter.
  void FilterInternalOperation(const Ref<IFVAudioBuffer>&, Ref<IFVAudioBuffer>&, bool&) override { ++Calls; }
  bool NeedsOutput() override { return Needs; }
  bool CanStart() override { return Starts; }
  int Calls = 0;
  bool Needs = true;
  bool Starts = true;
};

// Puts a filter of type F between two boxes. The source pin stands for the device before the
// filter, the sink pin for the one after it, and each reports what reaches it to its own log, so a
// test can tell which way an operation went.
template <class F>
class FilterFixture : public streamtest::TStreamTest {
protected:
  // The pins are created but left unconnected, because several tests need a filter with just one
  // side linked.
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    up = Create<TBox>(form);
    down = Create<TBox>(form);
    filter = Create<F>(form);
    src = up->Add(Create<TFVCVAudioSourcePin>(up, up->Lock, nullptr, upstream.Event()));
    sink = down->Add(Create<TFVCVAudioSinkPin>(down, down->Lock, downstream.Event()));
  }
  // A failed ASSERT leaves just this helper, not the test that called it.
  void LinkBoth() {
    ASSERT_TRUE(filter->InputPin()->Connect(src));
    ASSERT_TRUE(sink->Connect(filter->OutputPin()));
  }
  // Each sample is ten times its frame plus its channel, so frame 3 holds 30 on the left and 31 on
  // the right.
  Ref<IFVAudioBuffer> Frames(Cardinal n, Cardinal rate = 44100) {
    return streamtest::Audio16(rate, 2, n, [](Cardinal f, Cardinal c) { return Integer(f * 10 + c); });
  }

  TBox* up = nullptr;
  TBox* down = nullptr;
  F* filter = nullptr;
  TFVCVAudioSourcePin* src = nullptr;
  TFVCVAudioSinkPin* sink = nullptr;
  TLog upstream, downstream;
};

using AudioFilter = FilterFixture<TProbeFilter>;

// Times are in units of 100 ns: 441 frames at 44100 Hz last 10 ms, which is 100000.
struct TStamp {
  bool available;
  Int64 begin, end;
  // Lets EXPECT_EQ compare whole vectors of stamps in one step.
  friend bool operator==(const TStamp&, const TStamp&) = default;
};
// googletest prints a failed comparison through this operator; a leading "!" marks a stamp that is
// not available.
std::ostream& operator<<(std::ostream& os, const TStamp& s) {
  return os << (s.available ? "" : "!") << "[" << s.begin << ", " << s.end << "]";
}
// The log hands out plain data references, so the stamp is reached through an audio buffer made
// from the same data.
TStamp StampOf(const Ref<ITRData>& buffer) {
  Ref<IFVAudioBuffer> a = TFVAudioBuffer::CreateUniversal(buffer.get());
  TPXTimeStamp* t = a->GetTimeStamp();
  return {t->Available(), t->BeginTime(), t->EndTime()};
}

// A buffer without a stamp gets one that begins where the last buffer ended, and a stamped buffer
// moves the running time to its own end. After a stamp of [0, 5000000], the next 441 frames at
// 44100 Hz therefore get [5000000, 5100000].
TEST_F(AudioFilter, StampsRunFromZeroAtEachStartAndFollowStampedBuffers) {
  LinkBoth();
  struct Step {
    const char* what;
    Cardinal frames, rate;
    Int64 stampedEnd;  // > 0: the buffer arrives stamped [0, stampedEnd]
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<TStamp> stamps;
  };
  // In the whole division row one frame at 3 Hz ends at 10000000 / 3 = 3333333 and two frames end
  // at 20000000 / 3 = 6666666, each cut to a whole unit. With rate 0 the end equals the begin, and
  // the next buffer still starts from 0.
  const Row rows[] = {
      {"two unstamped", {{"b", 441, 44100, 0}, {"b", 441, 44100, 0}}, {{true, 0, 100000}, {true, 100000, 200000}}},
      {"after a stamped one",
       {{"b", 441, 44100, 5000000}, {"b", 441, 44100, 0}},
       {{true, 0, 5000000}, {true, 5000000, 5100000}}},
      {"stop and start again",
       {{"b", 441, 44100, 0}, {"stop", 0, 0, 0}, {"start", 0, 0, 0}, {"b", 441, 44100, 0}},
       {{true, 0, 100000}, {true, 0, 100000}}},
      {"whole division", {{"b", 1, 3, 0}, {"b", 1, 3, 0}}, {{true, 0, 3333333}, {true, 3333333, 6666666}}},
      {"rate 0 lasts no time", {{"b", 441, 0, 0}, {"b", 441, 44100, 0}}, {{true, 0, 0}, {true, 0, 100000}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The start puts the running time back to zero, so no row inherits the time reached by the row
    // before it.
    src->Notify(MakeOp<TCVStartWaveOperation>(nullptr, false));
    downstream.Clear();
    for (const Step& s : r.steps) {
      // The step name is a char pointer; without the string, == would compare addresses instead of
      // text.
      if (std::string(s.what) == "stop") {
        src->Stop();
      } else if (std::string(s.what) == "start") {
        src->Notify(MakeOp<TCVStartWaveOperation>(nullptr, false));
      } else {
        Ref<IFVAudioBuffer> b = Frames(s.frames, s.rate);
        // A step with stampedEnd 0 leaves the buffer unstamped, and its time then has to come from
        // the filter.
        if (s.stampedEnd) {
          b->GetTimeStamp()->SetAvailable(true);
          b->GetTimeStamp()->SetBegin(0);
          b->GetTimeStamp()->SetEnd(s.stampedEnd);
        }
        src->SubmitBuffer(Ref<ITRData>(b));
      }
    }
    std::vector<TStamp> got;
    for (const Ref<ITRData>& b : downstream.Buffers())
      got.push_back(StampOf(b));
    EXPECT_EQ(got, r.stamps);
    src->Stop();
  }
}

// The running time is the time of the frames counted since the start: an
// hour of buffers whose length is no whole number of 100-ns units ends at
// the hour's time, not short of it by the fractions cut from every buffer.
TEST_F(AudioFilter, StampsOfAnHourOfBuffersDoNotDrift) {
  // Just the input is linked: the filter counts and stamps without an output, so the results are
  // read from the filter and from the submitted buffer itself.
  ASSERT_TRUE(filter->InputPin()->Connect(src));
  struct Case {
    Cardinal frames, rate;
  };
  // Both lengths have a fraction. 1024 frames at 44100 Hz last about 232199.55 units, and one
  // frame at 3 Hz lasts 3333333.33. Adding up the cut value 3333333 over 10800 buffers would end
  // at 35999996400, which is 3600 units short of the hour.
  for (const Case c : {Case{1024, 44100}, Case{1, 3}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.rate << " Hz");
    src->Notify(MakeOp<TCVStartWaveOperation>(nullptr, false));
    Ref<IFVAudioBuffer> b = Frames(c.frames, c.rate);
    // Whole buffers only: 158760000 frames make 155039 buffers of 1024, or 158759936 frames. The
    // expected times below are worked out from the frames really sent, not from the full hour.
    const Int64 buffers = Int64(c.rate) * 3600 / c.frames;
    for (Int64 i = 0; i < buffers; ++i) {
      // The same buffer is sent each time and still carries the stamp from the last pass. Unless
      // it is marked unavailable, the filter would take that stamp as given and follow it instead
      // of counting frames.
      b->GetTimeStamp()->SetAvailable(false);
      src->SubmitBuffer(Ref<ITRData>(b));
    }
    const Int64 frames = buffers * c.frames;
    EXPECT_EQ(filter->CurrentTime(), frames * 10000000 / c.rate);
    EXPECT_EQ(b->GetTimeStamp()->EndTime(), frames * 10000000 / c.rate);
    // Begin and end are each divided from a total frame count, so the begin of one buffer equals
    // the end of the one before it, with no gap from rounding.
    EXPECT_EQ(b->GetTimeStamp()->BeginTime(), (frames - c.frames) * 10000000 / c.rate);
    src->Stop();
  }
}

TEST_F(AudioFilter, ProcessesOnlyWhileTheOutputIsLinkedUnlessItMustSeeEverything) {
  ASSERT_TRUE(filter->InputPin()->Connect(src));
  struct Row {
    bool linked, needsOutput;
    int calls;
  };
  // Processing is skipped in just one of the four combinations: no linked output and a filter that
  // needs one. The unlinked filter that needs none still gets its call, although nothing is sent
  // on.
  for (const Row& r : {Row{false, true, 0}, Row{false, false, 1}, Row{true, true, 1}, Row{true, false, 1}}) {
    SCOPED_TRACE(testing::Message() << "linked " << r.linked << " needs output " << r.needsOutput);
    // The fourth row connects a sink that is still linked from the third, so Connect has to report
    // success for an existing link too.
    if (r.linked)
      ASSERT_TRUE(sink->Connect(filter->OutputPin()));
    else
      sink->Disconnect();
    filter->Needs = r.needsOutput;
    filter->Calls = 0;
    downstream.Clear();
    src->SubmitBuffer(Ref<ITRData>(Frames(4)));
    EXPECT_EQ(filter->Calls, r.calls);
    EXPECT_EQ(downstream.Buffers().size(), r.linked ? 1u : 0u);
  }
}

TEST_F(AudioFilter, ADisabledFilterPassesTheBlockOnUnprocessedAndUncopied) {
  LinkBoth();
  filter->SetEnabled(false);
  Ref<IFVAudioBuffer> b = Frames(16);
  // The counter is shared by all buffers, so it is compared with a value taken after the test
  // buffer was built and before it is sent.
  const std::uint64_t copies = TTRSmartBuffer::CopyCount();
  src->SubmitBuffer(Ref<ITRData>(b));
  EXPECT_EQ(filter->Calls, 0);
  ASSERT_EQ(downstream.Buffers().size(), 1u);
  EXPECT_EQ(streamtest::BlockOf(downstream.Buffers()[0]), streamtest::BlockOf(Ref<ITRData>(b)));
  EXPECT_EQ(TTRSmartBuffer::CopyCount(), copies);
}

TEST_F(AudioFilter, TheStartKeepsTheFormatAndGoesOnOnlyWhenTheFilterCanStart) {
  LinkBoth();
  TFVWaveFormatExtensible f = FVMakeWaveFormat(48000, 24, 2, 3);
  // The reference is kept so that the check below can show that the very same operation object
  // reaches downstream, not a new one with equal contents.
  OpRef start = MakeOp<TCVStartWaveOperation>(&f, false);
  src->Notify(start);
  EXPECT_EQ(filter->GetWaveFormat()->Format.nSamplesPerSec, 48000u);
  EXPECT_TRUE(filter->StartSent());
  EXPECT_TRUE(filter->StreamStarted());
  ASSERT_EQ(downstream.Ops().size(), 1u);
  EXPECT_EQ(downstream.Ops()[0], start);

  src->Stop();
  EXPECT_FALSE(filter->StartSent());
  // When CanStart returns false the start ends in the filter: nothing reaches downstream and
  // StartSent stays false. The log is cleared first because the stop above went through it.
  filter->Starts = false;
  downstream.Clear();
  src->Notify(MakeOp<TCVStartWaveOperation>(nullptr, false));
  EXPECT_EQ(filter->GetWaveFormat()->Format.nSamplesPerSec, 11024u);
  EXPECT_FALSE(filter->StartSent());
  EXPECT_TRUE(downstream.Ops().empty());
}

// Which way each operation goes, and where it ends.
TEST_F(AudioFilter, RoutesPumpOperationsBothWays) {
  LinkBoth();
  // This box is in no chain; it just serves as the pump that the operations name.
  TBox* master = Create<TBox>(form);
  struct Row {
    const char* name;
    std::function<void()> send;
    std::vector<std::string> up, down;
  };
  // The lambdas hold references to the locals and the fixture, and are run in the loop below while
  // those still exist.
  const Row rows[] = {
      {"master pump from downstream", [&] { sink->MasterPump(master); }, {"MasterPump"}, {}},
      {"pump request from upstream", [&] { src->Notify(MakeOp<TCVPumpRequestOperation>()); }, {}, {"PumpRequest"}},
      {"start pump from upstream", [&] { src->Notify(MakeOp<TCVStartPumpOperation>(master)); }, {}, {"StartPump"}},
      {"query from downstream", [&] { sink->PlainNotify(MakeOp<TCVQueryStreamOperation>()); }, {"Other"}, {}},
      {"pause from upstream", [&] { src->Notify(MakeOp<TCVTRPauseOperation>()); }, {}, {"Pause"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    upstream.Clear();
    downstream.Clear();
    r.send();
    // Both logs are checked for every row, so an operation that is echoed back to its sender fails
    // as well as one that goes astray.
    EXPECT_EQ(upstream.Kinds(), r.up);
    EXPECT_EQ(downstream.Kinds(), r.down);
  }
}

TEST_F(AudioFilter, WithoutALinkedInputAnOperationFromDownstreamIsHandledAsInput) {
  ASSERT_TRUE(sink->Connect(filter->OutputPin()));
  // A start sent upstream comes back down as the filter's own start.
  sink->PlainNotify(MakeOp<TCVStartWaveOperation>(nullptr, false));
  EXPECT_TRUE(filter->StartSent());
  EXPECT_EQ(downstream.Kinds(), (std::vector<std::string>{"Start"}));
  // The log is not cleared after the start, so the next check also shows that the stop came down
  // once and after it.
  sink->PlainNotify(MakeOp<TCVStopOperation>());
  EXPECT_FALSE(filter->StartSent());
  EXPECT_EQ(downstream.Kinds(), (std::vector<std::string>{"Start", "Stop"}));
}

// ------------------------------------------------------------ generic filters
using GenericFilter = FilterFixture<TFVSimpleGenericFilter>;

TEST_F(GenericFilter, SendStartCommandBuildsThePcmFormat) {
  // The input stays unlinked, so the start command goes downstream, where the log can catch it.
  ASSERT_TRUE(sink->Connect(filter->OutputPin()));
  struct Row {
    Integer bits, channels;
    double rate;
    std::uint32_t perSec;
    std::uint16_t align;
    std::uint32_t avg, mask;
  };
  // The rate is rounded to the nearest whole number and a half goes to the even one: 22050.5 gives
  // 22050 and 44101.5 gives 44102. A block is channels times bytes per sample, so 24-bit stereo
  // takes 6 bytes, and 44102 * 6 = 264612 bytes per second.
  const Row rows[] = {
      {16, 2, 44100.4, 44100, 4, 176400, 3},   {16, 6, 44100, 44100, 12, 529200, 63},
      {8, 1, 22050.5, 22050, 1, 22050, 1},     {24, 2, 44101.5, 44102, 6, 264612, 3},
      {32, 32, 8000, 8000, 128, 1024000, 0xFFFFFFFFu},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.bits << " bits, " << r.channels << " channels, " << r.rate << " Hz");
    downstream.Clear();
    filter->SendStartCommand(r.bits, r.channels, r.rate);
    ASSERT_EQ(downstream.Ops().size(), 1u);
    auto* s = OpAs<TCVStartWaveOperation>(downstream.Ops()[0]);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->Paused);
    const auto bits = static_cast<std::uint16_t>(r.bits);
    streamtest::ExpectPcmFormat(s->WaveFormat, {static_cast<std::uint16_t>(r.channels), bits, bits, r.perSec,
                                                r.align, r.avg, r.mask});
    EXPECT_EQ(filter->GetVC_WaveFormat().Format.nSamplesPerSec, r.perSec);
  }
  // Bad arguments send nothing.
  downstream.Clear();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 33 channels is one above the largest count accepted by the rows above, and a rate of 0.2
  // rounds to 0.
  for (auto [bits, channels, rate] : {std::tuple{16, 0, 44100.0}, std::tuple{16, 33, 44100.0},
                                      std::tuple{0, 2, 44100.0}, std::tuple{16, 2, 0.2}, std::tuple{16, 2, nan}}) {
    SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels, " << rate << " Hz");
    EXPECT_THROW(filter->SendStartCommand(bits, channels, rate), ERangeError);
  }
  EXPECT_TRUE(downstream.Ops().empty());
}

TEST_F(GenericFilter, CommandsGoUpstreamWhenTheInputIsLinkedElseDownstream) {
  ASSERT_TRUE(sink->Connect(filter->OutputPin()));
  filter->SendStopCommand();
  filter->SendEndStopCommand();
  filter->SendStartCommand(16, 2, 8000);
  // An end-stop is logged under the same kind as a stop, so the list alone cannot tell them apart;
  // the type check further down does.
  EXPECT_EQ(downstream.Kinds(), (std::vector<std::string>{"Stop", "Stop", "Start"}));
  EXPECT_TRUE(upstream.Ops().empty());

  ASSERT_TRUE(filter->InputPin()->Connect(src));
  downstream.Clear();
  filter->SendStopCommand();
  filter->SendEndStopCommand();
  filter->SendStartCommand(16, 2, 8000);
  EXPECT_EQ(upstream.Kinds(), (std::vector<std::string>{"Stop", "Stop", "Start"}));
  EXPECT_TRUE(OpIs<TCVEndStopOperation>(upstream.Ops()[1]));
  // Pause and resume always go downstream.
  filter->SendPauseCommand();
  filter->SendResumeCommand();
  EXPECT_EQ(downstream.Kinds(), (std::vector<std::string>{"Pause", "Resume"}));
}

TEST_F(GenericFilter, WithoutAHandlerBuffersPassAsTheInputsBlock) {
  LinkBoth();
  Ref<IFVAudioBuffer> b = Frames(32);
  const std::uint64_t copies = TTRSmartBuffer::CopyCount();
  src->SubmitBuffer(Ref<ITRData>(b));
  ASSERT_EQ(downstream.Buffers().size(), 1u);
  EXPECT_EQ(streamtest::BlockOf(downstream.Buffers()[0]), streamtest::BlockOf(Ref<ITRData>(b)));
  EXPECT_EQ(TTRSmartBuffer::CopyCount(), copies);
}

TEST_F(GenericFilter, AHandlerCanSuppressItsOutputAndSendOthers) {
  LinkBoth();
  std::vector<std::string> events;
  // Records how many operations downstream has seen when the handler runs; 0 shows that the start
  // has not been passed on yet.
  filter->OnStart = TNotifyEvent([&](TObject*) { events.push_back("OnStart:" + std::to_string(downstream.Ops().size())); });
  filter->OnStop = TNotifyEvent([&](TObject*) { events.push_back("OnStop"); });
  Ref<IFVAudioBuffer> extra = Frames(3);
  filter->SetOnProcessData(TFVProcessAudioNotify(
      [&](TObject*, const Ref<IFVAudioBuffer>& in, Ref<IFVAudioBuffer>& out, bool& send) {
        events.push_back("Process");
        // Clearing the flag holds back the filter's own output for this input, while SendData
        // still delivers. Downstream therefore gets one buffer, the extra one.
        send = false;
        filter->SendData(extra);
      }));
  src->Notify(MakeOp<TCVStartWaveOperation>(nullptr, false));
  src->SubmitBuffer(Ref<ITRData>(Frames(8)));
  src->Stop();
  // OnStart runs before downstream sees the start.
  EXPECT_EQ(events, (std::vector<std::string>{"OnStart:0", "Process", "OnStop"}));
  ASSERT_EQ(downstream.Buffers().size(), 1u);
  EXPECT_EQ(streamtest::BlockOf(downstream.Buffers()[0]), streamtest::BlockOf(Ref<ITRData>(extra)));
  // The handlers see the test's locals: not beyond it.
  filter->OnStart.Clear();
  filter->OnStop.Clear();
  filter->SetOnProcessData({});
}

// Synchronised filters hand buffers to the main thread: nothing is processed
// or sent during the delivery, and a stop drops what still waits.
TEST_F(GenericFilter, SynchronisedFiltersProcessOnTheMainLoopOnly) {
  LinkBoth();
  int calls = 0;
  std::vector<Integer> firstSamples;
  filter->SetOnProcessData(TFVProcessAudioNotify([&](TObject*, const Ref<IFVAudioBuffer>& in, Ref<IFVAudioBuffer>& out,
                                                     bool&) {
    ++calls;
    EXPECT_TRUE(rtl::IsMainThread());
    // Buffer k starts with the sample k * 100, so the first sample tells which buffer is being
    // handled.
    firstSamples.push_back(in->GetItem(0, 0));
    out->SetItem(0, 0, 999);  // the output is a copy: the input keeps its sample
  }));
  struct Row {
    TTRSynchronizeType type;
    std::vector<Integer> handled;
  };
  // The queue handles all three buffers in the order sent. The single-buffer mode keeps just the
  // newest one waiting, so only the buffer that starts with 200 is handled.
  for (const Row& r : {Row{stQueue, {0, 100, 200}}, Row{stSingleBuffer, {200}}}) {
    SCOPED_TRACE(r.type == stQueue ? "queue" : "single buffer");
    filter->SetSynchronizeType(r.type);
    calls = 0;
    firstSamples.clear();
    downstream.Clear();
    src->Notify(MakeOp<TCVStartWaveOperation>(nullptr, false));
    // Keeps the inputs referenced, so their samples can still be checked after the handler has
    // written to its output.
    std::vector<Ref<IFVAudioBuffer>> sent;
    for (Integer k = 0; k < 3; ++k) {
      sent.push_back(streamtest::Audio16(44100, 2, 4, [k](Cardinal f, Cardinal c) { return Integer(k * 100 + f + c); }));
      src->SubmitBuffer(Ref<ITRData>(sent.back()));
    }
    // No messages have been processed since the buffers were sent, so any call counted here was
    // made during the delivery itself.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(downstream.Buffers().empty());
    ASSERT_TRUE(ProcessMessagesUntil([&] { return filter->QueuedCount() == 0; }, 5000));
    // One more round lets anything still pending run before the results are counted.
    ProcessMessages();
    EXPECT_EQ(firstSamples, r.handled);
    ASSERT_EQ(downstream.Buffers().size(), r.handled.size());
    Ref<IFVAudioBuffer> out = TFVAudioBuffer::CreateUniversal(downstream.Buffers().back().get());
    EXPECT_EQ(out->GetItem(0, 0), 999);
    EXPECT_EQ(sent.back()->GetItem(0, 0), 200);

    // Queued and then stopped: dropped.
    src->SubmitBuffer(Ref<ITRData>(sent[0]));
    src->Stop();
    EXPECT_EQ(filter->QueuedCount(), 0);
    // Even if a message for the dropped buffer is still under way, running the loop must not bring
    // it to the handler.
    ProcessMessages();
    EXPECT_EQ(firstSamples.size(), r.handled.size());
  }
  // The handler holds references to this test's locals, so it is removed before they go out of
  // scope.
  filter->SetOnProcessData({});
}

}  // namespace
