// Drift of a clock thread over 10 s against the monotonic clock, beside a
// plain loop that sleeps to absolute deadlines at the same interval.
//
// The reported "time" of each case is its absolute drift: how far the span
// from the first to the last event is from the whole number of intervals it
// should be. So the printed ratio is ours' drift over the peer's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "signal/TRClockGen.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kRun = std::chrono::seconds(10);

class TBenchOwner : public TComponent {
public:
  using TComponent::TComponent;
};

struct Span {
  SteadyClock::time_point first{}, last{};
  long events = 0;
};

void Report(benchmark::State& state, const Span& s, double intervalNs) {
  const double spanNs = std::chrono::duration<double, std::nano>(s.last - s.first).count();
  const double driftNs = s.events > 1 ? std::fabs(spanNs - (s.events - 1) * intervalNs) : 0.0;
  state.SetIterationTime(std::max(driftNs, 1.0) * 1e-9);
  state.counters["events"] = static_cast<double>(s.events);
  state.counters["drift_us"] = driftNs / 1000.0;
}

// interval in 100-nanosecond units
void Ours(benchmark::State& state, Int64 interval) {
  std::unique_ptr<TComponent, TObjectFree> owner(Create<TBenchOwner>(nullptr));
  for (auto _ : state) {
    Span s;
    std::atomic<bool> stop{false};
    auto clock = TTRClockGen::New(owner.get(), interval, [&] {
      if (stop.load(std::memory_order_relaxed))
        return;
      const auto now = SteadyClock::now();
      if (s.events++ == 0)
        s.first = now;
      s.last = now;
    });
    std::this_thread::sleep_for(kRun);
    stop = true;
    clock.reset();
    Report(state, s, interval * 100.0);
  }
}

void Peer(benchmark::State& state, Int64 interval) {
  const auto period = std::chrono::nanoseconds(interval * 100);
  for (auto _ : state) {
    Span s;
    const auto start = SteadyClock::now();
    auto due = start + period;
    while (due - start <= kRun) {
      std::this_thread::sleep_until(due);
      const auto now = SteadyClock::now();
      if (s.events++ == 0)
        s.first = now;
      s.last = now;
      due += period;
    }
    Report(state, s, interval * 100.0);
  }
}

#define CLOCK_CASE(label, interval)                                                                      \
  BENCHMARK_CAPTURE(Ours, label, Int64(interval))                                                        \
      ->Name("clock_drift_" #label "/ours")                                                              \
      ->Iterations(1)                                                                                    \
      ->UseManualTime()                                                                                  \
      ->Unit(benchmark::kMicrosecond);                                                                   \
  BENCHMARK_CAPTURE(Peer, label, Int64(interval))                                                        \
      ->Name("clock_drift_" #label "/peer")                                                              \
      ->Iterations(1)                                                                                    \
      ->UseManualTime()                                                                                  \
      ->Unit(benchmark::kMicrosecond);

CLOCK_CASE(10ms, 100000)
CLOCK_CASE(23.22ms, 232200)
CLOCK_CASE(1s, 10000000)

}  // namespace
