// The nested event editor (unit QBNestedEventProperty of TremsaBasicDsn).
//
// A component that owns a sub-object publishes, beside the object property
// (Graph), a pseudo-property of type TQBPropertyExpandEvent named like it with
// a leading "_" (_Graph). Its editor shows it as an expandable node named
// Graph whose rows are the sub-object's events (sorted by name); a
// pseudo-property of the sub-object expands again, to any depth. Handler
// names are generated from the object path ("AudioOut1.Graph" ->
// AudioOut1GraphStateChange).
//
// With several components selected, an event row reads the first one's
// sub-object and writes every selected component's sub-object; the rows are
// equal when all their handlers are. Ancestry and chain calls look at the
// sub-object's event.
//
// Ownership: nodes and items are counted editors; an item keeps its parent
// and its nested parent alive. Main thread only.
#pragma once

#include "platform/designer/DesignEditors.h"

// The nodes an event row reads its sub-object through.
class TQBNestedNode {
public:
  // The sub-object of the Index-th selected component; nullptr when none.
  virtual TPersistent* GetInstanceAt(int Index) = 0;
  // "AudioOut1.Graph", "AudioOut1.Graph.Filter".
  virtual String GetObjectName() = 0;

protected:
  ~TQBNestedNode() = default;
};

class TQBNestedEventProperty : public TMethodProperty, public TQBNestedNode {
public:
  using TMethodProperty::TMethodProperty;
  TPropertyAttributes GetAttributes() override;  // 202
  String GetName() override;
  void GetProperties(const TGetPropProc& Proc) override;
  String GetValue() override;
  virtual TPersistent* GetInstance() { return GetInstanceAt(0); }
  TPersistent* GetInstanceAt(int Index) override;
  String GetObjectName() override;
};

class TQBNestedNestedEventPropertyItem : public TNestedProperty, public TQBNestedNode {
public:
  TQBNestedNestedEventPropertyItem(TQBNestedEventProperty* AParent, TQBNestedNestedEventPropertyItem* ANestedParent,
                                   const TPropInfo* APropInfo);
  TPropertyAttributes GetAttributes() override;  // 202
  String GetName() override;
  void GetProperties(const TGetPropProc& Proc) override;
  String GetValue() override;
  TPersistent* GetInstance() { return GetInstanceAt(0); }
  TPersistent* GetInstanceAt(int Index) override;
  String GetObjectName() override;

  TQBNestedEventProperty* FParent;
  TQBNestedNestedEventPropertyItem* FNestedParent;
  const TPropInfo* FPropInfo;

private:
  Ref<IProperty> FKeepParent, FKeepNested;
};

class TQBNestedEventPropertyItem : public TNestedProperty {
public:
  TQBNestedEventPropertyItem(TQBNestedEventProperty* AParent, TQBNestedNestedEventPropertyItem* ANestedParent,
                             const TPropInfo* APropInfo);
  bool AllEqual() override;
  void Edit() override;
  TPropertyAttributes GetAttributes() override;  // 169
  int GetEditLimit() override { return 63; }
  String GetName() override;
  String GetValue() override;
  void GetValues(const TGetStrProc& Proc) override;
  void SetValue(const String& Value) override;
  const TTypeInfo* GetPropType() override { return FPropInfo->PropType(); }
  virtual String GetFormMethodName();
  String GetParentObjectName();
  String GetTrimmedEventName();
  TPersistent* GetInstance() { return GetInstanceAt(0); }
  TPersistent* GetInstanceAt(int Index);

  TQBNestedEventProperty* FParent;
  TQBNestedNestedEventPropertyItem* FNestedParent;
  const TPropInfo* FPropInfo;

private:
  TQBNestedNode* Node() const;
  TMethod EventValueAt(int Index);
  Ref<IProperty> FKeepParent, FKeepNested;
};

namespace QBNestedEventProperty {
// The exact type name of the pseudo-properties.
inline constexpr const char* ExpandEventTypeName = "TQBPropertyExpandEvent";
void Register();
}  // namespace QBNestedEventProperty
