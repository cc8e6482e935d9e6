// Sample arithmetic of the audio buffer: whole buffers paired by speaker,
// values on all samples and on one channel, real-factor gains, and what each
// costs in copies of a shared block.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <vector>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/tests/AudioTestSupport.h"
#include "rtl/SysUtils.h"

namespace {

using namespace audiotest;

// Samples are interleaved, and channels pair by speaker rather than by position. Mono {10, 20} is
// two frames, so 10 goes to both channels of the first and 20 to both of the second: 1+10, 2+10,
// 3+20, 4+20. In the centre case the samples lie in mask-bit order, not in the order the speakers
// are listed: 10 is left, 20 right and 99 centre, which has no partner and is ignored. 8-bit sums
// work around 127, so 200+100-127 is 173, and (137-127)*(130-127)+127 is 157.
TEST(AudioArith, WholeBuffersPairChannelsBySpeaker) {
  struct Case {
    const char* name;
    AB self, other;
    std::function<void(const AB&, const AB&)> op;
    V want;
  } cases[] = {
      {"mono added to both channels", Make(16, 2, {1, 2, 3, 4}), Make(16, 1, {10, 20}),
       [](const AB& a, const AB& b) { a->Add(b); }, {11, 12, 23, 24}},
      {"left to left, right to right, centre ignored", Make(16, 2, {1, 2}),
       Make(16, 3, {10, 20, 99}, {spFrontLeft, spFrontCenter, spFrontRight}),
       [](const AB& a, const AB& b) { a->Add(b); }, {11, 22}},
      {"only the shorter length", Make(16, 1, {1, 2, 3, 4, 5}), Make(16, 1, {1, 1}),
       [](const AB& a, const AB& b) { a->Subtract(b); }, {0, 1, 3, 4, 5}},
      {"speaker only this buffer has is kept", Make(16, 2, {5, 6}, {spFrontLeft, spBackLeft}),
       Make(16, 2, {2, 3}, {spFrontLeft, spFrontRight}), [](const AB& a, const AB& b) { a->Multiply(b); }, {10, 6}},
      {"16-bit saturates", Make(16, 1, {30000, -30000}), Make(16, 1, {10000, 10000}),
       [](const AB& a, const AB& b) { a->Add(b); }, {32767, -20000}},
      {"16-bit divides rounding to even", Make(16, 1, {5, 7, 9}), Make(16, 1, {2, 2, 0}),
       [](const AB& a, const AB& b) { a->Divide(b); }, {2, 4, 32767}},
      {"8-bit centred on 127", Make(8, 1, {200, 127, 0}), Make(8, 1, {100, 127, 0}),
       [](const AB& a, const AB& b) { a->Add(b); }, {173, 127, 0}},
      {"8-bit multiply centred", Make(8, 1, {137, 117}), Make(8, 1, {130, 130}),
       [](const AB& a, const AB& b) { a->Multiply(b); }, {157, 97}},
      {"24-bit", Make(24, 2, {8000000, -5}), Make(24, 2, {1000000, 3}),
       [](const AB& a, const AB& b) { a->Add(b); }, {8388607, -2}},
      {"32-bit divide by 0 and -1", Make(32, 2, {7, INT32_MIN}), Make(32, 2, {0, -1}),
       [](const AB& a, const AB& b) { a->Divide(b); }, {INT32_MAX, INT32_MAX}},
      {"mask with more speakers than channels", Make(16, 2, {1, 2}, {spFrontLeft, spFrontRight}),
       Make(16, 2, {10, 20}), [](const AB& a, const AB& b) {
         // 0x3FFFF claims 18 speakers for a buffer with two channels. The edit goes straight into
         // the block's header, and PopulateCahces must follow it before Add runs. The expected 11
         // and 22 require left and right to pair as before, with the surplus speakers having no
         // samples behind them.
         Obj(b)->GetModifyFormat()->dwChannelMask = 0x3FFFF;
         Obj(b)->PopulateCahces();
         a->Add(b);
       },
       {11, 22}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The operation writes its result into c.self, so the samples are read back from there.
    c.op(c.self, c.other);
    EXPECT_EQ(Samples(c.self), c.want);
  }
}

TEST(AudioArith, AnOtherOfAnotherWidthIsRefused) {
  AB a = Make(16, 1, {1, 2});
  // The second handle makes a premature copy visible. If a refused operation made the block unique
  // before comparing widths, a's block pointer would differ from keep's even though the samples
  // were still right.
  AB keep = TFVAudioBuffer::CreateUniversal(a.get());
  EXPECT_THROW(a->Add(Make(24, 1, {1, 2})), ERangeError);
  EXPECT_THROW(a->Divide(Make(8, 1, {1, 2})), ERangeError);
  EXPECT_EQ(Obj(a)->GetBuffer(), Obj(keep)->GetBuffer());
  EXPECT_EQ(Samples(a), (V{1, 2}));
}

// 8-bit values count from 127: SetValue(1) stores 128, and doubling 120 gives (120-127)*2+127 =
// 113. Division by zero depends on the width: 8-bit falls to the centre, 16-bit leaves the samples
// alone, and 24-bit and 32-bit saturate by the sign of the sample, with 0 staying 0. Real gains
// round halves to even, so 3*0.5 and 5*0.5 both give 2.
TEST(AudioArith, ValuesOnEverySample) {
  struct Case {
    const char* name;
    Cardinal bits;
    V in;
    std::function<void(const AB&)> op;
    V want;
  } cases[] = {
      {"SetValue 8-bit 0", 8, {1, 2}, [](const AB& b) { b->SetValue(0); }, {127, 127}},
      {"SetValue 8-bit 1", 8, {1, 2}, [](const AB& b) { b->SetValue(1); }, {128, 128}},
      {"Zero 8-bit", 8, {1, 2}, [](const AB& b) { b->Zero(); }, {127, 127}},
      {"Zero 24-bit", 24, {1, 2}, [](const AB& b) { b->Zero(); }, {0, 0}},
      {"SetValue 24-bit", 24, {1, 2}, [](const AB& b) { b->SetValue(-70000); }, {-70000, -70000}},
      {"SetValue 32-bit", 32, {1, 2}, [](const AB& b) { b->SetValue(INT32_MIN); }, {INT32_MIN, INT32_MIN}},
      {"AddValue 8-bit -1", 8, {127, 0, 255}, [](const AB& b) { b->AddValue(-1); }, {126, 0, 254}},
      {"SubtractValue 8-bit", 8, {127, 250}, [](const AB& b) { b->SubtractValue(-10); }, {137, 255}},
      {"MultiplyValue 8-bit centred", 8, {127, 130, 120}, [](const AB& b) { b->MultiplyValue(2); }, {127, 133, 113}},
      {"DivideValue 8-bit by 0", 8, {130, 1}, [](const AB& b) { b->DivideValue(0); }, {127, 127}},
      {"AddValue 16-bit saturates", 16, {32000, -5}, [](const AB& b) { b->AddValue(1000); }, {32767, 995}},
      {"DivideValue 16-bit by 0 changes nothing", 16, {4, 5}, [](const AB& b) { b->DivideValue(0); }, {4, 5}},
      {"MultiplyValue 24-bit saturates", 24, {5000000, 3}, [](const AB& b) { b->MultiplyValue(-2); },
       {-8388608, -6}},
      {"DivideValue 24-bit by 0", 24, {5, -5, 0}, [](const AB& b) { b->DivideValue(0); }, {8388607, -8388608, 0}},
      {"AddValue 32-bit saturates", 32, {INT32_MAX, 0}, [](const AB& b) { b->AddValue(5); }, {INT32_MAX, 5}},
      {"DivideValue 32-bit by 0", 32, {5, -5}, [](const AB& b) { b->DivideValue(0); }, {INT32_MAX, INT32_MIN}},
      {"MultiplyByReal 16-bit", 16, {3, 5, 20000}, [](const AB& b) { b->MultiplyByReal(0.5); }, {2, 2, 10000}},
      {"MultiplyByReal 16-bit saturates", 16, {20000}, [](const AB& b) { b->MultiplyByReal(2.0); }, {32767}},
      {"MultiplyByReal 8-bit centred", 8, {127, 137}, [](const AB& b) { b->MultiplyByReal(2.0); }, {127, 147}},
  };
  for (Case& c : cases)
    for (bool shared : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (shared ? " (shared)" : ""));
      AB b = Make(c.bits, 1, c.in);
      // Without sharing, this handle stays null and is not read below.
      AB other = shared ? TFVAudioBuffer::CreateUniversal(b.get()) : AB();
      // Only the operation runs inside the counter, so making the two handles above does not
      // count.
      const std::uint64_t copies = Copies([&] { c.op(b); });
      EXPECT_EQ(Samples(b), c.want);
      // The shared bound is at most one rather than exactly one, so an operation that changes no
      // sample, such as 16-bit division by zero, passes whether or not it leaves the block shared.
      if (shared) {
        EXPECT_EQ(Samples(other), c.in);  // the other handle keeps its samples
        EXPECT_LE(copies, 1u);            // at most one new block, never a copy then a rewrite
      } else {
        EXPECT_EQ(copies, 0u);
      }
    }
}

// Each case starts from two stereo frames, so channel 0 holds 1 and 3 and channel 1 holds 2 and 4.
// Unlike the whole-buffer operations, 8-bit channel values are not centred: SetChannelValue stores
// 5 itself, and adding -3 to 2 clamps at 0. Division rounds halves to even here too: 1/2 becomes 0
// and 3/2 becomes 2.
TEST(AudioArith, ValuesOnOneChannel) {
  struct Case {
    const char* name;
    Cardinal bits;
    std::function<void(const AB&)> op;
    V want;
  } cases[] = {
      {"SetChannelValue", 16, [](const AB& b) { b->SetChannelValue(1, 5); }, {1, 5, 3, 5}},
      {"AddChannelValue", 16, [](const AB& b) { b->AddChannelValue(1, 3); }, {1, 5, 3, 7}},
      {"SubChannelValue", 24, [](const AB& b) { b->SubChannelValue(0, 3); }, {-2, 2, 0, 4}},
      {"MulChannelValue", 32, [](const AB& b) { b->MulChannelValue(1, -4); }, {1, -8, 3, -16}},
      {"DivChannelValue", 16, [](const AB& b) { b->DivChannelValue(0, 2); }, {0, 2, 2, 4}},
      {"DivChannelValue 16-bit by 0 changes nothing", 16, [](const AB& b) { b->DivChannelValue(0, 0); }, {1, 2, 3, 4}},
      {"DivChannelValue 24-bit by 0", 24, [](const AB& b) { b->DivChannelValue(1, 0); }, {1, 8388607, 3, 8388607}},
      {"SetChannelValue 8-bit stores the value", 8, [](const AB& b) { b->SetChannelValue(0, 5); }, {5, 2, 5, 4}},
      {"AddChannelValue 8-bit signed", 8, [](const AB& b) { b->AddChannelValue(1, -3); }, {1, 0, 3, 1}},
  };
  for (Case& c : cases)
    for (bool shared : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (shared ? " (shared)" : ""));
      AB b = Make(c.bits, 2, {1, 2, 3, 4});
      AB other = shared ? TFVAudioBuffer::CreateUniversal(b.get()) : AB();
      const std::uint64_t copies = Copies([&] { c.op(b); });
      EXPECT_EQ(Samples(b), c.want);
      // The count is exact here. Even the 16-bit division by zero, which changes no sample, is
      // expected to cost a shared buffer its one copy.
      EXPECT_EQ(copies, shared ? 1u : 0u);
      if (shared) {
        EXPECT_EQ(Samples(other), (V{1, 2, 3, 4}));
      }
    }
}

// One channel of stereo 16-bit buffers runs through the vector kernels: every
// length around their widths, either channel, the values at the ends of the
// range, the only and a shared owner, at every kernel level, against a plain
// saturating loop; the other channel is left alone.
TEST(AudioArith, StereoChannelValuesMatchAPlainLoop) {
  // The plain loop computes in 64 bits and clamps last, so an extreme product cannot wrap first:
  // -32768 * -32768 is 1073741824 and becomes 32767.
  auto sat = [](std::int64_t v) { return static_cast<Integer>(std::clamp<std::int64_t>(v, -32768, 32767)); };
  struct Op {
    const char* name;
    void (IFVAudioBuffer::*fn)(Integer, Integer);
    std::int64_t (*plain)(std::int64_t, std::int64_t);
  } ops[] = {{"add", &IFVAudioBuffer::AddChannelValue, [](std::int64_t x, std::int64_t v) { return x + v; }},
             {"subtract", &IFVAudioBuffer::SubChannelValue, [](std::int64_t x, std::int64_t v) { return x - v; }},
             {"multiply", &IFVAudioBuffer::MulChannelValue, [](std::int64_t x, std::int64_t v) { return x * v; }}};
  // The ASSERT macros return only from this lambda, so a first mismatch ends the sweep for the
  // current level.
  audiotest::ForEachKernelLevel([&] {
    for (const Op& op : ops)
      for (Integer value : {3, -7, 32767, -32768, 0, 2})
        for (Cardinal frames = 1; frames <= 37; ++frames)
          for (Integer channel : {0, 1})
            for (bool shared : {false, true}) {
              V in;
              // The odd multiplier spreads the samples over the 16-bit range without repeats
              // inside one buffer, and the fill is deterministic, so a failure can be reproduced
              // from the printed parameters. With one frame the first value is 977 - 32768 =
              // -31791, before the next step overwrites it.
              for (Cardinal i = 0; i < 2 * frames; ++i)
                in.push_back(static_cast<Integer>((i * 40503u + frames * 977u) % 65536u) - 32768);
              in[0] = 32767;
              // Index 0 is the left sample of the first frame and index 3 the right sample of the
              // second, so each channel gets one end of the range. The guard keeps the write
              // inside the shortest buffer, which has only two samples.
              if (frames > 2)
                in[3] = -32768;
              AB b = Make(16, 2, in);
              AB other = shared ? TFVAudioBuffer::CreateUniversal(b.get()) : AB();
              (b.get()->*op.fn)(channel, value);
              // Starting from the whole input and replacing only the chosen channel makes the
              // comparison below also catch a kernel that writes to the neighbouring channel.
              V want = in;
              for (Cardinal f = 0; f < frames; ++f)
                want[2 * f + channel] = sat(op.plain(in[2 * f + channel], value));
              ASSERT_EQ(Samples(b), want) << op.name << " " << value << ", " << frames << " frames, channel "
                                          << channel << (shared ? ", shared" : "");
              if (shared) {
                ASSERT_EQ(Samples(other), in);
              }
            }
  });
}

TEST(AudioArith, GainOfOneKeepsTheBlockShared) {
  AB b = Make(16, 2, {1, 2, 3, 4});
  AB other = TFVAudioBuffer::CreateUniversal(b.get());
  // A gain of 1.0 has to be recognised before the block is made unique. Otherwise a shared buffer
  // would pay for a copy that changes nothing.
  EXPECT_EQ(Copies([&] { b->MultiplyByReal(1.0); }), 0u);
  EXPECT_EQ(Obj(b)->GetBuffer(), Obj(other)->GetBuffer());
}

}  // namespace
