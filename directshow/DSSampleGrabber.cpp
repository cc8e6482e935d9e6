/*
 * Serves the sample callback alone: SampleCB hands the sample on, while BufferCB accepts its data
 * and ignores it, so a grabber set to call BufferCB never reaches the handler.
 */
#include "directshow/DSSampleGrabber.h"

HRESULT TDSSampleGrabberCB::QueryInterface(const GUID& iid, void** obj) noexcept {
  return QueryInterfaceTable<ISampleGrabberCB>(this, iid, obj);
}

HRESULT TDSSampleGrabberCB::SampleCB(double SampleTime, IMediaSample* Sample) noexcept {
  if (FOnBuffer) {
    try {
      FOnBuffer(SampleTime, Sample);
    } catch (...) {
      // Nothing may leave a streaming thread of the graph.
    }
  }
  return S_OK;
}

HRESULT TDSSampleGrabberCB::BufferCB(double, BYTE*, long) noexcept { return S_OK; }
