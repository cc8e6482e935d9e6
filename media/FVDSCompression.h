// DirectShow compressors chosen by name, with their stored settings:
//
//  - TDSCompressionItemParams: the settings a compressor's own dialog made,
//    as the bytes its IPersistStream wrote; stored as the binary "Data" (a
//    4-byte little-endian count, then the bytes), loaded into every new
//    instance of the filter.
//  - TDSCompressionItem / TDSCompressionItems: one compressor of a category
//    (by the display name of its moniker, "Data": driver name and listed
//    name), its dialog and its settings; the collection base.
//  - TFVDSAudioCompressionItem(s), TFVDSAudioCompression: audio compressors
//    with the output format asked of them (channels, bits, rate, mask), the
//    optional list the DirectShow audio logger takes its compressor from.
//
// A display name is matched exactly (case-sensitive). A compressor that is no
// longer installed keeps its names and settings; it simply gives no moniker.
//
// Ownership: an item owns its settings, a collection its items, the
// compression object its collection; the sub-objects share their owner's
// lock. Interfaces answered carry one reference for the caller.
// Threads: main thread (form files, the designer, the logger's graph build).
#pragma once

#include <cstdint>
#include <vector>

#include "audio/FVWaveFormat.h"
#include "directshow/DSBaseClassDevices.h"
#include "pins/QBComponent.h"
#include "platform/com/ComStorage.h"
#include "rtl/Streams.h"

class TDSCompressionItem;

class TDSCompressionItemParams : public TQBPersistent {
  FV_CLASS(TDSCompressionItemParams, TQBPersistent)
  explicit TDSCompressionItemParams(TDSCompressionItem* AOwner);
  ~TDSCompressionItemParams() override;

  TDSCompressionItem* Owner() const { return FOwner; }
  bool IsEmpty() const { return FData.empty(); }
  void Clear();
  // A new size (contents undefined); the same size keeps the bytes.
  void Allocate(Integer Size);
  void SetData(const std::vector<std::uint8_t>& Bytes);
  std::vector<std::uint8_t> GetData() const;
  void IntSetData(const void* Data, Integer Size);
  void IntGetData(void* Buffer) const;
  Integer IntGetSize() const { return static_cast<Integer>(FData.size()); }
  std::uint8_t* IntData() { return FData.data(); }

  void Assign(TPersistent* Source) override;
  void DefineProperties(TFiler* Filer) override;
  // The binary "Data": a count below 1 leaves the settings empty; a count
  // beyond the bytes the property holds raises EReadError before anything
  // is allocated or changed.
  void ReadData(TStream* Stream);
  void WriteData(TStream* Stream) const;

private:
  TDSCompressionItem* FOwner;
  std::vector<std::uint8_t> FData;  // with the lock
};

class TDSCompressionItem : public TQBCollectionItem {
  FV_CLASS(TDSCompressionItem, TQBCollectionItem)
  explicit TDSCompressionItem(TCollection* Collection);
  ~TDSCompressionItem() override;

  void DefineProperties(TFiler* Filer) override;
  void Assign(TPersistent* Source) override;
  String GetDisplayName() const override { return FCompressorName; }

  // The listed name (published Compressor); SetCompressor chooses by it.
  const String& Compressor() const { return FCompressorName; }
  virtual void SetCompressor(const String& Value) = 0;
  // The moniker's display name of the chosen compressor.
  const String& DeviceName() const { return FCompressorDriverName; }
  const String& GetVC_DeviceName() const { return FCompressorDriverName; }
  TDSCompressionItemParams* Params() const { return FParams; }
  void SetParamsProp(TDSCompressionItemParams* Value) { FParams->Assign(Value); }
  bool ShowAllFilters() const { return FShowAllFilters; }

  // The category the compressor is chosen from.
  virtual GUID GetCategoryCLSID() const;
  // The chosen compressor's moniker; nullptr when none is chosen or it is
  // no longer installed.
  Ref<IMoniker> GetMoniker() const;
  // The filter of Category (or of every legacy filter) whose display name is
  // DriverName; nullptr when none.
  static Ref<IMoniker> GetMonikerFromDriverName(const String& DriverName, bool AllFilters, const GUID& Category);
  // Appends the listed names of the category's filters (of all legacy
  // filters); false without a list. Lists are not cleared first.
  static bool StaticGetCompressorList(TStringList* Strings, const GUID& Category);
  static bool StaticGetAllFiltersList(TStringList* Strings);
  bool GetCompressorList(TStringList* Strings) const;

  bool HasDialog() const;
  // The FOURCC of the first FOURCC subtype the output pin offers; 0 when none.
  virtual Cardinal GetFourCC() const;
  Cardinal Compression() const { return GetFourCC(); }
  bool GetFilterPinInterfaceFromDevName(const GUID& IID, Ref<IInterface>& Interface) const;
  // Loads the stored settings into a filter instance.
  virtual void SetParams(IBaseFilter* Filter);
  // Shows the compressor's dialog over the stored settings and keeps what
  // the filter holds afterwards (whatever the dialog answered). True when a
  // dialog was shown.
  bool ShowDialog();

protected:
  void SetNames(const String& DriverName, const String& Name) {
    FCompressorDriverName = DriverName;
    FCompressorName = Name;
  }

  String FCompressorDriverName;  // with the lock
  String FCompressorName;        // with the lock
  TDSCompressionItemParams* FParams;  // owned
  bool FShowAllFilters = false;
};

class TDSCompressionItems : public TQBCollection {
  FV_CLASS(TDSCompressionItems, TQBCollection)
  TDSCompressionItems(TComponent* AOwner, const Ref<IQBLock>& ALock, const TClassInfo& ItemClass);
  // Owned by a sub-object, sharing its lock.
  TDSCompressionItems(TQBPersistent* AOwnerProperty, const TClassInfo& ItemClass);

  // Appends the display names (the friendly names, of all legacy filters
  // with AllFilters) of the category's filters; false without a list.
  bool GetAvailableCompressionDevices(TStringList* Strings) const;
  bool GetAvailableCompressions(TStringList* Strings, bool AllFilters) const;
  virtual GUID GetCategoryCLSID() const = 0;
  // The display name a new item takes among Strings.
  virtual String GetNewCompressor(const TStringList& Strings) const = 0;

protected:
  void NewItemCreated(TCollectionItem* Item) override;
};

// Shows the configuration dialog of the moniker's filter, loading its state
// from Stream first and saving it back there afterwards. True when a dialog
// was shown.
bool QBDSShowVideoCompressionDialog(IMoniker* Moniker, IStream* Stream);
bool QBDSShowVideoCompressionDialogHandle(IMoniker* Moniker, IStream* Stream, HWND Parent);

// ------------------------------------------------------------- audio
class TFVDSAudioCompressionItem : public TDSCompressionItem {
  FV_CLASS(TFVDSAudioCompressionItem, TDSCompressionItem)
  // 2 channels, 16 bits, 44100 Hz, front left and right: the stored defaults.
  explicit TFVDSAudioCompressionItem(TCollection* Collection);

  void SetCompressor(const String& Value) override;
  GUID GetCategoryCLSID() const override;
  // The output format first (a capability of the filter equal to the
  // item's), then the stored settings.
  void SetParams(IBaseFilter* Filter) override;
  // Adapts the format to those the chosen compressor offers: with Keep the
  // values some offered format supports stay; without, the first wave
  // format offered replaces them. Without a compressor nothing changes.
  void SetDefaults(bool Keep);

  Integer Channels() const { return FChannels; }
  void SetChannels(Integer Value) { FChannels = Value < 1 ? 1 : Value; }
  Integer BitsPerSample() const { return FBitsPerSample; }
  void SetBitsPerSample(Integer Value) { FBitsPerSample = Value < 0 ? 0 : Value; }
  Cardinal SamplesPerSec() const { return FSamplesPerSec; }
  void SetSamplesPerSec(Cardinal Value) { FSamplesPerSec = Value == 0 ? 1 : Value; }
  TFVSpeakers ChannelMask() const { return FChannelMask; }
  void SetChannelMask(TFVSpeakers Value) { FChannelMask = Value; }

private:
  friend class TFVDSAudioCompressionItems;
  Integer FChannels = 2;
  Integer FBitsPerSample = 16;
  Cardinal FSamplesPerSec = 44100;
  TFVSpeakers FChannelMask{spFrontLeft, spFrontRight};
};

class TFVDSAudioCompressionItems : public TDSCompressionItems {
  FV_CLASS(TFVDSAudioCompressionItems, TDSCompressionItems)
  TFVDSAudioCompressionItems(TComponent* AOwner, const Ref<IQBLock>& ALock);
  // Owned by a sub-object, sharing its lock.
  explicit TFVDSAudioCompressionItems(TQBPersistent* AOwnerProperty);

  TFVDSAudioCompressionItem* GetItem(Integer Index) const {
    return static_cast<TFVDSAudioCompressionItem*>(Items(Index));
  }
  void SetItem(Integer Index, TFVDSAudioCompressionItem* Value) { Items(Index)->Assign(Value); }
  TFVDSAudioCompressionItem* Add() { return static_cast<TFVDSAudioCompressionItem*>(TQBCollection::Add()); }
  // The number of items on the compressor of that display name.
  Integer GetCountChannelsOfCompressor(const String& DriverName) const;

  GUID GetCategoryCLSID() const override;
  // The first of the least-used entries (fewer than 22000 items); the PCM
  // entry's display name when there is none.
  String GetNewCompressor(const TStringList& Strings) const override;

protected:
  void NewItemCreated(TCollectionItem* Item) override;
};

class TFVDSAudioCompression : public TQBOptionalDisabledPersistent {
  FV_CLASS(TFVDSAudioCompression, TQBOptionalDisabledPersistent)
  // Starts with one item.
  TFVDSAudioCompression(TComponent* AOwner, const Ref<IQBLock>& ALock);
  ~TFVDSAudioCompression() override;

  TPersistent* GetOwner() const override { return FOwner; }
  TFVDSAudioCompressionItems* Compressions() const { return FCompressions; }
  void SetCompressions(TFVDSAudioCompressionItems* Value) { FCompressions->Assign(Value); }
  bool GetCompressorList(TStringList* Strings) const;

private:
  TComponent* FOwner;
  TFVDSAudioCompressionItems* FCompressions;  // owned
};

namespace FVDSCompression {
// The display name of the PCM entry of the audio compressor category.
extern const char* const PcmCompressorName;
// Fills the compressor lists once (no component is registered).
void RegisterPkg();
}  // namespace FVDSCompression
