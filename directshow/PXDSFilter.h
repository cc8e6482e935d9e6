// Bases of components that run pin data through a DirectShow filter chosen
// by name: the component owns a graph owner (Graph) and a filter choice
// (Filter); its audio paths are items that it drives through virtual
// operations. A concrete component builds the graph (BuildComponentGraph).
//
// Ownership: the component owns its graph owner, filter choice, audio format,
// the notify thread and the items (through its item lists); an item holds its
// component without ownership.
// Threads and locks: pin operations arrive on upstream threads and are
// dispatched under the component's write section (ProcessStreams); grabbed
// audio is sent from the notify thread under the write section
// (NewThreadFrame, at most 11 blocks per wake-up). FGraphSection is held and
// Stopping() is true while DisconnectInterfaces runs. Nothing raised on the
// notify thread leaves it.
#pragma once

#include <memory>
#include <vector>

#include "audio/FVAudioFormat.h"
#include "audio/FVStreamTypes.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/DSBufferQueue.h"
#include "directshow/DSGraphProperty.h"
#include "directshow/DSSampleGrabber.h"
#include "signal/threads/TRVariantStorages.h"
#include "pins/CVPins.h"
#include "signal/threads/TRClockGen.h"
#include "signal/threads/TRNotifyThread.h"

class TPXDSCommonFilter;
class TFVDSAudioInputFilter;
class TFVDSAudioOutputFilter;

class TPXDSBasicFilter : public TQBComponent {
  FV_CLASS(TPXDSBasicFilter, TQBComponent)
  explicit TPXDSBasicFilter(TComponent* AOwner);
  ~TPXDSBasicFilter() override;
  TDSGraph* Graph() const { return FGraph; }
  void SetGraph(TDSGraph* Value) { FGraph->Assign(Value); }
  TDSGraphFilter* Filter() const { return FFilter; }
  void SetFilter(TDSGraphFilter* Value) { FFilter->Assign(Value); }

protected:
  TDSGraph* FGraph;          // owned
  TDSGraphFilter* FFilter;   // owned
};

class TPXDSBasicFilterItem : public TQBPersistent {
  FV_CLASS(TPXDSBasicFilterItem, TQBPersistent)
  explicit TPXDSBasicFilterItem(TPXDSCommonFilter* AOwner);
  ~TPXDSBasicFilterItem() override;

  virtual void DisconnectInterfaces() {}
  virtual void ClearBuffers() {}
  virtual void ClearQueues() {}
  virtual bool ProcessBuffers() { return false; }
  virtual bool DispatchQueue(bool Sync) { return false; }
  virtual bool CanBuildGraph() { return true; }
  virtual void DoStop() {}
  virtual void DoStart() {}
  virtual void IntStop() {}
  virtual bool BuildGraph() { return true; }

protected:
  TPXDSCommonFilter* FOwner;
};

class TPXDSCommonFilter : public TPXDSBasicFilter {
  FV_CLASS(TPXDSCommonFilter, TPXDSBasicFilter)
  explicit TPXDSCommonFilter(TComponent* AOwner);
  void BeforeDestruction() override;
  ~TPXDSCommonFilter() override;

  TFVAudioFormatBasic* AudioFormat() const { return FAudioFormat; }
  void SetAudioFormat(TFVAudioFormatBasic* Value) { FAudioFormat->Assign(Value); }

  // Builds (BuildComponentGraph), starts every item, runs the graph; the
  // build's result. A failed build disconnects first, and the run then
  // reports through the graph owner's Error.
  bool GetGraph();
  bool CanBuildGraph();
  // Dispatches the items' queues: on the main thread (notifier) in sync
  // mode, else at once.
  void ProcessQueues();
  void ProcessStreams(bool Sync);
  // The notify thread's frame: at most 11 passes of ProcessBuffers.
  void NewThreadFrame(TObject* Sender);
  void EndAVI(bool ClearQueues);
  void TryEndAVI() { EndAVI(true); }
  void DestroyGraph();
  void DisconnectInterfaces();
  void IntStop();
  // Asks the upstream of every audio input with a query-stream operation.
  virtual void QueryPins();
  // The operation handler of the output items' pins: ignores everything.
  TCVNotifyResult AudioSourceDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                      TCVNotifyState State);

  bool Opened() const { return FOpened; }
  bool Running() const { return FRunning; }
  bool Stopping() const { return FStopping; }
  TTRNotifyThread* NotifyThread() const { return FNotifyThread.get(); }
  // The items in creation order (not owned here).
  const std::vector<TPXDSBasicFilterItem*>& Items() const { return FFilters; }
  // Takes ownership of an item made by the concrete component.
  template <class T>
  T* AdoptItem(T* Item) {
    FOwnedItems.emplace_back(Item);
    return Item;
  }
  // Makes, adopts and lists a new audio input (output) item; its position
  // in its list is the number in the names of its graph filters.
  TFVDSAudioInputFilter* AddAudioInput();
  TFVDSAudioOutputFilter* AddAudioOutput();
  const std::vector<TFVDSAudioInputFilter*>& AudioInputFilters() const { return FAudioInputFilters; }
  const std::vector<TFVDSAudioOutputFilter*>& AudioOutputFilters() const { return FAudioOutputFilters; }

protected:
  friend class TPXDSBasicFilterItem;
  friend class TFVDSAudioInputFilter;
  friend class TFVDSAudioOutputFilter;
  virtual bool BuildComponentGraph() = 0;

  TFVAudioFormatBasic* FAudioFormat = nullptr;  // owned
  bool FOpened = false;
  bool FRunning = false;
  std::vector<TPXDSBasicFilterItem*> FFilters;  // with the write section
  std::vector<std::unique_ptr<TPXDSBasicFilterItem, TObjectFree>> FOwnedItems;
  std::vector<TFVDSAudioInputFilter*> FAudioInputFilters;    // listed by the items themselves
  std::vector<TFVDSAudioOutputFilter*> FAudioOutputFilters;  // listed by the items themselves
  std::shared_ptr<TTRNotifyThread> FNotifyThread;
  bool FInSyncMode = false;
  std::unique_ptr<TCVCriticalSection, TObjectFree> FGraphSection;
  bool FStopping = false;
  std::unique_ptr<TTRMainThreadNotify, TObjectFree> FMainThreadNotify;
};

// An audio input of the component: audio arriving on its pin is pushed into
// the graph through a push-source filter "AudioSource [n]", stamped after the
// sender's stamps. Operations arrive on the sender's thread, are queued and
// dispatched under the component's write section; SendData runs on the
// dispatching thread. The item owns its pin (the component is the pin's
// owner by name), its queue and its format copy.
class TFVDSAudioInputFilter : public TPXDSBasicFilterItem {
  FV_CLASS(TFVDSAudioInputFilter, TPXDSBasicFilterItem)
  explicit TFVDSAudioInputFilter(TPXDSCommonFilter* AOwner);
  ~TFVDSAudioInputFilter() override;

  TFVCVAudioSinkPin* InputPin() const { return FInputPin.get(); }
  // The push-source filter while the graph is built (owned by it), else nullptr.
  TDSAudioSourceFilter* AudioSourceObject() const { return FAudioSourceObject; }
  // The position in the component's input list.
  Integer Index() const;
  bool AudioStarted() const { return FAudioStarted; }
  bool AudioIsIgnored() const { return FAudioIsIgnored; }
  // The kept format (nullptr: none); valid under the component's lock.
  const TFVWaveFormatExtensible* WaveFormat() const { return FWaveFormat.get(); }
  Int64 CurrentAudioTime() const { return FCurrentAudioTime; }

  TCVNotifyResult AudioSinkDispatch(TCVBasicPin* Sender, PDataTypeID DataTypeID, const OpRef& Operation,
                                    TCVNotifyState State);
  // Keeps a copy of the record and of cbSize extra bytes (at most the 22 the
  // record holds); nullptr only clears.
  void SetAudioFormat(const TFVWaveFormatExtensible* Format);
  void ClearAudioFormat() { FWaveFormat.reset(); }
  void BeginAudio();
  bool RenderAudio(bool Render, const Ref<IFVAudioBuffer>& Buffer);
  bool IntAudioDispatch(const OpRef& Operation, bool Sync);

  void DisconnectInterfaces() override;
  void ClearQueues() override;
  bool DispatchQueue(bool Sync) override;
  bool CanBuildGraph() override;
  bool BuildGraph() override;

protected:
  void IntRenderAudio(bool Render, const Ref<IFVAudioBuffer>& Buffer);

private:
  PinPtr<TFVCVAudioSinkPin> FInputPin;
  Ref<IBaseFilter> FAudioSourceFilter;
  TDSAudioSourceFilter* FAudioSourceObject = nullptr;  // the object behind FAudioSourceFilter
  std::unique_ptr<TFVWaveFormatExtensible> FWaveFormat;
  bool FAudioStarted = false;
  bool FHasAudioInfo = false;
  Int64 FCurrentAudioTime = 0;
  bool FFirstSample = true;
  Int64 FLastAudioSequenceNumber = 0;
  Int64 FLastReceivedAudioTime = 0;
  bool FAudioIsIgnored = false;
  std::unique_ptr<TTROperationList, TObjectFree> FAudioSyncQueue;
};

// An audio output of the component: a Sample Grabber "Audio Grabber [n]" in
// the graph copies each sample into the item's queue on the streaming thread
// and wakes the component's notify thread, which sends the blocks as audio
// buffers (ProcessBuffers, under the write section). The item owns its pin,
// queue and callback object; WaveFormat is set by the component (from the
// grabber's connected type, TakeConnectedFormat).
class TFVDSAudioOutputFilter : public TPXDSBasicFilterItem {
  FV_CLASS(TFVDSAudioOutputFilter, TPXDSBasicFilterItem)
  explicit TFVDSAudioOutputFilter(TPXDSCommonFilter* AOwner);
  ~TFVDSAudioOutputFilter() override;

  TFVCVAudioSourcePin* OutputPin() const { return FOutputPin.get(); }
  Integer Index() const;
  IBaseFilter* AudioGrabber() const { return FAudioGrabber.get(); }
  ISampleGrabber* AudioSampleGrabber() const { return FAudioSampleGrabber.get(); }
  TPXDSBufferQueue* AudioBufferQueue() const { return FAudioBufferQueue.get(); }
  const TFVWaveFormatExtensible& WaveFormat() const { return FWaveFormat; }
  void SetWaveFormat(const TFVWaveFormatExtensible& Value) { FWaveFormat = Value; }
  // Reads the grabber's connected PCM type into WaveFormat; false (nothing
  // changed) without a connection or a wave format block.
  bool TakeConnectedFormat();

  // The grabber callback's handler (streaming thread).
  void NewAudioBuffer(double SampleTime, IMediaSample* Sample);

  void DisconnectInterfaces() override;
  void ClearBuffers() override;
  bool ProcessBuffers() override;
  bool BuildGraph() override;

private:
  PinPtr<TFVCVAudioSourcePin> FOutputPin;
  std::unique_ptr<TPXDSBufferQueue, TObjectFree> FAudioBufferQueue;
  std::unique_ptr<TDSSampleGrabberCB, TObjectFree> FAudioGrabberCB;
  Ref<ISampleGrabber> FAudioSampleGrabber;
  Ref<IBaseFilter> FAudioGrabber;
  TFVWaveFormatExtensible FWaveFormat{};
};
