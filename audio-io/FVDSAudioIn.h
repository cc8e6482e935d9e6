// TFVDSAudioIn captures audio from a DirectShow audio capture device chosen
// by name (AudioCaptureDevice) and sends it as PCM buffers on OutputPin. Its
// graph: the device's capture filter, its capture pin asked for the format
// of AudioFormat and for buffers of AudioFormat.BufferSize frames, rendered
// into a sample grabber named "GZDS_AudioGrabber". Around the graph it lists
// the device's property dialogs (AvailableAudioDialogs, CrossbarDialogs), the
// inputs that can be switched (AudioSources: crossbar routings, else the
// capture filter's mixer pins when it has more than one) and the capture
// modes of the capture pin (AudioModes). All of it is gathered when the graph
// is built and dropped when it is taken down.
//
// The device paces the stream: pump requests from downstream are ignored.
//
// Threads: properties, Open, Close, Start and Stop run on the caller's thread
// (the main thread; the graph owner's events arrive there). Running and
// stopping the graph release every section of the component's lock, so the
// run time's threads may call back meanwhile. The grabber's callback runs on
// the capture pin's delivery thread and only copies the sample into the
// block queue and wakes the notify thread; the notify thread sends at most
// 11 blocks per wake-up on OutputPin under the write section (none while a
// stop section is held elsewhere: they wait for the next wake-up or are
// dropped by the stop) and the delivery lock, under which a stop also empties
// the queue and sends its stop.
//
// Failures go through Graph->Error (OnError, else ETRException
// "%s - %u - %x"); a failed start leaves Enabled false, a failed stop true.
// A graph abort or a lost device stops the graph; once it stopped, the flags
// are cleared and a stop goes out on OutputPin.
//
// Ownership: the component owns its graph owner, device choice, switches,
// crossbar dialogs, format, modes, pins, block queue, grabber callback and
// notify thread. Interfaces taken from the graph are released before the
// graph is. Buffers sent downstream are new per block and belong to the
// receivers.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/FVAudioFormat.h"
#include "audio/FVStreamTypes.h"
#include "directshow/DSBufferQueue.h"
#include "directshow/DSCaptureDevice.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/DSSampleGrabber.h"
#include "directshow/DSSources.h"
#include "pins/CVStdTypes.h"
#include "pins/QBComponent.h"
#include "signal/threads/TRNotifyThread.h"

// One capture mode of a capture pin: its format and the ranges of its
// capability record. Formats in the plain PCM form are widened to the
// extensible record (valid bits = bits, mask 2^channels - 1).
class TFVAudioModeFormat : public TObject {
public:
  // The record inside the object, valid as long as the mode.
  const TFVWaveFormatExtensible* Format() const { return &FFormat; }
  const TFVWaveFormatExtensible* GetFormat() const { return &FFormat; }
  Integer MinChannels() const { return FMinChannels; }
  Integer MaxChannels() const { return FMaxChannels; }
  Integer ChannelGranularity() const { return FChannelGranularity; }
  Integer MinBitsPerSample() const { return FMinBitsPerSample; }
  Integer MaxBitsPerSample() const { return FMaxBitsPerSample; }
  Integer BitsPerSampleGranularity() const { return FBitsPerSampleGranularity; }
  Integer MinSamplesPerSec() const { return FMinSamplesPerSec; }
  Integer MaxSamplesPerSec() const { return FMaxSamplesPerSec; }
  Integer SamplesPerSecGranularity() const { return FSamplesPerSecGranularity; }

private:
  friend class TFVAudioModes;
  TFVWaveFormatExtensible FFormat{};
  Integer FMinChannels = 0;
  Integer FMaxChannels = 0;
  Integer FChannelGranularity = 0;
  Integer FMinBitsPerSample = 0;
  Integer FMaxBitsPerSample = 0;
  Integer FBitsPerSampleGranularity = 0;
  Integer FMinSamplesPerSec = 0;
  Integer FMaxSamplesPerSec = 0;
  Integer FSamplesPerSecGranularity = 0;
};

// The capture modes of a capture pin; owns its modes. Used on the thread
// that builds the graph.
class TFVAudioModes : public TObject {
public:
  ~TFVAudioModes() override { Clear(); }
  void Clear();
  // Replaces the list by the capabilities of AConfig: the failure of the
  // count, E_FAIL (list empty) for capability records that are not audio
  // records of 52 bytes, else S_OK. Capabilities that fail or are not
  // wave formats are skipped; every media type handed out is freed.
  HRESULT LoadFromStreamConfig(IAMStreamConfig* AConfig);
  Integer Count() const { return static_cast<Integer>(FList.size()); }
  // EListError outside the list; valid until the next Clear or load.
  TFVAudioModeFormat* Modes(Integer Index) const;

private:
  std::vector<TFVAudioModeFormat*> FList;  // owned
};

class TFVDSAudioIn : public TQBComponent {
  FV_CLASS(TFVDSAudioIn, TQBComponent)
  // Blocks sent per wake-up of the notify thread.
  static constexpr int BlocksPerWakeUp = 11;

  explicit TFVDSAudioIn(TComponent* AOwner);
  void BeforeDestruction() override;
  ~TFVDSAudioIn() override;
  void Loaded() override;

  void Start();
  void Stop();
  void Open();
  void Close();

  bool Enabled() const;
  void SetEnabled(bool Value);
  bool Opened() const { return FOpened.load(); }
  bool GetVC_Opened() const { return Opened(); }
  void SetOpened(bool Value);
  // The graph runs (set with Enabled by a start, cleared by a stop).
  bool Running() const { return FRunning.load(); }

  // Owned sub-objects; assigning copies the values.
  TFVAudioFormat* AudioFormat() const { return FAudioFormat; }
  void SetAudioFormat(TFVAudioFormat* Value) { FAudioFormat->Assign(Value); }
  TDSAudioCaptureDevice* AudioCaptureDevice() const { return FAudioCaptureDevice; }
  void SetAudioCaptureDevice(TDSAudioCaptureDevice* Value) { FAudioCaptureDevice->Assign(Value); }
  TDSSwitches* AudioSources() const { return FAudioSources; }
  void SetAudioSources(TDSSwitches* Value) { FAudioSources->Assign(Value); }
  TDSGraph* Graph() const { return FGraph; }
  void SetGraph(TDSGraph* Value) { FGraph->Assign(Value); }
  TFVCVAudioSourcePin* OutputPin() const { return FOutputPin.get(); }
  TCVBoolStatePin* EnablePin() const { return FEnablePin.get(); }

  // The dialogs found when the graph was built (main thread).
  TFVDSCaptureDialogs AvailableAudioDialogs() const { return FAudioDialogs; }
  TDSCrossbarDialogs* CrossbarDialogs() const { return FCrossbarDialogs.get(); }
  TFVAudioModes* AudioModes() const { return FAudioModes.get(); }
  // All zero while closed; the delivered format while capturing; else the
  // grabber's connected format.
  TFVWaveFormatExtensible RunningAudioFormat();
  TFVWaveFormatExtensible GetWaveFormat() { return RunningAudioFormat(); }

  // Opens the graph, then shows the pages of AKind when that dialog is
  // available (the capture pin's only while not capturing): true when shown.
  bool ShowAudioDialog(TFVDSCaptureDialog AKind);

protected:
  virtual TCVNotifyResult DispatchOperation(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                            TCVNotifyState State);

private:
  bool Designing() const { return ComponentState().Contains(csDesigning); }
  bool Loading() const { return ComponentState().Contains(csLoading); }
  void IntStart();
  void IntStop();
  bool StartRun();
  bool StopRun();
  void CleanUp();
  void FreeFilters();
  bool InitCaptureFilters();
  bool BuildGraph();
  bool IntBuildGraph();
  bool RenderAudioPreview(IBaseFilter* ACapFilter);
  void SetBufferSize();
  bool RefreshInterfaces();
  // The grabber filter of the graph, made and added when missing; nullptr
  // (reported) when it cannot be.
  Ref<IBaseFilter> GrabberFilter();
  void SendAudioFormat();
  bool GetAudioFormat(TFVWaveFormatExtensible& AFormat);
  void DestroyGraph();
  bool CreateAddFilter(const CLSID& AClsid, IInterface* AOuter, DWORD AContext, const GUID& AIid, void** AOut,
                       const char16_t* AName);
  Ref<IBaseFilter> GetAudioCapFilter();
  bool OnConnect(bool AConnect);
  void OnDeviceChanged(TObject* Sender);
  void OnFormatChange(TObject* Sender);
  void GraphEvent(long AEventCode, LONG_PTR AParam1, LONG_PTR AParam2);
  void NewAudioBuffer(double ASampleTime, IMediaSample* ASample);
  void NewDataBufferNotify(TObject* Sender);
  // Ends the delivery of the stream: the queue emptied, one stop sent.
  void EndDelivery();
  // The run time's own description of the last failure on this thread, if
  // it left one, as a warning beside the error.
  void ReportErrorInfo(HRESULT ACode);

  // Sources, dialogs and modes.
  void GetAvailableDialogs();
  void PopulateAudioCrossBar();
  void FindCrossbarDialogs();
  void FindNextCrossbarDialogs(IBaseFilter* AFilter);
  // Adds a dialog for the crossbar AXbar's filter unless it has one.
  // False when no dialog can be made for it (no filter) or it had one.
  bool AddCrossbarDialog(IInterface* AXbar);
  void PopulateCrossbar(IBaseFilter* AFilter);
  void PopulateAudioMixerSources(IBaseFilter* AFilter);
  // The interface found on the capture path of the capture pin.
  template <class I>
  Ref<I> FindOnCapturePin(const GUID* AType);

  PinPtr<TFVCVAudioSourcePin> FOutputPin;
  PinPtr<TCVBoolStatePin> FEnablePin;
  TDSGraph* FGraph = nullptr;  // owned
  Ref<IBaseFilter> FAudioCapFilter;             // with the write section
  Ref<IAMBufferNegotiation> FBufferNegotiation;  // with the write section
  Ref<ISampleGrabber> FAudioSampleGrabber;       // with the write section
  Ref<IMoniker> FMAudio;
  std::unique_ptr<TDSSampleGrabberCB, TObjectFree> FAudioGrabberCB;  // not while designing
  std::atomic<bool> FOpened{false};
  std::atomic<bool> FEnabled{false};
  std::atomic<bool> FRunning{false};
  bool FGraphBuilt = false;
  TFVWaveFormatExtensible FWaveFormat{};  // with the write section
  bool FDesignTimeEnabled = true;
  bool FDestroying = false;  // set when the component starts to go (main thread)
  TFVDSCaptureDialogs FAudioDialogs;
  TDSAudioCaptureDevice* FAudioCaptureDevice = nullptr;  // owned
  std::unique_ptr<TPXDSBufferQueue, TObjectFree> FAudioBufferQueue;
  TDSSwitches* FAudioSources = nullptr;  // owned
  std::unique_ptr<TDSCrossbarDialogs, TObjectFree> FCrossbarDialogs;
  std::vector<IBaseFilter*> FCrossbarFilters;  // the filters of the dialogs, held by them
  TFVAudioFormat* FAudioFormat = nullptr;  // owned
  std::shared_ptr<TTRNotifyThread> FPlayerThread;  // not while designing
  // Held by the notify thread while it sends a batch (after the component
  // lock, which the pins give up and take back while a block goes out), and
  // by a stop while it ends the delivery, with the component lock given up.
  std::recursive_mutex FDeliveryLock;
  // Set under FDeliveryLock; the notify thread looks before each block.
  std::atomic<bool> FDelivering{false};
  std::unique_ptr<TFVAudioModes, TObjectFree> FAudioModes;
};

namespace FVDSAudioIn {
// Puts TFVDSAudioIn on the palette page "Fonvel" and registers it for form files.
void RegisterPkg();
}  // namespace FVDSAudioIn
