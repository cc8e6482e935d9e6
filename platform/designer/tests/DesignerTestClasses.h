// Components the designer tests design: a form class, a component with
// properties of every kind the inspector shows, and a sub-object.
#pragma once

#include "platform/designer/DesignIntf.h"
#include "platform/vcl/Graphics.h"

FV_ENUM(TDsnTestMode, dmIdle, dmPlay, dmRecord)

class TDsnTestSub : public TPersistent {
  FV_CLASS(TDsnTestSub, TPersistent)
  TDsnTestSub() = default;
  Integer Size = 4;
  Double Weight = 1.5;
  TNotifyEvent OnResize;
};

class TDsnTestComp : public TComponent {
  FV_CLASS(TDsnTestComp, TComponent)
  explicit TDsnTestComp(TComponent* AOwner) : TComponent(AOwner) {}
  ~TDsnTestComp() override = default;
  TDsnTestSub* GetSub() const { return FSub.get(); }
  Integer Count = 0;
  Cardinal Argb = 0xFF000000u;  // a TAlphaColor
  Cardinal Plain = 0;           // a Cardinal
  TColor Paint = clRed;         // a TColor
  String Caption;
  TDsnTestMode Mode = dmIdle;
  bool Active = false;
  TNotifyEvent OnChange;
  TNotifyEvent OnStop;
  std::unique_ptr<TDsnTestSub, TObjectFree> FSub{Create<TDsnTestSub>()};
};

// A second class sharing some properties (multi-select).
class TDsnTestOther : public TComponent {
  FV_CLASS(TDsnTestOther, TComponent)
  explicit TDsnTestOther(TComponent* AOwner) : TComponent(AOwner) {}
  Integer Count = 0;
  String Caption;
  Double Level = 0;
};

class TDsnTestForm : public TComponent {
  FV_CLASS(TDsnTestForm, TComponent)
  explicit TDsnTestForm(TComponent* AOwner) : TComponent(AOwner) {}
  void Comp1Change(TObject* Sender) { ++Changes; }
  int Changes = 0;
  TDsnTestComp* Comp1 = nullptr;
};

void DsnTestRegisterClasses();
