// TFormDesigner: the designer of one form. It owns the designed root (made
// from the root's class, or read from a form text), keeps the form's handler
// table (what the form's source would hold: each handler's name, its event
// type and its body) and the selection, and answers IDesigner for the
// editors.
//
// Handlers: a handler the root's class publishes runs that method; a new one
// gets an empty body of its event type until the class supplies it; a saved
// form naming a handler its class lacks reads it back the same way. Renaming
// a handler renames it in every event that names it.
//
// Ownership: the designer owns the root and frees it when freed or when a
// form text replaces it; editors and the inspector hold the designer through
// Ref<IDesigner>. Main thread only.
#pragma once

#include "platform/designer/DesignIntf.h"

#include <functional>
#include <utility>
#include <memory>
#include <vector>

class TFormDesigner : public TInterfacedObject, public IDesigner {
public:
  FV_INTERFACES(IDesigner)
  // Makes a root of a class (each root: the first one and the one each
  // LoadFromText reads into). A class that reads its own form file when it
  // is made (a form class) needs a maker that makes it without, such as
  // TCustomForm::CreateNew; without a maker, the class's own constructor.
  using TRootMaker = std::function<TComponent*(const TClassInfo& RootClass)>;
  // Makes a root of RootClass (a registered component class) in design mode.
  explicit TFormDesigner(const TClassInfo& RootClass, TRootMaker MakeRoot = {});
  void BeforeDestruction() override;

  // ---- IDesigner
  void Modified() override;
  bool MethodExists(const String& Name) override;
  void RenameMethod(const String& CurName, const String& NewName) override;
  TMethod CreateMethod(const String& Name, const TTypeInfo* TypeData) override;
  void ShowMethod(const String& Name) override { FShownMethods.push_back(Name); }
  String GetMethodName(const TMethod& Method) override { return Method.Assigned() ? Method.Name : String(); }
  void GetMethods(const TTypeInfo* TypeData, const TGetStrProc& Proc) override;
  bool MethodFromAncestor(const TMethod& Method) override;
  void ChainCall(const String& MethodName, const String& InstanceName, const String& InstanceMethod,
                 const TTypeInfo* TypeData) override;
  TObject* GetMethodInstance(const TMethod& Method) override;
  String GetObjectName(TPersistent* Instance) override;
  TComponent* GetRoot() override { return FRoot; }
  String GetRootClassName() override { return FRoot ? FRoot->ClassName() : String(); }
  String UniqueName(const String& BaseName) override;
  TComponent* CreateComponent(const TClassInfo* ComponentClass, TComponent* Parent, int Left, int Top, int Width,
                              int Height) override;
  const TClassInfo* GetActiveClassGroup() override { return FClassGroup; }
  void SelectComponent(TPersistent* Instance) override;
  void ClearSelection() override;
  void GetSelections(const Ref<IDesignerSelections>& List) override;
  void SetSelections(const Ref<IDesignerSelections>& List) override;
  void ResetObjectInspector() override;

  // ---- components
  // Renames a component of the form: an invalid or taken name raises
  // EDesignPropertyError "Invalid name : NAME" and the name stays.
  void RenameComponent(TComponent* Component, const String& NewName);
  // Frees a component of the form (it leaves the selection first).
  void DeleteComponent(TComponent* Component);
  void SetActiveClassGroup(const TClassInfo* Group) { FClassGroup = Group; }

  // ---- the form's text
  String SaveToText();
  // Replaces the root by the one the text describes; a handler the root's
  // class lacks gets an empty body, as CreateMethod's. A text that cannot be
  // read (bad syntax, unknown classes, a handler named for events of two
  // types) raises the reader's
  // EReadError ("Line N: ...") and leaves the designer as it was.
  void LoadFromText(const String& Text);
  // The window showing the form is done with it: the root and its
  // components are freed now, even while editors (a modeless one) still
  // hold the designer, so editors watching them let go; an empty root of
  // the same class takes its place.
  void CloseForm();

  // ---- the handler table
  struct THandler {
    String Name;
    const std::type_info* Signature = nullptr;
    std::any Code;
    bool Implemented = false;  // the root's class publishes it
  };
  struct TChainCall {
    String MethodName, InstanceName, InstanceMethod;
  };
  const std::vector<THandler>& Handlers() const { return FHandlers; }
  const std::vector<TChainCall>& ChainCalls() const { return FChainCalls; }
  const std::vector<String>& ShownMethods() const { return FShownMethods; }
  int ModifiedCount() const { return FModifiedCount; }
  // Handlers inherited from an ancestor form (for editors' ancestor tests);
  // a handler that is not in the form's table counts as inherited too.
  void SetAncestorMethods(std::vector<String> Names) { FAncestorMethods = std::move(Names); }

  // The object inspector's hook (one inspector per designer): called by
  // ResetObjectInspector and when the selection changes. Returns the hook
  // it replaced.
  std::function<void()> SetInspectorHook(std::function<void()> Hook) {
    return std::exchange(FInspectorHook, std::move(Hook));
  }

private:
  THandler* FindHandler(const String& Name);
  // Table's handler of that name (its event type must fit), else a new one
  // with an empty body of the event type.
  static TMethod FindOrMakeHandler(std::vector<THandler>& Table, const String& Name, const TTypeInfo* TypeData);
  void AdoptRoot(TComponent* Root);
  void CollectHandlers();
  void FreeRoot();
  void NotifyInspector();

  TComponent* MakeRoot();

  TComponent* FRoot = nullptr;
  const TClassInfo* FRootClass;
  TRootMaker FMakeRoot;
  const TClassInfo* FClassGroup = nullptr;
  std::vector<THandler> FHandlers;
  std::vector<TChainCall> FChainCalls;
  std::vector<String> FShownMethods;
  std::vector<String> FAncestorMethods;
  std::vector<TPersistent*> FSelection;
  std::function<void()> FInspectorHook;
  int FModifiedCount = 0;
};

// Every event property of the object and of its published sub-objects and
// their collections' items (not of owned components), depth first, each
// object once: Proc(object, property).
void ForEachEventProperty(TPersistent* Instance, const std::function<void(TPersistent*, const TPropInfo*)>& Proc);
