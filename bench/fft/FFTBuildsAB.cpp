// fft_ab: two builds of the FFT library timed against each other in one
// process, for changes worth a few per cent, which runs of bench_fft on a
// shared machine do not resolve (its ratios move by more than that between
// runs). Each build is loaded into a link namespace of its own (dlmopen), the
// two sides get the same input, and samples of the two alternate (A B, B A,
// ...); the line gives the median of the per-pair ratios new / old and their
// 10th and 90th percentiles.
//
//   fft_ab OLD.so NEW.so LEVEL KIND ORDER...
//     OLD.so, NEW.so  copies of libfonvel-fft.so.0.1.0 (copy the old one away
//                     before rebuilding)
//     LEVEL           0 baseline, 1 held to AVX2, 2 AVX-512 (as limitKernels)
//     KIND            c2c, c2ci (inverse), r2c (into CCS) or c2r (from CCS)
//   e.g. taskset -c 6 fft_ab /tmp/old.so /tmp/new.so 1 c2c 6 7 8 9 10
// FV_AB_DST_OFFSET and FV_AB_SRC_OFFSET (bytes, multiples of 32) move the
// destination and the source, to look for aliasing between them and the
// stack copies.
// FV_AB_IN_PLACE=1 times the transforms in place (on the destination, whose
// values are left to grow from call to call).
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using InitFn = int (*)(void**, int, int, int);
using RunFn = int (*)(const void*, void*, const void*, void*);
using BufFn = int (*)(const void*, int*);
using MallocFn = void* (*)(long long);
using LimitFn = void (*)(int);

struct Build {
  InitFn initC = nullptr, initR = nullptr;
  RunFn c2c = nullptr, c2ci = nullptr, r2c = nullptr, c2r = nullptr;
  BufFn bufC = nullptr, bufR = nullptr;
  MallocFn malloc = nullptr;
  LimitFn limit = nullptr;
};

template <class F>
F symbol(void* h, const char* name) {
  void* p = dlsym(h, name);
  if (!p) {
    std::fprintf(stderr, "fft_ab: %s not found\n", name);
    std::exit(1);
  }
  return reinterpret_cast<F>(p);
}

Build load(const char* path) {
  void* h = dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "fft_ab: %s\n", dlerror());
    std::exit(1);
  }
  Build b;
  b.initC = symbol<InitFn>(h, "ippsFFTInitAlloc_C_64fc");
  b.initR = symbol<InitFn>(h, "ippsFFTInitAlloc_R_64f");
  b.c2c = symbol<RunFn>(h, "ippsFFTFwd_CToC_64fc");
  b.c2ci = symbol<RunFn>(h, "ippsFFTInv_CToC_64fc");
  b.r2c = symbol<RunFn>(h, "ippsFFTFwd_RToCCS_64f");
  b.c2r = symbol<RunFn>(h, "ippsFFTInv_CCSToR_64f");
  b.bufC = symbol<BufFn>(h, "fftGetBufSize_C_64fc");
  b.bufR = symbol<BufFn>(h, "fftGetBufSize_R_64f");
  b.malloc = symbol<MallocFn>(h, "fftMalloc");
  b.limit = symbol<LimitFn>(h, "_ZN7fftimpl12limitKernelsEN5fvcpu5LevelE");
  return b;
}

struct Side {
  Build b;
  RunFn run = nullptr;
  void* spec = nullptr;
  void* in = nullptr;
  void* out = nullptr;
  void* work = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: fft_ab OLD.so NEW.so LEVEL c2c|c2ci|r2c|c2r ORDER...\n");
    return 2;
  }
  const Build a = load(argv[1]), b = load(argv[2]);
  const int level = std::atoi(argv[3]);
  const std::string kind = argv[4];
  if (kind != "c2c" && kind != "c2ci" && kind != "r2c" && kind != "c2r") {
    std::fprintf(stderr, "fft_ab: unknown kind %s\n", kind.c_str());
    return 2;
  }
  a.limit(level);
  b.limit(level);
  const char* inPlaceEnv = std::getenv("FV_AB_IN_PLACE");
  const bool inPlace = inPlaceEnv && std::atoi(inPlaceEnv) != 0;
  const char* off = std::getenv("FV_AB_DST_OFFSET");
  const long dstOffset = off ? std::atol(off) : 0;
  const char* srcOff = std::getenv("FV_AB_SRC_OFFSET");
  const long srcOffset = srcOff ? std::atol(srcOff) : 0;
  const bool real = kind == "r2c" || kind == "c2r";
  for (int ai = 5; ai < argc; ++ai) {
    const int n = std::atoi(argv[ai]);
    if (n < 1 || n > 24) {
      std::fprintf(stderr, "fft_ab: order %d out of range 1..24\n", n);
      return 2;
    }
    Side s[2] = {{a}, {b}};
    for (Side& x : s) {
      if ((real ? x.b.initR : x.b.initC)(&x.spec, n, 8, 0) != 0) {
        std::fprintf(stderr, "fft_ab: specification of order %d failed\n", n);
        return 1;
      }
      int size = 0;
      (real ? x.b.bufR : x.b.bufC)(x.spec, &size);
      x.work = x.b.malloc(size > 0 ? size : 1);
      x.in = static_cast<char*>(x.b.malloc((16LL << n) + 8192)) + srcOffset;
      x.out = static_cast<char*>(x.b.malloc((16LL << n) + 16 + 8192)) + dstOffset;
      std::mt19937_64 g(42);
      std::uniform_real_distribution<double> u(-1, 1);
      for (long long i = 0; i < (2LL << n); ++i)
        static_cast<double*>(x.in)[i] = u(g);
      if (inPlace)
        std::memcpy(x.out, x.in, std::size_t(16) << n);
      x.run = kind == "c2c" ? x.b.c2c : kind == "c2ci" ? x.b.c2ci : kind == "r2c" ? x.b.r2c : x.b.c2r;
    }
    const long calls = std::max(1L, (1L << 16) >> n);
    auto sample = [&](Side& x) {
      const auto t0 = std::chrono::steady_clock::now();
      for (long c = 0; c < calls; ++c)
        x.run(inPlace ? x.out : x.in, x.out, x.spec, x.work);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(calls);
    };
    for (int w = 0; w < 20; ++w) {
      sample(s[0]);
      sample(s[1]);
    }
    std::vector<double> ratios, ta, tb;
    for (int r = 0; r < 400; ++r) {
      double t0, t1;
      if (r & 1) {
        t1 = sample(s[1]);
        t0 = sample(s[0]);
      } else {
        t0 = sample(s[0]);
        t1 = sample(s[1]);
      }
      ratios.push_back(t1 / t0);
      ta.push_back(t0);
      tb.push_back(t1);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(ta.begin(), ta.end());
    std::sort(tb.begin(), tb.end());
    const std::size_t m = ratios.size();
    std::printf("%s %d: old %.1f ns new %.1f ns new/old %.3f (p10 %.3f p90 %.3f)\n", kind.c_str(), n,
                ta[m / 2] * 1e9, tb[m / 2] * 1e9, ratios[m / 2], ratios[m / 10], ratios[9 * m / 10]);
  }
  return 0;
}
