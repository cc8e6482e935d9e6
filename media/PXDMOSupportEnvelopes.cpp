// Envelopes of the DMO parameters: start values, segments, segment
// collections and envelopes, and the change notice that runs from a start
// value up to the parameter list.
#include <algorithm>

#include "media/PXDMOSupport.h"
#include "rtl/SysUtils.h"

namespace {

// Both sides of a text comparison pass through here, so " Sine" in the list and "sine " from a
// caller both become "SINE".
String PXDMOUpperTrim(const String& s) { return UpperCase(Trim(s)); }

// The index of AText among the enumerated parameter's texts (trimmed, any
// case); -1 when none matches.
Integer PXDMOEnumIndexOf(const TPXDMOEnumParameter* AParameter, const String& AText) {
  // A null parameter is a normal case: the callers pass null when a segment does not lead to an
  // enumerated parameter, and they treat -1 as "leave the value alone".
  if (!AParameter)
    return -1;
  const String want = PXDMOUpperTrim(AText);
  TStringList* values = AParameter->Values();
  // The first match wins. If two texts differ only in case or outer blanks, the later one can't be
  // reached by its text, only by its index.
  for (Integer i = 0; i < values->Count(); ++i)
    if (PXDMOUpperTrim(values->Strings(i)) == want)
      return i;
  return -1;
}

// An index without a text is shown as a number, so there is always something to display. With
// three texts, index 1 gives the second text and index 3 gives "3"; a null parameter gives the
// number for every index.
String PXDMOEnumText(const TPXDMOEnumParameter* AParameter, Integer AIndex) {
  if (AParameter && AIndex >= 0 && AIndex < AParameter->Values()->Count())
    return AParameter->Values()->Strings(AIndex);
  return IntToStr(AIndex);
}

}  // namespace

// ============================================================ start values
TPXDMOBasicEnvelopeStartValue::TPXDMOBasicEnvelopeStartValue(TPXDMOBasicEnvelopeItem* AOwner)
    : TQBPersistent(AOwner), FOwnerItem(AOwner) {}

void TPXDMOBasicEnvelopeStartValue::SetStartMode(TPXDMOEnvilopeStartMode Value) {
  FLock->Setter(FStartMode, Value);
}

// The value travels as a Single, the form that start values of all kinds can read and write, so
// the source may be of another kind than the target. An integer target then drops the fraction.
void TPXDMOBasicEnvelopeStartValue::Assign(TPersistent* ASource) {
  if (auto* s = dynamic_cast<TPXDMOBasicEnvelopeStartValue*>(ASource)) {
    SetStartMode(s->StartMode());
    SetFloatValue(s->GetFloatValue());
    return;
  }
  // A source that is no envelope start value is left to the base class.
  TQBPersistent::Assign(ASource);
}

// First step of the change notice: start value, segment, collection, envelope, parameter. Each
// step checks its link upwards, so a start value without a segment changes silently.
void TPXDMOBasicEnvelopeStartValue::NotifyProp() {
  if (FOwnerItem)
    FOwnerItem->ChangeNotice();
}

// The cast cuts towards zero and does not round: 2.9 becomes 2 and -2.9 becomes -2.
void TPXDMOIntegerEnvelopeStartValue::SetFloatValue(Single Value) { SetStartValue(static_cast<Integer>(Value)); }

// The start value holds only an index; the texts belong to the parameter, which is reached through
// the owning segment. If the owner is no enumerated segment, the bare number is shown.
String TPXDMOEnumEnvelopeStartValue::DisplayValue() const {
  auto* item = dynamic_cast<TPXDMOEnumEnvelopeItem*>(FOwnerItem);
  return PXDMOEnumText(item ? item->EnumParameter() : nullptr, StartValue());
}

// AList is left as it came when the owner is not an enumerated segment.
void TPXDMOEnumEnvelopeStartValue::GetValuesList(TStringList* AList) const {
  auto* item = dynamic_cast<TPXDMOEnumEnvelopeItem*>(FOwnerItem);
  if (item)
    item->GetValuesList(AList);
}

// The lock is held from the lookup to the store, so the index found is the one stored with no
// other writer in between. A text that matches nothing leaves the old value in place.
void TPXDMOEnumEnvelopeStartValue::SetStringValue(const String& AValue) {
  auto w = FLock->WriteLock();
  auto* item = dynamic_cast<TPXDMOEnumEnvelopeItem*>(FOwnerItem);
  const Integer index = PXDMOEnumIndexOf(item ? item->EnumParameter() : nullptr, AValue);
  if (index >= 0)
    SetStartValue(index);
}

// ================================================================ segments
TPXDMOBasicEnvelopeItem::TPXDMOBasicEnvelopeItem(TCollection* Collection) : TQBCollectionItem(Collection) {}

// A curve that the collection does not offer is ignored without an error, so a caller that must
// know has to read CurveType back. Setting the present curve again sends no notice.
void TPXDMOBasicEnvelopeItem::SetCurveType(TPXDMOCurveType Value) {
  auto w = FLock->WriteLock();
  if (Value == FCurveType || !AvailableCurves().Contains(Value))
    return;
  FCurveType = Value;
  ChangeNotice();
}

// A segment outside an envelope collection gets the empty set, and SetCurveType then refuses every
// change.
TPXDMOCurves TPXDMOBasicEnvelopeItem::AvailableCurves() const {
  auto* c = dynamic_cast<TPXDMOBasicEnvelopeItems*>(Collection());
  return c ? c->AvailableCurves() : TPXDMOCurves();
}

// The start is read once, so both ends of the range rest on the same value. A start of 0 and a
// length of 10000000 give the curve's name followed by "(0 - 10000000)".
String TPXDMOBasicEnvelopeItem::GetDisplayName() const {
  const Int64 start = StartTime();
  return TypeInfoOf<TPXDMOCurveType>()->GetEnumName(CurveType()) + " (" + FloatToStr(static_cast<Extended>(start)) +
         " - " + FloatToStr(static_cast<Extended>(start + Length())) + ")";
}

// Start and end values are copied through their float accessors, so a segment can be filled from
// one with another value type. The curve is copied only if this segment's own collection offers
// it; otherwise the present curve stays.
void TPXDMOBasicEnvelopeItem::Assign(TPersistent* ASource) {
  auto* s = dynamic_cast<TPXDMOBasicEnvelopeItem*>(ASource);
  if (!s) {
    TQBCollectionItem::Assign(ASource);
    return;
  }
  // Held over all the setters so that other writers can't mix their values into a half-copied
  // segment. SetCurveType takes the same lock again, so the lock must let its holder in a second
  // time.
  auto w = FLock->WriteLock();
  SetStartTime(s->StartTime());
  SetLength(s->Length());
  SetCurveType(s->CurveType());
  StartValueObject()->SetStartMode(s->GetStartMode());
  StartValueObject()->SetFloatValue(s->GetFloatStartValue());
  SetFloatEndValue(s->GetFloatEndValue());
}

// A segment that is in no envelope collection has nobody to tell, and its notice ends here.
void TPXDMOBasicEnvelopeItem::ChangeNotice() {
  if (auto* c = dynamic_cast<TPXDMOBasicEnvelopeItems*>(Collection()))
    c->ChangeNotice();
}

TPXDMOFloatEnvelopeItem::TPXDMOFloatEnvelopeItem(TCollection* Collection)
    : TPXDMOBasicEnvelopeItem(Collection), FStartValue(Create<TPXDMOFloatEnvelopeStartValue>(this)) {}
// The constructor created the start value for this segment alone, so it is freed here, before the
// base class takes the segment down.
void TPXDMOFloatEnvelopeItem::BeforeDestruction() {
  FStartValue->Free();
  TPXDMOBasicEnvelopeItem::BeforeDestruction();
}

// Cuts towards zero like the integer start value: 0.9 becomes 0.
void TPXDMOBasicIntegerEnvelopeItem::SetFloatEndValue(Single Value) { SetEndValue(static_cast<Integer>(Value)); }

TPXDMOIntegerEnvelopeItem::TPXDMOIntegerEnvelopeItem(TCollection* Collection)
    : TPXDMOBasicIntegerEnvelopeItem(Collection), FStartValue(Create<TPXDMOIntegerEnvelopeStartValue>(this)) {}
void TPXDMOIntegerEnvelopeItem::BeforeDestruction() {
  FStartValue->Free();
  TPXDMOBasicIntegerEnvelopeItem::BeforeDestruction();
}

TPXDMOEnumEnvelopeItem::TPXDMOEnumEnvelopeItem(TCollection* Collection)
    : TPXDMOBasicIntegerEnvelopeItem(Collection), FStartValue(Create<TPXDMOEnumEnvelopeStartValue>(this)) {}
void TPXDMOEnumEnvelopeItem::BeforeDestruction() {
  FStartValue->Free();
  TPXDMOBasicIntegerEnvelopeItem::BeforeDestruction();
}

// Climbs from the segment to its collection, to the envelope that owns it and on to the parameter.
// Any step that is missing or of another type gives null, which the callers must expect.
TPXDMOEnumParameter* TPXDMOEnumEnvelopeItem::EnumParameter() const {
  auto* c = dynamic_cast<TPXDMOBasicEnvelopeItems*>(Collection());
  auto* e = c ? dynamic_cast<TPXDMOEnumParameterEnvelope*>(c->ItemOwner()) : nullptr;
  return e ? e->EnumOwner() : nullptr;
}

// Falls back to the number when no parameter is found or the end value lies outside its texts.
String TPXDMOEnumEnvelopeItem::DisplayValue() const { return PXDMOEnumText(EnumParameter(), EndValue()); }

// Without a parameter AList is not touched, so a caller that reuses a list must empty it first.
void TPXDMOEnumEnvelopeItem::GetValuesList(TStringList* AList) const {
  if (auto* p = EnumParameter())
    p->GetValuesList(AList);
}

// Works on the end value as the start value's method does on its own: an unknown text changes
// nothing.
void TPXDMOEnumEnvelopeItem::SetStringValue(const String& AValue) {
  auto w = FLock->WriteLock();
  const Integer index = PXDMOEnumIndexOf(EnumParameter(), AValue);
  if (index >= 0)
    SetEndValue(index);
}

TPXDMOBooleanEnvelopeItem::TPXDMOBooleanEnvelopeItem(TCollection* Collection)
    : TPXDMOBasicEnvelopeItem(Collection), FStartValue(Create<TPXDMOBooleanEnvelopeStartValue>(this)) {}
void TPXDMOBooleanEnvelopeItem::BeforeDestruction() {
  FStartValue->Free();
  TPXDMOBasicEnvelopeItem::BeforeDestruction();
}

// ===================================================== segment collections
TPXDMOBasicEnvelopeItems::TPXDMOBasicEnvelopeItems(TPXDMOBasicParameterEnvelope* AOwner, const TClassInfo& ItemClass)
    : TQBCollection(AOwner, ItemClass), FItemOwner(AOwner) {}

// Places a new segment directly behind the one before it. The cast relies on the collection having
// been built with a segment class as its ItemClass.
void TPXDMOBasicEnvelopeItems::NewItemCreated(TCollectionItem* Item) {
  auto* item = static_cast<TPXDMOBasicEnvelopeItem*>(Item);
  if (Count() > 1) {
    // The new segment is already counted, so its predecessor is at Count() - 2. If that one starts
    // at 5000000 and lasts 10000000, the new one starts at 15000000; a first segment keeps its
    // initial start time.
    auto* before = Segment(Count() - 2);
    auto w = FLock->WriteLock();
    item->FStartTime = before->StartTime() + before->Length();
  }
  ChangeNotice();
}

// Replaces the whole content. Segments are created by this collection's own Add and then filled,
// so they have this collection's class whatever the source holds.
void TPXDMOBasicEnvelopeItems::Assign(TPersistent* ASource) {
  auto* s = dynamic_cast<TPXDMOBasicEnvelopeItems*>(ASource);
  if (!s) {
    TQBCollection::Assign(ASource);
    return;
  }
  auto w = FLock->WriteLock();
  BeginUpdate();
  Clear();
  // Assign also copies the start time, which replaces the one set on creation, so gaps between the
  // source's segments survive the copy.
  for (int i = 0; i < s->Count(); ++i)
    static_cast<TPXDMOBasicEnvelopeItem*>(Add())->Assign(s->Items(i));
  EndUpdate();
  // Adding and filling segments can send notices of their own during the loop. A copy made through
  // the envelope's Assign mutes them, and this one too, by FAssigning.
  ChangeNotice();
}

void TPXDMOBasicEnvelopeItems::ChangeNotice() {
  if (FItemOwner)
    FItemOwner->ChangeNotice();
}

// =============================================================== envelopes
TPXDMOBasicParameterEnvelope::TPXDMOBasicParameterEnvelope(TPXDMOParameter* AOwner)
    : TQBPersistent(AOwner), FOwnerParameter(AOwner) {}

// The segments must go while this envelope still exists, because their collection keeps a pointer
// to it and calls its ChangeNotice.
void TPXDMOBasicParameterEnvelope::BeforeDestruction() {
  if (FEnvelopes) {
    FAssigning = true;  // no notices from a parameter that is ending
    FEnvelopes->Free();
    FEnvelopes = nullptr;
  }
  TQBPersistent::BeforeDestruction();
}

// Mutes the notices of the single steps and sends one for the finished copy.
void TPXDMOBasicParameterEnvelope::Assign(TPersistent* ASource) {
  auto* s = dynamic_cast<TPXDMOBasicParameterEnvelope*>(ASource);
  if (!s) {
    TQBPersistent::Assign(ASource);
    return;
  }
  {
    auto w = FLock->WriteLock();
    // The old flag is kept and put back, so an assignment inside another one does not end the
    // outer one's silence.
    const bool was = FAssigning;
    FAssigning = true;
    SetEnabled(s->Enabled());
    FEnvelopes->Assign(s->Segments());
    FAssigning = was;
  }
  // Sent after the block has given up its lock and restored the flag. If an outer assignment is
  // still under way, the flag is still set and this call does nothing.
  ChangeNotice();
}

// Last step of the chain in the envelopes: the parameter is asked to update its stored envelope,
// unless a copy is running or there is no owner.
void TPXDMOBasicParameterEnvelope::ChangeNotice() {
  if (!FAssigning && FOwnerParameter)
    FOwnerParameter->UpdateEnvelopeStorage();
}

// Keeps the owner with its enumerated type as well, beside the plain parameter pointer in the base
// class.
TPXDMOEnumParameterEnvelope::TPXDMOEnumParameterEnvelope(TPXDMOEnumParameter* AOwner)
    : TPXDMOTypedParameterEnvelope(AOwner), FOwner(AOwner) {}

// =============================================================== published
FV_PUBLISHED(TPXDMOBasicEnvelopeStartValue, .Prop("StartMode", &TPXDMOBasicEnvelopeStartValue::StartMode,
                                                  &TPXDMOBasicEnvelopeStartValue::SetStartMode)
                                                .Default(esmStartValue))
FV_PUBLISHED(TPXDMOFloatEnvelopeStartValue, .Prop("StartValue", &TPXDMOFloatEnvelopeStartValue::StartValue,
                                                  &TPXDMOFloatEnvelopeStartValue::SetStartValue))
FV_PUBLISHED(TPXDMOIntegerEnvelopeStartValue, .Prop("StartValue", &TPXDMOIntegerEnvelopeStartValue::StartValue,
                                                    &TPXDMOIntegerEnvelopeStartValue::SetStartValue)
                                                  .Default(0))
FV_PUBLISHED(TPXDMOEnumEnvelopeStartValue, )
FV_PUBLISHED(TPXDMOBooleanEnvelopeStartValue, .Prop("StartValue", &TPXDMOBooleanEnvelopeStartValue::StartValue,
                                                    &TPXDMOBooleanEnvelopeStartValue::SetStartValue)
                                                  .Default(false))
FV_PUBLISHED(TPXDMOBasicEnvelopeItem,
             .Prop("StartTime", &TPXDMOBasicEnvelopeItem::StartTime, &TPXDMOBasicEnvelopeItem::SetStartTime)
                 .Default(Int64(0))
                 .Prop("Length", &TPXDMOBasicEnvelopeItem::Length, &TPXDMOBasicEnvelopeItem::SetLength)
                 .Default(Int64(10000000))
                 .Prop("CurveType", &TPXDMOBasicEnvelopeItem::CurveType, &TPXDMOBasicEnvelopeItem::SetCurveType)
                 .Default(ctJump))
FV_PUBLISHED(TPXDMOFloatEnvelopeItem,
             .Prop("StartValue", &TPXDMOFloatEnvelopeItem::StartValue, &TPXDMOFloatEnvelopeItem::SetStartValue)
                 .Prop("EndValue", &TPXDMOFloatEnvelopeItem::EndValue, &TPXDMOFloatEnvelopeItem::SetEndValue))
FV_PUBLISHED(TPXDMOBasicIntegerEnvelopeItem, .Prop("EndValue", &TPXDMOBasicIntegerEnvelopeItem::EndValue,
                                                   &TPXDMOBasicIntegerEnvelopeItem::SetEndValue)
                                                 .Default(0))
FV_PUBLISHED(TPXDMOIntegerEnvelopeItem, .Prop("StartValue", &TPXDMOIntegerEnvelopeItem::StartValue,
                                              &TPXDMOIntegerEnvelopeItem::SetStartValue))
FV_PUBLISHED(TPXDMOEnumEnvelopeItem,
             .Prop("StartValue", &TPXDMOEnumEnvelopeItem::StartValue, &TPXDMOEnumEnvelopeItem::SetStartValue))
FV_PUBLISHED(TPXDMOBooleanEnvelopeItem,
             .Prop("StartValue", &TPXDMOBooleanEnvelopeItem::StartValue, &TPXDMOBooleanEnvelopeItem::SetStartValue)
                 .Prop("EndValue", &TPXDMOBooleanEnvelopeItem::EndValue, &TPXDMOBooleanEnvelopeItem::SetEndValue)
                 .Default(false))
FV_PUBLISHED(TPXDMOBasicEnvelopeItems, )
FV_PUBLISHED(TPXDMOFloatEnvelopeItems, )
FV_PUBLISHED(TPXDMOIntegerEnvelopeItems, )
FV_PUBLISHED(TPXDMOEnumEnvelopeItems, )
FV_PUBLISHED(TPXDMOBooleanEnvelopeItems, )
FV_PUBLISHED(TPXDMOBasicParameterEnvelope, .Prop("Enabled", &TPXDMOBasicParameterEnvelope::Enabled,
                                                 &TPXDMOBasicParameterEnvelope::SetEnabled)
                                               .Default(false))
FV_PUBLISHED(TPXDMOFloatParameterEnvelope, .Prop("Envelopes", &TPXDMOFloatParameterEnvelope::Envelopes,
                                                 &TPXDMOFloatParameterEnvelope::SetEnvelopes))
FV_PUBLISHED(TPXDMOIntegerParameterEnvelope, .Prop("Envelopes", &TPXDMOIntegerParameterEnvelope::Envelopes,
                                                   &TPXDMOIntegerParameterEnvelope::SetEnvelopes))
FV_PUBLISHED(TPXDMOEnumParameterEnvelope, .Prop("Envelopes", &TPXDMOEnumParameterEnvelope::Envelopes,
                                                &TPXDMOEnumParameterEnvelope::SetEnvelopes))
FV_PUBLISHED(TPXDMOBooleanParameterEnvelope, .Prop("Envelopes", &TPXDMOBooleanParameterEnvelope::Envelopes,
                                                   &TPXDMOBooleanParameterEnvelope::SetEnvelopes))
