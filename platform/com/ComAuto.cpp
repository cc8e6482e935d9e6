/*
 * Answers type-library loading with a fixed failure and a null result, and forwards property
 * frames to one process-wide presenter guarded by a mutex.
 */
#include "platform/com/ComAuto.h"

#include <mutex>

namespace {
std::mutex g_presenterLock;
com::PropertyFramePresenter g_presenter;
}  // namespace

HRESULT LoadRegTypeLib(const GUID&, std::uint16_t, std::uint16_t, LCID, ITypeLib** pptlib) {
  if (!pptlib)
    return E_POINTER;
  *pptlib = nullptr;
  return TYPE_E_CANTLOADLIBRARY;
}

HRESULT LoadTypeLib(LPCOLESTR, ITypeLib** pptlib) {
  if (!pptlib)
    return E_POINTER;
  *pptlib = nullptr;
  return TYPE_E_CANTLOADLIBRARY;
}

HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT, UINT, LPCOLESTR lpszCaption, ULONG cObjects, IUnknown** ppUnk,
                               ULONG cPages, const CLSID* pPageClsID, LCID, DWORD, void*) {
  com::PropertyFramePresenter presenter;
  {
    std::lock_guard guard(g_presenterLock);
    // The copy is called after the lock is dropped, so a presenter may show a frame or install
    // another presenter itself.
    presenter = g_presenter;
  }
  if (!presenter)
    return E_NOTIMPL;
  if ((cObjects && !ppUnk) || (cPages && !pPageClsID))
    return E_POINTER;
  return presenter(hwndOwner, com::FromWide(lpszCaption), ppUnk, cObjects, pPageClsID, cPages);
}

namespace com {
PropertyFramePresenter SetPropertyFramePresenter(PropertyFramePresenter presenter) {
  std::lock_guard guard(g_presenterLock);
  // Returns the old presenter so that a caller can put it back later.
  return std::exchange(g_presenter, std::move(presenter));
}
}  // namespace com
