// Sample arithmetic of the audio buffer: whole buffers paired by speaker,
// values on every sample or on one channel, real-factor gains. Each operation
// is one primitive call per channel pair, per channel or per buffer; a shared
// block is read once and the result written straight into the handle's new
// block.
#include <bit>
#include <cstring>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVSimpleAudioBufferCore.h"
#include "audio/IPPExtraFunctions.h"
#include "rtl/SysUtils.h"
#include "signal/primitives/FVBasicDispatcher.h"
#include "signal/primitives/TRBasicDispatcher.h"

using namespace fvaudio;
namespace X = IPPExtraFunctions;
namespace FV = FVBasicDispatcher;
namespace TR = TRBasicDispatcher;

namespace {

// The values index the function tables in PairOp and ColumnOp, so the order add, subtract,
// multiply, divide has to match the order of the entries in each table. The members carry an
// operation as a plain int and cast it back to this type.
enum TOp { opAdd, opSub, opMul, opDiv };


// this column op= other column over rows (each pointer with its own step);
// with AVector, rows consecutive samples instead.
void PairOp(Cardinal S, TOp op, const void* src, int srcStep, void* dst, int dstStep, Cardinal rows,
            bool AVector = false) {
  // A vector is one row of rows samples, while a channel is a region one sample wide and rows
  // high.
  const IppiSize roi = AVector ? IppiSize{static_cast<int>(rows), 1} : Column(rows);
  // In vector form the steps passed in are replaced. 16-bit samples get the byte length of the
  // whole row, the other widths the size of one sample: 480 stereo frames make rows 960, so the
  // step is 1920 for 16 bits and 3 for 24 bits.
  if (AVector)
    srcStep = dstStep = static_cast<int>(S * (S == 2 ? rows : 1));
  switch (S) {
    case 1: {
      // op picks the entry. The samples travel as raw bytes, and the last argument of the call,
      // the scale factor, is 0.
      static void (*const f[])(const Ipp8u*, int, Ipp8u*, int, IppiSize, int) noexcept = {
          X::ippiAdd_8s_C1IRSfs, X::ippiSub_8s_C1IRSfs, X::ippiMul_8s_C1IRSfs, X::ippiDiv_8s_C1IRSfs};
      f[op](P<Ipp8u>(src), srcStep, P<Ipp8u>(dst), dstStep, roi, 0);
      break;
    }
    case 2:
      switch (op) {
        // The in-place image form keeps dst as the left operand and the result, so subtraction
        // gives dst - src and division dst / src. With scale factor 0 a result is not shifted,
        // only saturated: 30000 + 10000 is stored as 32767.
        case opAdd: FV::ippiAdd_16s_C1IRSfs(P<Ipp16s>(src), srcStep, P<Ipp16s>(dst), dstStep, roi, 0); break;
        case opSub: FV::ippiSub_16s_C1IRSfs(P<Ipp16s>(src), srcStep, P<Ipp16s>(dst), dstStep, roi, 0); break;
        case opMul: FV::ippiMul_16s_C1IRSfs(P<Ipp16s>(src), srcStep, P<Ipp16s>(dst), dstStep, roi, 0); break;
        case opDiv: FV::ippiDiv_16s_C1IRSfs(P<Ipp16s>(src), srcStep, P<Ipp16s>(dst), dstStep, roi, 0); break;
      }
      break;
    case 3: {
      static void (*const f[])(const Ipp8u*, int, Ipp8u*, int, IppiSize, int) noexcept = {
          X::ippiAdd_24s_C1IRSfs, X::ippiSub_24s_C1IRSfs, X::ippiMul_24s_C1IRSfs, X::ippiDiv_24s_C1IRSfs};
      f[op](P<Ipp8u>(src), srcStep, P<Ipp8u>(dst), dstStep, roi, 0);
      break;
    }
    case 4: {
      static void (*const f[])(const Ipp32s*, int, Ipp32s*, int, IppiSize, int) noexcept = {
          X::ippiAdd_32s_C1IRSfs, X::ippiSub_32s_C1IRSfs, X::ippiMul_32s_C1IRSfs, X::ippiDiv_32s_C1IRSfs};
      f[op](P<Ipp32s>(src), srcStep, P<Ipp32s>(dst), dstStep, roi, 0);
      break;
    }
    // SampleBytes yields only 0 to 4 and WholeBuffer has already returned on 0, so no sample width
    // ends up here.
    default:
      break;
  }
}

// dst := src op value over n consecutive samples (src == dst: in place).
// Negative status when the primitive refused (nothing written).
IppStatus VectorOp(Cardinal S, TOp op, const void* src, void* dst, Cardinal n, Integer value) {
  const int len = static_cast<int>(n);
  switch (S) {
    case 1:
      // This width reports 0 whatever the operation, so a caller that looks at the status takes it
      // as done.
      switch (op) {
        case opAdd: X::ippsAddC_8s_Sfs(P<Ipp8u>(src), value, P<Ipp8u>(dst), len, 0); break;
        case opSub: X::ippsSubC_8s_Sfs(P<Ipp8u>(src), value, P<Ipp8u>(dst), len, 0); break;
        case opMul: X::ippsMulC_8s_Sfs(P<Ipp8u>(src), value, P<Ipp8u>(dst), len, 0); break;
        case opDiv: X::ippsDivC_8s_Sfs(P<Ipp8u>(src), value, P<Ipp8u>(dst), len, 0); break;
      }
      return 0;
    case 2: {
      // Only the low 16 bits of value take part, so 65537 acts as 1.
      const auto v = static_cast<Ipp16s>(value);
      const auto* s = P<Ipp16s>(src);
      auto* d = P<Ipp16s>(dst);
      // The in-place forms take the constant first and a single pointer, the others a separate
      // source. Equal pointers are what tells the two cases apart.
      if (s == d)
        switch (op) {
          case opAdd: return FV::ippsAddC_16s_ISfs(v, d, len, 0);
          case opSub: return FV::ippsSubC_16s_ISfs(v, d, len, 0);
          case opMul: return FV::ippsMulC_16s_ISfs(v, d, len, 0);
          // The status goes back to the caller because the primitive can refuse, as IPP does for a
          // constant divisor of zero.
          case opDiv: return FV::ippsDivC_16s_ISfs(v, d, len, 0);
        }
      switch (op) {
        case opAdd: return FV::ippsAddC_16s_Sfs(s, v, d, len, 0);
        case opSub: return FV::ippsSubC_16s_Sfs(s, v, d, len, 0);
        case opMul: return FV::ippsMulC_16s_Sfs(s, v, d, len, 0);
        case opDiv: return FV::ippsDivC_16s_Sfs(s, v, d, len, 0);
      }
      return 0;
    }
    case 3:
      switch (op) {
        case opAdd: X::ippsAddC_24s_Sfs(P<Ipp8u>(src), value, P<Ipp8u>(dst), len, 0); break;
        case opSub: X::ippsSubC_24s_Sfs(P<Ipp8u>(src), value, P<Ipp8u>(dst), len, 0); break;
        case opMul: X::ippsMulC_24s_Sfs(P<Ipp8u>(src), value, P<Ipp8u>(dst), len, 0); break;
        case opDiv: X::ippsDivC_24s_Sfs(P<Ipp8u>(src), value, P<Ipp8u>(dst), len, 0); break;
      }
      return 0;
    case 4: {
      const auto* s = P<Ipp32s>(src);
      auto* d = P<Ipp32s>(dst);
      if (s == d)
        switch (op) {
          case opAdd: return TR::ippsAddC_32s_ISfs(value, d, len, 0);
          case opSub: return TR::ippsSubC_32s_ISfs(value, d, len, 0);
          case opMul: return TR::ippsMulC_32s_ISfs(value, d, len, 0);
          // 32-bit division comes from X while the other three operations come from TR. Its result
          // is not looked at, and 0 is returned in its place.
          case opDiv: X::ippsDivC_32s_ISfs(value, d, len, 0); return 0;
        }
      switch (op) {
        case opAdd: return TR::ippsAddC_32s_Sfs(s, value, d, len, 0);
        case opSub: return TR::ippsSubC_32s_Sfs(s, value, d, len, 0);
        case opMul: return TR::ippsMulC_32s_Sfs(s, value, d, len, 0);
        case opDiv: X::ippsDivC_32s_Sfs(s, value, d, len, 0); return 0;
      }
      return 0;
    }
    default:
      return 0;
  }
}

// A 16-bit column op= value, saturated, for add, subtract and multiply: the
// same results as the signal line's image forms at scale factor 0, in one
// loop over the rows (a one-sample-wide image costs a call per row there).
// Stereo, the usual layout, runs through the vector kernels; the samples of
// the other channel pass through them unchanged (d is s, or a copy of s's
// block).
void Column16(TOp op, const Ipp16s* s, Ipp16s* d, std::ptrdiff_t stride, Cardinal rows, Ipp16s value) {
  const int v = value;
  // The operation becomes an add, a subtract and a multiply of which two are neutral: subtracting
  // 5 gives add 0, sub 5, mul 1. One loop or kernel can then run all three steps for whichever
  // operation was asked. Division has no such form, so ColumnOp must not send it here.
  const int add = op == opAdd ? v : 0, sub = op == opSub ? v : 0, mul = op == opMul ? v : 1;
  // The stride counts samples, not bytes, so 2 means a 4-byte frame. The row count has to fit the
  // kernel's int argument; a longer column takes the loop below.
  if (stride == 2 && rows <= 0x7FFFFFFF) {
    X::Stereo16ChannelOp(s, d, static_cast<int>(rows), add, sub, mul);
    return;
  }
  // Clamping after each step keeps the next one within int: the largest product, -32768 * -32768,
  // is 1073741824. A sum of 30000 + 10000 is cut from 40000 to 32767.
  auto sat = [](int x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); };
  for (std::size_t r = 0; r < rows; ++r)
    d[r * stride] = static_cast<Ipp16s>(sat(sat(sat(s[r * stride] + add) - sub) * mul));
}

// dst column := src column op value over rows (src == dst: in place); both
// columns have the same step.
void ColumnOp(Cardinal S, TOp op, const void* src, void* dst, int step, Cardinal rows, Integer value) {
  const IppiSize roi = Column(rows);
  // Both columns share one step, so equal start addresses mean the very same samples, and the
  // in-place forms are used.
  const bool in = src == dst;
  switch (S) {
    case 1: {
      // fi holds the in-place forms, with the value first and one pointer; fo holds the forms with
      // a separate source. Both follow the order of TOp, and the single step serves source and
      // destination alike.
      static void (*const fi[])(Ipp32s, Ipp8u*, int, IppiSize, int) noexcept = {
          X::ippiAddC_8s_C1IRSfs, X::ippiSubC_8s_C1IRSfs, X::ippiMulC_8s_C1IRSfs, X::ippiDivC_8s_C1IRSfs};
      static void (*const fo[])(const Ipp8u*, Ipp32s, Ipp8u*, int, IppiSize, int) noexcept = {
          X::ippiAddC_8s_C1RSfs, X::ippiSubC_8s_C1RSfs, X::ippiMulC_8s_C1RSfs, X::ippiDivC_8s_C1RSfs};
      in ? fi[op](value, P<Ipp8u>(dst), step, roi, 0) : fo[op](P<Ipp8u>(src), value, P<Ipp8u>(dst), step, roi, 0);
      break;
    }
    case 2: {
      const auto v = static_cast<Ipp16s>(value);
      auto* d = P<Ipp16s>(dst);
      const auto* s = P<Ipp16s>(src);
      // Column16 moves in whole 16-bit samples, so the byte step must be even: 4 bytes become
      // stride 2. Division and odd steps go on to the image primitives, which take their steps in
      // bytes.
      if (op != opDiv && step % 2 == 0) {
        Column16(op, s, d, step / 2, rows, v);
        return;
      }
      // Addition, subtraction and multiplication get this far only with an odd step; division
      // comes here with any step.
      switch (op) {
        case opAdd: in ? FV::ippiAddC_16s_C1IRSfs(v, d, step, roi, 0) : FV::ippiAddC_16s_C1RSfs(s, step, v, d, step, roi, 0); break;
        case opSub: in ? FV::ippiSubC_16s_C1IRSfs(v, d, step, roi, 0) : FV::ippiSubC_16s_C1RSfs(s, step, v, d, step, roi, 0); break;
        case opMul: in ? FV::ippiMulC_16s_C1IRSfs(v, d, step, roi, 0) : FV::ippiMulC_16s_C1RSfs(s, step, v, d, step, roi, 0); break;
        case opDiv: in ? FV::ippiDivC_16s_C1IRSfs(v, d, step, roi, 0) : FV::ippiDivC_16s_C1RSfs(s, step, v, d, step, roi, 0); break;
      }
      break;
    }
    case 3: {
      // A 24-bit sample has no integer type of its own, so these forms take byte pointers, three
      // bytes to a sample.
      static void (*const fi[])(Ipp32s, Ipp8u*, int, IppiSize, int) noexcept = {
          X::ippiAddC_24s_C1IRSfs, X::ippiSubC_24s_C1IRSfs, X::ippiMulC_24s_C1IRSfs, X::ippiDivC_24s_C1IRSfs};
      static void (*const fo[])(const Ipp8u*, Ipp32s, Ipp8u*, int, IppiSize, int) noexcept = {
          X::ippiAddC_24s_C1RSfs, X::ippiSubC_24s_C1RSfs, X::ippiMulC_24s_C1RSfs, X::ippiDivC_24s_C1RSfs};
      in ? fi[op](value, P<Ipp8u>(dst), step, roi, 0) : fo[op](P<Ipp8u>(src), value, P<Ipp8u>(dst), step, roi, 0);
      break;
    }
    case 4: {
      static void (*const fi[])(Ipp32s, Ipp32s*, int, IppiSize, int) noexcept = {
          X::ippiAddC_32s_C1IRSfs, X::ippiSubC_32s_C1IRSfs, X::ippiMulC_32s_C1IRSfs, X::ippiDivC_32s_C1IRSfs};
      static void (*const fo[])(const Ipp32s*, Ipp32s, Ipp32s*, int, IppiSize, int) noexcept = {
          X::ippiAddC_32s_C1RSfs, X::ippiSubC_32s_C1RSfs, X::ippiMulC_32s_C1RSfs, X::ippiDivC_32s_C1RSfs};
      in ? fi[op](value, P<Ipp32s>(dst), step, roi, 0) : fo[op](P<Ipp32s>(src), value, P<Ipp32s>(dst), step, roi, 0);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// ------------------------------------------------------------ whole buffers
void TFVAudioBuffer::WholeBuffer(const Ref<IFVAudioBuffer>& Other, int AOp) {
  // ObjectOf gives the implementing object behind the handle, whose private fields are needed
  // below. A null result raises instead of being treated as an empty buffer.
  TFVAudioBuffer* other = ObjectOf(Other.get());
  if (!other)
    RaiseIntfCastError();
  // Samples are combined without any width conversion, so both buffers need the same container
  // width. The check comes before Modify, so a mismatch leaves this buffer as it was.
  if (other->FSampleBitWidth != FSampleBitWidth)
    throw ERangeError(Format("Sample width out of range = %u (this buffer has %u)",
                             {other->FSampleBitWidth, FSampleBitWidth}));
  const Cardinal S = SampleBytes(FSampleBitWidth);
  const Cardinal mine = SampleFrames(), theirs = other->SampleFrames();
  // The shorter buffer sets the length: with 1000 frames here and 600 in the other, the last 400
  // frames of this one keep their values.
  const Cardinal rows = mine < theirs ? mine : theirs;
  // Nothing to combine means returning before Modify, so a shared block is not copied for no
  // result.
  if (S == 0 || rows == 0 || FChannels == 0 || other->FChannels == 0)
    return;
  // Other read after this handle is made writable: Other may be this handle.
  std::uint8_t* dst = Modify();
  const std::uint8_t* src = other->Read();
  const int ds = static_cast<int>(FDataStep), ss = static_cast<int>(other->FDataStep);
  const auto op = static_cast<TOp>(AOp);
  // Two buffers of one layout without gaps in their frames pair channel c with
  // channel c: one call over all their samples.
  if (other->FChannels == FChannels && other->FChannelMask == FChannelMask &&
      FDataStep == FChannels * S && other->FDataStep == FDataStep &&
      static_cast<Cardinal>(std::popcount(FVMaskOf(FChannelMask))) >= FChannels &&
      std::uint64_t{rows} * FChannels <= 0x7FFFFFFF) {
    // The rows become samples of all channels, 480 stereo frames giving 960, which the last test
    // keeps within int. The speaker count in the mask matters because WalkSpeakers pairs only
    // channels that have a speaker bit; a mask naming fewer speakers than channels has to take the
    // walk to get the same result.
    PairOp(S, op, src, ss, dst, ds, rows * FChannels, true);
    return;
  }
  // A mono buffer is applied to each channel of this one, whatever speakers the two masks name.
  if (other->FChannels == 1) {
    for (Cardinal c = 0; c < FChannels; ++c)
      PairOp(S, op, src, ss, dst + c * S, ds, rows);
    return;
  }
  // The other buffer is side A and this one side B, so j indexes the other's channels and i this
  // buffer's. Channels only this buffer has reach the empty callback and stay unchanged; channels
  // only the other has are ignored.
  WalkSpeakers(
      FVMaskOf(other->FChannelMask), other->FChannels, FVMaskOf(FChannelMask), FChannels,
      [&](Cardinal j, Cardinal i) { PairOp(S, op, src + j * S, ss, dst + i * S, ds, rows); }, [](Cardinal) {});
}

// In these four calls this buffer is the left operand and receives the result, so Subtract gives
// this - Other and Divide gives this / Other.
void TFVAudioBuffer::Add(const Ref<IFVAudioBuffer>& Other) { WholeBuffer(Other, opAdd); }
void TFVAudioBuffer::Subtract(const Ref<IFVAudioBuffer>& Other) { WholeBuffer(Other, opSub); }
void TFVAudioBuffer::Multiply(const Ref<IFVAudioBuffer>& Other) { WholeBuffer(Other, opMul); }
void TFVAudioBuffer::Divide(const Ref<IFVAudioBuffer>& Other) { WholeBuffer(Other, opDiv); }

// ------------------------------------------------------------ every sample
void TFVAudioBuffer::ValueOp(Integer value, int AOp) {
  const Cardinal S = SampleBytes(FSampleBitWidth);
  // n counts the samples of all channels together, and a trailing piece shorter than a sample is
  // left out. S is 0 for widths without samples, so it is tested before dividing.
  const Cardinal n = S ? GetByteSize() / S : 0;
  if (n == 0)
    return;
  const auto op = static_cast<TOp>(AOp);
  if (pDataContainer->SingleOwner()) {
    std::uint8_t* p = FDataPtr;  // the only owner: written in place
    // The status needs no handling here: a refusing primitive writes nothing, so the samples
    // simply stay as they were.
    VectorOp(S, op, p, p, n, value);
    return;
  }
  // The shared samples stay alive through a second handle while this one
  // moves to a new block holding the results; a refusal puts it back.
  Ref<IFVAudioBuffer> shared = CreateEx(this);
  // The status is returned from inside the guard so that a refusal can be undone. shared holds the
  // old block by its own handle, so its pointer stays valid whether Read or Write is evaluated
  // first.
  WriteGuarded([&] { return VectorOp(S, op, shared->Read(), Write(), n, value); });
}

void TFVAudioBuffer::AddValue(Integer value) { ValueOp(value, opAdd); }
void TFVAudioBuffer::SubtractValue(Integer value) { ValueOp(value, opSub); }
void TFVAudioBuffer::MultiplyValue(Integer value) { ValueOp(value, opMul); }
void TFVAudioBuffer::DivideValue(Integer value) { ValueOp(value, opDiv); }

void TFVAudioBuffer::SetValue(Integer value) {
  const Cardinal S = SampleBytes(FSampleBitWidth);
  const Cardinal n = S ? GetByteSize() / S : 0;
  if (n == 0)
    return;
  const int len = static_cast<int>(n);
  // Each sample is overwritten, so the old contents are not needed; SetChannelValue uses Modify
  // instead because it must keep the other channels.
  std::uint8_t* p = Write();
  switch (S) {
    // 8-bit samples are stored around 127, so 0 is written as 127 and 10 as 137. Values from -127
    // to 128 fit the byte; others wrap.
    case 1: TR::ippsSet_8u(static_cast<Ipp8u>(value + 127), p, len); break;
    case 2: FV::ippsSet_16s(static_cast<Ipp16s>(value), P<Ipp16s>(p), len); break;
    case 3: X::ippsSet_24s(value, p, len); break;
    default: TR::ippsSet_32s(value, P<Ipp32s>(p), len); break;
  }
}

void TFVAudioBuffer::Zero() {
  const Cardinal S = SampleBytes(FSampleBitWidth);
  const Cardinal n = S ? GetByteSize() / S : 0;
  if (n == 0)
    return;
  const int len = static_cast<int>(n);
  switch (S) {
    // 8-bit silence is the byte 127, not 0, so this width goes through SetValue while the others
    // are filled with zeros.
    case 1: SetValue(0); break;
    case 2: TR::ippsZero_16s(P<Ipp16s>(Write()), len); break;
    case 3: X::ippsZero_24s(Write(), len); break;
    default: TR::ippsZero_32s(P<Ipp32s>(Write()), len); break;
  }
}

// ------------------------------------------------------------ one channel
void TFVAudioBuffer::ChannelValueOp(Integer channel, Integer value, int AOp) {
  // The cast turns a negative index into a very large one, -1 into 4294967295, so the check sees
  // it as an unsigned channel number.
  CheckChannel(static_cast<Cardinal>(channel));
  const Cardinal S = SampleBytes(FSampleBitWidth);
  const Cardinal rows = SampleFrames();
  if (S == 0 || rows == 0)
    return;
  const auto op = static_cast<TOp>(AOp);
  // Byte offset of the channel inside a frame: channel 1 of 24-bit samples starts at byte 3.
  const std::size_t at = static_cast<std::size_t>(channel) * S;
  const int step = static_cast<int>(FDataStep);
  if (pDataContainer->SingleOwner()) {
    std::uint8_t* p = FDataPtr + at;
    // Passing the same pointer twice is what makes ColumnOp pick its in-place forms.
    ColumnOp(S, op, p, p, step, rows, value);
    return;
  }
  // The other channels come along with the copy; the channel itself is
  // computed from the shared samples.
  Ref<IFVAudioBuffer> shared = CreateEx(this);
  // Modify gives this handle its own copy of the block, so the column is written there while
  // shared still reads the old samples. The two pointers differ, which selects the forms with a
  // separate source.
  ColumnOp(S, op, shared->Read() + at, Modify() + at, step, rows, value);
}

void TFVAudioBuffer::AddChannelValue(Integer channel, Integer value) { ChannelValueOp(channel, value, opAdd); }
void TFVAudioBuffer::SubChannelValue(Integer channel, Integer value) { ChannelValueOp(channel, value, opSub); }
void TFVAudioBuffer::MulChannelValue(Integer channel, Integer value) { ChannelValueOp(channel, value, opMul); }
void TFVAudioBuffer::DivChannelValue(Integer channel, Integer value) { ChannelValueOp(channel, value, opDiv); }

void TFVAudioBuffer::SetChannelValue(Integer channel, Integer value) {
  CheckChannel(static_cast<Cardinal>(channel));
  const Cardinal S = SampleBytes(FSampleBitWidth);
  const Cardinal rows = SampleFrames();
  if (S == 0 || rows == 0)
    return;
  // Modify keeps the other channels; only S bytes in each frame are then overwritten.
  std::uint8_t* p = Modify() + static_cast<std::size_t>(channel) * S;
  const int step = static_cast<int>(FDataStep);
  const IppiSize roi = Column(rows);
  switch (S) {
    case 1: FV::ippiSet_8u_C1R(static_cast<Ipp8u>(value), p, step, roi); break;
    case 2: FV::ippiSet_16s_C1R(static_cast<Ipp16s>(value), P<Ipp16s>(p), step, roi); break;
    case 3: X::ippiSet_24s_C1R(value, p, step, roi); break;
    default: FV::ippiSet_32s_C1R(value, P<Ipp32s>(p), step, roi); break;
  }
}

// ------------------------------------------------------------ real factor
void TFVAudioBuffer::MultiplyByReal(double value) {
  // A factor of exactly 1 changes nothing, so it returns before a shared block would be replaced.
  if (value == 1.0)
    return;
  const Cardinal S = SampleBytes(FSampleBitWidth);
  const Cardinal n = S ? GetByteSize() / S : 0;
  if (n == 0)
    return;
  // The whole buffer is treated as one column of n samples set S bytes apart, so all channels get
  // the same factor in one call.
  const int step = static_cast<int>(S);
  const IppiSize roi = Column(n);
  // Ownership is read once and kept, because Write below moves this handle to another block and a
  // later query could answer differently. src and dst must be chosen by the same answer.
  const bool single = pDataContainer->SingleOwner();
  Ref<IFVAudioBuffer> shared;
  if (!single)
    shared = CreateEx(this);
  const std::uint8_t* src = single ? FDataPtr : shared->Read();
  // For a shared block the source pointer was taken from the second handle, so moving this handle
  // to a new block here leaves it valid.
  std::uint8_t* dst = single ? FDataPtr : Write();
  switch (S) {
    case 1: X::MultiplyByReal8u(value, src, dst, step, roi); break;
    case 2: X::MultiplyByReal16s(value, P<Ipp16s>(src), P<Ipp16s>(dst), step, roi); break;
    case 3: X::MultiplyByReal24s(value, src, dst, step, roi); break;
    default: X::MultiplyByReal32s(value, P<Ipp32s>(src), P<Ipp32s>(dst), step, roi); break;
  }
}
