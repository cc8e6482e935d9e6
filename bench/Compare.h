// The shared reporter of every benchmark: our code and its peer timed side by
// side, interleaved, so that a neighbour's burst on a shared machine lands on
// both sides alike.
//
// A case is registered with fvbench::Compare. The run visits every case once
// per round (FV_BENCH_ROUNDS rounds, default 5), so that each case's samples
// are spread over the whole run. In each round make() is called (set-up is not
// timed; the state it builds is released at the end of the round) and returns
// two bodies, each one call of the work. Both bodies first warm up (two rounds
// of at least 10 ms and two calls a side), then each is timed alone to find how
// many calls fill a short sample (about 2 ms, a whole call at least); then
// samples of ours and of the peer alternate (A B, B A, ...) until the round's
// share of the case's time is spent (0.5 s per case by default,
// FV_BENCH_SECONDS changes it; at least 41 pairs over the rounds). Each sample
// records its clock time and the processor time of the process; when the best
// sample of each side shows as much processor time as clock time (a body that
// keeps one processor busy, neither waiting nor running threads beside the
// caller's), the case is measured in processor time, so that a neighbour
// holding the processor between our instructions does not count; otherwise
// by the clock. Every pair gives one ratio, ours / peer; after the last round
// each case prints
//   <case> ours=<ns per call> peer=<ns per call> ratio=<median> spread=<p10>-<p90>
// (the times are the medians of the samples) and a summary table closes the
// run. The lines "ratio=" are what ./dev bench gathers into its final table.
//
// Cases registered with Google Benchmark as "<case>/ours" and "<case>/peer"
// are reported the same way: both sides run once in the first pass, then again
// alternately, in rounds (FV_BENCH_ROUNDS, default 5), one ratio per round.
//
// Owns the registered cases until the program ends. Cases run one after the
// other on the main thread, one case's state alive at a time; bodies may start threads of their own but must
// have joined them when they return.
#pragma once

#include <functional>
#include <string>

namespace fvbench {

struct Sides {
  std::function<void()> ours;
  std::function<void()> peer;
};

// Registers a case; returns 0 so that a source can register from a static
// initializer. make() may throw: the case then prints its error and the run
// goes on.
int Compare(std::string name, std::function<Sides()> make);

}  // namespace fvbench
