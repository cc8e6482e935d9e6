// Independent oracles and a contract harness for the built-in primitive tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ipp/IppDefs.h"

namespace oracle {

// v * 2^-s, rounded to nearest with ties to even, saturated to [lo, hi]; done
// with wide integers, apart from the routines' own arithmetic.
inline std::int64_t ScaleRound(__int128 v, int s, std::int64_t lo, std::int64_t hi) {
  __int128 r;
  if (s >= 0) {
    if (s > 120) {
      r = 0;
    } else {
      const __int128 p = (__int128)1 << s;
      __int128 q = v / p, rem = v % p;  // truncated toward zero
      if (rem < 0) {                     // make it a floor division
        q -= 1;
        rem += p;
      }
      const __int128 twice = 2 * rem;
      if (twice > p || (twice == p && (q & 1))) q += 1;
      r = q;
    }
  } else {
    const long long k = -static_cast<long long>(s);
    if (v == 0) r = 0;
    else if (k > 90) r = v > 0 ? (__int128)hi + 1 : (__int128)lo - 1;
    else r = v * ((__int128)1 << k);
  }
  if (r < lo) return lo;
  if (r > hi) return hi;
  return (std::int64_t)r;
}

// Round-half-even of an exact rational a/b (b != 0), saturated.
inline std::int64_t DivRound(__int128 a, __int128 b, std::int64_t lo, std::int64_t hi) {
  if (b < 0) {
    a = -a;
    b = -b;
  }
  __int128 q = a / b, rem = a % b;
  if (rem < 0) {
    q -= 1;
    rem += b;
  }
  const __int128 twice = 2 * rem;
  if (twice > b || (twice == b && (q & 1))) q += 1;
  if (q < lo) return lo;
  if (q > hi) return hi;
  return (std::int64_t)q;
}

inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

}  // namespace oracle

// ---------------------------------------------------------------- contract harness
// Calls a routine with every pointer argument aimed at its own canary buffer and
// checks the common order: a null pointer gives -8 whatever the lengths say,
// then a bad length or region gives -6, and nothing is written by a failing
// call.
namespace contract {

struct Spec {
  std::vector<int> lenIdx;       // indexes of the int length arguments
  int minLen = 1;                // smallest valid length
  std::uint64_t optionalPtrs = 0;  // pointers that may be null
  bool lengthFirst = false;      // the routine tests its length before pointers
};

constexpr std::size_t kBufBytes = 4096;
constexpr unsigned char kCanary = 0xA5;

struct Ctx {
  std::vector<std::vector<unsigned char>> bufs;
  int nullIdx = -1;
  int badLenIdx = -1;  // -1: every length valid; -2: every length bad
  int badLenValue = 0;
  int validLen = 1;
  std::vector<int> lenIdx;
  IppiSize size{1, 1};
  Ctx() : bufs(12, std::vector<unsigned char>(kBufBytes + 64, kCanary)) {}
  void Reset() {
    for (auto& b : bufs) std::fill(b.begin(), b.end(), kCanary);
  }
  bool Untouched() const {
    for (auto& b : bufs)
      for (unsigned char c : b)
        if (c != kCanary) return false;
    return true;
  }
  void* Buf(std::size_t i) {
    auto p = reinterpret_cast<std::uintptr_t>(bufs[i].data());
    return reinterpret_cast<void*>((p + 63) & ~std::uintptr_t(63));
  }
  bool IsLen(std::size_t i) const {
    for (int k : lenIdx)
      if (k == (int)i) return true;
    return false;
  }
};

template <class T>
T MakeArg(Ctx& c, std::size_t i) {
  if constexpr (std::is_pointer_v<T>) {
    if ((int)i == c.nullIdx) return nullptr;
    return reinterpret_cast<T>(c.Buf(i));
  } else if constexpr (std::is_same_v<T, IppiSize>) {
    return c.size;
  } else if constexpr (std::is_same_v<T, int>) {
    if (c.IsLen(i)) {
      if (c.badLenIdx == -2 || c.badLenIdx == (int)i) return c.badLenValue;
      return c.validLen;
    }
    return 1;
  } else if constexpr (std::is_same_v<T, Ipp64fc>) {
    return Ipp64fc{1.0, 0.0};
  } else {
    return T(1);
  }
}

template <class... A, std::size_t... I>
IppStatus CallWith(Ctx& c, IppStatus (*fn)(A...), std::index_sequence<I...>) {
  return fn(MakeArg<std::decay_t<A>>(c, I)...);
}

template <class... A>
void Check(const char* name, IppStatus (*fn)(A...), Spec spec) {
  constexpr std::size_t N = sizeof...(A);
  constexpr bool isPtr[] = {std::is_pointer_v<std::decay_t<A>>..., false};
  constexpr bool isSize[] = {std::is_same_v<std::decay_t<A>, IppiSize>..., false};
  bool hasSize = false;
  for (std::size_t i = 0; i < N; ++i) hasSize |= isSize[i];
  Ctx c;
  c.lenIdx = spec.lenIdx;
  c.validLen = spec.minLen;
  auto run = [&](const std::string& what, IppStatus expected) {
    c.Reset();
    const IppStatus st = CallWith(c, fn, std::index_sequence_for<A...>{});
    EXPECT_EQ(st, expected) << name << ": " << what;
    EXPECT_TRUE(c.Untouched()) << name << ": " << what << " wrote through a pointer";
  };
  const IppiSize goodSize{spec.minLen, 1};
  for (std::size_t p = 0; p < N; ++p) {
    if (!isPtr[p] || (spec.optionalPtrs >> p & 1)) continue;
    c.nullIdx = (int)p;
    c.badLenIdx = -1;
    c.size = goodSize;
    run("null arg " + std::to_string(p), ippsts::NullPtrErr);
    // With a bad length as well, the pointer test still decides first.
    c.badLenIdx = -2;
    c.badLenValue = 0;
    c.size = {0, 0};
    if (!spec.lenIdx.empty() || hasSize)
      run("null arg " + std::to_string(p) + " and bad length",
          spec.lengthFirst ? ippsts::SizeErr : ippsts::NullPtrErr);
  }
  c.nullIdx = -1;
  for (int li : spec.lenIdx) {
    for (int bad : {spec.minLen - 1, -1, std::numeric_limits<int>::min()}) {
      c.badLenIdx = li;
      c.badLenValue = bad;
      c.size = goodSize;
      run("length arg " + std::to_string(li) + " = " + std::to_string(bad), ippsts::SizeErr);
    }
  }
  if (hasSize) {
    c.badLenIdx = -1;
    for (IppiSize s : {IppiSize{0, 1}, IppiSize{1, 0}, IppiSize{-1, 1}, IppiSize{1, -5}}) {
      c.size = s;
      run("size " + std::to_string(s.width) + "x" + std::to_string(s.height), ippsts::SizeErr);
    }
  }
}

}  // namespace contract
