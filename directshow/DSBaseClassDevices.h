// Lists of DirectShow devices of one category (through the system device
// enumerator) or of every registered filter (through the filter mapper), with
// the names users see, and routines that bind a moniker's filter and ask it,
// or its output pins, for an interface.
//
// Ownership: a list owns its entries; an entry holds one reference on its
// moniker until it is freed. Monikers and interfaces handed out by the
// look-ups are the list's (valid while the list and the entry live); the
// routines' out-interfaces carry one reference for the caller.
// Threads: a list is used on the thread that owns it; COM failures never
// raise (the list simply gets no entry, a look-up its "nothing" value).
#pragma once

#include "directshow/DSBaseClass.h"
#include "platform/com/ComMoniker.h"
#include "rtl/Lists.h"
#include "rtl/TypInfo.h"

FV_ENUM(TPXDFilterType, ftUnknown, ftDMO, ftKernelStreaming, ftCompressionManager, ftPlugAndPlay)

class TPXDSCapDeviceInfo : public TObject {
public:
  TPXDSCapDeviceInfo(const String& aDeviceName, const String& aDeviceNameInList, const String& aDeviceStdNameInList,
                     IMoniker* aMoniker, const GUID& aCategoryClassID);

  String DeviceName;           // the moniker's display name
  String DisplayName;          // the friendly name as read
  String DeviceNameInList;     // the friendly name, numbered " (n)" from the second of a name
  String DeviceStdNameInList;  // the friendly name without surrounding blanks
  Ref<IMoniker> Moniker;
  GUID MonikerClassID{};
  GUID CategoryClassID{};
  TPXDFilterType FilterType = ftUnknown;
};

class TGZDSCapDeviceList : public TObjectList {
public:
  TGZDSCapDeviceList() : TObjectList(true) {}
  // Frees the entries here: the list base's own end no longer reaches the
  // owning list's notification.
  ~TGZDSCapDeviceList() override { Clear(); }

  // Empties the list, then appends the devices of the category.
  void EnumFilters(const GUID& clsidDeviceClass);
  void AddEnumFilters(const GUID& clsidDeviceClass);
  // Appends every registered filter of merit 0x200000 or more.
  void EnumAllFilters();
  Integer Add(TPXDSCapDeviceInfo* Item) { return TObjectList::Add(Item); }
  // EListError outside the list.
  TPXDSCapDeviceInfo* GetItem(Integer Index) const { return ItemAs<TPXDSCapDeviceInfo>(Index); }
  TPXDSCapDeviceInfo* Items(Integer Index) const { return GetItem(Index); }

  // First entry in list order wins; texts compared exactly, monikers by
  // identity. The monikers answered belong to the list.
  Integer GetIntByMoniker(IMoniker* aMoniker) const;
  String GetStringByMoniker(IMoniker* aMoniker) const;
  IMoniker* GetMonikerByDeviceName(const String& aString) const;
  String GetStringByDeviceName(const String& aString) const;
  String GetDeviceNameByString(const String& aString) const;
  IMoniker* GetMonikerByString(const String& aString) const;
  GUID GetCLSIDByString(const String& aString) const;
  IMoniker* GetMonikerByCLSID(const GUID& aClassID) const;
  String GetStringByCLSID(const GUID& aClassID) const;
  // 1 + the number of entries whose standard name is DeviceName.
  Integer FindDeviceNum(const String& DeviceName) const;

private:
  void AddMonikers(IEnumMoniker* monikers);
};

bool QBDSGetFilterPinInterface(IBaseFilter* Filter, const GUID& IID, Ref<IInterface>& Obj);
bool QBDSGetFilterPinInterfaceFromMoniker(IMoniker* Moniker, const GUID& IID, Ref<IInterface>& Obj);
bool QBDSHasCompressionDialog(IMoniker* Moniker);
Ref<IPersistStorage> QBDSGetPersistStorage(IMoniker* Moniker);
Ref<IPersistStream> QBDSGetPersistStream(IMoniker* Moniker);
String QBDSGetFriendlyNameFromMoniker(IMoniker* Moniker);

namespace dsdevices {
// The filter type of a moniker display name ("@device:pnp:..." is
// ftPlugAndPlay; the tag is compared in upper case).
TPXDFilterType FilterTypeOf(const String& displayName);
// The property as text: strings as they are, numbers in decimal; empty for
// anything else.
String VariantText(const VARIANT& v);
}  // namespace dsdevices
