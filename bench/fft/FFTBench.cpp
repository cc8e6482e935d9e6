// Transform time of our engine beside FFTW (FFTW_MEASURE, one thread, plan
// made outside the timed loop) for complex 64fc and real 64f data.
//   fft_c2c_<order>: forward complex transform, out of place, caller work buffer
//   fft_r2c_<order>: forward real transform into CCS (FFTW's r2c output layout)
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fft/FFTComplex.h"
#include "fft/FFTReal.h"
#include "fft/FFTSetup.h"

namespace {

void fill(double* p, std::size_t n) {
  std::mt19937_64 g(42);
  std::uniform_real_distribution<double> u(-1, 1);
  for (std::size_t i = 0; i < n; ++i)
    p[i] = u(g);
}

void setCounters(benchmark::State& state, std::size_t N, double flopsPerPoint) {
  state.counters["MFLOPS"] = benchmark::Counter(flopsPerPoint * double(N) * std::log2(double(N)) * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void complexOurs(benchmark::State& state, int n) {
  const std::size_t N = std::size_t(1) << n;
  FFTSpec* spec = nullptr;
  int size = 0;
  if (ippsFFTInitAlloc_C_64fc(&spec, n, kFFTNoDiv, 0) != 0 || fftGetBufSize_C_64fc(spec, &size) != 0) {
    state.SkipWithError("FFT set-up failed");
    ippsFFTFree_C_64fc(spec);
    return;
  }
  auto* work = static_cast<Ipp8u*>(fftMalloc(size > 0 ? size : 1));
  auto* in = fftMalloc_64fc(std::int64_t(N));
  auto* out = fftMalloc_64fc(std::int64_t(N));
  if (!work || !in || !out) {
    state.SkipWithError("allocation failed");
    fftFree(in);
    fftFree(out);
    fftFree(work);
    ippsFFTFree_C_64fc(spec);
    return;
  }
  fill(reinterpret_cast<double*>(in), 2 * N);
  // One call outside the timed loop touches every page, as FFTW's planning does.
  ippsFFTFwd_CToC_64fc(in, out, spec, work);
  for (auto _ : state) {
    ippsFFTFwd_CToC_64fc(in, out, spec, work);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  setCounters(state, N, 5);
  fftFree(in);
  fftFree(out);
  fftFree(work);
  ippsFFTFree_C_64fc(spec);
}

void complexPeer(benchmark::State& state, int n) {
  const std::size_t N = std::size_t(1) << n;
  auto* in = fftw_alloc_complex(N);
  auto* out = fftw_alloc_complex(N);
  fftw_plan p = fftw_plan_dft_1d(int(N), in, out, FFTW_FORWARD, FFTW_MEASURE);
  fill(reinterpret_cast<double*>(in), 2 * N);
  fftw_execute(p);
  for (auto _ : state) {
    fftw_execute(p);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  setCounters(state, N, 5);
  fftw_destroy_plan(p);
  fftw_free(in);
  fftw_free(out);
}

void realOurs(benchmark::State& state, int n) {
  const std::size_t N = std::size_t(1) << n;
  FFTSpec* spec = nullptr;
  int size = 0;
  if (ippsFFTInitAlloc_R_64f(&spec, n, kFFTNoDiv, 0) != 0 || fftGetBufSize_R_64f(spec, &size) != 0) {
    state.SkipWithError("FFT set-up failed");
    ippsFFTFree_R_64f(spec);
    return;
  }
  auto* work = static_cast<Ipp8u*>(fftMalloc(size > 0 ? size : 1));
  auto* in = fftMalloc_64f(std::int64_t(N));
  auto* out = fftMalloc_64f(std::int64_t(N + 2));
  if (!work || !in || !out) {
    state.SkipWithError("allocation failed");
    fftFree(in);
    fftFree(out);
    fftFree(work);
    ippsFFTFree_R_64f(spec);
    return;
  }
  fill(in, N);
  ippsFFTFwd_RToCCS_64f(in, out, spec, work);
  for (auto _ : state) {
    ippsFFTFwd_RToCCS_64f(in, out, spec, work);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  setCounters(state, N, 2.5);
  fftFree(in);
  fftFree(out);
  fftFree(work);
  ippsFFTFree_R_64f(spec);
}

void realPeer(benchmark::State& state, int n) {
  const std::size_t N = std::size_t(1) << n;
  auto* in = fftw_alloc_real(N);
  auto* out = fftw_alloc_complex(N / 2 + 1);
  fftw_plan p = fftw_plan_dft_r2c_1d(int(N), in, out, FFTW_MEASURE);
  fill(in, N);
  fftw_execute(p);
  for (auto _ : state) {
    fftw_execute(p);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  setCounters(state, N, 2.5);
  fftw_destroy_plan(p);
  fftw_free(in);
  fftw_free(out);
}

int registerAll() {
  for (int n = 6; n <= 20; ++n) {
    const std::string c = "fft_c2c_" + std::to_string(n), r = "fft_r2c_" + std::to_string(n);
    benchmark::RegisterBenchmark((c + "/ours").c_str(), complexOurs, n)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark((c + "/peer").c_str(), complexPeer, n)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark((r + "/ours").c_str(), realOurs, n)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark((r + "/peer").c_str(), realPeer, n)->Unit(benchmark::kNanosecond);
  }
  return 0;
}

const int kRegistered = registerAll();

}  // namespace
