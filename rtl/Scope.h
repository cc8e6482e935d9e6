// Scope guards: state put back when a scope ends, however it ends.
//
//   rtl::ScopeExit     runs a callable on scope exit (normal or by exception);
//                      Dismiss() cancels it.
//   rtl::ValueSetter   sets a variable (plain or std::atomic) for the scope and
//                      puts the old value back at its end.
//   rtl::ScopeFail     runs a callable only when the scope is left by an
//                      exception.
//   rtl::UpdateGuard   calls BeginUpdate() now and EndUpdate() at scope exit on
//                      any object that has the pair.
//
// None of them owns what it refers to: the variable or object must outlive the
// guard. The restoring call of ScopeExit, ScopeFail and ValueSetter must not
// throw; if it does, the program terminates (destructors are noexcept), so keep
// those undo steps to assignments and unlocks, or wrap them in CatchAll.
//
// EndUpdate is different: it usually tells listeners of the change, and their
// errors matter. On a normal exit UpdateGuard lets an exception of EndUpdate
// pass, as a call of EndUpdate at the end of the scope would; while an
// exception is already on its way, EndUpdate's own is dropped, so the first
// error is the one reported.
#pragma once

#include <atomic>
#include <exception>
#include <type_traits>
#include <utility>

namespace rtl {

template <class F>
class [[nodiscard]] ScopeExit {
public:
  explicit ScopeExit(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : FFn(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (FActive)
      FFn();
  }
  void Dismiss() noexcept { FActive = false; }

private:
  F FFn;
  bool FActive = true;
};

// Runs f only when the scope is left by an exception (the undo of a step that
// must not stay half done).
template <class F>
class [[nodiscard]] ScopeFail {
public:
  explicit ScopeFail(F f) noexcept(std::is_nothrow_move_constructible_v<F>)
      : FFn(std::move(f)), FExceptions(std::uncaught_exceptions()) {}
  ScopeFail(const ScopeFail&) = delete;
  ScopeFail& operator=(const ScopeFail&) = delete;
  ~ScopeFail() {
    if (std::uncaught_exceptions() > FExceptions)
      FFn();
  }

private:
  F FFn;
  int FExceptions;
};

template <class T>
class [[nodiscard]] ValueSetter {
public:
  ValueSetter(T& var, T value) : FVar(var), FOld(std::exchange(var, std::move(value))) {}
  ValueSetter(const ValueSetter&) = delete;
  ValueSetter& operator=(const ValueSetter&) = delete;
  ~ValueSetter() { FVar = std::move(FOld); }
  const T& Old() const noexcept { return FOld; }

private:
  T& FVar;
  T FOld;
};

template <class T>
class [[nodiscard]] ValueSetter<std::atomic<T>> {
public:
  ValueSetter(std::atomic<T>& var, T value) : FVar(var), FOld(var.exchange(value)) {}
  ValueSetter(const ValueSetter&) = delete;
  ValueSetter& operator=(const ValueSetter&) = delete;
  ~ValueSetter() { FVar.store(FOld); }
  T Old() const noexcept { return FOld; }

private:
  std::atomic<T>& FVar;
  T FOld;
};

template <class T, class V>
ValueSetter(std::atomic<T>&, V) -> ValueSetter<std::atomic<T>>;

template <class Obj>
class [[nodiscard]] UpdateGuard {
public:
  explicit UpdateGuard(Obj& obj) : FObj(obj), FExceptions(std::uncaught_exceptions()) { FObj.BeginUpdate(); }
  UpdateGuard(const UpdateGuard&) = delete;
  UpdateGuard& operator=(const UpdateGuard&) = delete;
  ~UpdateGuard() noexcept(false) {
    if (std::uncaught_exceptions() <= FExceptions) {
      FObj.EndUpdate();
      return;
    }
    try {
      FObj.EndUpdate();
    } catch (...) {
      // The error already on its way is the one reported.
    }
  }

private:
  Obj& FObj;
  int FExceptions;
};

}  // namespace rtl
