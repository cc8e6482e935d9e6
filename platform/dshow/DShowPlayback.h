// The stock filters of playback beside the source, decoders and renderer:
// the ACM Wrapper, the Null Renderer, the Sample Grabber and the Infinite Pin
// Tee, with the interfaces they answer that the vocabulary in directshow/
// does not hold yet (ISampleGrabber, IBasicAudio). Nothing outside this
// folder includes it: programs reach the filters through CoCreateInstance.
#pragma once

#include "directshow/GZDirectShow.h"

// Configures a sample grabber: the type it accepts, what it keeps and whom it calls.
struct ISampleGrabber : IInterface {
  FV_IID("{6B652FFF-11FE-4FCE-92AD-0266B5D7C78F}");
  // Stops the graph's stream after the first sample (EC_COMPLETE, then nothing more).
  virtual HRESULT SetOneShot(BOOL OneShot) = 0;
  // The partial type the input accepts (major, subtype and format type when not null).
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) = 0;
  // A deep copy of the input's connection type (the caller frees it).
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) = 0;
  virtual HRESULT SetBufferSamples(BOOL BufferThem) = 0;
  // With pBuffer nullptr, the size of the kept sample; else a copy of it.
  virtual HRESULT GetCurrentBuffer(long* pBufferSize, long* pBuffer) = 0;
  virtual HRESULT GetCurrentSample(IMediaSample** ppSample) = 0;
  // 0: SampleCB, 1: BufferCB; the callback is not counted.
  virtual HRESULT SetCallback(ISampleGrabberCB* pCallback, long WhichMethodToCallback) = 0;
};

// Volume in 1/100 dB (-10000 .. 0) and balance (-10000 left .. 10000 right).
struct IBasicAudio : IDispatch {
  FV_IID("{56A868B3-0AD4-11CE-B03A-0020AF0BA770}");
  virtual HRESULT put_Volume(long lVolume) = 0;
  virtual HRESULT get_Volume(long* plVolume) = 0;
  virtual HRESULT put_Balance(long lBalance) = 0;
  virtual HRESULT get_Balance(long* plBalance) = 0;
};

inline constexpr GUID IID_ISampleGrabber = ISampleGrabber::IID;
inline constexpr GUID CLSID_AcmWrapper = GUID::Literal("{3C1C7E2A-5D0B-4E0F-9A61-2F1B8D6C4E03}");
inline constexpr GUID CLSID_InfTee = GUID::Literal("{3C1C7E2A-5D0B-4E0F-9A61-2F1B8D6C4E04}");

namespace dshow {

HRESULT CreateAcmWrapper(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateSampleGrabber(IUnknown* outer, REFIID iid, void** obj);
HRESULT CreateInfTee(IUnknown* outer, REFIID iid, void** obj);

}  // namespace dshow
