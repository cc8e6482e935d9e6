/*
 * Asks for a pump through a pin, and finds the topmost window whose parent or owner chain reaches
 * a given window's thread.
 */
#include "platform/win/WinApi.h"
#include "signal/streams/TRStreamTypes.h"

void GQBPinQueryPumpOperation(TCVPin* APin, TCVPin* AOtherPin, OpRef& AOperation, TObject*& APump) {
  if (!APin)
    return;
  // An operation that is already a pump request is reused; any other is replaced by one carrying
  // the caller's pump.
  if (!OpIs<TCVPumpRequestOperation>(AOperation))
    AOperation = MakeOp<TCVPumpRequestOperation>(APump, ptSlave, 0, 0.0f);
  if (AOtherPin)
    APin->NotifyPin(AOtherPin, AOperation);
  else
    APin->Notify(AOperation);
  // Read back after the send, so a pump set by a receiver reaches the caller.
  APump = OpAs<TCVPumpRequestOperation>(AOperation)->Pump;
}

HWND GQBFindTopmost(HWND AWnd) {
  if (!AWnd)
    return 0;
  struct Search {
    DWORD thread;
    HWND found;
  } search{GetWindowThreadProcessId(AWnd, nullptr), 0};
  if (!search.thread)
    return 0;
  // Top-level windows come in top-to-bottom order, so the first match ends the search.
  EnumWindows(
      [](HWND wnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        // Up the parents and owners; the depth bound guards against a cycle.
        HWND w = wnd;
        for (int depth = 0; w && depth < 256; ++depth, w = GetParent(w))
          if (GetWindowThreadProcessId(w, nullptr) == s->thread) {
            s->found = wnd;
            return FALSE;
          }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}
