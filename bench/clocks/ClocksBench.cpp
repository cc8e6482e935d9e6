// How well a clock thread keeps time over 10 s against the monotonic clock,
// beside a plain thread that sleeps to absolute deadlines at the same
// interval (clock_nanosleep, TIMER_ABSTIME, CLOCK_MONOTONIC).
//
// Tick n (n = 1, 2, ...) is due at t0 + n * interval, t0 being the monotonic
// time taken just before the clock is made (the sleeping thread: just before
// its loop). The error of a tick is the time its event ran minus its due
// time. The reported "time" of each case is the largest error of any tick in
// the run, in microseconds: the figure to hold against the allowance of
// 0.01 % of 10 s = 1000 us. The printed ratio is ours' over the peer's.
//
// Counters: err_max_us (the reported time), err_p99_us, err_mean_us,
// err_last_us (the last tick, the error accumulated over the whole run),
// span_us (|last - first - (events - 1) * interval|: the error of the span
// between the first and the last tick, which leaves out a constant lateness)
// and events / expected (expected: whole intervals in 10 s).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "signal/TRClockGen.h"

namespace {

constexpr Int64 kRunNs = 10'000'000'000;

Int64 MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Int64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntilNs(Int64 ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

class TBenchOwner : public TComponent {
public:
  using TComponent::TComponent;
};

// Event times of one run; the event only stores, the figures come after.
struct Record {
  explicit Record(Int64 intervalNs) : intervalNs(intervalNs), expected(kRunNs / intervalNs) {
    times.reserve(static_cast<std::size_t>(expected) + 16);
  }
  void Add(Int64 now) {
    if (times.size() < times.capacity())
      times.push_back(now);
  }
  Int64 t0 = 0;
  const Int64 intervalNs;
  const Int64 expected;
  std::vector<Int64> times;
};

void Report(benchmark::State& state, const Record& r) {
  std::vector<double> errs;
  for (std::size_t i = 0; i < r.times.size(); ++i)
    errs.push_back(double(r.times[i] - (r.t0 + Int64(i + 1) * r.intervalNs)) / 1000.0);
  double maxAbs = 0, mean = 0, p99 = 0, last = 0, span = 0;
  if (!errs.empty()) {
    std::vector<double> abs;
    for (double e : errs) {
      abs.push_back(std::fabs(e));
      mean += e;
    }
    mean /= double(errs.size());
    std::sort(abs.begin(), abs.end());
    maxAbs = abs.back();
    p99 = abs[std::min(abs.size() - 1, static_cast<std::size_t>(double(abs.size()) * 0.99))];
    last = errs.back();
    span = std::fabs(errs.back() - errs.front());
  }
  state.SetIterationTime(std::max(maxAbs, 0.001) * 1e-6);
  state.counters["err_max_us"] = maxAbs;
  state.counters["err_p99_us"] = p99;
  state.counters["err_mean_us"] = mean;
  state.counters["err_last_us"] = last;
  state.counters["span_us"] = span;
  state.counters["events"] = double(r.times.size());
  state.counters["expected"] = double(r.expected);
  if (Int64(r.times.size()) != r.expected)
    state.SkipWithError("the run did not give one event per whole interval");
}

// interval in 100-nanosecond units
void Ours(benchmark::State& state, Int64 interval) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TBenchOwner>(nullptr));
  for (auto _ : state) {
    Record r(interval * 100);
    std::atomic<bool> stop{false};
    r.t0 = MonotonicNs();
    auto clock = TTRClockGen::New(owner.get(), interval, [&] {
      const Int64 now = MonotonicNs();
      if (!stop.load(std::memory_order_acquire))
        r.Add(now);
    });
    // Half an interval past the end, so the tick due at 10 s is in.
    SleepUntilNs(r.t0 + r.expected * r.intervalNs + r.intervalNs / 2);
    stop.store(true, std::memory_order_release);
    clock.reset();
    Report(state, r);
  }
}

void Peer(benchmark::State& state, Int64 interval) {
  for (auto _ : state) {
    Record r(interval * 100);
    r.t0 = MonotonicNs();
    for (Int64 n = 1; n <= r.expected; ++n) {
      SleepUntilNs(r.t0 + n * r.intervalNs);
      r.Add(MonotonicNs());
    }
    Report(state, r);
  }
}

#define CLOCK_CASE(label, interval)                                                                      \
  BENCHMARK_CAPTURE(Ours, label, Int64(interval))                                                        \
      ->Name("clock_error_" #label "/ours")                                                              \
      ->Iterations(1)                                                                                    \
      ->UseManualTime()                                                                                  \
      ->Unit(benchmark::kMicrosecond);                                                                   \
  BENCHMARK_CAPTURE(Peer, label, Int64(interval))                                                        \
      ->Name("clock_error_" #label "/peer")                                                              \
      ->Iterations(1)                                                                                    \
      ->UseManualTime()                                                                                  \
      ->Unit(benchmark::kMicrosecond);

CLOCK_CASE(10ms, 100000)
CLOCK_CASE(23.22ms, 232200)
CLOCK_CASE(1s, 10000000)

}  // namespace
