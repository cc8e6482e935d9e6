/*
 * Turns pump calls into audio buffers. A clock or a master-pump operation from downstream leads to
 * IntPump, which makes an empty buffer from the audio format, has the descendant's Generate fill
 * it and submits it on the output pin. Operations arriving from that pin come in through
 * DispatchOperation, which starts, stops or pumps the generator. The format, the work block and
 * the pumping share the component's lock, and a format change replaces the work block.
 * PopulateAudio lets descendants spread mono 16-bit samples over a buffer's channels.
 */
#include "audio/FVCommonGen.h"

#include <algorithm>
#include <cmath>

#include "signal/primitives/FVBasicDispatcher.h"

TFVCommonGen::TFVCommonGen(TComponent* AOwner) : TTRBasicCommonGen(AOwner) {
  // The format shares the component's lock; every change of it (buffer size
  // included) re-makes the work block.
  FAudioFormat.reset(Create<TFVAudioFormat>(this, FLock, [this](TObject* s) { DoFormatChange(s); }));
  FOutputPin.reset(Create<TFVCVAudioSourcePin>(
      this, FLock, Ref<ICVLock>(),
      TTROperationEvent([this](TCVBasicPin* s, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
        return DispatchOperation(s, id, op, st);
      })));
  // Made here as well as in DoFormatChange, which returns early while FAudioFormat is still null.
  // Two bytes per frame: a buffer size of 1024 gives 2048 bytes.
  FIntVarBuffer = TTRBlockBuffer::CreateSize(FAudioFormat->GetBufferSize() * 2);
}

void TFVCommonGen::BeforeDestruction() {
  {
    auto stop = FLock->StopLock();
    FRunning.store(false);
    EndClock();
    // The pin's handler captures this, so the pin goes before the base class tears down the rest.
    FOutputPin.reset();
  }
  TTRBasicCommonGen::BeforeDestruction();
}

Ref<ITRBlockBuffer> TFVCommonGen::WorkBlock() {
  auto r = FLock->ReadLock();
  // A later format change puts a new block in the field instead of resizing this one, so a caller
  // may still hold a block of the former size.
  return FIntVarBuffer;
}

void TFVCommonGen::DoFormatChange(TObject*) {
  if (!FAudioFormat)
    return;  // the format's own construction
  auto w = FLock->WriteLock();
  FIntVarBuffer = TTRBlockBuffer::CreateSize(FAudioFormat->GetBufferSize() * 2);
}

// Zero arguments count as 1, which avoids a division by zero. At 48000 Hz and 480 frames, 9999999
// / 100 = 99999.99 rounds to 100000 units, or 10 ms.
Int64 TFVCommonGen::ClockInterval(Cardinal ARate, Cardinal ABufferSize) {
  const double rate = ARate ? ARate : 1;
  const double size = ABufferSize ? ABufferSize : 1;
  // Half to even in the default rounding mode; never below one unit.
  return std::max<Int64>(1, static_cast<Int64>(std::nearbyint(9999999.0 / (rate / size))));
}

void TFVCommonGen::IntStartStream() {
  StartStream(GetBufferSize());
  SetRate(GetSampleRate());
  TFVWaveFormatExtensible format;
  {
    auto r = FLock->ReadLock();
    // The local copy lets the start be sent after the read section has ended.
    format = *FAudioFormat->GetWaveFormat();
  }
  FOutputPin->Notify(MakeOp<TCVStartWaveOperation>(&format, false));
}

void TFVCommonGen::StartPump() {
  // The clock test keeps a repeated call, such as a renewed start, from making a second clock.
  if (!FSelfPump.load() || FInStartPump.load() || HasClock())
    return;
  MakeClock(ClockInterval(FAudioFormat->GetSampleRate(), FAudioFormat->GetBufferSize()));
}

void TFVCommonGen::IntPump() {
  auto w = FLock->WriteLock();
  if (!w || !CanPump())
    return;
  Ref<IFVAudioBuffer> buffer =
      TFVAudioBuffer::CreateSizeEx(FAudioFormat->GetSampleRate(), FAudioFormat->GetBits(),
                                   FAudioFormat->GetCountChannels(), FAudioFormat->GetBufferSize(),
                                   FAudioFormat->GetChannelMask());
  bool sendOutputData = true;
  bool stop = false;
  // A failing Generate sends nothing for this pump; the generator goes on
  // (the exception never reaches the thread that pumps, a device's included).
  try {
    // Generate gets the reference itself and may replace or clear the buffer, hence the null test
    // below.
    Generate(buffer, sendOutputData, stop);
  } catch (...) {
    // This also skips the stop test, so a stop flag set before the exception has no effect.
    return;
  }
  if (buffer) {
    // Stamps are given downstream.
    buffer->GetTimeStamp()->SetAvailable(false);
    if (sendOutputData)
      FOutputPin->SubmitBuffer(Ref<ITRData>(buffer));
  }
  // Comes after the submit, so the last buffer goes out first; a stop counts even when nothing was
  // sent.
  if (stop)
    PostStop();
}

TCVNotifyResult TFVCommonGen::DispatchOperation(TCVBasicPin*, PDataTypeID, const OpRef& Operation, TCVNotifyState) {
  auto w = FLock->WriteLock();
  if (!w)
    return 0;
  if (auto* start = OpAs<TCVStartSampleRateOperation>(Operation)) {
    // A start sent upstream starts the generator; a running one only renews
    // the pump negotiation.
    if (!FRunning.load()) {
      if (FEnabled.load())
        IntStart();
    } else {
      // A start for a running generator does not go through IntStart again, and the rate passed on
      // is the operation's, not the one in AudioFormat.
      RequestPump();
      SetRate(start->Rate);
      StartPump();
    }
  } else if (OpIs<TCVStopOperation>(Operation)) {
    IntStop();
  } else if (auto* pump = OpAs<TCVMasterPumpOperation>(Operation)) {
    MasterPump(pump->Pump, pump->FOperationID);
  } else if (OpIs<TCVQueryStreamOperation>(Operation)) {
    if (!FEnabled.load())
      FOutputPin->Notify(MakeOp<TCVIgnoreStreamOperation>());
  }
  return 0;
}

void TFVCommonGen::PopulateAudio(const Ref<ITRBlockBuffer>& ABlock, const Ref<IFVAudioBuffer>& AAudio) {
  if (!ABlock || !AAudio)
    return;
  const Cardinal channels = std::min(FAudioFormat->GetCountChannels(), AAudio->GetChannels());
  // The block's size is in bytes, so 2048 bytes hold 1024 frames; with an 800-frame buffer only
  // 800 are copied.
  const Cardinal frames = std::min(ABlock->GetSize() / 2, AAudio->GetSize());
  const Cardinal width = AAudio->GetSampleBitWidth();
  const auto step = static_cast<int>(AAudio->GetDataStep());
  // A width below 8 would make the column offset zero for every channel.
  if (channels == 0 || frames == 0 || width < 8 || step <= 0)
    return;
  const std::uint8_t* src = ABlock->Read();
  std::uint8_t* dst = AAudio->Modify();
  for (Cardinal c = 0; c < channels; ++c) {
    // Channels are interleaved: in a 16-bit buffer channel 1 starts at byte 2, and its next sample
    // lies one step further.
    std::uint8_t* column = dst + c * (width / 8);
    // The copy treats the samples as an image one pixel wide and as high as the frame count, with
    // line steps of 2 bytes in the source and one frame in the target.
    if (width == 16)
      FVBasicDispatcher::ippiCopy_16s_C1R(reinterpret_cast<const Ipp16s*>(src), 2, reinterpret_cast<Ipp16s*>(column),
                                          step, IppiSize{1, static_cast<int>(frames)});
    else
      ConvertBits(src, 16, 2, column, static_cast<Integer>(width), step, static_cast<Integer>(frames));
  }
}

FV_PUBLISHED(TFVCommonGen, .Prop("OutputPin", [](const TFVCommonGen& c) { return c.OutputPin(); })
                               .Prop("AudioFormat", [](const TFVCommonGen& c) { return c.AudioFormat(); }))
