// The control and event interfaces of the filter graph manager, under their
// published names and identities. They belong with the vocabulary in
// directshow/GZDirectShow.h; they stay here until a system unit needs them.
//
// The graph (CLSID_FilterGraph) holds one reference on each filter it holds,
// and a filter holds its graph without one. Event parameters are plain values
// (FreeEventParams frees nothing). The handle of GetEventHandle is the
// graph's and lives as long as the graph.
#pragma once

#include "directshow/GZDirectShow.h"

using OAFilterState = long;
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;

struct IMediaControl : IDispatch {
  FV_IID("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;
  virtual HRESULT RenderFile(BSTR strFilename) = 0;
  virtual HRESULT AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) = 0;
  virtual HRESULT get_FilterCollection(IDispatch** ppUnk) = 0;
  virtual HRESULT get_RegFilterCollection(IDispatch** ppUnk) = 0;
  virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IDispatch {
  FV_IID("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT GetEventHandle(OAEVENT* hEvent) = 0;
  // E_ABORT when no event came within msTimeout.
  virtual HRESULT GetEvent(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) = 0;
  virtual HRESULT WaitForCompletion(long msTimeout, long* pEvCode) = 0;
  virtual HRESULT CancelDefaultHandling(long lEvCode) = 0;
  virtual HRESULT RestoreDefaultHandling(long lEvCode) = 0;
  virtual HRESULT FreeEventParams(long lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  FV_IID("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
  // Posts lMsg (wParam 0, lParam lInstanceData) to hwnd while events wait.
  virtual HRESULT SetNotifyWindow(OAHWND hwnd, long lMsg, LONG_PTR lInstanceData) = 0;
  virtual HRESULT SetNotifyFlags(long lNoNotifyFlags) = 0;
  virtual HRESULT GetNotifyFlags(long* lplNoNotifyFlags) = 0;
};

constexpr long AM_MEDIAEVENT_NONOTIFY = 0x01;
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = static_cast<HRESULT>(0x80040240u);
constexpr HRESULT VFW_S_PARTIAL_RENDER = 0x00040242;
