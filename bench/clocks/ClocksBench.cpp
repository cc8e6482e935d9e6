// How well a clock thread keeps time over 10 s against the monotonic clock,
// beside a plain thread that sleeps to absolute deadlines at the same
// interval (clock_nanosleep, TIMER_ABSTIME, CLOCK_MONOTONIC).
//
// Tick n (n = 1, 2, ...) is due at t0 + n * interval, t0 being the monotonic
// time taken just before the clock is made (the sleeping thread: just before
// its loop). The error of a tick is the time its event ran minus its due
// time. Each interval is measured once per side and reported twice, in
// microseconds, both to hold against the allowance of 0.01 % of 10 s = 1000:
//  - clock_drift_<interval>: where the clock stands at the end of the run,
//    the median error of the ticks due in its last second (a single tick for
//    the 1 s interval);
//  - clock_error_<interval>: the largest error of any tick in the run, which
//    on a loaded machine is mostly one wake-up that the system delayed.
// The printed ratio is ours' over the peer's.
//
// Counters: err_max_us, err_p99_us, err_p50_us, err_mean_us, err_last_us (the
// last tick), drift_us (as above), span_us (|last - first - (events - 1) *
// interval|: the error of the span between the first and the last tick,
// which leaves out a constant lateness) and events / expected (expected:
// whole intervals in 10 s).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <thread>
#include <vector>

#include "signal/threads/TRClockGen.h"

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

enum class Figure { Drift, Error };

void Report(benchmark::State& state, const Record& r, Figure figure) {
  std::vector<double> errs;
  std::vector<double> lastSecond;
  for (std::size_t i = 0; i < r.times.size(); ++i) {
    const Int64 due = Int64(i + 1) * r.intervalNs;
    const double e = double(r.times[i] - (r.t0 + due)) / 1000.0;
    errs.push_back(e);
    if (due > kRunNs - 1'000'000'000)
      lastSecond.push_back(e);
  }
  double maxAbs = 0, mean = 0, p50 = 0, p99 = 0, last = 0, span = 0, drift = 0;
  if (!errs.empty()) {
    std::vector<double> abs;
    for (double e : errs) {
      abs.push_back(std::fabs(e));
      mean += e;
    }
    mean /= double(errs.size());
    std::sort(abs.begin(), abs.end());
    maxAbs = abs.back();
    p50 = abs[abs.size() / 2];
    p99 = abs[std::min(abs.size() - 1, static_cast<std::size_t>(double(abs.size()) * 0.99))];
    last = errs.back();
    span = std::fabs(errs.back() - errs.front());
  }
  if (!lastSecond.empty()) {
    std::sort(lastSecond.begin(), lastSecond.end());
    drift = std::fabs(lastSecond[lastSecond.size() / 2]);
  }
  state.SetIterationTime(std::max(figure == Figure::Drift ? drift : maxAbs, 0.001) * 1e-6);
  state.counters["drift_us"] = drift;
  state.counters["err_max_us"] = maxAbs;
  state.counters["err_p99_us"] = p99;
  state.counters["err_p50_us"] = p50;
  state.counters["err_mean_us"] = mean;
  state.counters["err_last_us"] = last;
  state.counters["span_us"] = span;
  state.counters["events"] = double(r.times.size());
  state.counters["expected"] = double(r.expected);
  if (Int64(r.times.size()) != r.expected)
    state.SkipWithError("the run did not give one event per whole interval");
}

// interval in 100-nanosecond units
Record MeasureOurs(Int64 interval) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TBenchOwner>(nullptr));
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
  return r;
}

Record MeasurePeer(Int64 interval) {
  Record r(interval * 100);
  r.t0 = MonotonicNs();
  for (Int64 n = 1; n <= r.expected; ++n) {
    SleepUntilNs(r.t0 + n * r.intervalNs);
    r.Add(MonotonicNs());
  }
  return r;
}

// One 10 s measurement per side and interval, shared by both figures.
const Record& Measured(bool ours, Int64 interval) {
  static std::map<std::pair<bool, Int64>, Record> done;
  auto it = done.find({ours, interval});
  if (it == done.end())
    it = done.emplace(std::make_pair(ours, interval), ours ? MeasureOurs(interval) : MeasurePeer(interval)).first;
  return it->second;
}

void Ours(benchmark::State& state, Int64 interval, Figure figure) {
  for (auto _ : state)
    Report(state, Measured(true, interval), figure);
}

void Peer(benchmark::State& state, Int64 interval, Figure figure) {
  for (auto _ : state)
    Report(state, Measured(false, interval), figure);
}

#define CLOCK_CASE(figure, name, label, interval)                                                                    \
  BENCHMARK_CAPTURE(Ours, label, Int64(interval), Figure::figure)                                                    \
      ->Name("clock_" #name "_" #label "/ours")                                                                      \
      ->Iterations(1)                                                                                                \
      ->UseManualTime()                                                                                              \
      ->Unit(benchmark::kMicrosecond);                                                                               \
  BENCHMARK_CAPTURE(Peer, label, Int64(interval), Figure::figure)                                                    \
      ->Name("clock_" #name "_" #label "/peer")                                                                      \
      ->Iterations(1)                                                                                                \
      ->UseManualTime()                                                                                              \
      ->Unit(benchmark::kMicrosecond);

CLOCK_CASE(Drift, drift, 10ms, 100000)
CLOCK_CASE(Error, error, 10ms, 100000)
CLOCK_CASE(Drift, drift, 23.22ms, 232200)
CLOCK_CASE(Error, error, 23.22ms, 232200)
CLOCK_CASE(Drift, drift, 1s, 10000000)
CLOCK_CASE(Error, error, 1s, 10000000)

}  // namespace
