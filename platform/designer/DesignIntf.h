// The designer's interfaces: property attributes, IProperty (what the object
// inspector holds of each row), IDesignerSelections, IDesigner (the services of
// the form being designed) and the three custom-drawing interfaces of property
// editors.
//
// Ownership: property editors are counted objects reached through IProperty;
// whoever holds a Ref<IProperty> keeps the editor alive (the inspector owns
// its rows that way). Selections are counted lists of objects they do not own.
// A designer does not own the root it designs; the root must outlive it.
//
// Threads: everything here runs on the designer's main thread; nothing locks.
#pragma once

#include "rtl/Classes.h"
#include "rtl/TypInfo.h"
#include "platform/vcl/Graphics.h"

#include <functional>
#include <vector>

// --------------------------------------------------------------- attributes
// The bit values are those of the set: value list 1, sub-properties 2,
// dialog 4, multi-select 8, auto-update 16, sort list 32, read-only 64,
// revertable 128.
enum TPropertyAttribute {
  paValueList, paSubProperties, paDialog, paMultiSelect, paAutoUpdate, paSortList, paReadOnly, paRevertable
};
FV_ENUM_INFO(TPropertyAttribute, paValueList, paSubProperties, paDialog, paMultiSelect, paAutoUpdate, paSortList,
             paReadOnly, paRevertable)
using TPropertyAttributes = TSet<TPropertyAttribute>;
inline int AttributesValue(TPropertyAttributes A) { return static_cast<int>(A.Bits()); }

// The kinds of properties the inspector lists on a page.
using TTypeKinds = TSet<TTypeKind>;
inline const TTypeKinds tkProperties = TTypeKinds{tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet,
                                                  tkClass, tkWChar, tkLString, tkWString, tkVariant, tkInt64,
                                                  tkUString};
inline const TTypeKinds tkMethods = TTypeKinds{tkMethod};
inline const TTypeKinds tkAny = tkProperties + tkMethods;

struct IProperty;
using TGetPropProc = std::function<void(const Ref<IProperty>&)>;
using TGetStrProc = std::function<void(const String&)>;

// ---------------------------------------------------------------- IProperty
struct IProperty : IInterface {
  FV_IID("{6C1F0E84-2B7D-4A33-9E50-1D8C7A4B3F21}");
  virtual void Activate() = 0;
  virtual bool AllEqual() = 0;
  virtual bool AutoFill() = 0;
  virtual void Edit() = 0;
  virtual bool HasInstance(TPersistent* Instance) = 0;
  virtual TPropertyAttributes GetAttributes() = 0;
  virtual TPersistent* GetComponent(int Index) = 0;
  virtual int GetEditLimit() = 0;
  virtual String GetName() = 0;
  virtual void GetProperties(const TGetPropProc& Proc) = 0;
  virtual const TTypeInfo* GetPropType() = 0;
  virtual String GetValue() = 0;
  virtual void GetValues(const TGetStrProc& Proc) = 0;
  virtual void Revert() = 0;
  virtual void SetValue(const String& Value) = 0;
  virtual bool ValueAvailable() = 0;
  // The text of the edit box; false when the value is not available.
  virtual bool GetEditValue(String& Value) = 0;
  virtual bool GetIsDefault() = 0;
};

// ------------------------------------------------------ IDesignerSelections
struct IDesignerSelections : IInterface {
  FV_IID("{0B7E5D2A-61C4-4F8E-A9D3-27E4C1B05F6A}");
  virtual int Add(TPersistent* Item) = 0;
  virtual bool Equals(IDesignerSelections* List) = 0;
  virtual TPersistent* Get(int Index) = 0;
  virtual int GetCount() = 0;
};

// A plain selection list (no ownership of the objects).
class TDesignerSelections : public TInterfacedObject, public IDesignerSelections {
public:
  FV_INTERFACES(IDesignerSelections)
  int Add(TPersistent* Item) override;
  bool Equals(IDesignerSelections* List) override;
  TPersistent* Get(int Index) override;  // EListError when out of range
  int GetCount() override { return static_cast<int>(FItems.size()); }

private:
  std::vector<TPersistent*> FItems;
};
Ref<IDesignerSelections> CreateSelectionList();

// ---------------------------------------------------------------- IDesigner
struct IDesigner : IInterface {
  FV_IID("{9A3E71C5-04B2-4D6F-8C1E-5F2A9D7B3E80}");
  // The form changed (the host marks it for saving).
  virtual void Modified() = 0;
  // The form's source: its handler table.
  virtual bool MethodExists(const String& Name) = 0;
  virtual void RenameMethod(const String& CurName, const String& NewName) = 0;
  // The method Name for an event of type TypeData, made when it does not exist.
  virtual TMethod CreateMethod(const String& Name, const TTypeInfo* TypeData) = 0;
  virtual void ShowMethod(const String& Name) = 0;
  virtual String GetMethodName(const TMethod& Method) = 0;
  // The existing handlers compatible with TypeData, one call per name.
  virtual void GetMethods(const TTypeInfo* TypeData, const TGetStrProc& Proc) = 0;
  virtual bool MethodFromAncestor(const TMethod& Method) = 0;
  // The new handler MethodName calls InstanceName's handler InstanceMethod.
  virtual void ChainCall(const String& MethodName, const String& InstanceName, const String& InstanceMethod,
                         const TTypeInfo* TypeData) = 0;
  // The object that the handler runs on: the root for the form's own handlers,
  // else the owned component whose class publishes it; nullptr when unknown.
  virtual TObject* GetMethodInstance(const TMethod& Method) = 0;
  // Names.
  virtual String GetObjectName(TPersistent* Instance) = 0;
  virtual TComponent* GetRoot() = 0;
  virtual String GetRootClassName() = 0;
  virtual String UniqueName(const String& BaseName) = 0;
  // Components.
  virtual TComponent* CreateComponent(const TClassInfo* ComponentClass, TComponent* Parent, int Left, int Top,
                                      int Width, int Height) = 0;
  virtual const TClassInfo* GetActiveClassGroup() = 0;
  // Selection.
  virtual void SelectComponent(TPersistent* Instance) = 0;
  virtual void ClearSelection() = 0;
  virtual void GetSelections(const Ref<IDesignerSelections>& List) = 0;
  virtual void SetSelections(const Ref<IDesignerSelections>& List) = 0;
  // Asks the object inspector to rebuild its rows; the rebuild runs once the
  // inspector call in progress has returned, never inside it.
  virtual void ResetObjectInspector() = 0;
};

// ------------------------------------------------------ custom drawing
// A property editor that draws its own name and value cells in the inspector.
struct ICustomPropertyDrawing : IInterface {
  FV_IID("{E1A54F06-7C3B-49D2-B08E-3D6F92A1C7B5}");
  virtual void PropDrawName(TCanvas* ACanvas, const TRect& ARect, bool ASelected) = 0;
  virtual void PropDrawValue(TCanvas* ACanvas, const TRect& ARect, bool ASelected) = 0;
};
// Where the inspector draws the name and value cells (the editor may narrow them).
struct ICustomPropertyDrawing80 : ICustomPropertyDrawing {
  FV_IID("{4D82C3B9-1E6A-4F07-95C2-A8B3D0E6F714}");
  virtual TRect PropDrawNameRect(const TRect& ARect) = 0;
  virtual TRect PropDrawValueRect(const TRect& ARect) = 0;
};
// An editor that measures and draws the entries of its drop-down list.
struct ICustomPropertyListDrawing : IInterface {
  FV_IID("{7F3092A1-D5E8-4B6C-8A17-C29E04B5D3F6}");
  virtual void ListMeasureWidth(const String& Value, TCanvas* ACanvas, int& AWidth) = 0;
  virtual void ListMeasureHeight(const String& Value, TCanvas* ACanvas, int& AHeight) = 0;
  virtual void ListDrawValue(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected) = 0;
};

// ------------------------------------------------------------ design types
// TAlphaColor's type information (rtl/TypInfo.h) is the run-time classes':
// their colour properties carry it, and its editor is registered on it.

// The name the designer shows for a type. Method types take the name their
// event type was registered under (RegisterMethodTypeName), else the type
// info's own name.
String GetTypeName(const TTypeInfo* Type);
// Names a method type: every event property whose handler has this signature
// shows (and matches) Name. Like an editor registration, the name belongs to
// the design package registering it and goes when that package unloads.
void RegisterMethodTypeName(const std::type_info& Signature, const String& Name);
template <class E>
void RegisterMethodTypeName(const String& Name) {
  RegisterMethodTypeName(*TypeInfoOf<E>()->Signature, Name);
}

// -------------------------------------------------------------- errors
FV_EXCEPTION(EDesignPropertyError, EPropertyError);
// The designer's message for a handler name that cannot be formed.
inline constexpr const char* SCannotCreateName = "Cannot create a method for an unnamed component";
// The prefix of the error for a bad component or handler name.
inline constexpr const char* SInvalidName = "Invalid name : ";
