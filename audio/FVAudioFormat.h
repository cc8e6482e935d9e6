// The persistent audio format properties of a component: channels, bits,
// sample rate and channel mask, kept as a ready 40-byte wave format record
// that is recomputed on every change; TFVAudioFormat adds a buffer size, the
// optional variants an Enabled switch.
//
// The objects share their owner's lock (TQBPersistentNotify): setters store
// under a write section and call the owner's change handler; getters read
// under a read section. GetWaveFormat returns the address of the record inside
// the object: the same address for the object's whole life; a reader on
// another thread copies it under a read section of the lock.
#pragma once

#include "audio/FVWaveFormat.h"
#include "pins/QBComponent.h"

class TFVAudioFormatBasic : public TQBPersistentNotify {
  FV_CLASS(TFVAudioFormatBasic, TQBPersistentNotify)
  // 2 channels of 16 bits at 11025 Hz, mask 3.
  TFVAudioFormatBasic(TPersistent* AOwner, const Ref<IQBLock>& ALock, TNotify AOnChange = {});

  // 1..32 (the low 16 bits of Value, clamped).
  Cardinal GetCountChannels() const;
  void SetCountChannels(Cardinal Value);
  // Valid bits, 1..32 (the low 16 bits of Value, clamped).
  Cardinal GetBits() const;
  void SetBits(Cardinal Value);
  // At least 1: a rate of 0 is stored as 1.
  Cardinal GetSampleRate() const;
  void SetSampleRate(Cardinal Value);
  TFVSpeakers GetChannelMask() const;
  void SetChannelMask(TFVSpeakers Value);

  // The record inside the object (see the top of this file).
  PFVWaveFormatExtensible GetWaveFormat();

  // A mask with bits above the 18 speakers is written whole as
  // "FullChannelMask" (32 bits) after "ChannelMask", whose set has no names
  // for them.
  void DefineProperties(TFiler* Filer) override;

protected:
  void CalculateFormat();

  std::uint16_t FChannels = 0;       // with the lock
  std::uint16_t FBitsValue = 0;      // with the lock
  Cardinal FSampleRate = 0;          // with the lock
  TFVSpeakers FChannelMask;          // with the lock
  TFVWaveFormatExtensible FWaveFormat{};  // with the lock
};

class TFVOptionalBasicAudioFormat : public TFVAudioFormatBasic {
  FV_CLASS(TFVOptionalBasicAudioFormat, TFVAudioFormatBasic)
  using TFVAudioFormatBasic::TFVAudioFormatBasic;
  bool Enabled() const { return FLock->Getter(FEnabled); }
  void SetEnabled(bool Value) { FLock->Setter(FEnabled, Value); }

protected:
  bool FEnabled = false;  // with the lock
};

class TFVAudioFormat : public TFVAudioFormatBasic {
  FV_CLASS(TFVAudioFormat, TFVAudioFormatBasic)
  using TFVAudioFormatBasic::TFVAudioFormatBasic;
  // Frames per buffer, at least 1.
  Cardinal GetBufferSize() const { return FLock->Getter(FBufferSize); }
  void SetBufferSize(Cardinal Value) { FLock->SetterMin(FBufferSize, Value, 1u); }

protected:
  Cardinal FBufferSize = 1024;  // with the lock
};

class TFVOptionalAudioFormat : public TFVAudioFormat {
  FV_CLASS(TFVOptionalAudioFormat, TFVAudioFormat)
  using TFVAudioFormat::TFVAudioFormat;
  bool Enabled() const { return FLock->Getter(FEnabled); }
  void SetEnabled(bool Value) { FLock->Setter(FEnabled, Value); }

protected:
  bool FEnabled = false;  // with the lock
};
