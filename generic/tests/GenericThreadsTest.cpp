// The generic components on real threads: a self-pumping generator's clock
// thread feeding a generic filter, and handlers replaced while buffers flow.
#include <gtest/gtest.h>

#include <thread>

#include "audio/tests/StreamTestKit.h"
#include "generic/TRGenericReal.h"
#include "generic/TRGenericRealGen.h"

namespace {

using streamtest::TBox;
using streamtest::TLog;

// Holds the receiving end alone; each test builds its own sender and filter in front of it. The
// log is filled from another thread while the test runs.
class GenericThreads : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(TRStreamTypesUnit);
    sinkBox = Create<TBox>(form);
    sink = sinkBox->Add(Create<TTRCVRealSinkPin>(sinkBox, sinkBox->Lock, log.Event()));
  }
  TBox* sinkBox = nullptr;
  TTRCVRealSinkPin* sink = nullptr;
  TLog log;
};

// No sink claims the pumping here, so the generator drives itself. Five buffers pass from its
// handler through the filter's handler to the sink, and the run ends by the generator's own
// finished flag.
TEST_F(GenericThreads, ClockDrivenGeneratorThroughAFilterStopsAfterTheFinishedBuffer) {
  auto* filter = Create<TTRGenericReal>(form);
  auto* gen = Create<TTRGenericRealGen>(form);
  gen->SetBufferSize(8);
  gen->SetSampleRate(8000.0);  // one buffer per millisecond
  // Counted on the generator's thread and read at the end on the test's thread, hence atomic.
  std::atomic<int> made{0};
  // The id of the thread that runs the test. The handler compares its own thread with it to show
  // that the generator does its work elsewhere.
  const auto pumpThread = std::this_thread::get_id();
  gen->SetOnGenerate(TTRGenericRealGen::TTRRealBufferGenEvent([&](TObject*, TTRCRealBuffer& out, bool&, bool& finished) {
    EXPECT_NE(std::this_thread::get_id(), pumpThread);
    const int n = made++;
    out.Set(n);
    // Counting starts at 0, so this marks the fifth buffer as the last.
    finished = n == 4;
  }));
  filter->SetOnFilterData(TTRGenericReal::TTRFilterNotify([](TObject*, TTRCRealBuffer in, TTRCRealBuffer& out, bool&) {
    in.Multiply(10.0);
    out = in;
  }));
  // The receiving side is joined first. The generator may start as soon as it is connected on the
  // next line, and its first buffer needs a complete path to the log.
  ASSERT_TRUE(sink->Connect(filter->OutputPin()));
  ASSERT_TRUE(filter->InputPin()->Connect(gen->OutputPin()));
  // Waits until the stop has reached the sink. It follows the last buffer, so the log can be read
  // after it without missing one.
  ASSERT_TRUE(log.WaitFor<TCVStopOperation>(1));
  const auto buffers = log.Buffers();
  ASSERT_EQ(buffers.size(), 5u);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    Ref<ITRRealBuffer> b;
    ASSERT_TRUE(Supports<ITRRealBuffer>(buffers[i], b));
    // Buffer i was filled with i and multiplied by 10 in the filter, giving 0, 10, 20, 30 and 40;
    // this checks the order as well as the values.
    EXPECT_TRUE(b->IsEqualToValue(10.0 * i)) << i;
  }
  EXPECT_EQ(made.load(), 5);
}

// Swapping the handler during a stream must not lose, repeat or mix up buffers. One thread submits
// 2000 single values while this one keeps installing new handlers.
TEST_F(GenericThreads, HandlerReplacedWhileBuffersFlow) {
  auto* filter = Create<TTRGenericReal>(form);
  TBox* up = Create<TBox>(form);
  auto* src = up->Add(Create<TTRCVRealSourcePin>(up, up->Lock, nullptr, TLog().Event()));
  ASSERT_TRUE(filter->InputPin()->Connect(src));
  ASSERT_TRUE(sink->Connect(filter->OutputPin()));
  // Set by the sender after its last submit and polled by the loop below; atomic because two
  // threads use it.
  std::atomic<bool> done{false};
  std::thread sender([&] {
    const double one = 1.0;
    for (int i = 0; i < 2000; ++i)
      src->SubmitBuffer(Ref<ITRData>(TTRRealBuffer::CreateData(&one, 1)));
    done = true;
  });
  // Ends when the sender is done, or after 100000 replacements at the latest.
  for (int i = 0; !done.load() && i < 100000; ++i) {
    // Even turns multiply by 3, odd ones by 2. The factor is captured by value, so a handler still
    // at work keeps its own k when the next one is installed.
    const double k = i % 2 ? 2.0 : 3.0;
    filter->SetOnFilterData(TTRGenericReal::TTRFilterNotify([k](TObject*, TTRCRealBuffer in, TTRCRealBuffer& out, bool&) {
      in.Multiply(k);
      out = in;
    }));
  }
  // The sender uses local variables of this test and still fills the log, so it has to be finished
  // before the buffers are counted.
  sender.join();
  const auto buffers = log.Buffers();
  // One buffer out for each one in, however often the handler changed in between.
  ASSERT_EQ(buffers.size(), 2000u);
  for (const auto& data : buffers) {
    Ref<ITRRealBuffer> b;
    ASSERT_TRUE(Supports<ITRRealBuffer>(data, b));
    const double v = b->GetItem(0);
    // 1 is a buffer that passed before the first handler was set, 2 and 3 come from one handler
    // each. A value of 6 would mean that two handlers had worked on the same buffer.
    EXPECT_TRUE(v == 1.0 || v == 2.0 || v == 3.0) << v;
  }
}

}  // namespace
