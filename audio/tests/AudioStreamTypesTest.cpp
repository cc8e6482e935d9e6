// The audio stream type: the wave start operation, the audio source pin's
// replay of the kept start and resume to late sinks, and the converters into
// integer, real and binary buffer inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/FVStreamTypes.h"
#include "audio/tests/StreamTestKit.h"
#include "signal/buffers/TRBlockBuffer.h"
#include "signal/buffers/TRIntegerBuffer.h"

namespace {

using streamtest::TBox;
using streamtest::TLog;
using streamtest::TOnlySink;

// Fixture with a source pin on box `a`, whose upstream traffic goes to `upstream`, and sinks made
// on box `b`. Tests link the sinks themselves, because the moment of linking is part of what they
// check.
class AudioStreams : public streamtest::TStreamTest {
protected:
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    a = Create<TBox>(form);
    b = Create<TBox>(form);
    src = a->Add(Create<TFVCVAudioSourcePin>(a, a->Lock, nullptr, upstream.Event()));
  }
  TFVCVAudioSinkPin* Sink(TLog& log) { return b->Add(Create<TFVCVAudioSinkPin>(b, b->Lock, log.Event())); }

  TBox* a = nullptr;
  TBox* b = nullptr;
  TLog upstream;
  TFVCVAudioSourcePin* src = nullptr;
};

TEST(StartWaveOperation, FormatsFromEachConstructor) {
  TFVWaveFormatExtensible f48 = FVMakeWaveFormat(48000, 24, 6, 63);
  // The fields run: tag, channels, rate, bytes per second, block align, bits, extra size. For
  // `six16` the block align is 6 * 16 / 8 = 12, hence 44100 * 12 bytes per second.
  WAVEFORMATEX mono8{WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8, 0};
  WAVEFORMATEX six16{WAVE_FORMAT_PCM, 6, 44100, 44100 * 12, 12, 16, 0};
  struct Row {
    const char* name;
    OpRef op;
    double rate;
    std::uint16_t channels, bits, align, valid;
    std::uint32_t perSec, avg, mask;
  };
  // A null format gives the default: 11024 Hz, stereo, 16 bits, so 11024 * 4 = 44096 bytes per
  // second. `CreateWave` keeps its rate argument apart from the format: `SampleRate` is 10 while
  // the format still says 22050. A plain format has no speaker mask, so one is made from the
  // channel count: 1 channel gives 1, 6 channels give 63.
  const Row rows[] = {
      {"default", MakeOp<TCVStartWaveOperation>(nullptr, false), 11024.0, 2, 16, 4, 16, 11024, 44096, 3},
      {"48000 Hz 5.1", MakeOp<TCVStartWaveOperation>(&f48, true), 48000.0, 6, 24, 18, 24, 48000, 48000 * 18, 63},
      {"plain mono", TCVStartWaveOperation::CreateWave(10.0f, &mono8, false), 10.0, 1, 8, 1, 8, 22050, 22050, 1},
      {"plain 6 channels", TCVStartWaveOperation::CreateWave(10.0f, &six16, false), 10.0, 6, 16, 12, 16, 44100,
       44100 * 12, 63},
      {"plain none", TCVStartWaveOperation::CreateWave(10.0f, nullptr, false), 10.0, 2, 16, 4, 16, 11024, 44096, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto* s = OpAs<TCVStartWaveOperation>(r.op);
    ASSERT_TRUE(s);
    // The wave start must also pass as a sample rate start, so that code which knows only the rate
    // operation can use it.
    EXPECT_TRUE(OpIs<TCVStartSampleRateOperation>(r.op));
    EXPECT_EQ(s->SampleRate, r.rate);
    streamtest::ExpectPcmFormat(s->WaveFormat, {r.channels, r.bits, r.valid, r.perSec, r.align, r.avg, r.mask});
  }
  // A given extensible format is kept byte for byte, and so is Paused.
  auto* s = OpAs<TCVStartWaveOperation>(rows[1].op);
  EXPECT_EQ(std::memcmp(&s->WaveFormat, &f48, sizeof f48), 0);
  EXPECT_TRUE(s->Paused);
}

TEST_F(AudioStreams, TheStreamTypeAndItsConvertersAreRegistered) {
  EXPECT_EQ(CVGetStreamTypeName(ICVFVAudioStream::IID), "FV Audio buffer");
  EXPECT_EQ(CVGetDefaultHandler(ICVFVAudioStream::IID), &DefaultTRChannelNotificationHandler);
  EXPECT_TRUE(CVFindTypeConverter(ICVFVAudioStream::IID, ICVTRIntegerStream::IID));
  EXPECT_TRUE(CVFindTypeConverter(ICVFVAudioStream::IID, ICVTRRealStream::IID));
  EXPECT_TRUE(CVFindTypeConverter(ICVFVAudioStream::IID, ICVTRBinaryStream::IID));
}

// What a sink that links after a given history receives, in order.
TEST_F(AudioStreams, ALateSinkGetsTheKeptStartThenTheKeptResume) {
  // `sent` lists the operations that go through the pin while one sink is linked; `late` is what a
  // second sink, linked afterwards, must see, with the pin's own OnConnect event placed among
  // them.
  struct Row {
    const char* name;
    std::vector<std::string> sent;
    std::vector<std::string> late;
  };
  // The start is replayed before OnConnect and the resume after it. A pause is not replayed and
  // does not cancel the kept resume. Stop and EndStop drop both, which is why the restarted row
  // replays its new start but no resume.
  const Row rows[] = {
      {"running", {"Start", "Resume"}, {"Start", "OnConnect", "Resume"}},
      {"paused after resume", {"Start", "Resume", "Pause"}, {"Start", "OnConnect", "Resume"}},
      {"started only", {"Start"}, {"Start", "OnConnect"}},
      {"stopped", {"Start", "Resume", "Stop"}, {"OnConnect"}},
      {"end-stopped", {"Start", "Resume", "EndStop"}, {"OnConnect"}},
      {"restarted", {"Start", "Resume", "Stop", "Start"}, {"Start", "OnConnect"}},
      {"resume without start", {"Resume"}, {"OnConnect", "Resume"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a new pin, because a start or resume kept from the previous row would be
    // replayed to this row's late sink.
    auto* pin = a->Add(Create<TFVCVAudioSourcePin>(a, a->Lock, nullptr, TTROperationEvent()));
    TLog first;
    ASSERT_TRUE(Sink(first)->Connect(pin));
    for (const std::string& k : r.sent) {
      if (k == "Start")
        pin->Notify(MakeOp<TCVStartWaveOperation>(nullptr, false));
      else if (k == "Resume")
        pin->Notify(MakeOp<TCVTRResumeOperation>());
      else if (k == "Pause")
        pin->Notify(MakeOp<TCVTRPauseOperation>());
      else if (k == "Stop")
        pin->Stop();
      else
        pin->EndStop();
    }
    // One list is written by both the pin's OnConnect and the sink's event, which is what makes
    // their relative order visible. The handlers hold it by shared pointer because the pins belong
    // to the boxes and outlast this pass of the loop.
    auto order = std::make_shared<std::vector<std::string>>();
    pin->OnConnect = [order](TCVBasicPin*) { order->push_back("OnConnect"); };
    // A wave start counts as "Start" through its base class. An operation of another kind is
    // recorded as "?", so an unexpected replay fails the comparison instead of going unnoticed.
    auto* late = b->Add(Create<TFVCVAudioSinkPin>(
        b, b->Lock, TTROperationEvent([order](TCVBasicPin*, PDataTypeID, const OpRef& op, TCVNotifyState) {
          order->push_back(OpIs<TCVStartOperation>(op) ? "Start" : OpIs<TCVTRResumeOperation>(op) ? "Resume" : "?");
          return TCVNotifyResult(0);
        })));
    ASSERT_TRUE(late->Connect(pin));
    EXPECT_EQ(*order, r.late);
    // The sinks already linked get nothing from the new link.
    EXPECT_EQ(first.Ops().size(), r.sent.size());
  }
}

TEST_F(AudioStreams, BuffersTravelAsNewHandlesOnTheSameBlock) {
  TLog log;
  ASSERT_TRUE(Sink(log)->Connect(src));
  Ref<IFVAudioBuffer> buffer = streamtest::Audio16(44100, 2, 8, [](Cardinal f, Cardinal c) { return Integer(f * 2 + c); });
  // The counter is read after the buffer has been built and filled, so only copies made by the
  // submit can change it.
  const std::uint64_t copies = TTRSmartBuffer::CopyCount();
  src->SubmitBuffer(Ref<ITRData>(buffer));
  ASSERT_EQ(log.Buffers().size(), 1u);
  EXPECT_EQ(TTRSmartBuffer::CopyCount(), copies);
  EXPECT_EQ(streamtest::BlockOf(log.Buffers()[0]), streamtest::BlockOf(Ref<ITRData>(buffer)));
  EXPECT_NE(log.Buffers()[0].get(), static_cast<ITRData*>(buffer.get()));
}

// Audio into integer, real and binary inputs: channel 0 as numbers, or the
// whole block (header first) as bytes, with no copy of the samples.
TEST_F(AudioStreams, ConvertersFeedIntegerRealAndBinaryInputs) {
  TLog ints, reals, bytes;
  auto* si = b->Add(Create<TOnlySink<ICVTRIntegerStream>>(b, b->Lock, &ints));
  auto* sr = b->Add(Create<TOnlySink<ICVTRRealStream>>(b, b->Lock, &reals));
  auto* sb = b->Add(Create<TOnlySink<ICVTRBinaryStream>>(b, b->Lock, &bytes));
  // The casts bring three unrelated sink types to their common base, as the braced list needs a
  // single element type. These links depend on the registered converters, one for each sink, which
  // the count below confirms.
  for (TCVBasicPin* s : {static_cast<TCVBasicPin*>(si), static_cast<TCVBasicPin*>(sr), static_cast<TCVBasicPin*>(sb)})
    ASSERT_TRUE(s->Connect(src));
  ASSERT_EQ(src->GetConverterCount(), 3);

  OpRef start = MakeOp<TCVStartWaveOperation>(nullptr, false);
  src->Notify(start);
  for (TLog* l : {&ints, &reals, &bytes}) {
    ASSERT_EQ(l->Ops().size(), 1u);
    EXPECT_EQ(l->Ops()[0], start);  // the very operation, unchanged
  }

  // The left channel holds both 16-bit extremes and values around zero, to show up errors of sign
  // or width. The right channel holds 5000 and up, so samples taken from the wrong channel cannot
  // match.
  const std::vector<Integer> left{-32768, -1, 0, 1, 32767, 1000, -1000, 7, 8, 9};
  Ref<IFVAudioBuffer> buffer =
      streamtest::Audio16(44100, 2, 10, [&](Cardinal f, Cardinal c) { return c == 0 ? left[f] : Integer(5000 + f); });
  const std::uint64_t copies = TTRSmartBuffer::CopyCount();
  src->SubmitBuffer(Ref<ITRData>(buffer));
  EXPECT_EQ(TTRSmartBuffer::CopyCount(), copies);

  ASSERT_EQ(ints.Buffers().size(), 1u);
  Ref<ITRIntegerBuffer> iv;
  ASSERT_TRUE(Supports<ITRIntegerBuffer>(ints.Buffers()[0], iv));
  EXPECT_EQ(std::vector<Integer>(iv->Read(), iv->Read() + iv->GetSize()), left);

  ASSERT_EQ(reals.Buffers().size(), 1u);
  // The reals are not normalised: -32768 arrives as -32768.0, not as -1.0.
  EXPECT_EQ(streamtest::RealsOf(reals.Buffers()[0]), std::vector<double>(left.begin(), left.end()));

  ASSERT_EQ(bytes.Buffers().size(), 1u);
  Ref<ITRBlockBuffer> bv;
  ASSERT_TRUE(Supports<ITRBlockBuffer>(bytes.Buffers()[0], bv));
  ASSERT_EQ(bv->GetSize(), 80u);  // 40 header bytes and 10 frames of 4
  const TFVWaveFormatExtensible header = buffer->GetWaveFormat();
  EXPECT_EQ(std::memcmp(bv->Read(), &header, 40), 0);
  EXPECT_EQ(std::memcmp(bv->Read() + 40, buffer->Read(), 40), 0);
  EXPECT_EQ(bv->Read() + 40, buffer->Read());  // shared, not copied

  // Writing through the byte view copies first: the audio buffer is intact.
  bv->Modify()[40] = 0x55;
  // Byte 40 is the low byte of the first left sample. Had the write reached the shared block,
  // 0x8000 would have become 0x8055, and this would read -32683.
  EXPECT_EQ(buffer->GetItem(0, 0), -32768);
}

TEST_F(AudioStreams, ANonAudioBufferIsRefusedByTheConverterAndReachesNobody) {
  TLog ints;
  ASSERT_TRUE(b->Add(Create<TOnlySink<ICVTRIntegerStream>>(b, b->Lock, &ints))->Connect(src));
  std::vector<double> d{1, 2};
  Ref<ITRData> real(TTRRealBuffer::CreateData(d.data(), 2));
  // A direct `Notify` lets the converter's cast exception through to the caller, whereas
  // `SubmitBuffer` below turns the same failure into a result of 0. Code that sends buffers by
  // `Notify` has to expect the exception.
  EXPECT_THROW(src->Notify(MakeOp<TCVSuppliedBufferOperation>(real)), EIntfCastError);
  EXPECT_EQ(src->SubmitBuffer(real), 0);  // the submit reports it as reaching nobody
  EXPECT_TRUE(ints.Buffers().empty());
}

}  // namespace
