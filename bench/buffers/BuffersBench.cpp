// Create + write + release of a 512-double (4 KiB) buffer. "Write" takes the
// writable pointer and stores the first and the last element, as a producer
// does before filling a block; filling all 4 KiB would cost the same on both
// sides and hide the allocation cost being measured.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/Compare.h"
#include "signal/buffers/TRRealBuffer.h"

namespace {

constexpr Cardinal kCount = 512;

void Start() { rtl::InitializeUnit(TRSimpleDataBufferUnit); }

void Ours(benchmark::State& state) {
  Start();
  for (auto _ : state) {
    Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(kCount);
    double* p = b->Write();
    p[0] = 1;
    p[kCount - 1] = 2;
    benchmark::DoNotOptimize(p);
  }
}

void PeerMalloc(benchmark::State& state) {
  for (auto _ : state) {
    auto* p = static_cast<double*>(std::malloc(kCount * sizeof(double)));
    p[0] = 1;
    p[kCount - 1] = 2;
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

void PeerShared(benchmark::State& state) {
  for (auto _ : state) {
    auto v = std::make_shared<std::vector<double>>(kCount);
    double* p = v->data();
    p[0] = 1;
    p[kCount - 1] = 2;
    benchmark::DoNotOptimize(p);
  }
}

void OursOnce() {
  Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(kCount);
  double* p = b->Write();
  p[0] = 1;
  p[kCount - 1] = 2;
  benchmark::DoNotOptimize(p);
}

// One thread: interleaved through the shared reporter. Eight threads: Google
// Benchmark's threaded runs, compared in rounds by the same reporter.
const int kOne = fvbench::Compare("buffers_create_write_release", [] {
  Start();
  return fvbench::Sides{OursOnce, [] {
                          auto* p = static_cast<double*>(std::malloc(kCount * sizeof(double)));
                          p[0] = 1;
                          p[kCount - 1] = 2;
                          benchmark::DoNotOptimize(p);
                          std::free(p);
                        }};
});
const int kShared = fvbench::Compare("buffers_create_write_release_shared", [] {
  Start();
  return fvbench::Sides{OursOnce, [] {
                          auto v = std::make_shared<std::vector<double>>(kCount);
                          double* p = v->data();
                          p[0] = 1;
                          p[kCount - 1] = 2;
                          benchmark::DoNotOptimize(p);
                        }};
});

}  // namespace

BENCHMARK(Ours)->Name("buffers_create_write_release_8threads/ours")->Threads(8)->Unit(benchmark::kNanosecond);
BENCHMARK(PeerMalloc)->Name("buffers_create_write_release_8threads/peer")->Threads(8)->Unit(benchmark::kNanosecond);
BENCHMARK(Ours)->Name("buffers_create_write_release_8threads_shared/ours")->Threads(8)->Unit(benchmark::kNanosecond);
BENCHMARK(PeerShared)
    ->Name("buffers_create_write_release_8threads_shared/peer")
    ->Threads(8)
    ->Unit(benchmark::kNanosecond);
