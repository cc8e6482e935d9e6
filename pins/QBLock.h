// Locked property access: the lock of a component and of its sub-objects,
// with setters that store a property value under the lock and report a change.
//
// A setter clamps the value when asked (before the lock is taken), takes a
// write section, stores the value only when it differs from the stored one,
// then runs the property's update function and the lock's change notification
// (both inside the section), and answers whether the value changed. Getters
// copy the value under a read section.
//
// Objects that share one underlying TCVLock (a component and its sub-objects)
// each have their own IQBLock (TQBLock::CreateCopy) with their own notification.
#pragma once

#include <functional>
#include <type_traits>

#include "pins/CVPinsLock.h"
#include "rtl/TypInfo.h"

// An update function of a property (a method without arguments).
using TQBPropUpdateFunc = std::function<void()>;

// Value types of the setters that have no type of their own in the run time.
using TAlphaColor = std::uint32_t;  // ARGB
using TColor = std::int32_t;
using TCursor = std::int16_t;

enum TTRClockSource { csInternal, csExternal };
FV_ENUM_INFO(TTRClockSource, csInternal, csExternal)
enum TTRSynchronizeType { stNone, stSingleBuffer, stQueue };

class TQBBasicLock;

struct IQBLock : ICVLock {
  FV_IID("{41898A42-8C0F-4C05-AEE4-C2DE0BAB1869}");

  // Calls the change notification when one is set.
  virtual void ChangeNotify() = 0;

  // Stores AValue in PropValue under a write section when it differs; then
  // calls AUpdatedFunc (when set) and the change notification. True when the
  // value changed. Strings compare case-sensitively, floats exactly.
  template <class T>
  bool Setter(T& PropValue, const std::type_identity_t<T>& AValue, const TQBPropUpdateFunc& AUpdatedFunc = {}) {
    auto w = WriteLock();
    if (PropValue == AValue)
      return false;
    PropValue = AValue;
    if (AUpdatedFunc)
      AUpdatedFunc();
    ChangeNotify();
    return true;
  }
  // The colour setter of the other widget set: the Boolean is not read.
  bool Setter(TAlphaColor& PropValue, TAlphaColor AValue, bool, const TQBPropUpdateFunc& AUpdatedFunc) {
    return Setter<TAlphaColor>(PropValue, AValue, AUpdatedFunc);
  }

  // Clamping setters of the numeric types. Comparisons follow the type:
  // signed, unsigned or floating point.
  // A value below AMinValue becomes AMinValue.
  template <class T>
  bool SetterMin(T& PropValue, std::type_identity_t<T> AValue, std::type_identity_t<T> AMinValue,
                 const TQBPropUpdateFunc& AUpdatedFunc = {}) {
    static_assert(std::is_arithmetic_v<T>);
    if (AValue < AMinValue)
      AValue = AMinValue;
    return Setter<T>(PropValue, AValue, AUpdatedFunc);
  }
  // A value at or below AMinValue becomes AMinSubstituteValue.
  template <class T>
  bool SetterMinExlude(T& PropValue, std::type_identity_t<T> AValue, std::type_identity_t<T> AMinValue,
                       std::type_identity_t<T> AMinSubstituteValue, const TQBPropUpdateFunc& AUpdatedFunc = {}) {
    static_assert(std::is_arithmetic_v<T>);
    if (AValue <= AMinValue)
      AValue = AMinSubstituteValue;
    return Setter<T>(PropValue, AValue, AUpdatedFunc);
  }
  // A value above AMaxValue becomes AMaxValue.
  template <class T>
  bool SetterMax(T& PropValue, std::type_identity_t<T> AValue, std::type_identity_t<T> AMaxValue,
                 const TQBPropUpdateFunc& AUpdatedFunc = {}) {
    static_assert(std::is_arithmetic_v<T>);
    if (AValue > AMaxValue)
      AValue = AMaxValue;
    return Setter<T>(PropValue, AValue, AUpdatedFunc);
  }
  // The minimum rule, then the maximum rule (the maximum wins when the limits cross).
  template <class T>
  bool SetterMinMax(T& PropValue, std::type_identity_t<T> AValue, std::type_identity_t<T> AMinValue,
                    std::type_identity_t<T> AMaxValue, const TQBPropUpdateFunc& AUpdatedFunc = {}) {
    static_assert(std::is_arithmetic_v<T>);
    if (AValue < AMinValue)
      AValue = AMinValue;
    if (AValue > AMaxValue)
      AValue = AMaxValue;
    return Setter<T>(PropValue, AValue, AUpdatedFunc);
  }

  // A copy of the value taken under a read section.
  template <class T>
  T Getter(const T& APropValue) {
    TCVSectionHold r;
    r.Lock(this, false);
    return APropValue;
  }
};

// The change notification and the typed setters; the lock itself is the
// derived class's.
class TQBBasicLock : public TInterfacedObject, public IQBLock {
public:
  FV_INTERFACES(IQBLock, ICVLock)
  explicit TQBBasicLock(TQBPropUpdateFunc ANotify = {}) : FNotify(std::move(ANotify)) {}
  void ChangeNotify() override {
    if (FNotify)
      FNotify();
  }

protected:
  TQBPropUpdateFunc FNotify;
};

// The lock over an underlying TCVLock, new or shared with another IQBLock.
class TQBLock : public TQBBasicLock {
public:
  // A new underlying lock.
  explicit TQBLock(TQBPropUpdateFunc ANotify = {});
  // Shares ALock's underlying lock, with a notification of its own.
  TQBLock(const Ref<IQBLock>& ALock, TQBPropUpdateFunc ANotify);

  static Ref<IQBLock> Create(TQBPropUpdateFunc ANotify = {});
  static Ref<IQBLock> CreateCopy(const Ref<IQBLock>& ALock, TQBPropUpdateFunc ANotify = {});

  Ref<ICVLockSection> ReadLock() override { return FLock->ReadLock(); }
  Ref<ICVLockSection> WriteLock() override { return FLock->WriteLock(); }
  Ref<ICVLockSection> StopLock() override { return FLock->StopLock(); }
  Ref<ICVLockSection> UnlockAll() override { return FLock->UnlockAll(); }
  Ref<ICVLockSection> UnlockAllLockInOrder(const Ref<ICVLock>& AFirstLock) override {
    return FLock->UnlockAllLockInOrder(AFirstLock);
  }
  TCVLock* Instance() override { return FLock->Instance(); }

private:
  Ref<ICVLock> FLock;
};
