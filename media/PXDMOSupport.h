// Hosting of one DirectX Media Object: the host (TPXDMOFilter) with its time
// format, the typed parameter list built from the DMO's description, and the
// envelopes of the parameters with their segments and start values.
//
// Ownership: a host is a sub-object of a component and shares its lock; it
// owns its parameter list and time format and holds one reference on the
// created DMO. The list owns its live parameters and its stored records; a
// parameter owns its envelope, an envelope its segment collection, a segment
// its start value. Pointers handed out (Items, Envelope, ...) stay valid until
// the list is refilled or cleared. Everything runs on the caller's thread (in
// practice the main thread); setters take the shared lock and call the DMO
// inside its write section.
#pragma once

#include <vector>

#include "directshow/GZDirectShow.h"
#include "pins/QBComponent.h"
#include "rtl/Filer.h"
#include "rtl/Lists.h"

// Models what a DMO says about its parameters and keeps edits to them in step with the running
// object. Each parameter has a typed face (Float, Integer, Enum, Boolean) over one Single value,
// and the same float view runs through segments and start values, so the host, the stored records
// and assignment between types can work from the base classes alone. A change made deep down
// climbs the ownership chain, start value to segment to collection to envelope, before the host
// sends it on. Values and envelopes outlive a DMO by being turned into stored records, which the
// next DMO's parameters pick up by position.
class TPXDMOFilter;
class TPXDMOParameters;
class TPXDMOParameter;
class TPXDMOEnumParameter;
class TPXDMOBasicEnvelopeItem;

// ---------------------------------------------------------------- enumerations
enum TPXDMOTimeMode { stfCurrent, etfMusic, etfReference, etfSamples };
// The enumerators are repeated by hand, so a change to the enum has to be made in both lines; the
// same holds for the two enums below.
FV_ENUM_INFO(TPXDMOTimeMode, stfCurrent, etfMusic, etfReference, etfSamples)
enum TPXDMOCurveType { ctJump, ctLinear, ctSquare, ctInvSquare, ctSine };
FV_ENUM_INFO(TPXDMOCurveType, ctJump, ctLinear, ctSquare, ctInvSquare, ctSine)
using TPXDMOCurves = TSet<TPXDMOCurveType>;
// The mode and the number are kept apart: a segment always reports its stored start number, so a
// reader of the float start value has to look at GetStartMode as well to know whether that number
// counts.
enum TPXDMOEnvilopeStartMode { esmStartValue, semCurrentValue, semDefaultValue };
FV_ENUM_INFO(TPXDMOEnvilopeStartMode, esmStartValue, semCurrentValue, semDefaultValue)

// ------------------------------------------------------------ start values
class TPXDMOBasicEnvelopeStartValue : public TQBPersistent {
  FV_CLASS(TPXDMOBasicEnvelopeStartValue, TQBPersistent)
  explicit TPXDMOBasicEnvelopeStartValue(TPXDMOBasicEnvelopeItem* AOwner);
  TPXDMOEnvilopeStartMode StartMode() const { return FLock->Getter(FStartMode); }
  void SetStartMode(TPXDMOEnvilopeStartMode Value);
  // The number as a Single, whatever type the subclass stores. Together with SetFloatValue this is
  // how code that holds only the base class reads and writes a start value.
  virtual Single GetFloatValue() const = 0;
  virtual void SetFloatValue(Single Value) = 0;
  void Assign(TPersistent* ASource) override;

protected:
  // A start value reaches the DMO only as part of its segment's curve, so a change here has to be
  // passed up through the owning segment rather than reported on its own.
  void NotifyProp() override;
  TPXDMOEnvilopeStartMode FStartMode = esmStartValue;
  // Back pointer only: the segment owns this object, so it must not be freed from here.
  TPXDMOBasicEnvelopeItem* FOwnerItem;
};

class TPXDMOFloatEnvelopeStartValue : public TPXDMOBasicEnvelopeStartValue {
  FV_CLASS(TPXDMOFloatEnvelopeStartValue, TPXDMOBasicEnvelopeStartValue)
  using TPXDMOBasicEnvelopeStartValue::TPXDMOBasicEnvelopeStartValue;
  Single StartValue() const { return FLock->Getter(FStartValue); }
  // Goes through the lock's Setter instead of assigning the field; a direct write to FStartValue
  // would bypass the shared lock that the getter reads under.
  void SetStartValue(Single Value) { FLock->Setter(FStartValue, Value); }
  Single GetFloatValue() const override { return StartValue(); }
  void SetFloatValue(Single Value) override { SetStartValue(Value); }

private:
  Single FStartValue = 0;
};

class TPXDMOIntegerEnvelopeStartValue : public TPXDMOBasicEnvelopeStartValue {
  FV_CLASS(TPXDMOIntegerEnvelopeStartValue, TPXDMOBasicEnvelopeStartValue)
  using TPXDMOBasicEnvelopeStartValue::TPXDMOBasicEnvelopeStartValue;
  Integer StartValue() const { return FLock->Getter(FStartValue); }
  void SetStartValue(Integer Value) { FLock->Setter(FStartValue, Value); }
  // A Single holds whole numbers exactly only up to 16777216, so larger ones may be rounded:
  // 16777217 reads back through the float view as 16777216. Use StartValue where the exact Integer
  // matters.
  Single GetFloatValue() const override { return static_cast<Single>(StartValue()); }
  // The field is an Integer, so a fraction in Value cannot be kept; writing a number and reading
  // it back through GetFloatValue need not give the same Single.
  void SetFloatValue(Single Value) override;

protected:
  Integer FStartValue = 0;
};

class TPXDMOEnumEnvelopeStartValue : public TPXDMOIntegerEnvelopeStartValue {
  // Adds no field of its own: only the inherited number is stored, and the texts are derived from
  // the enumerated parameter's Values. A change in those texts therefore never alters a stored
  // start value.
  FV_CLASS(TPXDMOEnumEnvelopeStartValue, TPXDMOIntegerEnvelopeStartValue)
  using TPXDMOIntegerEnvelopeStartValue::TPXDMOIntegerEnvelopeStartValue;
  // The value text at the start value (the number when it has none).
  String DisplayValue() const;
  void GetValuesList(TStringList* AList) const;
  void SetStringValue(const String& AValue);
};

class TPXDMOBooleanEnvelopeStartValue : public TPXDMOBasicEnvelopeStartValue {
  FV_CLASS(TPXDMOBooleanEnvelopeStartValue, TPXDMOBasicEnvelopeStartValue)
  using TPXDMOBasicEnvelopeStartValue::TPXDMOBasicEnvelopeStartValue;
  bool StartValue() const { return FLock->Getter(FStartValue); }
  void SetStartValue(bool Value) { FLock->Setter(FStartValue, Value); }
  Single GetFloatValue() const override { return StartValue() ? 1.0f : 0.0f; }
  // Anything but zero becomes true, so the round trip normalises: 0.25 is stored as true and
  // GetFloatValue then answers 1.0.
  void SetFloatValue(Single Value) override { SetStartValue(Value != 0); }

private:
  bool FStartValue = false;
};

// ------------------------------------------------------------------ segments
class TPXDMOBasicEnvelopeItem : public TQBCollectionItem {
  FV_CLASS(TPXDMOBasicEnvelopeItem, TQBCollectionItem)
  explicit TPXDMOBasicEnvelopeItem(TCollection* Collection);
  Int64 StartTime() const { return FLock->Getter(FStartTime); }
  // A segment is kept as start plus length, so moving the start carries the end along: start 0
  // with length 10000000 ends at 10000000, and after SetStartTime(5) it ends at 10000005. To keep
  // the end fixed, the length has to be changed too.
  void SetStartTime(Int64 Value) { FLock->Setter(FStartTime, Value); }
  Int64 Length() const { return FLock->Getter(FLength); }
  void SetLength(Int64 Value) { FLock->Setter(FLength, Value); }
  TPXDMOCurveType CurveType() const { return FLock->Getter(FCurveType); }
  // Ignored unless the type is one of AvailableCurves.
  void SetCurveType(TPXDMOCurveType Value);
  TPXDMOCurves AvailableCurves() const;
  String GetDisplayName() const override;
  void Assign(TPersistent* ASource) override;

  // The float view of a segment. Media parameter envelopes carry their start and end values as
  // floats, so these getters are enough to describe a segment without knowing its concrete class.
  virtual Single GetFloatStartValue() const = 0;
  virtual Single GetFloatEndValue() const = 0;
  virtual TPXDMOEnvilopeStartMode GetStartMode() const = 0;
  // The float view written back (stored records, assignment between types).
  virtual void SetFloatEndValue(Single Value) = 0;
  // The start value through its base class, for code that must copy mode and number between
  // segments of different types. It stays owned by the segment.
  virtual TPXDMOBasicEnvelopeStartValue* StartValueObject() const = 0;
  // The change notice: passed to the collection.
  void ChangeNotice();

protected:
  // Lets the collection reach the protected fields of its segments directly, past the setters with
  // their locking and notices.
  friend class TPXDMOBasicEnvelopeItems;
  // Property changes of the segment itself take the same upward path as those of its start value.
  void NotifyProp() override { ChangeNotice(); }
  Int64 FStartTime = 0;
  Int64 FLength = 10000000;
  TPXDMOCurveType FCurveType = ctJump;
};

class TPXDMOFloatEnvelopeItem : public TPXDMOBasicEnvelopeItem {
  FV_CLASS(TPXDMOFloatEnvelopeItem, TPXDMOBasicEnvelopeItem)
  explicit TPXDMOFloatEnvelopeItem(TCollection* Collection);
  // The start value is owned but held in a raw pointer, which frees nothing on its own, so the end
  // of a segment needs explicit handling; the other segment types with a start value do the same.
  void BeforeDestruction() override;
  TPXDMOFloatEnvelopeStartValue* StartValue() const { return FStartValue; }
  // Copies the contents of Value into the existing start value object. The caller keeps what it
  // passed in, and a pointer obtained earlier from StartValue stays valid.
  void SetStartValue(TPXDMOFloatEnvelopeStartValue* Value) { FStartValue->Assign(Value); }
  Single EndValue() const { return FLock->Getter(FEndValue); }
  void SetEndValue(Single Value) { FLock->Setter(FEndValue, Value); }
  Single GetFloatStartValue() const override { return FStartValue->StartValue(); }
  Single GetFloatEndValue() const override { return EndValue(); }
  TPXDMOEnvilopeStartMode GetStartMode() const override { return FStartValue->StartMode(); }
  void SetFloatEndValue(Single Value) override { SetEndValue(Value); }
  TPXDMOBasicEnvelopeStartValue* StartValueObject() const override { return FStartValue; }

private:
  TPXDMOFloatEnvelopeStartValue* FStartValue;
  Single FEndValue = 0;
};

class TPXDMOBasicIntegerEnvelopeItem : public TPXDMOBasicEnvelopeItem {
  // Shares the Integer end value between the integer and the enumerated segment. The start value
  // is left to those two because its class differs, so this class stays abstract.
  FV_CLASS(TPXDMOBasicIntegerEnvelopeItem, TPXDMOBasicEnvelopeItem)
  using TPXDMOBasicEnvelopeItem::TPXDMOBasicEnvelopeItem;
  Integer EndValue() const { return FLock->Getter(FEndValue); }
  // Reported like every other setter (the DMO gets the new envelope).
  void SetEndValue(Integer Value) { FLock->Setter(FEndValue, Value); }
  // Subject to the same rounding above 16777216 as the integer start value.
  Single GetFloatEndValue() const override { return static_cast<Single>(EndValue()); }
  void SetFloatEndValue(Single Value) override;

protected:
  Integer FEndValue = 0;
};

class TPXDMOIntegerEnvelopeItem : public TPXDMOBasicIntegerEnvelopeItem {
  FV_CLASS(TPXDMOIntegerEnvelopeItem, TPXDMOBasicIntegerEnvelopeItem)
  explicit TPXDMOIntegerEnvelopeItem(TCollection* Collection);
  void BeforeDestruction() override;
  TPXDMOIntegerEnvelopeStartValue* StartValue() const { return FStartValue; }
  void SetStartValue(TPXDMOIntegerEnvelopeStartValue* Value) { FStartValue->Assign(Value); }
  Single GetFloatStartValue() const override { return FStartValue->GetFloatValue(); }
  TPXDMOEnvilopeStartMode GetStartMode() const override { return FStartValue->StartMode(); }
  TPXDMOBasicEnvelopeStartValue* StartValueObject() const override { return FStartValue; }

private:
  TPXDMOIntegerEnvelopeStartValue* FStartValue;
};

class TPXDMOEnumEnvelopeItem : public TPXDMOBasicIntegerEnvelopeItem {
  FV_CLASS(TPXDMOEnumEnvelopeItem, TPXDMOBasicIntegerEnvelopeItem)
  explicit TPXDMOEnumEnvelopeItem(TCollection* Collection);
  void BeforeDestruction() override;
  // Typed as the enumerated start value, so the value texts can be had for the start as well as
  // for the end of the segment.
  TPXDMOEnumEnvelopeStartValue* StartValue() const { return FStartValue; }
  void SetStartValue(TPXDMOEnumEnvelopeStartValue* Value) { FStartValue->Assign(Value); }
  Single GetFloatStartValue() const override { return FStartValue->GetFloatValue(); }
  TPXDMOEnvilopeStartMode GetStartMode() const override { return FStartValue->StartMode(); }
  TPXDMOBasicEnvelopeStartValue* StartValueObject() const override { return FStartValue; }
  String DisplayValue() const;
  void GetValuesList(TStringList* AList) const;
  void SetStringValue(const String& AValue);
  // The enumerated parameter whose texts apply (nullptr for none).
  TPXDMOEnumParameter* EnumParameter() const;

private:
  TPXDMOEnumEnvelopeStartValue* FStartValue;
};

class TPXDMOBooleanEnvelopeItem : public TPXDMOBasicEnvelopeItem {
  FV_CLASS(TPXDMOBooleanEnvelopeItem, TPXDMOBasicEnvelopeItem)
  explicit TPXDMOBooleanEnvelopeItem(TCollection* Collection);
  void BeforeDestruction() override;
  TPXDMOBooleanEnvelopeStartValue* StartValue() const { return FStartValue; }
  void SetStartValue(TPXDMOBooleanEnvelopeStartValue* Value) { FStartValue->Assign(Value); }
  bool EndValue() const { return FLock->Getter(FEndValue); }
  void SetEndValue(bool Value) { FLock->Setter(FEndValue, Value); }
  Single GetFloatStartValue() const override { return FStartValue->GetFloatValue(); }
  Single GetFloatEndValue() const override { return EndValue() ? 1.0f : 0.0f; }
  TPXDMOEnvilopeStartMode GetStartMode() const override { return FStartValue->StartMode(); }
  // Same rule as for the boolean start value: every nonzero number, NaN included, is stored as
  // true.
  void SetFloatEndValue(Single Value) override { SetEndValue(Value != 0); }
  TPXDMOBasicEnvelopeStartValue* StartValueObject() const override { return FStartValue; }

private:
  TPXDMOBooleanEnvelopeStartValue* FStartValue;
  bool FEndValue = false;
};

// ------------------------------------------------------ segment collections
class TPXDMOBasicParameterEnvelope;

class TPXDMOBasicEnvelopeItems : public TQBCollection {
  // Knows its segments only by their base class; the concrete class arrives as ItemClass, which
  // makes the collection create segments that match the parameter type.
  FV_CLASS(TPXDMOBasicEnvelopeItems, TQBCollection)
  TPXDMOBasicEnvelopeItems(TPXDMOBasicParameterEnvelope* AOwner, const TClassInfo& ItemClass);
  TPXDMOCurves AvailableCurves() const { return FAvailableCurves; }
  // A plain assignment, unlike the segment setters: no lock is taken and no notice goes out. The
  // set only limits later curve choices, and segments already present keep their curve.
  void SetAvailableCurves(TPXDMOCurves Value) { FAvailableCurves = Value; }
  // The cast is unchecked and relies on the collection holding nothing but segments, which follows
  // from the item class given to the constructor.
  TPXDMOBasicEnvelopeItem* Segment(int Index) const { return static_cast<TPXDMOBasicEnvelopeItem*>(Items(Index)); }
  TPXDMOBasicParameterEnvelope* ItemOwner() const { return FItemOwner; }
  void Assign(TPersistent* ASource) override;
  void ChangeNotice();

protected:
  void NewItemCreated(TCollectionItem* Item) override;
  // Changes to the collection itself, not just to one segment, count as a new envelope.
  void NotifyProp() override { ChangeNotice(); }
  TPXDMOCurves FAvailableCurves;
  // Back pointer to the envelope that owns this collection.
  TPXDMOBasicParameterEnvelope* FItemOwner;
};

// Adds typed access and no data. Its static casts are valid because the constructor hands TItem's
// own class info to the base, so the items created are of that class.
template <class TItem>
class TPXDMOTypedEnvelopeItems : public TPXDMOBasicEnvelopeItems {
public:
  explicit TPXDMOTypedEnvelopeItems(TPXDMOBasicParameterEnvelope* AOwner)
      : TPXDMOBasicEnvelopeItems(AOwner, TItem::StaticClassInfo()) {}
  // The qualification is needed: this Add hides the inherited one, and an unqualified call would
  // recurse into itself without end.
  TItem* Add() { return static_cast<TItem*>(TCollection::Add()); }
  TItem* GetItem(int Index) const { return static_cast<TItem*>(TCollection::Items(Index)); }
  // Overwrites the contents of an existing segment and never adds one, so Index must already be in
  // use.
  void SetItem(int Index, TItem* Value) { GetItem(Index)->Assign(Value); }
};

class TPXDMOFloatEnvelopeItems : public TPXDMOTypedEnvelopeItems<TPXDMOFloatEnvelopeItem> {
  // Names the plain base as parent because the template in between has no class information of its
  // own; the three collections below follow the same pattern.
  FV_CLASS(TPXDMOFloatEnvelopeItems, TPXDMOBasicEnvelopeItems)
  using TPXDMOTypedEnvelopeItems::TPXDMOTypedEnvelopeItems;
};
class TPXDMOIntegerEnvelopeItems : public TPXDMOTypedEnvelopeItems<TPXDMOIntegerEnvelopeItem> {
  FV_CLASS(TPXDMOIntegerEnvelopeItems, TPXDMOBasicEnvelopeItems)
  using TPXDMOTypedEnvelopeItems::TPXDMOTypedEnvelopeItems;
};
class TPXDMOEnumEnvelopeItems : public TPXDMOTypedEnvelopeItems<TPXDMOEnumEnvelopeItem> {
  FV_CLASS(TPXDMOEnumEnvelopeItems, TPXDMOBasicEnvelopeItems)
  using TPXDMOTypedEnvelopeItems::TPXDMOTypedEnvelopeItems;
};
class TPXDMOBooleanEnvelopeItems : public TPXDMOTypedEnvelopeItems<TPXDMOBooleanEnvelopeItem> {
  FV_CLASS(TPXDMOBooleanEnvelopeItems, TPXDMOBasicEnvelopeItems)
  using TPXDMOTypedEnvelopeItems::TPXDMOTypedEnvelopeItems;
};

// ----------------------------------------------------------------- envelopes
class TPXDMOBasicParameterEnvelope : public TQBPersistent {
  FV_CLASS(TPXDMOBasicParameterEnvelope, TQBPersistent)
  explicit TPXDMOBasicParameterEnvelope(TPXDMOParameter* AOwner);
  void BeforeDestruction() override;
  // False for a new envelope: adding segments does not switch it on, so that takes a SetEnabled
  // call of its own.
  bool Enabled() const { return FLock->Getter(FEnabled); }
  void SetEnabled(bool Value) { FLock->Setter(FEnabled, Value); }
  TPXDMOBasicEnvelopeItems* Segments() const { return FEnvelopes; }
  TPXDMOParameter* OwnerParameter() const { return FOwnerParameter; }
  // Enabled and the segments through their float view.
  void Assign(TPersistent* ASource) override;
  // The point where notices from the collection and from the envelope's own properties meet before
  // they concern the owning parameter.
  void ChangeNotice();

protected:
  void NotifyProp() override { ChangeNotice(); }
  TPXDMOParameter* FOwnerParameter;
  bool FEnabled = false;
  // Still nullptr while the base constructor runs, since only the typed subclass knows which
  // collection to create. Code in the base constructor must not touch it.
  TPXDMOBasicEnvelopeItems* FEnvelopes = nullptr;
  bool FAssigning = false;  // notices are held back while assigning
};

template <class TItems>
class TPXDMOTypedParameterEnvelope : public TPXDMOBasicParameterEnvelope {
public:
  explicit TPXDMOTypedParameterEnvelope(TPXDMOParameter* AOwner) : TPXDMOBasicParameterEnvelope(AOwner) {
    // Runs before the constructor of the most derived class, so FOwner of an enumerated envelope
    // is not set yet. The collection may keep this pointer while it is being built but must not
    // call back through it.
    FEnvelopes = Create<TItems>(this);
  }
  TItems* Envelopes() const { return static_cast<TItems*>(FEnvelopes); }
  // Copies segments into the envelope's own collection; Value is not adopted and remains the
  // caller's.
  void SetEnvelopes(TItems* Value) { FEnvelopes->Assign(Value); }
};

class TPXDMOFloatParameterEnvelope : public TPXDMOTypedParameterEnvelope<TPXDMOFloatEnvelopeItems> {
  // The class information again skips the template and names the envelope base directly, here and
  // in the three classes below.
  FV_CLASS(TPXDMOFloatParameterEnvelope, TPXDMOBasicParameterEnvelope)
  using TPXDMOTypedParameterEnvelope::TPXDMOTypedParameterEnvelope;
};
class TPXDMOIntegerParameterEnvelope : public TPXDMOTypedParameterEnvelope<TPXDMOIntegerEnvelopeItems> {
  FV_CLASS(TPXDMOIntegerParameterEnvelope, TPXDMOBasicParameterEnvelope)
  using TPXDMOTypedParameterEnvelope::TPXDMOTypedParameterEnvelope;
};
class TPXDMOEnumParameterEnvelope : public TPXDMOTypedParameterEnvelope<TPXDMOEnumEnvelopeItems> {
  FV_CLASS(TPXDMOEnumParameterEnvelope, TPXDMOBasicParameterEnvelope)
  TPXDMOEnumParameterEnvelope(TPXDMOEnumParameter* AOwner);
  // The owner in its concrete type, which gives access to the value texts without a downcast from
  // OwnerParameter.
  TPXDMOEnumParameter* EnumOwner() const { return FOwner; }

private:
  TPXDMOEnumParameter* FOwner;
};
class TPXDMOBooleanParameterEnvelope : public TPXDMOTypedParameterEnvelope<TPXDMOBooleanEnvelopeItems> {
  FV_CLASS(TPXDMOBooleanParameterEnvelope, TPXDMOBasicParameterEnvelope)
  using TPXDMOTypedParameterEnvelope::TPXDMOTypedParameterEnvelope;
};

// ---------------------------------------------------------------- parameters
class TPXDMOParameter : public TQBPersistent {
  FV_CLASS(TPXDMOParameter, TQBPersistent)
  // A live parameter of the list, for the DMO's parameter AIndex.
  TPXDMOParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo, Single AValue);
  // A stored record: the lock alone.
  explicit TPXDMOParameter(const Ref<IQBLock>& ALock);
  void BeforeDestruction() override;

  // The live parameter of the DMO's description: typed by mpType, nullptr for
  // an unknown type. The enumeration's texts come from AParamInfo.
  static TPXDMOParameter* CreateParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo,
                                          IMediaParamInfo* AParamInfo, Single AValue);

  const String& Name() const { return FName; }
  const String& ValueUnit() const { return FValueUnit; }
  // Not virtual, but ends in the virtual GetDisplayValue, so a subclass changes the shown text by
  // overriding that one method.
  String DisplayValue() const { return GetDisplayValueProp(); }
  String GetDisplayValueProp() const { return GetDisplayValue(); }
  // The DMO's index of this parameter (-1 for a stored record).
  Integer DmoIndex() const { return FDmoIndex; }
  // nullptr for a stored record, which is built from the lock alone; code that can meet both kinds
  // has to check it first.
  TPXDMOParameters* ParamOwner() const { return FParamOwner; }

  virtual void SetSingleValue(Single Value);
  // Answers from the cached value under the lock and does not ask the DMO, so a value the DMO
  // changes by itself does not show up here.
  virtual Single GetSingleValue() const { return FLock->Getter(FValue); }
  // Text is ignored unless a subclass overrides this; a new parameter type without an override
  // would drop typed input silently.
  virtual void SetStringValue(const String& Value) {}
  // Pure, so a bare TPXDMOParameter cannot exist: even a stored record has to be of a concrete
  // type that brings an envelope.
  virtual TPXDMOBasicParameterEnvelope* GetEnvelope() const = 0;
  virtual void SetEnvelope(TPXDMOBasicParameterEnvelope* Value) = 0;
  virtual TPXDMOBasicEnvelopeItems* GetEnvelopes() const = 0;
  virtual String GetDisplayValue() const;

  void UpdateStorage();
  void UpdateEnvelopeStorage();

  bool FEnvelopeFilled = false;
  Int64 FEnvTotalStart = 0;
  Int64 FEnvTotalEnd = 0;
  // The design-time editor's reference to this parameter, cleared at the end.
  TPXDMOParameter** FCurrentEditorPtr = nullptr;

protected:
  TPXDMOParameters* FParamOwner = nullptr;
  String FName;
  String FValueUnit;
  Single FValue = 0;
  // Limits and default are Singles for every parameter type, as the DMO describes them; the typed
  // getters of the subclasses convert on the way out.
  Single FMin = 0, FMax = 0, FDefaultValue = 0;
  Integer FDmoIndex = -1;
};

class TPXDMOBasicIntegerParameter : public TPXDMOParameter {
  FV_CLASS(TPXDMOBasicIntegerParameter, TPXDMOParameter)
  using TPXDMOParameter::TPXDMOParameter;
  // The conversion cuts towards zero: 2.9 gives 2 and -2.9 gives -2. The Single must lie within
  // the Integer range, since C++ leaves the result undefined otherwise. Min, Max and DefaultValue
  // convert in the same way.
  Integer Value() const { return static_cast<Integer>(GetSingleValue()); }
  void SetValue(Integer AValue);
  Integer Min() const { return static_cast<Integer>(FMin); }
  Integer Max() const { return static_cast<Integer>(FMax); }
  Integer DefaultValue() const { return static_cast<Integer>(FDefaultValue); }
  void SetStringValue(const String& AValue) override;
  String GetDisplayValue() const override;
};

class TPXDMOIntegerParameter : public TPXDMOBasicIntegerParameter {
  FV_CLASS(TPXDMOIntegerParameter, TPXDMOBasicIntegerParameter)
  TPXDMOIntegerParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo, Single AValue);
  TPXDMOIntegerParameterEnvelope* Envelope() const { return FEnvelope; }
  void SetEnvelopeProp(TPXDMOIntegerParameterEnvelope* Value) { FEnvelope->Assign(Value); }
  // The implicit upcast needs the complete envelope class, which is why the envelopes have to stay
  // defined above the parameters in this header.
  TPXDMOBasicParameterEnvelope* GetEnvelope() const override { return FEnvelope; }
  // Takes the base class where SetEnvelopeProp takes the exact type, so an envelope of another
  // type can be copied in through its float view, such as that of a stored float record into an
  // integer parameter.
  void SetEnvelope(TPXDMOBasicParameterEnvelope* Value) override { FEnvelope->Assign(Value); }
  TPXDMOBasicEnvelopeItems* GetEnvelopes() const override { return FEnvelope->Envelopes(); }

private:
  TPXDMOIntegerParameterEnvelope* FEnvelope;
};

class TPXDMOEnumParameter : public TPXDMOBasicIntegerParameter {
  FV_CLASS(TPXDMOEnumParameter, TPXDMOBasicIntegerParameter)
  TPXDMOEnumParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo, Single AValue,
                      IMediaParamInfo* AParamInfo);
  // Only this parameter type extends the base clean-up, because only it owns a second object, the
  // list of texts, next to the envelope.
  void BeforeDestruction() override;
  TPXDMOEnumParameterEnvelope* Envelope() const { return FEnvelope; }
  void SetEnvelopeProp(TPXDMOEnumParameterEnvelope* Value) { FEnvelope->Assign(Value); }
  TPXDMOBasicParameterEnvelope* GetEnvelope() const override { return FEnvelope; }
  void SetEnvelope(TPXDMOBasicParameterEnvelope* Value) override { FEnvelope->Assign(Value); }
  TPXDMOBasicEnvelopeItems* GetEnvelopes() const override { return FEnvelope->Envelopes(); }
  // The parameter's own list, not a copy: the caller must not free it, and it goes away with the
  // parameter. GetValuesList works on a list supplied by the caller instead.
  TStringList* Values() const { return FValues; }
  void GetValuesList(TStringList* AList) const;
  void SetStringValue(const String& AValue) override;
  String GetDisplayValue() const override;

private:
  TPXDMOEnumParameterEnvelope* FEnvelope;
  TStringList* FValues;
};

class TPXDMOFloatParameter : public TPXDMOParameter {
  FV_CLASS(TPXDMOFloatParameter, TPXDMOParameter)
  TPXDMOFloatParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo, Single AValue);
  // Builds a stored record. This is the only concrete parameter class that can be made from a lock
  // alone, so records are float parameters whatever the type of the live parameter they later
  // serve.
  explicit TPXDMOFloatParameter(const Ref<IQBLock>& ALock);
  Single Value() const { return GetSingleValue(); }
  void SetValue(Single AValue);
  Single Min() const { return FMin; }
  Single Max() const { return FMax; }
  Single DefaultValue() const { return FDefaultValue; }
  TPXDMOFloatParameterEnvelope* Envelope() const { return FEnvelope; }
  void SetEnvelopeProp(TPXDMOFloatParameterEnvelope* Value) { FEnvelope->Assign(Value); }
  TPXDMOBasicParameterEnvelope* GetEnvelope() const override { return FEnvelope; }
  void SetEnvelope(TPXDMOBasicParameterEnvelope* Value) override { FEnvelope->Assign(Value); }
  TPXDMOBasicEnvelopeItems* GetEnvelopes() const override { return FEnvelope->Envelopes(); }
  void SetStringValue(const String& AValue) override;

private:
  // Has no default, and the accessors above use it unchecked, so both constructors, the one for
  // stored records included, must set it.
  TPXDMOFloatParameterEnvelope* FEnvelope;
};

class TPXDMOBoolParameter : public TPXDMOParameter {
  FV_CLASS(TPXDMOBoolParameter, TPXDMOParameter)
  TPXDMOBoolParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo, Single AValue);
  bool Value() const { return GetSingleValue() != 0; }  // NaN counts as true
  void SetValue(bool AValue);
  // Uses the same nonzero test as Value, so the two can be compared directly.
  bool DefaultValue() const { return FDefaultValue != 0; }
  TPXDMOBooleanParameterEnvelope* Envelope() const { return FEnvelope; }
  void SetEnvelopeProp(TPXDMOBooleanParameterEnvelope* Value) { FEnvelope->Assign(Value); }
  TPXDMOBasicParameterEnvelope* GetEnvelope() const override { return FEnvelope; }
  void SetEnvelope(TPXDMOBasicParameterEnvelope* Value) override { FEnvelope->Assign(Value); }
  TPXDMOBasicEnvelopeItems* GetEnvelopes() const override { return FEnvelope->Envelopes(); }
  void SetStringValue(const String& AValue) override;
  String GetDisplayValue() const override { return Value() ? "True" : "False"; }

private:
  TPXDMOBooleanParameterEnvelope* FEnvelope;
};

// ------------------------------------------------------------ parameter list
class TPXDMOParameters : public TQBPersistent {
  FV_CLASS(TPXDMOParameters, TQBPersistent)
  explicit TPXDMOParameters(TPXDMOFilter* AOwner);
  void BeforeDestruction() override;
  // Stored records are streamed as custom data rather than as ordinary properties, since the set
  // of parameters is known only once a DMO has described them.
  void DefineProperties(TFiler* Filer) override;

  // Counts the live parameters only. StorageCount is independent of it, and the two may differ
  // when the records come from a form or from another DMO.
  Integer Count() const { return static_cast<Integer>(FItems.size()); }
  // EListError outside 0..Count-1.
  TPXDMOParameter* Items(Integer Index) const;
  // The list takes over ownership of AParameter, so the caller must not free it afterwards.
  void Add(TPXDMOParameter* AParameter);
  // StoreLiveValues needs live parameters to work from, so values meant to survive a change of DMO
  // have to be stored before this is called.
  void Clear();
  void FillParams(IMediaObject* AObject);
  void TryApplyValues();
  // With live parameters and nothing stored: their values and envelopes
  // become the stored records, for the next DMO by position.
  void StoreLiveValues();
  void UpdateStorage(TPXDMOParameter* AParameter);
  void UpdateEnvelopeStorage(TPXDMOParameter* AParameter);
  TPXDMOFilter* Filter() const { return FFilter; }
  // The stored records read from the form, by position.
  Integer StorageCount() const { return static_cast<Integer>(FStorage.size()); }
  // Throws std::out_of_range for a bad index, where Items raises EListError. Negative indexes are
  // caught too: -1 turns into the largest std::size_t, which lies beyond the end of the vector.
  TPXDMOParameter* Storage(Integer Index) const { return FStorage.at(static_cast<std::size_t>(Index)); }

  // Count never returns -1, so the starting value differs from every real count, an empty list's 0
  // included.
  Integer FLastIndicatedCount = -1;

private:
  void ClearStorage();
  void ReadFloatParameters(TReader* Reader);
  void WriteFloatParameters(TWriter* Writer);
  void ReadFloatValues(TReader* Reader);
  // Live parameters and stored records are paired by position. DmoIndex cannot serve as the link
  // because it is -1 in every stored record.
  Integer PositionOf(TPXDMOParameter* AParameter) const;

  TPXDMOFilter* FFilter;
  // Both vectors hold raw owning pointers: erasing an entry frees nothing, so the objects have to
  // be released before the vectors are emptied.
  std::vector<TPXDMOParameter*> FItems;
  std::vector<TPXDMOParameter*> FStorage;
  bool FInLoading = false;
};

// ------------------------------------------------------------------ the host
class TPXDMOEnvelopeTimeFormat : public TQBPersistent {
  FV_CLASS(TPXDMOEnvelopeTimeFormat, TQBPersistent)
  explicit TPXDMOEnvelopeTimeFormat(TPXDMOFilter* AOwnerFilter);
  TPXDMOTimeMode Mode() const { return FLock->Getter(FMode); }
  void SetMode(TPXDMOTimeMode Value);
  Cardinal Units() const { return FLock->Getter(FUnits); }
  void SetUnits(Cardinal Value);

private:
  // Back pointer to the host that owns this object, needed because a changed time format concerns
  // the DMO and only the host can reach that.
  TPXDMOFilter* FOwnerFilter;
  TPXDMOTimeMode FMode = stfCurrent;
  Cardinal FUnits = 0;
};

// The selection dialog of a host: the names listed (in that order), the
// current name preselected; true and the chosen name on OK. The class
// library's dialogs install one (media/ui); without one nothing is shown.
using TPXDMOSelectDialog = bool (*)(TPXDMOFilter* AHost, bool AResetPosition, const std::vector<String>& ANames,
                                    const String& ACurrent, String& ASelected);
// Installs a dialog and returns the one installed before.
TPXDMOSelectDialog PXDMOSetSelectDialog(TPXDMOSelectDialog ADialog);

class TPXDMOFilter : public TQBPersistent {
  FV_CLASS(TPXDMOFilter, TQBPersistent)
  TPXDMOFilter(TComponent* AOwner, const Ref<IQBLock>& ALock, const GUID& guidCategory);
  void BeforeDestruction() override;

  // The created DMO with a reference for the caller, or nullptr; creates nothing.
  Ref<IMediaObject> MediaObject() const;
  Int64 Latency();
  // Not const, unlike MediaObject, which promises to create nothing. Use MediaObject where a mere
  // look must not bring a DMO into being.
  Ref<IMediaObject> GetMediaObject();
  bool Open();
  void ReleaseObjects();
  GUID ClassIdFromName(const String& AName);
  void GetDmoNames(TStringList* AList);
  void SetDmoName(const String& AName);
  const String& DmoName() const { return FDmoName; }
  const GUID& DmoClassID() const { return FDmoClassID; }
  bool ShowDmoSelectDialog(bool AResetPosition);
  // Where the host's hidden form lies, on which the selection dialog
  // centres: placed by the dialog (over the thread's top window, or over the
  // screen when reset) and otherwise kept where it is. Width 0 until placed.
  struct TFormPlace {
    Integer Left = 0, Top = 0, Width = 0, Height = 0;
  };
  // Returned by reference so that the dialog can write the new place straight back into the host.
  // No lock guards it.
  TFormPlace& FormPlace() { return FFormPlace; }
  // Not an override of DefineProperties, so streaming does not arrive here by that route; the code
  // that defines the component's properties has to pass its filer on.
  void DefinePropertiesInt(TFiler* Filer);

  void AplyParam(Integer AIndex, TPXDMOParameter* AParameter);
  void AplyEnvelope(Integer AIndex, TPXDMOParameter* AParameter);
  // Takes the parameter interface from the caller, so a run over several parameters can use one
  // interface pointer instead of fetching it for each. AplyModeInt is split from AplyMode in the
  // same way.
  void AplyEnvelopeInt(IMediaParams* AParams, Integer AIndex, TPXDMOParameter* AParameter);
  void AplyMode();
  void AplyModeInt(IMediaParams* AParams);
  void AplyParams();

  TPXDMOParameters* Parameters() const { return FParameters; }
  // Assigning leaves the host's list untouched, and the argument is not looked at, so nullptr is
  // accepted too. Edits go through the individual parameters.
  void SetParameters(TPXDMOParameters*) {}
  TPXDMOEnvelopeTimeFormat* TimeFormat() const { return FTimeFormat; }
  void SetTimeFormat(TPXDMOEnvelopeTimeFormat* Value) { FTimeFormat->Assign(Value); }

private:
  // A DMO need not offer IMediaParams, so the result can be empty even with a DMO present and has
  // to be tested before use.
  Ref<IMediaParams> Params() const;
  void ReadData(TReader* Reader);
  void WriteData(TWriter* Writer);

  Ref<IMediaObject> FMediaObject;
  // An optional interface of a DMO, so it may be empty while FMediaObject is set. A reference left
  // here would keep the DMO alive after FMediaObject has been let go.
  Ref<IMediaObjectInPlace> FObjectInPlace;
  GUID FDmoClassID{};
  String FDmoName;
  TPXDMOParameters* FParameters = nullptr;
  GUID FguidCategory{};
  TPXDMOEnvelopeTimeFormat* FTimeFormat = nullptr;
  TFormPlace FFormPlace;  // main thread
};
