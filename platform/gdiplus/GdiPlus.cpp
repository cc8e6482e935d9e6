/*
 * Keeps one process-wide registry of library starts and message-loop hooks, with a single mutex
 * around each access to it. GdiplusStartup checks its arguments, takes the next id as its token
 * and, when the background thread is suppressed, hands out Hook and Unhook as function pointers.
 * Hooks draw ids from the same counter and need an active start. The testing functions read the
 * same registry and log.
 */
#include "platform/gdiplus/GdiPlus.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "platform/gdiplus/GdiPlusTesting.h"

namespace {

struct State {
  std::mutex mu;
  std::set<ULONG_PTR> starts;
  std::set<ULONG_PTR> hooks;
  ULONG_PTR next = 1;
  std::vector<String> log;
};

State& S() {
  static State* s = new State;  // never destroyed: units may end after static destructors
  return *s;
}

GpStatus Hook(ULONG_PTR* token) {
  if (!token)
    return GpStatus::InvalidParameter;
  std::lock_guard lk(S().mu);
  if (S().starts.empty()) {
    *token = 0;
    return GpStatus::GdiplusNotInitialized;
  }
  *token = S().next++;
  S().hooks.insert(*token);
  S().log.push_back("hook " + std::to_string(*token));
  return GpStatus::Ok;
}

void Unhook(ULONG_PTR token) {
  std::lock_guard lk(S().mu);
  if (S().hooks.erase(token))
    S().log.push_back("unhook " + std::to_string(token));
}

}  // namespace

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  // Cleared before the checks, so that each refusal below leaves 0 in a token the caller did
  // supply.
  if (token)
    *token = 0;
  if (!token || !input)
    return GpStatus::InvalidParameter;
  if (input->GdiplusVersion != 1)
    return GpStatus::UnsupportedGdiplusVersion;
  if (input->SuppressBackgroundThread && !output)
    return GpStatus::InvalidParameter;
  std::lock_guard lk(S().mu);
  *token = S().next++;
  S().starts.insert(*token);
  S().log.push_back("startup " + std::to_string(*token));
  if (output) {
    const bool hooks = input->SuppressBackgroundThread != FALSE;
    output->NotificationHook = hooks ? &Hook : nullptr;
    output->NotificationUnhook = hooks ? &Unhook : nullptr;
  }
  return GpStatus::Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  std::lock_guard lk(S().mu);
  if (!S().starts.erase(token))
    return;
  S().log.push_back("shutdown " + std::to_string(token));
  // Hooks are not tied to one start: with two starts active, ending the first leaves them in
  // place, and ending the second drops them.
  if (S().starts.empty() && !S().hooks.empty()) {
    std::fprintf(stderr, "graphics shut down with %zu notification hook(s) still in place\n", S().hooks.size());
    S().hooks.clear();
  }
}

namespace gdiplus::testing {

std::vector<String> CallLog() {
  std::lock_guard lk(S().mu);
  return S().log;
}
void ClearCallLog() {
  std::lock_guard lk(S().mu);
  S().log.clear();
}
int ActiveStartups() {
  std::lock_guard lk(S().mu);
  return static_cast<int>(S().starts.size());
}
int ActiveHooks() {
  std::lock_guard lk(S().mu);
  return static_cast<int>(S().hooks.size());
}

}  // namespace gdiplus::testing
