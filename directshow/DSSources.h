// Capture input switches: the selectable inputs of a capture or output path
// (crossbar inputs reached from a pin of the graph, or the mixer lines of an
// audio capture filter), which of them are switched on, the stored choice
// ("Selections") and its application after the owner built its graph.
//
// Ownership: TDSSwitches is a sub-object of its component (sharing its lock)
// and owns the routing list, which owns its sources, which own their steps;
// a step holds one reference on its crossbar, a mixer input on its pin.
// Threads: everything runs on the main thread. Failures of crossbar and mixer
// calls are not reported: a walk simply adds no input, a failed Route leaves
// the crossbar as it was.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "pins/QBComponent.h"

// The name of a crossbar connector type ("Unknown" for others).
String DSConnectorName(long PhysicalType);

class TGZDSCrossbarRoutings;

class TGZDSCaptureSource : public TPersistent {
  FV_CLASS(TGZDSCaptureSource, TPersistent)
  explicit TGZDSCaptureSource(TGZDSCrossbarRoutings* AOwnerList) : FOwnerList(AOwnerList) {}
  virtual String GetName() const = 0;
  virtual bool GetEnabled() const = 0;
  virtual void SetEnabled(bool V) = 0;
  String Name() const { return GetName(); }
  bool GetEnabledProp() const { return GetEnabled(); }
  void SetEnabledProp(bool V) { SetEnabled(V); }

protected:
  TGZDSCrossbarRoutings* FOwnerList;
};

class TGZDSMixerSource : public TGZDSCaptureSource {
  FV_CLASS(TGZDSMixerSource, TGZDSCaptureSource)
  TGZDSMixerSource(TGZDSCrossbarRoutings* AOwnerList, IPin* APin);
  String GetName() const override;
  bool GetEnabled() const override;
  void SetEnabled(bool V) override;

private:
  Ref<IPin> FPin;
  Ref<IAMAudioInputMixer> FMix;
};

// One step through one crossbar.
class TDSCrossbarRoutingNode : public TObject {
public:
  long FVideoInputIndex = 0, FVideoOutputIndex = 0;
  long FAudioInputIndex = -1, FAudioOutputIndex = -1;
  Ref<IAMCrossbar> FXbar;
  long FInputPhysicalType = 0, FOutputPhysicalType = 0;
  // Route, then the related pins when asked; true when the last Route worked.
  bool RouteStep(bool LinkRelated);
};

class TGZDSCrossbarSource : public TGZDSCaptureSource {
  FV_CLASS(TGZDSCrossbarSource, TGZDSCaptureSource)
  explicit TGZDSCrossbarSource(TGZDSCrossbarRoutings* AOwnerList) : TGZDSCaptureSource(AOwnerList) {}
  ~TGZDSCrossbarSource() override;
  void Add(TDSCrossbarRoutingNode* Node) { FRoutingNodels.push_back(Node); }
  // Drops the steps from Count on (freeing them).
  void TrimTo(std::size_t Count);
  std::size_t StepCount() const { return FRoutingNodels.size(); }
  TDSCrossbarRoutingNode* Step(std::size_t i) const { return FRoutingNodels.at(i); }
  String GetName() const override;
  bool GetEnabled() const override;
  void SetEnabled(bool V) override;

private:
  std::vector<TDSCrossbarRoutingNode*> FRoutingNodels;  // owned
};

class TGZDSCrossbarRoutings : public TObject {
public:
  ~TGZDSCrossbarRoutings() override { Clear(); }
  Integer Add(TGZDSCaptureSource* Item);
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  // EListError outside the list.
  TGZDSCaptureSource* Items(Integer Index) const;
  void Clear();
  bool FLinkRelated = true;

private:
  std::vector<TGZDSCaptureSource*> FItems;  // owned
};

class TDSSwitches : public TQBPersistent {
  FV_CLASS(TDSSwitches, TQBPersistent)
  using TDSConnectEvent = std::function<bool(bool AValue)>;
  TDSSwitches(TComponent* AComponent, const Ref<IQBLock>& ALock, TDSConnectEvent AOnConnect, bool AIsAudio);
  ~TDSSwitches() override;
  void DefineProperties(TFiler* Filer) override;

  // Adds the crossbar inputs reachable from APin: upstream from an input pin,
  // downstream (AFromOutput) from an output pin.
  void Rebuild(IPin* APin, bool AFromOutput);
  void ClearPaths() { FRoutingList->Clear(); }
  // Switches on the stored inputs (by name, else by a valid stored index);
  // at run time the stored choice is then dropped (applied once per run).
  void ApplySettings();
  // Stores the inputs that are on (at design time only).
  void SaveSettings();
  bool ShowDialog();
  Integer GetCount();
  TGZDSCaptureSource* GetItem(Integer Index);
  bool GetLinkRelated() const { return FRoutingList->FLinkRelated; }
  void SetLinkRelated(bool V) { FRoutingList->FLinkRelated = V; }
  bool UseCurrent() const { return FUseCurrent; }
  void SetUseCurrent(bool V) { FUseCurrent = V; }
  // The routing list, for the owner's own mixer inputs.
  TGZDSCrossbarRoutings* RoutingList() const { return FRoutingList.get(); }
  // Adds one source per input pin of AFilter when it mixes its inputs
  // (IAMAudioInputMixer) and has more than one: a sole input offers no choice.
  void AddMixerInputs(IBaseFilter* AFilter);
  bool HasStoredSelections() const { return FLoadStoreList != nullptr; }

private:
  HRESULT Walk(IPin* StartPin, bool FromOutput, int Depth, TGZDSCrossbarSource* Source);
  TComponent* FOwner;
  std::unique_ptr<TGZDSCrossbarRoutings, TObjectFree> FRoutingList;
  bool FIsAudio;
  TDSConnectEvent FOnConnect;
  bool FUseCurrent = true;
  std::unique_ptr<std::vector<std::pair<Integer, String>>> FLoadStoreList;
  Integer FInApplySettings = 0;
};

// The dialog over the switches, when the user interface unit is linked: true
// when the user confirmed. Without it the dialog answers false.
using TDSSwitchesDialog = std::function<bool(TDSSwitches* ASwitches)>;
// Installs the dialog (empty: none); returns the one installed before.
TDSSwitchesDialog DSSetSwitchesDialog(TDSSwitchesDialog ADialog);
