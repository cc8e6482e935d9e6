// Compressed audio formats as component settings:
//
//  - TFVCompressionFormat: one wave format record of any size, stored in form
//    files as the binary property "FormatData" (4-byte little-endian size,
//    then the record) and named for display from the compression manager's
//    format tag details. A record read from a file is checked before anything
//    is allocated for it.
//  - TFVAudioCompressionItem / TFVAudioCompressionItems: one choosable format
//    each, chosen through the compression manager's format chooser.
//  - TFVAudioCompression: an optional (disabled by default) list of them.
//  - TFVStartAudioCompressionOperation: a start that carries a compressed
//    format downstream.
//
// Ownership: each object owns its record and sub-objects; pointers returned
// by the getters stay valid until the next change of the same object. The
// sub-objects share their owner's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "pins/QBComponent.h"
#include "platform/mm/MMTypes.h"
#include "rtl/Streams.h"
#include "signal/streams/TRStreamTypes.h"

class TFVCompressionFormat : public TQBPersistent {
  FV_CLASS(TFVCompressionFormat, TQBPersistent)
  TFVCompressionFormat(TComponent* AOwner, const Ref<IQBLock>& ALock);
  explicit TFVCompressionFormat(TQBPersistent* AOwner);
  explicit TFVCompressionFormat(TQBCollectionItem* AOwner);

  // An empty format with a block as large as the largest record any codec
  // uses (contents zero).
  void AlocateDefaultFormat();
  // Copies ASize bytes of AData as the format; no longer empty. A record
  // that is not whole (fewer than 18 bytes or than 18 + its cbSize, more
  // than 18 + 65535) raises EArgumentException and changes nothing.
  void SetFormat(const void* AData, Integer ASize);
  void SetCompressionData(const void* AData, Integer ASize) { SetFormat(AData, ASize); }
  // Copies the smaller of ASize and the format's size into AData.
  void GetFormat(void* AData, Integer ASize) const;
  Integer GetFormatSize() const;
  bool IsEmpty() const;
  // The record as stored; valid until the format changes.
  const WAVEFORMATEX* FormatRecord() const { return reinterpret_cast<const WAVEFORMATEX*>(FFormatData.data()); }

  // "[ Empty ]", "[ Unknown ]" or "<tag name> [ Stereo, 44100 Hz  ] ".
  String GetName() const;

  void Assign(TPersistent* Source) override;
  void DefineProperties(TFiler* Filer) override;

  // The binary value of "FormatData". ReadData raises EReadError naming the
  // property for a size below 18 (other than 0, which is empty), above
  // 18 + 65535, short of 18 + cbSize, or beyond the stream's end.
  void ReadData(TStream* Stream);
  void WriteData(TStream* Stream) const;

private:
  std::vector<std::uint8_t> FFormatData;  // FFormatSize = its size
  bool FIsEmpty = true;
};

class TFVAudioCompressionItem : public TQBCollectionItem {
  FV_CLASS(TFVAudioCompressionItem, TQBCollectionItem)
  explicit TFVAudioCompressionItem(TCollection* Collection);
  ~TFVAudioCompressionItem() override;

  TFVCompressionFormat* Format() const { return FFormat; }
  void SetFormat(TFVCompressionFormat* Value) { FFormat->Assign(Value); }
  String GetName() const { return FFormat->GetName(); }
  String GetDisplayName() const override { return GetName(); }
  // Opens the format chooser on the stored format (GSM 6.10 mono 8 kHz when
  // empty); True and the format stored when the user chose one.
  bool ShowDialog();

private:
  TFVCompressionFormat* FFormat;
};

class TFVAudioCompressionItems : public TQBCollection {
  FV_CLASS(TFVAudioCompressionItems, TQBCollection)
  TFVAudioCompressionItems(TComponent* AOwner, const Ref<IQBLock>& ALock);
  TFVAudioCompressionItem* GetItem(Integer Index) const {
    return static_cast<TFVAudioCompressionItem*>(Items(Index));
  }
  void SetItem(Integer Index, TFVAudioCompressionItem* Value) { Items(Index)->Assign(Value); }
  TFVAudioCompressionItem* Add() { return static_cast<TFVAudioCompressionItem*>(TQBCollection::Add()); }
};

class TFVAudioCompression : public TQBOptionalDisabledPersistent {
  FV_CLASS(TFVAudioCompression, TQBOptionalDisabledPersistent)
  // Starts with one empty item.
  TFVAudioCompression(TComponent* AOwner, const Ref<IQBLock>& ALock);
  ~TFVAudioCompression() override;

  TPersistent* GetOwner() const override { return FOwner; }
  TFVAudioCompressionItems* Compressions() const { return FCompressions; }
  void SetCompressions(TFVAudioCompressionItems* Value) { FCompressions->Assign(Value); }

private:
  TComponent* FOwner;
  TFVAudioCompressionItems* FCompressions;
};

class TFVStartAudioCompressionOperation : public TCVStartSampleRateOperation {
public:
  // Copies AFormatSize bytes of AFormatData (when given) and 18 + cbSize
  // bytes of AWaveFormat (when given).
  TFVStartAudioCompressionOperation(Single ARate, const WAVEFORMATEX* AWaveFormat, const void* AFormatData,
                                    Integer AFormatSize);
  // Null when none was given; valid while the operation lives.
  const WAVEFORMATEX* WaveFormat() const {
    return FWaveFormat.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(FWaveFormat.data());
  }
  const void* FormatData() const { return FFormatData.empty() ? nullptr : FFormatData.data(); }
  Integer FormatSize() const { return FFormatSize; }

private:
  std::vector<std::uint8_t> FWaveFormat;
  std::vector<std::uint8_t> FFormatData;
  Integer FFormatSize;
};
