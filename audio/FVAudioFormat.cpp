/*
 * Keeps the format both as separate fields and as a wave format record derived from them. A setter
 * limits its value where a range applies, stores it through the shared lock and passes
 * CalculateFormat as the change step, which rebuilds the record from all four fields. The
 * published tables at the end expose the same getters and setters to streaming, so loaded values
 * pass through the same limits.
 */
#include "audio/FVAudioFormat.h"

#include "rtl/Filer.h"

TFVAudioFormatBasic::TFVAudioFormatBasic(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange)
    : TQBPersistentNotify(AOwner, ALock, std::move(AOnChange)) {
  // The extension is 22 bytes: the 40-byte record less the 18-byte basic header. Tag, size and
  // subformat are set here because the setters supply only the other values.
  FWaveFormat.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  FWaveFormat.Format.cbSize = 22;
  FWaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  SetCountChannels(2);
  SetBits(16);
  SetSampleRate(11025);
  SetChannelMask({spFrontLeft, spFrontRight});
}

Cardinal TFVAudioFormatBasic::GetCountChannels() const { return FLock->Getter(FChannels); }
Cardinal TFVAudioFormatBasic::GetBits() const { return FLock->Getter(FBitsValue); }
Cardinal TFVAudioFormatBasic::GetSampleRate() const { return FLock->Getter(FSampleRate); }
TFVSpeakers TFVAudioFormatBasic::GetChannelMask() const { return FLock->Getter(FChannelMask); }

void TFVAudioFormatBasic::SetCountChannels(Cardinal Value) {
  // The cast comes before the clamp: 65538 becomes 2, while 65536 becomes 0 and is then raised to
  // 1.
  FLock->SetterMinMax<std::uint16_t>(FChannels, static_cast<std::uint16_t>(Value), 1, 32, [this] { CalculateFormat(); });
}

void TFVAudioFormatBasic::SetBits(Cardinal Value) {
  FLock->SetterMinMax<std::uint16_t>(FBitsValue, static_cast<std::uint16_t>(Value), 1, 32, [this] { CalculateFormat(); });
}

void TFVAudioFormatBasic::SetSampleRate(Cardinal Value) {
  // A rate of 0 would divide by zero wherever a duration is computed.
  FLock->SetterMin<Cardinal>(FSampleRate, Value, 1, [this] { CalculateFormat(); });
}

void TFVAudioFormatBasic::SetChannelMask(TFVSpeakers Value) {
  FLock->Setter(FChannelMask, Value, [this] { CalculateFormat(); });
}

PFVWaveFormatExtensible TFVAudioFormatBasic::GetWaveFormat() {
  // The read section ends on return, so it does not cover the caller's use of the record.
  auto r = FLock->ReadLock();
  return &FWaveFormat;
}

void TFVAudioFormatBasic::DefineProperties(TFiler* Filer) {
  TQBPersistentNotify::DefineProperties(Filer);
  const std::uint32_t mask = FVMaskOf(GetChannelMask());
  Filer->DefineProperty(
      "FullChannelMask",
      [this](TReader* R) {
        // Read as 64 bits so that masks from 0x80000000 up stay positive and out-of-range values
        // are caught before the cast.
        const Int64 v = R->ReadInt64();
        if (v < 0 || v > 0xFFFFFFFF)
          throw EReadError("Invalid property \"FullChannelMask\": " + IntToStr(v));
        SetChannelMask(FVSpeakersOf(static_cast<std::uint32_t>(v)));
      },
      [mask](TWriter* W) { W->WriteInteger(mask); }, (mask >> 18) != 0);
}

void TFVAudioFormatBasic::CalculateFormat() {
  FWaveFormat.Format.nChannels = FChannels;
  FWaveFormat.Samples.wValidBitsPerSample = FBitsValue;
  FWaveFormat.Format.nSamplesPerSec = FSampleRate;
  FWaveFormat.dwChannelMask = FVMaskOf(FChannelMask);
  // Comes last because it works on the record the lines above have just filled.
  FVCalculateFormat(FWaveFormat);
}

// These defaults repeat the constructor's starting values, so change both together.
FV_PUBLISHED(TFVAudioFormatBasic,
             .Prop("Channels", &TFVAudioFormatBasic::GetCountChannels, &TFVAudioFormatBasic::SetCountChannels)
                 .Default(2)
             .Prop("Bits", &TFVAudioFormatBasic::GetBits, &TFVAudioFormatBasic::SetBits).Default(16)
             .Prop("SampleRate", &TFVAudioFormatBasic::GetSampleRate, &TFVAudioFormatBasic::SetSampleRate)
                 .Default(11025)
             .Prop("ChannelMask", &TFVAudioFormatBasic::GetChannelMask, &TFVAudioFormatBasic::SetChannelMask)
                 .Default(TFVSpeakers{spFrontLeft, spFrontRight}))
FV_PUBLISHED(TFVOptionalBasicAudioFormat,
             .Prop("Enabled", &TFVOptionalBasicAudioFormat::Enabled, &TFVOptionalBasicAudioFormat::SetEnabled)
                 .Default(false))
FV_PUBLISHED(TFVAudioFormat,
             .Prop("BufferSize", &TFVAudioFormat::GetBufferSize, &TFVAudioFormat::SetBufferSize).Default(1024))
FV_PUBLISHED(TFVOptionalAudioFormat,
             .Prop("Enabled", &TFVOptionalAudioFormat::Enabled, &TFVOptionalAudioFormat::SetEnabled).Default(false))
