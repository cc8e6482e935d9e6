// Pin names: a pin is named by where it sits, the owner component's name and
// the path of published object properties that leads to it. The same walk over
// published properties lists the pins of a component.
#include <unordered_set>

#include "pins/CVPins.h"
#include "rtl/SysUtils.h"

// An installed hook is asked before the built-in walk, and when it returns true its answer is
// final. While this one is set, CVBuildPinName also stops caching paths, so a pin's stored names
// are no longer refreshed there.
TCVFindPathHook CVFindPathHook = nullptr;
TCVCollectPinsHook CVCollectPinsHook = nullptr;

namespace {

using Visited = std::unordered_set<const TObject*>;

// True only for a component in teardown. A plain persistent object or null gives false, so both
// walks test for null separately.
bool Destroying(TObject* AObject) {
  auto* c = dynamic_cast<TComponent*>(AObject);
  return c && c->ComponentState().Contains(csDestroying);
}

// Cuts at the first dot only, so "Gen.Items[0].Pin" becomes "Items[0].Pin". Text without a dot
// comes back whole.
String AfterFirstDot(const String& s) {
  auto p = s.find('.');
  return p == String::npos ? s : s.substr(p + 1);
}

// Depth-first search for ATarget by pointer identity. APath is written only on a hit and cleared
// on failure, so an empty path means not found. AClassName is checked only for pins inside a pin
// list; a direct property value matches on identity alone.
bool FindPath(const String& APrefix, TPersistent* AObject, const String& AClassName, String& APath,
              bool AUseIndexForm, Visited& AVisited, int ADepth, TObject* ATarget) {
  APath.clear();
  if (!AObject || Destroying(AObject))
    return false;
  const TClassInfo* ci = AObject->ClassInfo();
  for (const TPropInfo* p : ci->Props) {
    if (p->Kind != tkClass || !p->GetObj)
      continue;
    TObject* value = p->GetObj(AObject);
    if (!value)
      continue;
    if (value == ATarget) {
      APath = APrefix + p->Name;
      return true;
    }
    if (auto* list = dynamic_cast<TCVPinList*>(value)) {
      for (Integer j = 0; j < list->RawCount(); ++j) {
        TCVBasicPin* pin = list->RawPin(j);
        if (pin == ATarget && CVInheritsFromName(pin, AClassName)) {
          APath = APrefix + p->Name + "." + list->GetName(j);
          return true;
        }
      }
      continue;
    }
    auto* persistent = dynamic_cast<TPersistent*>(value);
    // Other components are not entered, because their pins are named after them and not after this
    // one. The insert into AVisited comes last and admits each object once, which ends cycles
    // between objects that publish each other.
    if (!persistent || dynamic_cast<TComponent*>(value) || !AVisited.insert(value).second)
      continue;
    if (FindPath(APrefix + p->Name + ".", persistent, AClassName, APath, AUseIndexForm, AVisited, ADepth + 1,
                 ATarget))
      return true;
    if (auto* coll = dynamic_cast<TCollection*>(value)) {
      for (int k = 0; k < coll->Count(); ++k) {
        TCollectionItem* item = coll->Items(k);
        // Marks the item so that a property leading back to it does not walk it again.
        AVisited.insert(item);
        // For item 2 of a property Items the index form gives "Items._Item2", the display form
        // "Items[2]".
        String part = AUseIndexForm ? p->Name + "._Item" + IntToStr(k) : p->Name + "[" + IntToStr(k) + "]";
        if (FindPath(APrefix + part + ".", item, AClassName, APath, AUseIndexForm, AVisited, ADepth + 1, ATarget))
          return true;
      }
    }
  }
  APath.clear();
  return false;
}

// Appends a path and object to AList for each published value of the named class, using the same
// visited rule as FindPath. An exception ends only the level it occurs in: entries added so far
// stay, and the levels above go on with their next property.
bool CollectPins(const String& APrefix, TPersistent* AObject, const String& AClassName, Visited& AVisited,
                 int ADepth, bool AUseIndexForm, TStringList* AList) {
  if (ADepth > 20)
    return false;
  // Nothing to list counts as success, unlike in FindPath, where it means the target was not
  // found.
  if (!AObject || Destroying(AObject))
    return true;
  try {
    for (const TPropInfo* p : AObject->ClassInfo()->Props) {
      if (p->Kind != tkClass || !p->GetObj)
        continue;
      TObject* value = p->GetObj(AObject);
      if (!value)
        continue;
      // A match is listed and not entered, so objects published by a pin are not searched.
      if (CVInheritsFromName(value, AClassName)) {
        AList->AddObject(APrefix + p->Name, value);
        continue;
      }
      if (auto* list = dynamic_cast<TCVPinList*>(value)) {
        for (Integer j = 0; j < list->RawCount(); ++j) {
          TCVBasicPin* pin = list->RawPin(j);
          if (!CVInheritsFromName(pin, AClassName))
            continue;
          AList->AddObject(AUseIndexForm ? APrefix + p->Name + "._Pin" + IntToStr(j)
                                         : APrefix + p->Name + "." + list->GetName(j),
                           pin);
        }
        continue;
      }
      auto* persistent = dynamic_cast<TPersistent*>(value);
      if (!persistent || dynamic_cast<TComponent*>(value) || !AVisited.insert(value).second)
        continue;
      if (auto* coll = dynamic_cast<TCollection*>(value))
        for (int k = 0; k < coll->Count(); ++k) {
          TCollectionItem* item = coll->Items(k);
          AVisited.insert(item);
          CollectPins(APrefix + p->Name + "[" + IntToStr(k) + "].", item, AClassName, AVisited, ADepth + 1,
                      AUseIndexForm, AList);
        }
      CollectPins(APrefix + p->Name + ".", persistent, AClassName, AVisited, ADepth + 1, AUseIndexForm, AList);
    }
  } catch (Exception&) {
    return false;
  }
  return true;
}

}  // namespace

// Compares names up the Parent chain, starting with the object's own class, so callers need only
// the class name as text.
bool CVInheritsFromName(TObject* AObject, const String& AClassName) {
  const TClassInfo* ci = GetClassInfo(AObject);
  for (; ci; ci = ci->Parent)
    if (ci->Name == AClassName)
      return true;
  return false;
}

String CVRootNameOf(TComponent* AComponent) {
  TComponent* root = CVGetRootComponent(AComponent);
  return root ? root->Name() : String();
}

void CVGetPath(TComponent* AComponent, const String& AClassName, TObject* AObject, bool AUseIndexForm,
               String& APath) {
  // A hook that returns false may have written to APath; FindPath clears it first.
  if (CVFindPathHook && CVFindPathHook(AComponent, AObject, AUseIndexForm, APath))
    return;
  Visited visited;
  try {
    FindPath(String(), AComponent, AClassName, APath, AUseIndexForm, visited, 0, AObject);
  } catch (Exception&) {
    APath.clear();
  }
}

namespace {
String RelativePath(TComponent* owner, TCVBasicPin* APin, bool AUseIndexForm) {
  String rel;
  // A pin in a list is found through its list: the walk locates the list and the pin's index is
  // added. With the list at "Inputs" and index 2, the index form is "Inputs._Pin2". If the list is
  // not reached or no longer holds the pin, the result is empty.
  if (TCVPinList* list = APin->OwnerPinList()) {
    CVGetPath(owner, "TCVPinList", list, AUseIndexForm, rel);
    Integer i = list->IndexOf(APin);
    if (!rel.empty() && i >= 0)
      rel += AUseIndexForm ? "._Pin" + IntToStr(i) : "." + list->GetName(i);
    else
      rel.clear();
  } else {
    CVGetPath(owner, "TCVPin", APin, AUseIndexForm, rel);
  }
  return rel;
}
}  // namespace

// Tries the live walk first, then the cached path, then the bare owner name. The root name goes in
// front last, so cached paths hold neither owner nor root name and survive a rename of either.
void CVBuildPinName(TCVBasicPin* APin, bool AIncludeRoot, bool AUseIndexForm, String& AName) {
  AName.clear();
  if (!APin)
    return;
  TComponent* owner = APin->GetOwnerComponent();
  auto* pin = dynamic_cast<TCVPin*>(APin);
  if (!owner) {
    AName = pin ? pin->LoadName() : String("(No owner)");
    return;
  }
  String path;
  bool destroying = owner->ComponentState().Contains(csDestroying);
  if (!destroying) {
    String rel = RelativePath(owner, APin, AUseIndexForm);
    if (!rel.empty()) {
      path = owner->Name() + "." + rel;
      if (pin && !CVFindPathHook) {
        // Both forms of the property path are kept for a teardown; they differ
        // only for list pins and collection items.
        bool plain = !APin->OwnerPinList() && rel.find('[') == String::npos && rel.find("._") == String::npos;
        // A plain path such as "OutputPin" reads the same in both forms, which saves a second
        // walk. "Items[1].Pin" needs one to get "Items._Item1.Pin".
        String other = plain ? rel : RelativePath(owner, APin, !AUseIndexForm);
        if (AUseIndexForm)
          pin->CacheNames(rel, other);
        else
          pin->CacheNames(other, rel);
      }
    }
  }
  if (path.empty() && pin) {
    // The owner is being torn down (the walk no longer reaches the pin): the
    // property path found while it was whole still holds.
    String ident, display;
    // CachedNames succeeds when either form is stored, so the requested one is tested for itself.
    if (pin->CachedNames(ident, display) && !(AUseIndexForm ? ident : display).empty())
      path = owner->Name() + "." + (AUseIndexForm ? ident : display);
  }
  // The trailing dot stays even without a path, so GetName and GetSaveName return empty text here
  // instead of the component's name.
  if (path.empty())
    path = owner->Name() + ".";
  AName = path;
  if (AIncludeRoot) {
    // An owner already taken out of its form still names the form it was in.
    TComponent* root = APin->GetRoot();
    bool detached = root == owner && !owner->Owner() && pin && APin->GetRootName() != owner->Name();
    // A pin owned directly by its root gets no prefix, as the owner name already is the root's.
    // Otherwise "Gen.OutputPin" on Form1 becomes "Form1.Gen.OutputPin".
    if (root != owner || detached) {
      String rootName = APin->GetRootName();
      if (!rootName.empty())
        AName = rootName + "." + path;
    }
  }
}

bool CVCollectComponentPins(TComponent* AComponent, const String& AClassName, TStringList* AList,
                            bool AUseIndexForm) {
  if (CVCollectPinsHook && CVCollectPinsHook(AComponent, AClassName, AList, AUseIndexForm))
    return true;
  Visited visited;
  return CollectPins(String(), AComponent, AClassName, visited, 0, AUseIndexForm, AList);
}

// Lists pins of the components below AComponent, not its own. AFlags: 1 tests with IsCompatible
// instead of CanConnectTo, 2 asks for index-form names, 4 (only with 1) leaves out pins that APin
// directly depends on. False means some component could not be listed fully, though the rest is
// still added; SetEditorString relies on this to tell an unknown name from an incomplete list.
bool CVCollectLinkablePins(TStringList* AList, TComponent* AComponent, TCVBasicPin* APin, const String& ASeparator,
                           const String& ARootPrefix, Byte AFlags) {
  if (!AComponent)
    return true;
  bool result = true;
  for (int k = 0; k < AComponent->ComponentCount(); ++k) {
    TComponent* c = AComponent->Components(k);
    TStringList temp;
    if (!CVCollectComponentPins(c, "TCVPin", &temp, (AFlags & 2) != 0))
      result = false;
    for (Integer i = 0; i < temp.Count(); ++i) {
      auto* p = dynamic_cast<TCVBasicPin*>(temp.Objects(i));
      // A component can publish a pin that belongs to another one; it is listed only under its
      // owner. APin itself is no candidate.
      if (!p || p->GetOwnerComponent() != c || p == APin)
        continue;
      bool ok;
      if (AFlags & 1)
        ok = APin->IsCompatible(p, true) && (!(AFlags & 4) || !APin->DirectDependsOn(p));
      else
        ok = APin->CanConnectTo(p, true);
      if (!ok)
        continue;
      String name = c->Name() + ASeparator + temp[i];
      AList->AddObject(ARootPrefix.empty() ? name : ARootPrefix + ASeparator + name, p);
    }
    // The prefix is passed on unchanged, so a nested component's pins carry its own name but not
    // its parent's.
    if (c->ComponentCount() > 0 && !CVCollectLinkablePins(AList, c, APin, ASeparator, ARootPrefix, AFlags))
      result = false;
  }
  return result;
}

bool CVCollectLinkablePinsOfForm(TStringList* AList, TComponent* AComponent, TCVBasicPin* APin,
                                 const String& ASeparator, const String& ARootPrefix, Byte AFlags) {
  return CVCollectLinkablePins(AList, CVGetRootComponent(AComponent), APin, ASeparator, ARootPrefix, AFlags);
}

bool CVCollectLinkablePinsOfRoot(TStringList* AList, TCVBasicPin* APin, const String& ASeparator, Byte AFlags) {
  return CVCollectLinkablePins(AList, APin->GetRoot(), APin, ASeparator, String(), AFlags);
}

// Called for its side effect: building the name stores both path forms in the pin. It has to run
// while the owner is still whole, since a destroying owner is not walked.
void CVRememberPinNames(TCVBasicPin* APin) {
  if (auto* pin = dynamic_cast<TCVPin*>(APin); pin && pin->GetOwnerComponent())
    pin->GetFullIdentName(true);
}

// ================================================================ TCVPin
bool TCVPin::CachedNames(String& AIdentPath, String& ADisplayPath) {
  // Both strings are copied under one lock, so a reader never gets one form from an older
  // CacheNames call and the other from a newer one.
  std::lock_guard g(FNameCacheLock);
  AIdentPath = FCachedIdentPath;
  ADisplayPath = FCachedDisplayPath;
  return !AIdentPath.empty() || !ADisplayPath.empty();
}

void TCVPin::CacheNames(const String& AIdentPath, const String& ADisplayPath) {
  std::lock_guard g(FNameCacheLock);
  FCachedIdentPath = AIdentPath;
  FCachedDisplayPath = ADisplayPath;
}

String TCVPin::GetFullName(bool IncludeRootForm) {
  String name;
  CVBuildPinName(this, IncludeRootForm, false, name);
  return name;
}

String TCVPin::GetFullIdentName(bool IncludeRootForm) {
  String name;
  CVBuildPinName(this, IncludeRootForm, true, name);
  return name;
}

// Drops the owner's name: "Gen.OutputPin" gives "OutputPin". For a pin without an owner, the cut
// applies to its load name.
String TCVPin::GetName() { return AfterFirstDot(GetFullName(false)); }
String TCVPin::GetSaveName() { return AfterFirstDot(GetFullIdentName(false)); }
