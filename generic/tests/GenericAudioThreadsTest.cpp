// The generic audio components on real threads: a synchronised template
// filter runs its handler on the thread pumping the main loop and sends from
// there, never from the delivering thread; a self-pumping generator runs its
// handler on its clock thread and stops after the finished buffer.
#include <gtest/gtest.h>

#include <thread>

#include "audio/tests/StreamTestKit.h"
#include "generic/template/FVGenericFilter.h"
#include "generic/template/FVGenericGen.h"
#include "rtl/Messages.h"

namespace {

using streamtest::TBox;
using streamtest::TLog;

// Records thread ids inside the handlers and the sink and compares them with the test's own
// thread. For the filter, a second thread submits all buffers and is joined before the main loop
// is pumped, so the work must still be waiting at that point. The generator has no one pulling it:
// connecting the sink sets it going, and the test waits for the stop to reach the log.
class GenericAudioThreads : public streamtest::TStreamTest {};

TEST_F(GenericAudioThreads, SynchronisedHandlerRunsOnTheMainLoopAndSendsFromThere) {
  for (TTRSynchronizeType type : {stQueue, stSingleBuffer}) {
    SCOPED_TRACE(type == stQueue ? "queue" : "single buffer");
    TBox* up = Create<TBox>(form);
    TBox* down = Create<TBox>(form);
    auto* filter = Create<TFVGenericFilter>(form);
    filter->SetSynchronizeType(type);
    auto* src = up->Add(Create<TFVCVAudioSourcePin>(up, up->Lock, nullptr, TLog().Event()));
    std::mutex mu;
    std::vector<std::thread::id> sentFrom;  // with mu
    TLog log;
    auto record = log.Event();
    // Stands in front of the log's own event: it notes the sending thread, then passes the
    // operation on so that the log still records it.
    auto* sink = down->Add(Create<TFVCVAudioSinkPin>(
        down, down->Lock, TTROperationEvent([&](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
          // Only buffers are noted; the stream start comes through this event too and is not part
          // of the check.
          if (OpIs<TCVSuppliedBufferOperation>(op)) {
            std::lock_guard lk(mu);
            sentFrom.push_back(std::this_thread::get_id());
          }
          return record(s, id, op, st);
        })));
    ASSERT_TRUE(filter->InputPin()->Connect(src));
    ASSERT_TRUE(sink->Connect(filter->OutputPin()));
    std::atomic<int> handled{0};
    std::thread::id handlerThread;
    std::atomic<int> calls{0};
    filter->SetOnFilterData(TFVGenericFilter::TFVAudioFilterNotify(
        [&](TObject*, TFVCAudioBuffer in, TFVCAudioBuffer& out, bool&) {
          handlerThread = std::this_thread::get_id();
          // With the queue, the first buffer's handler fails: the others
          // are still handled and sent.
          if (calls++ == 0 && type == stQueue)
            throw Exception("handler failed");
          // The test still holds the submitted buffer, so this makes a private copy; the unchanged
          // 203 at the end depends on it.
          in.Add(1);
          out = in;
          ++handled;
        }));
    const auto mainThread = std::this_thread::get_id();
    std::vector<Ref<IFVAudioBuffer>> sent;
    // Buffer k holds k * 100 + frame, so the last frame of the last buffer is 203 and leaves the
    // handler as 204.
    for (Integer k = 0; k < 3; ++k)
      sent.push_back(streamtest::Audio16(8000, 1, 4, [k](Cardinal f, Cardinal) { return Integer(k * 100 + f); }));
    std::thread deliverer([&] {
      src->Notify(MakeOp<TCVStartWaveOperation>(nullptr, false));
      for (const auto& b : sent)
        src->SubmitBuffer(Ref<ITRData>(b));
    });
    // All three buffers are delivered by now, yet nothing may have been handled, since the main
    // loop has not run.
    deliverer.join();
    EXPECT_EQ(handled.load(), 0);
    EXPECT_TRUE(log.Buffers().empty());
    // The queue keeps all three buffers and loses one to the exception. The single-buffer mode
    // keeps only the newest, so one handler call remains.
    const int expected = type == stQueue ? 2 : 1;
    ASSERT_TRUE(ProcessMessagesUntil([&] { return handled.load() == expected; }, 5000));
    // One more round after the expected count gives any surplus handler call the chance to run, so
    // that the next check can catch it.
    ProcessMessages();
    EXPECT_EQ(handled.load(), expected);
    EXPECT_EQ(handlerThread, mainThread);
    const auto got = log.Buffers();
    ASSERT_EQ(got.size(), std::size_t(expected));
    {
      std::lock_guard lk(mu);
      for (auto id : sentFrom)
        EXPECT_EQ(id, mainThread);
    }
    // The last buffer, plus one; the one upstream holds is unchanged.
    EXPECT_EQ(TFVAudioBuffer::CreateUniversal(got.back().get())->GetItem(3, 0), 204);
    EXPECT_EQ(sent.back()->GetItem(3, 0), 203);
    // The handler refers to locals of this loop pass, so it goes, and the filter with it, before
    // the next mode begins.
    filter->SetOnFilterData({});
    filter->Free();
  }
}

TEST_F(GenericAudioThreads, SelfPumpedGeneratorRunsItsHandlerOnTheClockThreadAndStops) {
  TLog log;
  TBox* down = Create<TBox>(form);
  auto* sink = down->Add(Create<TFVCVAudioSinkPin>(down, down->Lock, log.Event()));
  auto* gen = Create<TFVGenericGen>(form);
  gen->AudioFormat()->SetSampleRate(8000);
  gen->AudioFormat()->SetCountChannels(1);
  gen->AudioFormat()->SetBufferSize(8);  // one buffer per millisecond
  std::atomic<int> made{0};
  const auto me = std::this_thread::get_id();
  gen->SetOnGenerate(TFVGenericGen::TFVAudioBufferGenEvent([&](TObject*, TFVCAudioBuffer& out, bool&, bool& finished) {
    EXPECT_NE(std::this_thread::get_id(), me);
    // The old count is the buffer's number, so the buffers are filled with 0 to 4. The fifth sets
    // finished and is still sent.
    const int n = made++;
    out.Assign(Integer(n));
    finished = n == 4;
  }));
  // The handler and the format have to be in place before this line, because connecting starts the
  // generator.
  ASSERT_TRUE(sink->Connect(gen->OutputPin()));
  // The stop follows the last buffer, so once it is logged the list of buffers is complete.
  ASSERT_TRUE(log.WaitFor<TCVStopOperation>(1));
  const auto got = log.Buffers();
  ASSERT_EQ(got.size(), 5u);
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(TFVAudioBuffer::CreateUniversal(got[i].get())->GetItem(7, 0), Integer(i));
  EXPECT_EQ(made.load(), 5);
  // Freed while the counter and the log that its handler and sink use still exist.
  gen->Free();
}

}  // namespace
