// FMX controls as entries of component collections, and the non-visual
// element entries of the instrument controls.
//
// A control that belongs to a collection is parked: its FMX parent is one
// hidden form shared by the process (never shown), and the collection's
// owner paints it and feeds it the mouse. The parking form lives from the
// unit's start to its end; at its end the controls still parked there are
// taken out first (they stay with their owners).
//
// Threads: main thread (FMX, form files). Removal on destruction runs under
// a stop section of the collection's lock.
#pragma once

#include "controls/FMX.QBControl.h"
#include "controls/TRComponentCollection.h"

namespace fmx {
class TForm;
}

extern const rtl::Unit FMXTRControlCollectionUnit;
// The hidden parking form (starts the unit when needed).
fmx::TForm* QBParkingForm();

class TTRCustomControlItem : public TQBCustomControl, public ITRComponentItem {
  FV_CLASS(TTRCustomControlItem, TQBCustomControl)
  explicit TTRCustomControlItem(TComponent* AOwner) : TQBCustomControl(AOwner) {}
  void BeforeDestruction() override;
  void DefineProperties(TFiler* Filer) override;
  void Loaded() override;

  // ITRComponentItem
  TPersistent* GetOwnerProperty() override { return FOwnerList; }
  Integer GetIndex() override;
  // Leaves the current list (without notifying it), joins Value and parks;
  // nullptr leaves the list and keeps the FMX parent. The same list: nothing.
  void SetList(TTRComponentItems* Value) override;
  TTRComponentItems* GetList() override { return FOwnerList; }
  void SetListOwner(TComponent* Value) override { FOwnerComponent = Value; }
  TComponent* GetListOwner() override { return FOwnerComponent; }
  TComponent* GetComponentInstance() override { return this; }
  // Clamps to the list and exchanges with the entry there (not a move).
  void SetIndex(Integer Value) override;
  bool GetHasEnable() override { return true; }
  bool GetCanDisable() override { return true; }
  bool GetIsEnabled() override { return Visible(); }
  void SetIsEnabled(bool Value) override { SetVisible(Value); }
  virtual const TClassInfo& GetCollectionClass() const { return TTRComponentItems::StaticClassInfo(); }
  bool Focused() const { return IsFocused(); }

  bool IsContained() override;
  bool HasParent() const override;
  TComponent* GetParentComponent() const override;
  void SetParentComponent(TComponent* Value) override;

  // "_OwnerCollection": the name of the owner's published property that
  // holds the collection. Read: a name of anything but a collection of this
  // kind, or a name the parent does not publish, is ignored.
  void ReadOwnerCollection(TReader* Reader);
  void WriteOwnerCollection(TWriter* Writer);
  // Whether "_OwnerCollection" is written: the owner publishes the list.
  bool HasOwnerCollectionName() const;

protected:
  void Park();
  // Joins the collection AParent publishes for this class (nothing when none).
  void JoinCollectionOf(TComponent* AParent);
  TTRComponentItems* FOwnerList = nullptr;
  TComponent* FOwnerComponent = nullptr;
  TComponent* FReadParent = nullptr;  // the parent a form file read this control into
};

// ------------------------------------------------------------ elements
class IQBComponentElement;
using TQBElementsSelectionChangeFunc = std::function<void(IQBComponentElement* ASelected)>;

class IQBComponentElement : public ITRComponentItem {
public:
  virtual void InvalidateSize() = 0;

protected:
  ~IQBComponentElement() = default;
};

class TQBComponentElements : public TTRComponentItems {
  FV_CLASS(TQBComponentElements, TTRComponentItems)
  TQBComponentElements(TComponent* AOwner, const Ref<IQBLock>& ALock, std::function<void()> AOnInvalidate = {},
                       std::function<void()> AOnElementAdded = {}, TQBElementsSelectionChangeFunc AOnSelectionChange = {});
  // The entry as an element: EIntfCastError when it is none.
  IQBComponentElement* GetItem(Integer Index) const;
  void AddItem(ITRComponentItem* AItem) override;
  void InvalidateOwner();
  void SelectionChange(IQBComponentElement* ASelected);

protected:
  void NotifyProp() override { InvalidateOwner(); }

private:
  std::function<void()> FOnInvalidate, FOnElementAdded;
  TQBElementsSelectionChangeFunc FOnSelectionChange;
};

class TQBGaugeComponentElements : public TQBComponentElements {
  FV_CLASS(TQBGaugeComponentElements, TQBComponentElements)
  using TQBComponentElements::TQBComponentElements;
};
class TQBClockComponentElements : public TQBComponentElements {
  FV_CLASS(TQBClockComponentElements, TQBComponentElements)
  using TQBComponentElements::TQBComponentElements;
};
class TQBMatrixComponentElements : public TQBComponentElements {
  FV_CLASS(TQBMatrixComponentElements, TQBComponentElements)
  using TQBComponentElements::TQBComponentElements;
};
class TQBLinearAnalogComponentElements : public TQBGaugeComponentElements {
  FV_CLASS(TQBLinearAnalogComponentElements, TQBGaugeComponentElements)
  using TQBGaugeComponentElements::TQBGaugeComponentElements;
};
class TQBAngularAnalogComponentElements : public TQBGaugeComponentElements {
  FV_CLASS(TQBAngularAnalogComponentElements, TQBGaugeComponentElements)
  using TQBGaugeComponentElements::TQBGaugeComponentElements;
};

class TQBComponentElement : public TTRComponentItem, public IQBComponentElement {
  FV_CLASS(TQBComponentElement, TTRComponentItem)
  explicit TQBComponentElement(TComponent* AOwner) : TTRComponentItem(AOwner) {}
  void BeforeDestruction() override;

  // ITRComponentItem through the item base.
  TPersistent* GetOwnerProperty() override { return TTRComponentItem::GetOwnerProperty(); }
  Integer GetIndex() override { return TTRComponentItem::GetIndex(); }
  void SetList(TTRComponentItems* Value) override { TTRComponentItem::SetList(Value); }
  TTRComponentItems* GetList() override { return TTRComponentItem::GetList(); }
  void SetListOwner(TComponent* Value) override { TTRComponentItem::SetListOwner(Value); }
  TComponent* GetListOwner() override { return TTRComponentItem::GetListOwner(); }
  TComponent* GetComponentInstance() override { return this; }
  void SetIndex(Integer Value) override { TTRComponentItem::SetIndex(Value); }
  bool GetHasEnable() override { return true; }
  bool GetCanDisable() override { return true; }
  bool GetIsEnabled() override { return FVisible; }
  // Stores the flag and asks the owner to repaint.
  void SetIsEnabled(bool Value) override;
  void InvalidateSize() override {}
  const TClassInfo& GetCollectionClass() const override { return TQBComponentElements::StaticClassInfo(); }

  const String& GetName() const { return Name(); }
  void InvalidateOwner();
  void SelectionChange();
  bool Visible() const { return FVisible; }
  void SetPropEnabled(bool Value) { SetIsEnabled(Value); }

protected:
  bool FVisible = true;
};

struct IGPGraphics;

// The operations of drawing elements beside the element interface (an
// element that answers them is an IQBComponentElement too). The instrument
// controls that derive elements decide what the geometry arguments mean.
class IQBHitTestComponentElement {
public:
  virtual bool HitTest(Integer AX, Integer AY, Single A1, Single A2, Single A3, Single A4, Single A5, Single A6,
                       Single A7, Single A8, Single A9, Double AD, Single AS1, Single AS2, bool AFlag, Double AD1,
                       Double AD2) = 0;
  virtual void MouseMove(Integer AX, Integer AY, Single A1, Single A2, Single A3, Single A4, Single A5, Single A6,
                         Single A7, Single A8, Single A9, Single A10, bool AFlag, Double AD1, Double AD2) = 0;
  virtual void MouseDown() = 0;
  virtual void MouseUp() = 0;
  virtual void MouseEnter(Integer AX, Integer AY) = 0;
  virtual void MouseLeave() = 0;
  virtual void MouseWheel(Integer ADelta, fmx::TShiftState AShift, const TQBPoint& APos, Double AD1, Double AD2) = 0;
  virtual void Unselect() = 0;

protected:
  ~IQBHitTestComponentElement() = default;
};

class IQBDrawComponentElement {
public:
  virtual void Draw(IGPGraphics* AGraphics, bool AFlag, Single A1, Single A2, Single A3, Single A4, Single A5,
                    Single A6) = 0;

protected:
  ~IQBDrawComponentElement() = default;
};

// Declared for the instrument packages; nothing here implements them.
class IQBAnalogValueElement {
protected:
  ~IQBAnalogValueElement() = default;
};
class IQBClockComponentElement {
protected:
  ~IQBClockComponentElement() = default;
};
class IQBAnalogComponentElement {
protected:
  ~IQBAnalogComponentElement() = default;
};
class IQBMatrixComponentElement {
protected:
  ~IQBMatrixComponentElement() = default;
};
class IQBAngularAnalogComponentElement {
protected:
  ~IQBAngularAnalogComponentElement() = default;
};

// An element that draws, hit-tests and takes the mouse; here every
// operation does nothing (HitTest: False).
class TQBDrawComponentElement : public TQBComponentElement,
                                public IQBHitTestComponentElement,
                                public IQBDrawComponentElement {
  FV_CLASS(TQBDrawComponentElement, TQBComponentElement)
  explicit TQBDrawComponentElement(TComponent* AOwner) : TQBComponentElement(AOwner) {}
  void Draw(IGPGraphics*, bool, Single, Single, Single, Single, Single, Single) override {}
  bool HitTest(Integer, Integer, Single, Single, Single, Single, Single, Single, Single, Single, Single, Double, Single,
               Single, bool, Double, Double) override {
    return false;
  }
  void MouseMove(Integer, Integer, Single, Single, Single, Single, Single, Single, Single, Single, Single, Single, bool,
                 Double, Double) override {}
  void MouseDown() override {}
  void MouseUp() override {}
  void MouseEnter(Integer, Integer) override {}
  void MouseLeave() override {}
  void MouseWheel(Integer, fmx::TShiftState, const TQBPoint&, Double, Double) override {}
  void Unselect() override {}
};

// Registration of element classes per collection kind, in the FMX class group.
void QBRegisterComponentElement(const TClassInfo& AClass, const String& AGroupName);
void QBRegisterGaugeComponentElement(const TClassInfo& AClass, const String& AGroupName);
void QBRegisterClockComponentElement(const TClassInfo& AClass, const String& AGroupName);
void QBRegisterAngularAnalogComponentElement(const TClassInfo& AClass, const String& AGroupName);
void QBRegisterLinearAnalogComponentElement(const TClassInfo& AClass, const String& AGroupName);
void QBRegisterMatrixComponentElement(const TClassInfo& AClass, const String& AGroupName);
void RegisterPkg();
