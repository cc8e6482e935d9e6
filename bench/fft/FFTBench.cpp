// Transform time of our engine beside FFTW (FFTW_MEASURE, one thread, plan
// made outside the timing, both on 32-byte aligned buffers) for complex 64fc
// and real 64f data, orders 6 to 20:
//   fft_c2c_<order>: forward complex transform, out of place, caller work buffer
//   fft_r2c_<order>: forward real transform into CCS (FFTW's r2c output layout)
// The same cases with our kernel set held to AVX2 are fft_avx2_c2c_<order> and
// fft_avx2_r2c_<order> (where the processor runs AVX2).
#include <fftw3.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/Compare.h"
#include "fft/FFTComplex.h"
#include "fft/FFTKernels.h"
#include "fft/FFTReal.h"
#include "fft/FFTSetup.h"

namespace {

void fill(double* p, std::size_t n) {
  std::mt19937_64 g(42);
  std::uniform_real_distribution<double> u(-1, 1);
  for (std::size_t i = 0; i < n; ++i)
    p[i] = u(g);
}

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
struct OurFree {
  void operator()(void* p) const { fftFree(p); }
};

// Our side and FFTW's side of one case, made once.
struct Case {
  bool real = false;
  FFTSpec* spec = nullptr;
  std::unique_ptr<Ipp8u, OurFree> work;
  std::unique_ptr<double, OurFree> in, out;
  std::unique_ptr<double, FftwFree> pin, pout;
  fftw_plan plan = nullptr;

  Case(int n, bool isReal) : real(isReal) {
    const std::size_t N = std::size_t(1) << n;
    int size = 0;
    const IppStatus st = real ? ippsFFTInitAlloc_R_64f(&spec, n, kFFTNoDiv, 0)
                              : ippsFFTInitAlloc_C_64fc(&spec, n, kFFTNoDiv, 0);
    if (st != 0)
      throw std::runtime_error("FFT specification: status " + std::to_string(st));
    const IppStatus sb = real ? fftGetBufSize_R_64f(spec, &size) : fftGetBufSize_C_64fc(spec, &size);
    if (sb != 0)
      throw std::runtime_error("FFT buffer size: status " + std::to_string(sb));
    work.reset(static_cast<Ipp8u*>(fftMalloc(size > 0 ? size : 1)));
    in.reset(static_cast<double*>(fftMalloc(std::int64_t(16 * N))));
    out.reset(static_cast<double*>(fftMalloc(std::int64_t(16 * N + 16))));
    pin.reset(static_cast<double*>(fftw_malloc(16 * N)));
    pout.reset(static_cast<double*>(fftw_malloc(16 * N + 16)));
    if (!work || !in || !out || !pin || !pout)
      throw std::runtime_error("allocation failed");
    // FFTW_MEASURE overwrites its buffers while it plans: fill them afterwards.
    if (real)
      plan = fftw_plan_dft_r2c_1d(int(N), pin.get(), reinterpret_cast<fftw_complex*>(pout.get()), FFTW_MEASURE);
    else
      plan = fftw_plan_dft_1d(int(N), reinterpret_cast<fftw_complex*>(pin.get()),
                              reinterpret_cast<fftw_complex*>(pout.get()), FFTW_FORWARD, FFTW_MEASURE);
    if (!plan)
      throw std::runtime_error("FFTW plan failed");
    const std::size_t values = real ? N : 2 * N;
    fill(in.get(), values);
    fill(pin.get(), values);
  }
  ~Case() {
    if (plan)
      fftw_destroy_plan(plan);
    if (spec)
      (void)(real ? ippsFFTFree_R_64f(spec) : ippsFFTFree_C_64fc(spec));
  }
  void ours() const {
    if (real)
      ippsFFTFwd_RToCCS_64f(in.get(), out.get(), spec, work.get());
    else
      ippsFFTFwd_CToC_64fc(reinterpret_cast<const Ipp64fc*>(in.get()), reinterpret_cast<Ipp64fc*>(out.get()), spec,
                           work.get());
  }
  void peer() const { fftw_execute(plan); }
};

void add(const std::string& name, int n, bool real, fvcpu::Level level) {
  // Cases run one at a time, so each sets the level its group holds.
  fvbench::Compare(name, [=] {
    fftimpl::limitKernels(level);
    auto c = std::make_shared<Case>(n, real);
    return fvbench::Sides{[c] { c->ours(); }, [c] { c->peer(); }};
  });
}

int registerAll() {
  for (int pass = 0; pass < 2; ++pass) {
    const bool held = pass == 1;
    if (held && !fvcpu::Dispatch<int>::Available(fvcpu::Level::Avx2))
      break;
    const std::string prefix = held ? "fft_avx2_" : "fft_";
    const fvcpu::Level level = held ? fvcpu::Level::Avx2 : fvcpu::Level::Avx512;
    for (int n = 6; n <= 20; ++n) {
      add(prefix + "c2c_" + std::to_string(n), n, false, level);
      add(prefix + "r2c_" + std::to_string(n), n, true, level);
    }
  }
  return 0;
}

const int kRegistered = registerAll();

}  // namespace
