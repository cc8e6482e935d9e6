// The one CPU-dispatch scheme of the code that builds its kernels once per
// instruction set (fft/, resize/, audio/'s extra primitives, the signal core's
// sums): a table of kernel pointers per level, the best level that the
// processor runs chosen once, an environment variable that holds it lower, and
// a limit that tests and benchmarks set at run time.
//
// Levels: Base (the portable build), Avx2 (AVX2 and FMA), Avx512 (F, BW, DQ,
// VL). An engine without a table of its own for a level passes the table of the
// level below. The environment variable takes "base" (or "generic"), "avx2" or
// "avx512"; an unknown value is ignored.
//
// Owns nothing: the tables are the engines' own constants. Get() may be called
// from any thread at once; Limit() is for tests and benchmarks, between calls.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace fvcpu {

enum class Level : int { Base = 0, Avx2 = 1, Avx512 = 2 };

// The best level the processor runs (found once).
inline Level DetectedLevel() {
  static const Level level = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
      return Level::Base;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
      return Level::Avx512;
    return Level::Avx2;
#else
    return Level::Base;
#endif
  }();
  return level;
}

// The level named by the environment variable, or Avx512 (no limit) when it is
// unset or names no level.
inline Level EnvironmentLimit(const char* variable) {
  const char* v = variable ? std::getenv(variable) : nullptr;
  if (!v)
    return Level::Avx512;
  if (std::strcmp(v, "base") == 0 || std::strcmp(v, "generic") == 0)
    return Level::Base;
  if (std::strcmp(v, "avx2") == 0)
    return Level::Avx2;
  return Level::Avx512;
}

inline const char* LevelName(Level level) {
  switch (level) {
    case Level::Base: return "base";
    case Level::Avx2: return "avx2";
    default: return "avx512";
  }
}

template <class Table>
class Dispatch {
public:
  Dispatch(const char* variable, const Table* base, const Table* avx2, const Table* avx512)
      : tables_{base, avx2, avx512}, envLimit_(EnvironmentLimit(variable)) {
    active_.store(tables_[static_cast<int>(Active())], std::memory_order_relaxed);
  }

  // The table of the best level that the processor runs, held to the
  // environment's limit and to Limit() (resolved when either changes).
  const Table& Get() const { return *active_.load(std::memory_order_relaxed); }

  Level Active() const {
    int level = static_cast<int>(DetectedLevel());
    level = level < static_cast<int>(envLimit_) ? level : static_cast<int>(envLimit_);
    const int held = limit_.load(std::memory_order_relaxed);
    return static_cast<Level>(level < held ? level : held);
  }

  // Holds the choice at or below `level` (Avx512: no limit but the processor's).
  void Limit(Level level) {
    limit_.store(static_cast<int>(level), std::memory_order_relaxed);
    active_.store(tables_[static_cast<int>(Active())], std::memory_order_relaxed);
  }

  // True when the processor runs the level.
  static bool Available(Level level) { return static_cast<int>(level) <= static_cast<int>(DetectedLevel()); }

  // The table of one level, whether or not the processor runs it.
  const Table& At(Level level) const { return *tables_[static_cast<int>(level)]; }

private:
  const Table* tables_[3];
  Level envLimit_;
  std::atomic<int> limit_{static_cast<int>(Level::Avx512)};
  std::atomic<const Table*> active_{nullptr};
};

}  // namespace fvcpu
