/*
 * Holds the process-wide state behind the pin framework: the operation counter, the tables of
 * stream types and converters, and the list of pin listeners. Registration calls take the table
 * lock exclusively and update or append an entry; lookups share the lock, scan linearly and return
 * copies, so no caller keeps a reference into a table. Listeners have a separate recursive lock,
 * and CVBroadcast calls them from a copy of their list.
 */
#include "pins/CVPinsBase.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace {

std::atomic<Cardinal> g_operationSerial{0};

struct Registries {
  std::shared_mutex m;
  std::vector<TCVStreamTypeEntry> types;
  std::vector<TCVTypeConverterEntry> converters;
};
Registries& Reg() {
  static Registries* r = new Registries;  // outlives every static pin
  return *r;
}

// The caller must hold the registry lock exclusively. The returned reference is good only until
// the next entry is added, since push_back may move the vector's storage.
TCVStreamTypeEntry& FindOrAdd(std::vector<TCVStreamTypeEntry>& types, const GUID& ID) {
  for (auto& e : types)
    if (e.ID == ID)
      return e;
  types.push_back(TCVStreamTypeEntry{ID, String(), {}, nullptr});
  return types.back();
}

struct PinListeners {
  std::recursive_mutex section;
  std::vector<Ref<ICVPinListener>> items;
  // Mirrors items.size(), so that a broadcast with no listeners can return without taking the
  // section.
  std::atomic<int> count{0};
};
PinListeners& Listeners() {
  static PinListeners* l = new PinListeners;
  return *l;
}

}  // namespace

TCVNotifyOperation::TCVNotifyOperation() : FOperationID(g_operationSerial.fetch_add(1) + 1) {}

void CVRegisterStream(const GUID& ID, const String& Name) {
  std::unique_lock g(Reg().m);
  FindOrAdd(Reg().types, ID).Name = Name;
}

void CVRegisterDefaultHandler(const GUID& ID, TCVGlobalSubmit Handler) {
  std::unique_lock g(Reg().m);
  FindOrAdd(Reg().types, ID).SendFunction = Handler;
}

void CVRegisterTypeConverter(const GUID& InputID, const GUID& OutputID,
                             const TCVFormatConverterClass& ConverterClass) {
  std::unique_lock g(Reg().m);
  for (auto& e : Reg().converters)
    if (e.InputID == InputID && e.OutputID == OutputID) {
      // Replaced in place: a pair registered twice keeps its first position and the later class.
      e.ConverterClass = ConverterClass;
      return;
    }
  Reg().converters.push_back({InputID, OutputID, ConverterClass});
}

TCVFormatConverterClass CVFindTypeConverter(const GUID& InputID, const GUID& OutputID) {
  std::shared_lock g(Reg().m);
  for (auto& e : Reg().converters)
    if (e.InputID == InputID && e.OutputID == OutputID)
      return e.ConverterClass;
  return {};
}

TCVFormatConverterClass CVFindConverterClassByName(const String& Name) {
  std::shared_lock g(Reg().m);
  for (auto& e : Reg().converters)
    if (e.ConverterClass.Name == Name)
      return e.ConverterClass;
  return {};
}

TCVGlobalSubmit CVGetDefaultHandler(const GUID& ID) {
  std::shared_lock g(Reg().m);
  for (auto& e : Reg().types)
    if (e.ID == ID)
      return e.SendFunction;
  return nullptr;
}

String CVGetStreamTypeName(const GUID& ID) {
  if (ID == GUID_NULL)
    return "NIL ID";
  {
    std::shared_lock g(Reg().m);
    // A type first entered through its handler or stream info has an entry with an empty name, so
    // that empty name is returned rather than the GUID text.
    for (auto& e : Reg().types)
      if (e.ID == ID)
        return e.Name;
  }
  return GUIDToString(ID);
}

void CVAddStreamInfo(const GUID& ID, const Ref<IInterface>& Info) {
  std::unique_lock g(Reg().m);
  FindOrAdd(Reg().types, ID).Extentions.push_back(Info);
}

void CVFreeStreamInfo(const GUID& ID) {
  std::vector<Ref<IInterface>> dropped;  // released outside the lock
  std::unique_lock g(Reg().m);
  for (auto& e : Reg().types)
    if (e.ID == ID) {
      // Only the attached infos go; the entry keeps its name and send function.
      dropped.swap(e.Extentions);
      break;
    }
}

std::vector<TCVStreamTypeEntry> CVStreamTypes() {
  std::shared_lock g(Reg().m);
  return Reg().types;
}

std::vector<TCVTypeConverterEntry> CVTypeConverters() {
  std::shared_lock g(Reg().m);
  return Reg().converters;
}

void CVClearRegistries() {
  std::vector<TCVStreamTypeEntry> types;
  std::vector<TCVTypeConverterEntry> converters;
  // Taken after the two locals are declared, so it is released before they are destroyed and the
  // entries' references are dropped outside the lock.
  std::unique_lock g(Reg().m);
  types.swap(Reg().types);
  converters.swap(Reg().converters);
}

void CVAddPinListener(const Ref<ICVPinListener>& Listener) {
  if (!Listener)
    return;
  auto& l = Listeners();
  std::lock_guard g(l.section);
  l.items.push_back(Listener);
  l.count.store(static_cast<int>(l.items.size()));
}

void CVRemovePinListener(const Ref<ICVPinListener>& Listener) {
  auto& l = Listeners();
  std::lock_guard g(l.section);
  // Removes one registration only: a listener added twice still gets events once.
  for (auto it = l.items.begin(); it != l.items.end(); ++it)
    if (*it == Listener) {
      l.items.erase(it);
      break;
    }
  l.count.store(static_cast<int>(l.items.size()));
}

void CVBroadcast(TCVBroadcastOrder Order, const std::function<void(ICVPinListener*)>& Event) {
  auto& l = Listeners();
  if (l.count.load(std::memory_order_relaxed) == 0)
    return;
  std::lock_guard g(l.section);
  // The copy also holds references, so a listener removed during the loop stays alive and still
  // receives this event.
  auto items = l.items;  // a listener may unregister itself
  if (Order == TCVBroadcastOrder::FirstToLast) {
    for (auto& i : items)
      CatchAll([&] { Event(i.get()); });
  } else {
    // With A, B, C added in that order, the calls go C, B, A.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      CatchAll([&] { Event(it->get()); });
  }
}
