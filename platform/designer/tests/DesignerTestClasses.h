// Components the designer tests design: a form class, a component with
// properties of every kind the inspector shows, and a sub-object.
#pragma once

#include "platform/designer/DesignIntf.h"
#include "platform/vcl/Graphics.h"

// Supplies small classes whose published members give the designer and inspector tests something
// to edit. Each class keeps its state in plain public members, and the FV_PUBLISHED_INLINE blocks
// at the end bind those members to the string names by which tests find rows. A form points to a
// component, which in turn owns a sub-object.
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
  // Lends the pointer; the component keeps ownership, so callers must not free it.
  TDsnTestSub* GetSub() const { return FSub.get(); }
  Integer Count = 0;
  Cardinal Argb = 0xFF000000u;  // a TAlphaColor
  // Same C++ type as Argb, but published without a Type override, so the two differ only in their
  // type info.
  Cardinal Plain = 0;           // a Cardinal
  TColor Paint = clRed;         // a TColor
  String Caption;
  // The painter test expects a drop-down of exactly three rows here, one per enumerator.
  TDsnTestMode Mode = dmIdle;
  bool Active = false;
  TNotifyEvent OnChange;
  TNotifyEvent OnStop;
  // Created with the component, so GetSub has an object from construction on, and freed through
  // TObjectFree.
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
  // Ignores Sender and only counts, so Changes tells how often the handler ran.
  void Comp1Change(TObject* Sender) { ++Changes; }
  int Changes = 0;
  // Not owned, and null until something assigns it.
  TDsnTestComp* Comp1 = nullptr;
};

FV_PUBLISHED_INLINE(TDsnTestSub, .Prop("Size", &TDsnTestSub::Size).Prop("Weight", &TDsnTestSub::Weight)
                                     .Prop("OnResize", &TDsnTestSub::OnResize))
FV_PUBLISHED_INLINE(TDsnTestComp, .Prop("Count", &TDsnTestComp::Count)
                                      .Prop("Argb", &TDsnTestComp::Argb).Type(TypeInfo_TAlphaColor())
                                      .Prop("Plain", &TDsnTestComp::Plain)
                                      .Prop("Paint", &TDsnTestComp::Paint).Type(TypeInfo_TColor())
                                      .Prop("Caption", &TDsnTestComp::Caption)
                                      .Prop("Mode", &TDsnTestComp::Mode)
                                      .Prop("Active", &TDsnTestComp::Active)
                                      .Prop("Sub", &TDsnTestComp::GetSub)
                                      .Prop("OnChange", &TDsnTestComp::OnChange)
                                      .Prop("OnStop", &TDsnTestComp::OnStop))
FV_PUBLISHED_INLINE(TDsnTestOther, .Prop("Count", &TDsnTestOther::Count).Prop("Caption", &TDsnTestOther::Caption)
                                       .Prop("Level", &TDsnTestOther::Level))
FV_PUBLISHED_INLINE(TDsnTestForm, .Field("Comp1", &TDsnTestForm::Comp1)
                                      .Method("Comp1Change", &TDsnTestForm::Comp1Change))

void DsnTestRegisterClasses();
