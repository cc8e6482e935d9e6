// Bases of every component and sub-object of the family: components, persistent
// sub-objects and collections that share their owner's lock, the "_Floats"
// pseudo-property that keeps float properties equal to 0 in form files, copying
// property by property, and the window-message timer.
#pragma once

#include <atomic>
#include <vector>

#include "pins/CVExtCollection.h"
#include "pins/QBLock.h"
#include "rtl/Classes.h"
#include "rtl/Messages.h"
#include "rtl/UnitInit.h"

class TQBPersistent;
class TQBCollectionItem;

// ------------------------------------------------------------ unit routines
// Whether AObject has a published float property (not a date or time) whose
// value is exactly 0; False while the switch below is on.
bool GQBHasFloats(TObject* AObject);
// Writes "_Floats": one entry (name, 0) per such property, by name; nothing
// at all when there is none.
void GQBWriteFloats(TObject* AObject, TWriter* Writer);
// Reads "_Floats". Only float properties are set; a name that is not a
// published float property of the object is read and ignored, and so is a
// value the property cannot hold or its setter refuses.
void GQBReadFloats(TObject* AObject, TReader* Reader);
// Copies the published properties of ADest's class, by name order, from
// ASource: "Name" skipped with ASkipName, not-stored properties skipped;
// values through their setters, and persistent sub-objects (neither
// components nor framework objects) with Assign. A property that ASource
// does not publish with the same kind is left alone.
void GQBAssign(TPersistent* ADest, TPersistent* ASource, bool ASkipName);
// The switch that makes GQBHasFloats answer False (off by default).
extern std::atomic<bool> GQBFloatsDisabled;

struct TQBPoint {
  Integer X = 0, Y = 0;
};
struct TQBRect {
  Integer Left = 0, Top = 0, Right = 0, Bottom = 0;
};
inline TQBPoint QBMakePoint(Integer X, Integer Y) { return {X, Y}; }
inline TQBRect QBMakeRect(Integer ALeft, Integer ATop, Integer ARight, Integer ABottom) {
  return {ALeft, ATop, ARight, ABottom};
}

// Components whose owner or index changed tell the framework through these.
struct ICVOwnedComponent : IInterface {
  FV_IID("{2D7C4E90-5A1B-4F38-86C2-0E9B3A7D5F14}");
  virtual void OwnerChanged() = 0;
  virtual void IndexChanged(Integer AIndex) = 0;
};
void CVComponentOwnerChanged(TComponent* AComponent);
void CVComponentIndexChanged(TComponent* AComponent, Integer AIndex);

// The type of the design-time entries named after a sub-object with a leading
// "_" ("_Graph"): the object inspector expands the sub-object's events through
// them. They hold and store nothing.
using TQBPropertyExpandEvent = TEventHandler<void(TQBPersistent* AProperty, TQBPersistent* AParent)>;

// ------------------------------------------------------------ TQBComponent
// Every component of the family. CreateStart runs once the component is
// neither designed nor loading: at the end of its construction when made in
// code (AFromConstructor True), after Loaded when read from a form file.
class TQBComponent : public TComponent {
  FV_CLASS(TQBComponent, TComponent)
  explicit TQBComponent(TComponent* AOwner);
  void AfterConstruction() override;
  void Loaded() override;
  void DefineProperties(TFiler* Filer) override;
  void Assign(TPersistent* ASource) override;

  const Ref<IQBLock>& Lock() const { return FLock; }
  // Accessors of the expansion entries: always unassigned, a value set is
  // dropped.
  TQBPropertyExpandEvent GetHidden_() const { return {}; }
  void SetHidden_(const TQBPropertyExpandEvent&) {}

protected:
  virtual void CreateStart(bool AFromConstructor) {}
  virtual void NotifyProp() {}
  Ref<IQBLock> FLock;
};

// ------------------------------------------------------------ TQBPersistent
// A sub-object published by a component: shares its owner's lock, notifies
// itself.
class TQBPersistent : public TPersistent {
  FV_CLASS(TQBPersistent, TPersistent)
  // Raises: a sub-object always needs a lock.
  TQBPersistent();
  TQBPersistent(TPersistent* AOwnerProperty, const Ref<IQBLock>& ALock);
  explicit TQBPersistent(TQBPersistent* AOwner);
  explicit TQBPersistent(TQBCollectionItem* AOwner);

  TPersistent* GetOwner() const override { return FOwnerProperty; }
  void DefineProperties(TFiler* Filer) override;
  void Assign(TPersistent* ASource) override;
  const Ref<IQBLock>& Lock() const { return FLock; }
  virtual void OwnerNameChanged(const String& AOldName, const String& ANewName) {}

protected:
  virtual void NotifyProp() {}
  Ref<IQBLock> FLock;
  TPersistent* FOwnerProperty = nullptr;
};

// A sub-object that notifies a handler of its owner on every change.
class TQBPersistentNotify : public TQBPersistent {
  FV_CLASS(TQBPersistentNotify, TQBPersistent)
  using TNotify = std::function<void(TObject* Sender)>;
  TQBPersistentNotify(TPersistent* AOwnerProperty, const Ref<IQBLock>& ALock, TNotify ANotify = {})
      : TQBPersistent(AOwnerProperty, ALock), FOnNotify(std::move(ANotify)) {}

protected:
  void NotifyProp() override {
    if (FOnNotify)
      FOnNotify(this);
  }
  TNotify FOnNotify;
};

class TQBOptionalDisabledPersistent : public TQBPersistent {
  FV_CLASS(TQBOptionalDisabledPersistent, TQBPersistent)
  using TQBPersistent::TQBPersistent;
  bool Enabled() const { return FLock->Getter(FEnabled); }
  void SetEnabled(bool Value) { FLock->Setter(FEnabled, Value); }

protected:
  bool FEnabled = false;
};

class TQBOptionalEnabledPersistent : public TQBPersistent {
  FV_CLASS(TQBOptionalEnabledPersistent, TQBPersistent)
  TQBOptionalEnabledPersistent(TComponent* AOwner, const Ref<IQBLock>& ALock) : TQBPersistent(AOwner, ALock) {}
  bool Enabled() const { return FLock->Getter(FEnabled); }
  void SetEnabled(bool Value) { FLock->Setter(FEnabled, Value); }

protected:
  bool FEnabled = true;
};

// A sub-object whose settings take effect once it is whole. While UseCurrent
// is set (the default) the owner keeps what it finds and applies nothing of
// the sub-object's settings; they are only stored.
class TQBOptionalSettingProperty : public TQBPersistentNotify {
  FV_CLASS(TQBOptionalSettingProperty, TQBPersistentNotify)
  using TQBPersistentNotify::TQBPersistentNotify;
  void AfterConstruction() override { TQBPersistentNotify::AfterConstruction(); }
  bool UseCurrent() const { return FLock->Getter(FUseCurrent); }
  void SetUseCurrent(bool Value) { FLock->Setter(FUseCurrent, Value); }

protected:
  bool FUseCurrent = true;
};

// An optional visible part of a control: Visible, reported through AOnChange.
class TQBOptionalVisibilityProperty : public TQBPersistentNotify {
  FV_CLASS(TQBOptionalVisibilityProperty, TQBPersistentNotify)
  TQBOptionalVisibilityProperty(TPersistent* AOwnerProperty, const Ref<IQBLock>& ALock, TNotify AOnChange)
      : TQBPersistentNotify(AOwnerProperty, ALock, std::move(AOnChange)) {}
  bool Visible() const { return FLock->Getter(FVisible); }
  void SetVisible(bool Value) { FLock->Setter(FVisible, Value); }

protected:
  bool FVisible = true;
};

// Master pumping of an output: read and written directly.
class TQBMasterPumping : public TQBPersistent {
  FV_CLASS(TQBMasterPumping, TQBPersistent)
  using TQBPersistent::TQBPersistent;
  bool Enabled = false;
  Integer Priority = 0;
};

// ------------------------------------------------------------ collections
class TQBCollection;

class TQBCollectionItem : public TCVExtCollectionItem {
  FV_CLASS(TQBCollectionItem, TCVExtCollectionItem)
  explicit TQBCollectionItem(TCollection* Collection);
  void DefineProperties(TFiler* Filer) override;
  void Assign(TPersistent* ASource) override;
  const Ref<IQBLock>& Lock() const { return FLock; }

protected:
  virtual void NotifyProp() {}
  Ref<IQBLock> FLock;
};

class TQBCollection : public TCVExtCollection {
  FV_CLASS(TQBCollection, TCVExtCollection)
  // A lock of its own, without change notification.
  TQBCollection(TPersistent* AOwner, const TClassInfo& ItemClass);
  // ALock itself.
  TQBCollection(TPersistent* AOwner, const Ref<IQBLock>& ALock, const TClassInfo& ItemClass);
  // A copy of the owner's lock (or of ALock) that notifies the collection.
  TQBCollection(TQBPersistent* AOwner, const TClassInfo& ItemClass);
  TQBCollection(TQBCollectionItem* AOwner, const TClassInfo& ItemClass);
  TQBCollection(TComponent* AOwner, const Ref<IQBLock>& ALock, const TClassInfo& ItemClass);
  void Assign(TPersistent* ASource) override;
  const Ref<IQBLock>& Lock() const { return FLock; }

protected:
  virtual void NotifyProp() {}
  Ref<IQBLock> FLock;
};

// ------------------------------------------------------------ TQBTimer
// A timer on a hidden message window: OnTimer runs on the main thread every
// Interval milliseconds while Enabled, Interval > 0 and a handler are present.
// Any change of the three restarts the interval.
class TQBTimer : public TComponent {
  FV_CLASS(TQBTimer, TComponent)
  explicit TQBTimer(TComponent* AOwner);
  void BeforeDestruction() override;

  Cardinal Interval() const { return FInterval; }
  void SetInterval(Cardinal Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  // Restarts the timer always, even with the same handler.
  void SetOnTimer(TNotifyEvent Value);
  // Whether a system timer runs now.
  bool Running() const { return FRunning; }
  HWND WindowHandle() const { return FWindowHandle; }

protected:
  virtual void Timer();

private:
  void UpdateTimer();
  void WndProc(TMessage& Msg);
  Cardinal FInterval = 1000;
  HWND FWindowHandle = 0;
  TNotifyEvent FOnTimer;
  bool FEnabled = true;
  bool FRunning = false;
};

// ------------------------------------------------------------ TQBCanvas
// The abstract canvas the family's drawing code is written against, so that
// one body of drawing code serves every widget set. Integer pixel
// coordinates; colours are 32-bit values passed through unchanged (ARGB on
// the FMX canvas). Implementations: the FMX canvas (controls/FMX.QBControl.h).
// A canvas is used on the thread that paints, for one paint.
enum TQBStrokeDash { qsdSolid, qsdDash, qsdDot, qsdDashDot, qsdDashDotDot, qsdCustom };
FV_ENUM_INFO(TQBStrokeDash, qsdSolid, qsdDash, qsdDot, qsdDashDot, qsdDashDotDot, qsdCustom)
// Ordinal 0 solid, 1 clear (nothing drawn); the rest as the canvas can.
enum TQBPenStyle { qpsSolid, qpsClear, qpsDash, qpsDot, qpsDashDot, qpsDashDotDot, qpsInsideFrame };
enum TQBBrushStyle { qbsSolid, qbsClear, qbsHorizontal, qbsVertical, qbsFDiagonal, qbsBDiagonal, qbsCross,
                     qbsDiagCross };
enum TQBFontStyle { qfsBold, qfsItalic, qfsUnderline, qfsStrikeOut };
using TQBFontStyles = TSet<TQBFontStyle>;
struct TQBSize {
  Integer cx = 0, cy = 0;
};

class TQBCanvasPen : public TObject {
public:
  virtual TColor GetColor() = 0;
  virtual void SetColor(TColor AValue) = 0;
  virtual TQBPenStyle GetStyle() = 0;
  virtual void SetStyle(TQBPenStyle AValue) = 0;
};

class TQBCanvasBrush : public TObject {
public:
  virtual TColor GetColor() = 0;
  virtual void SetColor(TColor AValue) = 0;
  virtual TQBBrushStyle GetStyle() = 0;
  virtual void SetStyle(TQBBrushStyle AValue) = 0;
};

class TQBCanvasFont : public TObject {
public:
  virtual TColor GetColor() = 0;
  virtual void SetColor(TColor AValue) = 0;
  virtual Integer GetSize() = 0;
  virtual void SetSize(Integer AValue) = 0;
  virtual String GetFamily() = 0;
  virtual void SetFamily(const String& AValue) = 0;
  virtual TQBFontStyles GetStyle() = 0;
  virtual void SetStyle(TQBFontStyles AValue) = 0;
};

class TQBCanvas : public TObject {
public:
  virtual TQBCanvasPen* GetPen() = 0;
  virtual TQBCanvasBrush* GetBrush() = 0;
  virtual TQBCanvasFont* GetFont() = 0;
  // The widget set's canvas drawn on (not owned).
  virtual TObject* GetCanvas() = 0;
  virtual TColor GetFontColor() = 0;
  virtual void SetFontColor(TColor AValue) = 0;
  // The device context (0: none).
  virtual NativeUInt GetHandle() = 0;
  virtual void SetHandle(NativeUInt AValue) = 0;
  virtual Integer GetStrokeThickness() = 0;
  virtual void SetStrokeThickness(Integer AValue) = 0;
  virtual TQBStrokeDash GetStrokeDash() = 0;
  virtual void SetStrokeDash(TQBStrokeDash AValue) = 0;
  virtual void SetPixel(Integer X, Integer Y, TColor Color) = 0;
  virtual void Ellipse(const TQBRect& R) = 0;
  virtual void Ellipse(Integer X1, Integer Y1, Integer X2, Integer Y2) = 0;
  virtual void Rectangle(const TQBRect& R) = 0;
  virtual void Rectangle(Integer X1, Integer Y1, Integer X2, Integer Y2) = 0;
  virtual void FillRect(const TQBRect& R) = 0;
  virtual void DrawFocusRect(const TQBRect& R) = 0;
  virtual void Polygon(const std::vector<TQBPoint>& Points) = 0;
  virtual void LineTo(Integer X, Integer Y) = 0;
  virtual void MoveTo(Integer X, Integer Y) = 0;
  virtual TQBSize TextExtent(const String& Text) = 0;
  virtual Integer TextWidth(const String& Text) = 0;
  virtual Integer TextHeight(const String& Text) = 0;
  virtual void TextOut(Integer X, Integer Y, const String& Text) = 0;
  virtual void ExcludeClipRect(Integer ALeft, Integer ATop, Integer ARight, Integer ABottom) = 0;
  virtual void ResetClipRect() = 0;
  virtual void SelectClipRgn(NativeUInt Region) = 0;
  virtual void SetFontAngle(Integer AValue) = 0;
  virtual void SetFromDisplayPen(TPersistent* AValue) = 0;
  virtual void SetFromDisplayBrush(TPersistent* AValue) = 0;
  virtual void SetFromDisplayFont(TPersistent* AValue) = 0;
  virtual void ResetDash() = 0;
};

// The unit: at start, when the class library has no screen yet, it makes one
// and hands it to the class library; at end it frees that one (and only that
// one), clearing the class library's reference when it still names it.
extern const rtl::Unit QBComponentUnit;
