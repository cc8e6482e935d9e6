// Shared pieces of the run time's tests: starting the run time and making its
// objects through the COM kernel, as programs do; scratch files and the tools
// that make fixtures.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "directshow/DSBaseClass.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowRuntime.h"
#include "rtl/ByteOrder.h"
#include "rtl/tests/FileBytes.h"
#include "rtl/tests/LimitFileSize.h"

namespace dshowtest {

// A scratch file name of this process.
inline std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("dshow_" + std::to_string(::getpid()) + "_" + name)).string();
}

inline std::vector<std::uint8_t> ReadAll(const std::string& path) { return testkit::FileBytes(path); }

// The top-level chunks of a RIFF file: fourcc (a list's type for LIST),
// stated size and offset of the header.
struct TopChunk {
  std::string id;
  std::uint32_t size;
  std::size_t at;
};
inline std::vector<TopChunk> TopChunks(const std::vector<std::uint8_t>& b) {
  std::vector<TopChunk> out;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = rtl::GetLE32(&b[at + 4]);
    const bool list = std::string(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at) + 4) == "LIST";
    const std::size_t name = list && at + 12 <= b.size() ? at + 8 : at;
    out.push_back({std::string(b.begin() + static_cast<std::ptrdiff_t>(name), b.begin() + static_cast<std::ptrdiff_t>(name) + 4), size, at});
    at += 8 + std::size_t{size} + (size & 1);
  }
  return out;
}

// Runs a command (sox, ffmpeg); true when it succeeded.
inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A typed out-pointer into a Ref (which keeps the reference it receives).
template <class I>
I** Out(Ref<I>& r) {
  return reinterpret_cast<I**>(r.out());
}

using testkit::LimitFileSize;

inline void StartRunTime() { rtl::InitializeUnit(dshow::DShowUnit); }

template <class I>
Ref<I> CreateObject(const CLSID& clsid) {
  StartRunTime();
  Ref<I> out;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::IID, out.out()), S_OK);
  return out;
}

// The filters of a graph, as its enumerator lists them.
inline std::vector<Ref<IBaseFilter>> GraphFiltersOf(IFilterGraph* graph) {
  std::vector<Ref<IBaseFilter>> out;
  Ref<IEnumFilters> e;
  graph->EnumFilters(Out(e));
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  while (e->Next(1, &f, &got) == S_OK)
    out.push_back(Ref<IBaseFilter>::Adopt(f));
  return out;
}

// The pin of a direction on a filter, past `skip` others of that direction;
// null when there is none.
inline Ref<IPin> FilterPinOf(IBaseFilter* f, PIN_DIRECTION dir, int skip = 0) {
  Ref<IEnumPins> e;
  f->EnumPins(Out(e));
  IPin* p = nullptr;
  ULONG got = 0;
  while (e->Next(1, &p, &got) == S_OK) {
    Ref<IPin> pin = Ref<IPin>::Adopt(p);
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == dir && skip-- == 0)
      return pin;
  }
  return nullptr;
}

// How many filters the graph holds.
inline ULONG FilterCount(IGraphBuilder* graph) {
  Ref<IEnumFilters> e;
  EXPECT_EQ(graph->EnumFilters(Out(e)), S_OK);
  ULONG n = 0;
  IBaseFilter* f = nullptr;
  while (e->Next(1, &f, nullptr) == S_OK) {
    f->_Release();
    ++n;
  }
  return n;
}

inline Ref<IMemAllocator> CommittedAllocator(long buffers, long size, long align = 1, long prefix = 0) {
  Ref<IMemAllocator> alloc = CreateObject<IMemAllocator>(CLSID_MemoryAllocator);
  ALLOCATOR_PROPERTIES want{buffers, size, align, prefix}, got{};
  EXPECT_EQ(alloc->SetProperties(&want, &got), S_OK);
  EXPECT_EQ(alloc->Commit(), S_OK);
  return alloc;
}

}  // namespace dshowtest
