// The DMO host, its time format and the typed parameter list.
#include "media/PXDMOSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/com/ComApi.h"
#include "rtl/Scope.h"
#include "rtl/SysUtils.h"

namespace {

// One hook for the whole process; atomic, so it can be exchanged while ShowDmoSelectDialog loads
// it. Null means that no dialog is installed.
std::atomic<TPXDMOSelectDialog> gPXDMOSelectDialog{nullptr};

// A fixed array of 32 wide characters up to its zero (never past the array).
String PXDMOFixedText(const WCHAR (&text)[32]) {
  std::size_t n = 0;
  while (n < 32 && text[n])
    ++n;
  return com::FromWide(text, n);
}

void PXDMOFreeObject(TObject* o) {
  if (o)
    o->Free();
}

}  // namespace

// Answers the dialog that was installed before, so a caller can put it back later.
TPXDMOSelectDialog PXDMOSetSelectDialog(TPXDMOSelectDialog ADialog) { return gPXDMOSelectDialog.exchange(ADialog); }

// ================================================================ parameters
TPXDMOParameter::TPXDMOParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo, Single AValue)
    : TQBPersistent(AOwner),
      FParamOwner(AOwner),
      FName(PXDMOFixedText(AInfo.szLabel)),
      FValueUnit(PXDMOFixedText(AInfo.szUnitText)),
      FValue(AValue),
      FMin(AInfo.mpdMinValue),
      FMax(AInfo.mpdMaxValue),
      FDefaultValue(AInfo.mpdNeutralValue),
      FDmoIndex(AIndex) {}

// Used for the records of the parameter list's storage. They have no owner object, so the lock is
// handed in directly.
TPXDMOParameter::TPXDMOParameter(const Ref<IQBLock>& ALock) : TQBPersistent(nullptr, ALock) {}

// Clears the outside pointer that FCurrentEditorPtr refers to, so its holder is not left with the
// address of a freed object. The envelope belongs to the derived class and is reached through
// GetEnvelope, so it is freed here and not in the base destructor, where a virtual call would no
// longer arrive at the derived class.
void TPXDMOParameter::BeforeDestruction() {
  if (FCurrentEditorPtr)
    *FCurrentEditorPtr = nullptr;
  PXDMOFreeObject(GetEnvelope());
  TQBPersistent::BeforeDestruction();
}

// Picks the class from the type the DMO reports. An unknown type gives null, which
// TPXDMOParameters::Add ignores, so such a parameter has no place in the list. AParamInfo is
// needed for the enum kind alone, which reads its value texts from it.
TPXDMOParameter* TPXDMOParameter::CreateParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo,
                                                  IMediaParamInfo* AParamInfo, Single AValue) {
  switch (AInfo.mpType) {
    case MPT_INT: return Create<TPXDMOIntegerParameter>(AOwner, AIndex, AInfo, AValue);
    case MPT_FLOAT: return Create<TPXDMOFloatParameter>(AOwner, AIndex, AInfo, AValue);
    case MPT_BOOL: return Create<TPXDMOBoolParameter>(AOwner, AIndex, AInfo, AValue);
    case MPT_ENUM: return Create<TPXDMOEnumParameter>(AOwner, AIndex, AInfo, AValue, AParamInfo);
    default: return nullptr;
  }
}

// Stores the raw value without the FMin and FMax bounds that the integer and float SetValue pass
// along. The list uses it to move values between live parameters and storage records, whatever
// their kind.
void TPXDMOParameter::SetSingleValue(Single Value) {
  FLock->Setter(FValue, Value, [this] { UpdateStorage(); });
}

String TPXDMOParameter::GetDisplayValue() const { return FloatToStr(GetSingleValue()); }

// The path of a value change: the owner list finds the parameter's position, updates a stored
// record there if one exists, and passes the value on to the DMO through the filter.
void TPXDMOParameter::UpdateStorage() {
  if (FParamOwner)
    FParamOwner->UpdateStorage(this);
}

void TPXDMOParameter::UpdateEnvelopeStorage() {
  if (FParamOwner)
    FParamOwner->UpdateEnvelopeStorage(this);
}

void TPXDMOBasicIntegerParameter::SetValue(Integer AValue) {
  FLock->SetterMinMax<Single>(FValue, static_cast<Single>(AValue), FMin, FMax, [this] { UpdateStorage(); });
}

// Text that is not an integer selects the default value. The write section spans both the lookup
// of the default and the store; SetValue enters the lock again inside it, so the lock has to allow
// nesting.
void TPXDMOBasicIntegerParameter::SetStringValue(const String& AValue) {
  auto w = FLock->WriteLock();
  SetValue(StrToIntDef(AValue, DefaultValue()));
}

String TPXDMOBasicIntegerParameter::GetDisplayValue() const { return IntToStr(Value()); }

TPXDMOIntegerParameter::TPXDMOIntegerParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo,
                                               Single AValue)
    : TPXDMOBasicIntegerParameter(AOwner, AIndex, AInfo, AValue),
      FEnvelope(Create<TPXDMOIntegerParameterEnvelope>(this)) {
  // The low eight bits of mopCaps are the curve flags. They use the same numbering as the shift in
  // AplyEnvelopeInt, where curve n becomes bit n: caps of 0x03 stand for curves 0 and 1.
  FEnvelope->Segments()->SetAvailableCurves(TPXDMOCurves::FromBits(AInfo.mopCaps & 0xFF));
}

TPXDMOEnumParameter::TPXDMOEnumParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo,
                                         Single AValue, IMediaParamInfo* AParamInfo)
    : TPXDMOBasicIntegerParameter(AOwner, AIndex, AInfo, AValue),
      FEnvelope(Create<TPXDMOEnumParameterEnvelope>(this)),
      FValues(Create<TStringList>()) {
  FEnvelope->Segments()->SetAvailableCurves(TPXDMOCurves::FromBits(AInfo.mopCaps & 0xFF));
  WCHAR* text = nullptr;
  // AIndex is the DMO's own parameter index, not the position in the list, so the texts still
  // belong to this parameter when an earlier one was skipped.
  if (AParamInfo && AParamInfo->GetParamText(static_cast<DWORD>(AIndex), &text) == S_OK && text) {
    // Label, unit, then one text per value up to an empty one. A DMO may end
    // the text early ("Label\0\0"): nothing is read past the block's end.
    const WCHAR* p = text;
    const WCHAR* end = nullptr;
    Ref<IMalloc> alloc;
    // GetSize answers bytes, so the division turns it into a count of characters: a block of 40
    // bytes puts end 20 characters after text. The size is asked for only when the allocator
    // reports the block as its own.
    if (Succeeded(CoGetMalloc(1, reinterpret_cast<IMalloc**>(alloc.out()))) && alloc &&
        alloc->DidAlloc(text) == 1)
      end = text + alloc->GetSize(text) / sizeof(WCHAR);
    // Traced on "Mode\0\0Low\0High\0\0": part 0 is the label "Mode", part 1 an empty unit, parts 2
    // and 3 become the values "Low" and "High", and the empty part 4 ends the loop. The empty test
    // starts at part 2 because a parameter without a unit would otherwise lose its values.
    for (int part = 0; !end || p < end; ++part) {
      std::size_t n = 0;
      while ((!end || p + n < end) && p[n])
        ++n;
      if (part >= 2) {
        if (n == 0)
          break;
        FValues->Add(com::FromWide(p, n));
      }
      p += n + 1;
    }
  }
  if (text)
    CoTaskMemFree(text);
}

void TPXDMOEnumParameter::BeforeDestruction() {
  FValues->Free();
  FValues = nullptr;
  TPXDMOBasicIntegerParameter::BeforeDestruction();
}

// Appends to AList without clearing it; a null list is ignored.
void TPXDMOEnumParameter::GetValuesList(TStringList* AList) const {
  if (AList)
    for (Integer i = 0; i < FValues->Count(); ++i)
      AList->Add(FValues->Strings(i));
}

// The stored value is the position of the matching text: with "Low" and "High", " high " gives 1.
// Case and outer blanks do not count, and the first of two equal texts wins. A text that matches
// nothing leaves the value alone and sends nothing to the DMO.
void TPXDMOEnumParameter::SetStringValue(const String& AValue) {
  auto w = FLock->WriteLock();
  const String want = UpperCase(Trim(AValue));
  for (Integer i = 0; i < FValues->Count(); ++i)
    if (UpperCase(Trim(FValues->Strings(i))) == want) {
      FValue = static_cast<Single>(i);
      UpdateStorage();
      return;
    }
}

String TPXDMOEnumParameter::GetDisplayValue() const {
  const Integer v = Value();
  // A value the texts do not cover shows its number.
  return v >= 0 && v < FValues->Count() ? FValues->Strings(v) : IntToStr(v);
}

TPXDMOFloatParameter::TPXDMOFloatParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo,
                                           Single AValue)
    : TPXDMOParameter(AOwner, AIndex, AInfo, AValue), FEnvelope(Create<TPXDMOFloatParameterEnvelope>(this)) {
  FEnvelope->Segments()->SetAvailableCurves(TPXDMOCurves::FromBits(AInfo.mopCaps & 0xFF));
}

// Storage records use the float class whatever the kind of the live parameter: integer, enum and
// bool values are held as a Single too, so one record type can carry them.
TPXDMOFloatParameter::TPXDMOFloatParameter(const Ref<IQBLock>& ALock)
    : TPXDMOParameter(ALock), FEnvelope(Create<TPXDMOFloatParameterEnvelope>(this)) {}

void TPXDMOFloatParameter::SetValue(Single AValue) {
  FLock->SetterMinMax<Single>(FValue, AValue, FMin, FMax, [this] { UpdateStorage(); });
}

void TPXDMOFloatParameter::SetStringValue(const String& AValue) {
  auto w = FLock->WriteLock();
  SetValue(static_cast<Single>(StrToFloatDef(AValue, FDefaultValue)));
}

TPXDMOBoolParameter::TPXDMOBoolParameter(TPXDMOParameters* AOwner, Integer AIndex, const MP_PARAMINFO& AInfo,
                                         Single AValue)
    : TPXDMOParameter(AOwner, AIndex, AInfo, AValue), FEnvelope(Create<TPXDMOBooleanParameterEnvelope>(this)) {
  FEnvelope->Segments()->SetAvailableCurves(TPXDMOCurves::FromBits(AInfo.mopCaps & 0xFF));
}

// The section ends before UpdateStorage runs. There is no test for a change, so setting the same
// value again still sends it to the DMO.
void TPXDMOBoolParameter::SetValue(bool AValue) {
  {
    auto w = FLock->WriteLock();
    FValue = AValue ? 1.0f : 0.0f;
  }
  UpdateStorage();
}

// Accepts "true" and "false" in either case, without trimming. Other text keeps the current value,
// which is nevertheless sent to the DMO again.
void TPXDMOBoolParameter::SetStringValue(const String& AValue) {
  auto w = FLock->WriteLock();
  const String up = UpperCase(AValue);
  if (up == "TRUE")
    FValue = 1.0f;
  else if (up == "FALSE")
    FValue = 0.0f;
  UpdateStorage();
}

// ============================================================ parameter list
TPXDMOParameters::TPXDMOParameters(TPXDMOFilter* AOwner) : TQBPersistent(AOwner), FFilter(AOwner) {}

// The list owns both the live parameters and the stored records, so both go here, while the list
// itself is still whole.
void TPXDMOParameters::BeforeDestruction() {
  Clear();
  ClearStorage();
  TQBPersistent::BeforeDestruction();
}

TPXDMOParameter* TPXDMOParameters::Items(Integer Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FItems[static_cast<std::size_t>(Index)];
}

void TPXDMOParameters::Add(TPXDMOParameter* AParameter) {
  if (AParameter)
    FItems.push_back(AParameter);
}

// The pointers are moved out before the objects are freed, so code that looks at the list during a
// Free finds it empty instead of meeting a half-freed entry. ClearStorage works the same way.
void TPXDMOParameters::Clear() {
  auto items = std::move(FItems);
  FItems.clear();
  for (TPXDMOParameter* p : items)
    p->Free();
}

void TPXDMOParameters::ClearStorage() {
  auto items = std::move(FStorage);
  FStorage.clear();
  for (TPXDMOParameter* p : items)
    p->Free();
}

Integer TPXDMOParameters::PositionOf(TPXDMOParameter* AParameter) const {
  auto it = std::find(FItems.begin(), FItems.end(), AParameter);
  return it == FItems.end() ? -1 : static_cast<Integer>(it - FItems.begin());
}

// Rebuilds the live list from a DMO. The old list goes first, so a null object, or one without
// both parameter interfaces, leaves it empty. Stored records survive that early return and wait
// for a later DMO.
void TPXDMOParameters::FillParams(IMediaObject* AObject) {
  Clear();
  Ref<IMediaParamInfo> info;
  Ref<IMediaParams> params;
  if (!AObject || !Supports<IMediaParamInfo>(AObject, info) || !Supports<IMediaParams>(AObject, params))
    return;
  DWORD count = 0;
  if (info->GetParamCount(&count) != S_OK)
    count = 0;  // a DMO that cannot tell its count has no parameters here
  // The second bound caps the work if a DMO reports an absurd count.
  for (DWORD i = 0; i < count && i < 4096; ++i) {
    MP_PARAMINFO pi{};
    MP_DATA value = 0;
    if (Failed(info->GetParamInfo(i, &pi)) || Failed(params->GetParam(i, &value)))
      continue;
    // Position and DMO index can part here: if parameter 0 is skipped, parameter 1 lands at
    // position 0 but keeps DmoIndex 1. Storage is matched by position, calls to the DMO go by
    // DmoIndex.
    Add(TPXDMOParameter::CreateParameter(this, static_cast<Integer>(i), pi, info.get(), value));
  }
  TryApplyValues();
}

// Moves stored values onto the live parameters. It needs both lists, and it is called after each
// of them is filled, so it does its work on whichever call comes second: form data before the DMO,
// or the DMO before form data.
void TPXDMOParameters::TryApplyValues() {
  if (FInLoading || FStorage.empty() || FItems.empty())
    return;
  // While this is set, UpdateEnvelopeStorage returns at once, so copying an envelope below neither
  // writes back into the record being read nor reaches the DMO. Values do go to the DMO during the
  // loop; the envelopes are sent by AplyParams. The ScopeExit resets the flag also when a copy
  // throws.
  FInLoading = true;
  rtl::ScopeExit done([this] { FInLoading = false; });
  // Pairs by position up to the shorter list: with 5 records and 3 live parameters the first 3 are
  // applied, and the other 2 are dropped by ClearStorage.
  const std::size_t n = std::min(FStorage.size(), FItems.size());
  for (std::size_t i = 0; i < n; ++i) {
    FItems[i]->SetSingleValue(FStorage[i]->GetSingleValue());
    FItems[i]->SetEnvelope(FStorage[i]->GetEnvelope());
  }
  ClearStorage();
}

// The reverse of TryApplyValues: saves the live values as records before the DMO is replaced.
// Records already waiting take precedence and are left untouched.
void TPXDMOParameters::StoreLiveValues() {
  if (FItems.empty() || !FStorage.empty())
    return;
  for (TPXDMOParameter* p : FItems) {
    auto* record = Create<TPXDMOFloatParameter>(FLock);
    // Listed before it is filled, so the list already owns the record if one of the copies throws.
    FStorage.push_back(record);
    record->SetSingleValue(p->GetSingleValue());
    record->SetEnvelope(p->GetEnvelope());
  }
}

// A parameter outside the live list has no position and is ignored. After TryApplyValues the
// storage is empty, so normally just the call to the DMO remains.
void TPXDMOParameters::UpdateStorage(TPXDMOParameter* AParameter) {
  const Integer pos = PositionOf(AParameter);
  if (pos < 0)
    return;
  if (pos < StorageCount())
    FStorage[static_cast<std::size_t>(pos)]->SetSingleValue(AParameter->GetSingleValue());
  if (FFilter)
    FFilter->AplyParam(pos, AParameter);
}

void TPXDMOParameters::UpdateEnvelopeStorage(TPXDMOParameter* AParameter) {
  if (FInLoading)
    return;
  const Integer pos = PositionOf(AParameter);
  if (pos < 0)
    return;
  if (pos < StorageCount())
    FStorage[static_cast<std::size_t>(pos)]->SetEnvelope(AParameter->GetEnvelope());
  if (FFilter)
    FFilter->AplyEnvelope(pos, AParameter);
}

void TPXDMOParameters::DefineProperties(TFiler* Filer) {
  TQBPersistent::DefineProperties(Filer);
  Filer->DefineProperty(
      "FloatParameters", [this](TReader* r) { ReadFloatParameters(r); }, [this](TWriter* w) { WriteFloatParameters(w); },
      true);
  // Read but not written: there is no write procedure and the data flag is false. ReadFloatValues
  // takes plain values without envelopes.
  Filer->DefineProperty("FloatValues", [this](TReader* r) { ReadFloatValues(r); }, nullptr, false);
}

void TPXDMOParameters::WriteFloatParameters(TWriter* Writer) {
  // With no live parameters the stored records are written, so a form whose DMO could not be
  // created does not lose its settings when it is saved.
  const auto& list = FItems.empty() ? FStorage : FItems;
  const TTypeInfo* modes = TypeInfoOf<TPXDMOEnvilopeStartMode>();
  Writer->WriteListBegin();
  // Layout per parameter: value, envelope flag, then a list of segments, each a list of its own
  // holding start time, length, start value, end value and the start mode's name.
  // ReadFloatParameters reads in exactly this order, so a change has to be made in both.
  for (TPXDMOParameter* p : list) {
    Writer->WriteSingle(p->GetSingleValue());
    Writer->WriteBoolean(p->GetEnvelope()->Enabled());
    Writer->WriteListBegin();
    TPXDMOBasicEnvelopeItems* segs = p->GetEnvelopes();
    for (int i = 0; i < segs->Count(); ++i) {
      TPXDMOBasicEnvelopeItem* s = segs->Segment(i);
      Writer->WriteListBegin();
      Writer->WriteInteger(s->StartTime());
      Writer->WriteInteger(s->Length());
      Writer->WriteSingle(s->GetFloatStartValue());
      Writer->WriteSingle(s->GetFloatEndValue());
      Writer->WriteIdent(modes->GetEnumName(s->GetStartMode()));
      Writer->WriteListEnd();
    }
    Writer->WriteListEnd();
  }
  Writer->WriteListEnd();
}

// Reads into storage and not into the live parameters, since the DMO may not exist yet. The final
// TryApplyValues hands the records over at once if it does; otherwise FillParams does so later.
void TPXDMOParameters::ReadFloatParameters(TReader* Reader) {
  ClearStorage();
  const TTypeInfo* modes = TypeInfoOf<TPXDMOEnvilopeStartMode>();
  Reader->ReadListBegin();
  while (!Reader->EndOfList()) {
    auto* record = Create<TPXDMOFloatParameter>(FLock);
    FStorage.push_back(record);  // freed with the list, also when a read fails below
    record->SetSingleValue(Reader->ReadSingle());
    record->Envelope()->SetEnabled(Reader->ReadBoolean());
    Reader->ReadListBegin();
    while (!Reader->EndOfList()) {
      Reader->ReadListBegin();
      TPXDMOFloatEnvelopeItem* s = record->Envelope()->Envelopes()->Add();
      s->SetStartTime(Reader->ReadInt64());
      s->SetLength(Reader->ReadInt64());
      s->StartValue()->SetStartValue(Reader->ReadSingle());
      s->SetEndValue(Reader->ReadSingle());
      const String ident = Reader->ReadIdent();
      const Int64 mode = modes->GetEnumValue(ident);
      // An identifier that names no start mode reads as the standard one.
      s->StartValue()->SetStartMode(mode >= 0 && mode <= semDefaultValue ? static_cast<TPXDMOEnvilopeStartMode>(mode)
                                                                         : esmStartValue);
      Reader->ReadListEnd();
    }
    Reader->ReadListEnd();
  }
  Reader->ReadListEnd();
  TryApplyValues();
}

void TPXDMOParameters::ReadFloatValues(TReader* Reader) {
  ClearStorage();
  Reader->ReadListBegin();
  while (!Reader->EndOfList()) {
    auto* record = Create<TPXDMOFloatParameter>(FLock);
    FStorage.push_back(record);
    record->SetSingleValue(Reader->ReadSingle());
  }
  Reader->ReadListEnd();
  TryApplyValues();
}

// =============================================================== time format
TPXDMOEnvelopeTimeFormat::TPXDMOEnvelopeTimeFormat(TPXDMOFilter* AOwnerFilter)
    : TQBPersistent(AOwnerFilter), FOwnerFilter(AOwnerFilter) {}

// The DMO is told only when the mode really changes, and the write section is held across that
// call.
void TPXDMOEnvelopeTimeFormat::SetMode(TPXDMOTimeMode Value) {
  auto w = FLock->WriteLock();
  if (FLock->Setter(FMode, Value) && FOwnerFilter)
    FOwnerFilter->AplyMode();
}

// With the mode at stfCurrent a new unit count is kept but not sent, because AplyModeInt returns
// early in that mode.
void TPXDMOEnvelopeTimeFormat::SetUnits(Cardinal Value) {
  if (FLock->Setter(FUnits, Value) && FOwnerFilter)
    FOwnerFilter->AplyMode();
}

// ================================================================== the host
TPXDMOFilter::TPXDMOFilter(TComponent* AOwner, const Ref<IQBLock>& ALock, const GUID& guidCategory)
    : TQBPersistent(AOwner, ALock), FguidCategory(guidCategory) {
  FParameters = Create<TPXDMOParameters>(this);
  FTimeFormat = Create<TPXDMOEnvelopeTimeFormat>(this);
}

// The time format and the parameters point back to this host, so they are freed first, while it is
// still whole.
void TPXDMOFilter::BeforeDestruction() {
  FTimeFormat->Free();
  FTimeFormat = nullptr;
  FParameters->Free();
  FParameters = nullptr;
  FObjectInPlace.reset();
  FMediaObject.reset();
  TQBPersistent::BeforeDestruction();
}

// Answers a counted reference, so the object stays alive for the caller even if the host releases
// its own. Unlike GetMediaObject it does not create a DMO.
Ref<IMediaObject> TPXDMOFilter::MediaObject() const {
  auto r = FLock->ReadLock();
  return FMediaObject;
}

// Creates the DMO on first use and keeps it. An empty name means that none is chosen, yet the
// object is made from FDmoClassID, so the two fields have to be set together. This method takes no
// section itself; SetDmoName and ReadData reach it through Open inside their write sections.
Ref<IMediaObject> TPXDMOFilter::GetMediaObject() {
  if (FMediaObject)
    return FMediaObject;
  if (FDmoName.empty())
    return nullptr;
  Ref<IMediaObject> mo;
  if (CoCreateInstance(FDmoClassID, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IMediaObject::IID,
                       mo.out()) != S_OK ||
      !mo) {
    ReleaseObjects();
    return nullptr;
  }
  FMediaObject = mo;
  Ref<IMediaObjectInPlace> inPlace;
  // The in-place interface is optional: without it the host still works and Latency answers 0.
  if (Supports<IMediaObjectInPlace>(mo, inPlace))
    FObjectInPlace = inPlace;
  return FMediaObject;
}

// The parameters are filled only when the DMO is fetched by this call. If an object exists
// already, the parameter list is left as it is.
bool TPXDMOFilter::Open() {
  if (FMediaObject)
    return true;
  Ref<IMediaObject> mo = GetMediaObject();
  if (!mo)
    return false;
  FParameters->FillParams(mo.get());
  return true;
}

void TPXDMOFilter::ReleaseObjects() {
  FObjectInPlace.reset();
  FMediaObject.reset();
}

// In REFERENCE_TIME units of 100 ns, so 50000 means 5 ms. Asking may create the DMO and fill its
// parameters, because it goes through Open.
Int64 TPXDMOFilter::Latency() {
  if (!Open() || !FObjectInPlace)
    return 0;  // nothing to ask without an in-place interface
  REFERENCE_TIME t = 0;
  if (FObjectInPlace->GetLatency(&t) != S_OK)
    return 0;
  return t;
}

// Walks the category's registered DMOs, keyed ones included, and answers the first whose name
// equals AName, or GUID_NULL when there is none.
GUID TPXDMOFilter::ClassIdFromName(const String& AName) {
  GUID result = GUID_NULL;
  Ref<IEnumDMO> e;
  if (DMOEnum(FguidCategory, DMO_ENUMF_INCLUDE_KEYED, 0, nullptr, 0, nullptr, reinterpret_cast<IEnumDMO**>(e.out())) !=
          S_OK ||
      !e)
    return result;
  for (;;) {
    CLSID c{};
    LPWSTR name = nullptr;
    DWORD got = 0;
    // A result other than S_OK with one item ends the walk. The name is the caller's to free, so
    // it is checked on this path too.
    if (e->Next(1, &c, &name, &got) != S_OK || got != 1) {
      if (name)
        CoTaskMemFree(name);
      break;
    }
    const bool match = com::FromWide(name) == AName;
    CoTaskMemFree(name);
    if (match) {
      result = c;
      break;
    }
  }
  return result;
}

void TPXDMOFilter::GetDmoNames(TStringList* AList) {
  Ref<IEnumDMO> e;
  if (!AList || DMOEnum(FguidCategory, DMO_ENUMF_INCLUDE_KEYED, 0, nullptr, 0, nullptr,
                        reinterpret_cast<IEnumDMO**>(e.out())) != S_OK ||
      !e)
    return;
  for (;;) {
    CLSID c{};
    LPWSTR name = nullptr;
    DWORD got = 0;
    if (e->Next(1, &c, &name, &got) != S_OK || got != 1) {
      if (name)
        CoTaskMemFree(name);
      break;
    }
    AList->Add(com::FromWide(name));
    CoTaskMemFree(name);
  }
}

void TPXDMOFilter::SetDmoName(const String& AName) {
  auto w = FLock->WriteLock();
  if (AName == FDmoName)
    return;
  // Has to come before Open, which returns True at once while an object exists and would keep the
  // old DMO under the new name.
  ReleaseObjects();
  FDmoName = AName;
  FDmoClassID = ClassIdFromName(AName);
  // A DMO that cannot be created keeps no parameters of the one before.
  if (!Open())
    FParameters->Clear();
}

// Answers False both when no dialog is installed and when the dialog itself answers False; the
// current DMO then stays. The names are copied into a vector, so the dialog does not depend on the
// TStringList, which the scope guard frees on each way out.
bool TPXDMOFilter::ShowDmoSelectDialog(bool AResetPosition) {
  TPXDMOSelectDialog dialog = gPXDMOSelectDialog.load();
  if (!dialog)
    return false;
  TStringList* names = Create<TStringList>();
  rtl::ScopeExit freeNames([names] { names->Free(); });
  GetDmoNames(names);
  std::vector<String> list;
  for (Integer i = 0; i < names->Count(); ++i)
    list.push_back(names->Strings(i));
  String selected;
  if (!dialog(this, AResetPosition, list, FDmoName, selected))
    return false;
  SetDmoName(selected);
  return true;
}

void TPXDMOFilter::DefinePropertiesInt(TFiler* Filer) {
  Filer->DefineProperty("DMOInfo", [this](TReader* r) { ReadData(r); }, [this](TWriter* w) { WriteData(w); }, true);
}

void TPXDMOFilter::ReadData(TReader* Reader) {
  Reader->ReadListBegin();
  // Class ID first, then name, as WriteData puts them. Both are read before the write section and
  // before a field changes, so a failing read leaves the current DMO in place. The class ID is
  // used as stored, without a search by name.
  const GUID clsid = StringToGUID(Reader->ReadString());
  const String name = Reader->ReadString();
  Reader->ReadListEnd();
  auto w = FLock->WriteLock();
  // The form's parameters come before "DMOInfo": with a DMO here already
  // they went to its live list, which goes with it. They are kept for the
  // DMO the form names; when that cannot be made they stay stored (no live
  // parameters of the one before), so the form is written back unchanged.
  FParameters->StoreLiveValues();
  ReleaseObjects();
  FDmoClassID = clsid;
  FDmoName = name;
  if (!Open())
    FParameters->Clear();
}

void TPXDMOFilter::WriteData(TWriter* Writer) {
  Writer->WriteListBegin();
  Writer->WriteString(GUIDToString(FDmoClassID));
  Writer->WriteString(FDmoName);
  Writer->WriteListEnd();
}

// Null when there is no DMO or it has no IMediaParams. The Aply methods test for that and do
// nothing, so settings can be changed without a DMO.
Ref<IMediaParams> TPXDMOFilter::Params() const {
  Ref<IMediaParams> p;
  if (FMediaObject)
    Supports<IMediaParams>(FMediaObject, p);
  return p;
}

void TPXDMOFilter::AplyParam(Integer AIndex, TPXDMOParameter* AParameter) {
  Ref<IMediaParams> p = Params();
  if (!p || !AParameter)
    return;
  // Each live parameter goes to its own DMO index, also when an earlier one was skipped.
  const Integer index = AParameter->DmoIndex() >= 0 ? AParameter->DmoIndex() : AIndex;
  p->SetParam(static_cast<DWORD>(index), AParameter->GetSingleValue());
}

void TPXDMOFilter::AplyEnvelope(Integer AIndex, TPXDMOParameter* AParameter) {
  Ref<IMediaParams> p = Params();
  if (p)
    AplyEnvelopeInt(p.get(), AIndex, AParameter);
}

// Replaces the envelope in the DMO: the span sent last time is flushed, then the current segments
// are added in one call. With the envelope disabled it stops after the flush, which is how
// switching it off removes it from the DMO.
void TPXDMOFilter::AplyEnvelopeInt(IMediaParams* AParams, Integer AIndex, TPXDMOParameter* AParameter) {
  if (!AParams || !AParameter)
    return;
  const auto index = static_cast<DWORD>(AParameter->DmoIndex() >= 0 ? AParameter->DmoIndex() : AIndex);
  // The flush needs the span of what was sent, not of the present segments, which may have been
  // moved or shortened since.
  if (AParameter->FEnvelopeFilled)
    AParams->FlushEnvelope(index, AParameter->FEnvTotalStart, AParameter->FEnvTotalEnd);
  AParameter->FEnvelopeFilled = false;
  AParameter->FEnvTotalStart = 0;
  AParameter->FEnvTotalEnd = 0;
  if (!AParameter->GetEnvelope()->Enabled())
    return;
  TPXDMOBasicEnvelopeItems* segs = AParameter->GetEnvelopes();
  std::vector<MP_ENVELOPE_SEGMENT> list(static_cast<std::size_t>(segs->Count()));
  for (int i = 0; i < segs->Count(); ++i) {
    TPXDMOBasicEnvelopeItem* s = segs->Segment(i);
    MP_ENVELOPE_SEGMENT& m = list[static_cast<std::size_t>(i)];
    m.rtStart = s->StartTime();
    // The DMO takes an end time where the item holds a length: start 1000 and length 500 give
    // 1500.
    m.rtEnd = s->StartTime() + s->Length();
    m.valStart = s->GetFloatStartValue();
    m.valEnd = s->GetFloatEndValue();
    // Curve types are flags in the DMO interface, so the ordinal becomes a bit: 0 gives 1, 2 gives
    // 4.
    m.iCurve = static_cast<MP_CURVE_TYPE>(1 << static_cast<int>(s->CurveType()));
    switch (s->GetStartMode()) {
      case esmStartValue: m.flags = MPF_ENVLP_STANDARD; break;
      case semCurrentValue: m.flags = MPF_ENVLP_BEGIN_CURRENTVAL; break;
      case semDefaultValue: m.flags = MPF_ENVLP_BEGIN_NEUTRALVAL; break;
    }
    // The first segment seeds the span; starting from the zeros set above would pull the minimum
    // down to 0. Segments 100..300 and 250..600 leave 100..600 for the next flush.
    if (i == 0) {
      AParameter->FEnvTotalStart = m.rtStart;
      AParameter->FEnvTotalEnd = m.rtEnd;
    } else {
      AParameter->FEnvTotalStart = std::min<Int64>(AParameter->FEnvTotalStart, m.rtStart);
      AParameter->FEnvTotalEnd = std::max<Int64>(AParameter->FEnvTotalEnd, m.rtEnd);
    }
  }
  AParameter->FEnvelopeFilled = true;
  AParams->AddEnvelope(index, static_cast<DWORD>(list.size()), list.data());
}

void TPXDMOFilter::AplyMode() {
  Ref<IMediaParams> p = Params();
  if (p)
    AplyModeInt(p.get());
}

// stfCurrent leaves the DMO's own time format untouched; the other modes set theirs together with
// the unit count.
void TPXDMOFilter::AplyModeInt(IMediaParams* AParams) {
  if (!AParams)
    return;
  switch (FTimeFormat->Mode()) {
    case stfCurrent: return;
    case etfMusic: AParams->SetTimeFormat(GUID_TIME_MUSIC, FTimeFormat->Units()); break;
    case etfReference: AParams->SetTimeFormat(GUID_TIME_REFERENCE, FTimeFormat->Units()); break;
    case etfSamples: AParams->SetTimeFormat(GUID_TIME_SAMPLES, FTimeFormat->Units()); break;
  }
}

// Sends the complete state to the DMO, including envelopes that TryApplyValues copied without
// sending. The time format goes first because the DMO reads the segment times in the format in
// force when they are added.
void TPXDMOFilter::AplyParams() {
  Ref<IMediaParams> p = Params();
  if (!p)
    return;
  AplyModeInt(p.get());
  for (Integer i = 0; i < FParameters->Count(); ++i) {
    TPXDMOParameter* par = FParameters->Items(i);
    p->SetParam(static_cast<DWORD>(par->DmoIndex() >= 0 ? par->DmoIndex() : i), par->GetSingleValue());
    AplyEnvelopeInt(p.get(), i, par);
  }
}

// =================================================================== published
FV_PUBLISHED(TPXDMOParameter, )
FV_PUBLISHED(TPXDMOBasicIntegerParameter,
             .Prop("Value", &TPXDMOBasicIntegerParameter::Value, &TPXDMOBasicIntegerParameter::SetValue))
FV_PUBLISHED(TPXDMOIntegerParameter,
             .Prop("Envelope", &TPXDMOIntegerParameter::Envelope, &TPXDMOIntegerParameter::SetEnvelopeProp))
FV_PUBLISHED(TPXDMOEnumParameter,
             .Prop("Envelope", &TPXDMOEnumParameter::Envelope, &TPXDMOEnumParameter::SetEnvelopeProp))
FV_PUBLISHED(TPXDMOFloatParameter,
             .Prop("Value", &TPXDMOFloatParameter::Value, &TPXDMOFloatParameter::SetValue)
                 .Prop("Envelope", &TPXDMOFloatParameter::Envelope, &TPXDMOFloatParameter::SetEnvelopeProp))
FV_PUBLISHED(TPXDMOBoolParameter,
             .Prop("Value", &TPXDMOBoolParameter::Value, &TPXDMOBoolParameter::SetValue)
                 .Prop("Envelope", &TPXDMOBoolParameter::Envelope, &TPXDMOBoolParameter::SetEnvelopeProp))
FV_PUBLISHED(TPXDMOParameters, )
FV_PUBLISHED(TPXDMOEnvelopeTimeFormat,
             .Prop("Mode", &TPXDMOEnvelopeTimeFormat::Mode, &TPXDMOEnvelopeTimeFormat::SetMode)
                 .Default(stfCurrent)
                 .Prop("Units", &TPXDMOEnvelopeTimeFormat::Units, &TPXDMOEnvelopeTimeFormat::SetUnits)
                 .Default(Cardinal(0)))
FV_PUBLISHED(TPXDMOFilter, )
