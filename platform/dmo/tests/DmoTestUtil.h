// Helpers of the DMO layer's tests: a plain media buffer, running outside
// tools, raw sample files and a DMO made from a plugin with its types set.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/com/ComApi.h"
#include "platform/dmo/DmoApi.h"
#include "platform/mm/MMTypes.h"

namespace dmotest {

class TDmoTestBuffer : public TInterfacedObject, public IMediaBuffer {
public:
  FV_INTERFACES(IMediaBuffer)
  explicit TDmoTestBuffer(std::size_t max) : Bytes(max) {}
  HRESULT SetLength(DWORD cb) override {
    if (cb > Bytes.size())
      return E_INVALIDARG;
    Length = cb;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* p) override {
    *p = static_cast<DWORD>(Bytes.size());
    return S_OK;
  }
  HRESULT GetBufferAndLength(BYTE** pp, DWORD* pl) override {
    if (pp)
      *pp = Bytes.data();
    if (pl)
      *pl = Length;
    return S_OK;
  }
  std::vector<BYTE> Bytes;
  DWORD Length = 0;
};

inline Ref<TDmoTestBuffer> MakeDmoBuffer(const void* data, std::size_t bytes, std::size_t max = 0) {
  Ref<TDmoTestBuffer> b(Create<TDmoTestBuffer>(std::max(bytes, max)));
  if (bytes)
    std::memcpy(b->Bytes.data(), data, bytes);
  b->Length = static_cast<DWORD>(bytes);
  return b;
}

// Runs a shell command; true when it exited with 0.
inline bool DmoRun(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

inline std::string DmoCapture(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
      out.append(buf, n);
    pclose(f);
  }
  return out;
}

template <class T>
std::vector<T> DmoReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

// A scratch directory removed with the object.
struct DmoTempDir {
  DmoTempDir() {
    char tmpl[] = "/tmp/dmotestXXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~DmoTempDir() { DmoRun("rm -rf '" + Path + "'"); }
  std::string Path;
};

// The audio type of a DMO's streams.
struct DmoWaveType {
  DmoWaveType(bool isFloat, int channels, std::uint32_t rate) {
    w.wFormatTag = isFloat ? 3 : 1;
    w.nChannels = static_cast<std::uint16_t>(channels);
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = isFloat ? 32 : 16;
    w.nBlockAlign = static_cast<std::uint16_t>(channels * w.wBitsPerSample / 8);
    w.nAvgBytesPerSec = rate * w.nBlockAlign;
    w.cbSize = 0;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = isFloat ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.bFixedSizeSamples = 1;
    mt.lSampleSize = w.nBlockAlign;
    mt.cbFormat = sizeof w;
    mt.pbFormat = reinterpret_cast<BYTE*>(&w);
  }
  DmoWaveType(const DmoWaveType&) = delete;
  WAVEFORMATEX w{};
  AM_MEDIA_TYPE mt{};
};

// The DMO of the plugin with this id, with its types set (nullptr on failure).
inline Ref<IMediaObject> MakePluginDmo(std::uint32_t id, bool isFloat = true, int channels = 2,
                                       std::uint32_t rate = 44100) {
  Ref<IMediaObject> mo;
  if (CoCreateInstance(dmo::LadspaClassId(id), nullptr, CLSCTX_INPROC, IMediaObject::IID,
                       reinterpret_cast<void**>(mo.out())) != S_OK)
    return nullptr;
  DmoWaveType t(isFloat, channels, rate);
  if (mo->SetInputType(0, &t.mt, 0) != S_OK || mo->SetOutputType(0, &t.mt, 0) != S_OK)
    return nullptr;
  return mo;
}

// Puts samples through the DMO in buffers of `frames` frames; the output
// in one vector. Fails the test on any refused call.
template <class T>
std::vector<T> DmoProcessAll(IMediaObject* mo, const std::vector<T>& in, int channels, std::size_t frames,
                             const std::function<void(std::size_t)>& beforeBuffer = {}) {
  std::vector<T> out;
  const std::size_t step = frames * channels;
  for (std::size_t at = 0, n = 0; at < in.size(); at += step, ++n) {
    if (beforeBuffer)
      beforeBuffer(n);
    const std::size_t count = std::min(step, in.size() - at);
    auto inBuf = MakeDmoBuffer(&in[at], count * sizeof(T));
    EXPECT_EQ(S_OK, mo->ProcessInput(0, inBuf.get(), 0, 0, 0));
    auto outBuf = MakeDmoBuffer(nullptr, 0, count * sizeof(T));
    DMO_OUTPUT_DATA_BUFFER ob{outBuf.get(), 0, 0, 0};
    DWORD status = 0;
    EXPECT_EQ(S_OK, mo->ProcessOutput(0, 1, &ob, &status));
    EXPECT_EQ(count * sizeof(T), outBuf->Length);
    const T* p = reinterpret_cast<const T*>(outBuf->Bytes.data());
    out.insert(out.end(), p, p + outBuf->Length / sizeof(T));
  }
  return out;
}

// Starts the COM kernel and the DMO layer once per process.
struct DmoUnitStarter {
  DmoUnitStarter() { rtl::InitializeUnit(dmo::DmoUnit); }
};
inline void StartDmoUnit() { static DmoUnitStarter s; }

}  // namespace dmotest
