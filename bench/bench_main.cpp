// Shared main of every benchmark executable: runs the cases of fvbench::Compare
// and the "<case>/ours" / "<case>/peer" pairs of Google Benchmark, interleaved,
// and prints one ratio line per case and a summary table (see Compare.h).
//
// Google Benchmark's own console output is not used: our lines carry no colour
// escapes, and the library's notice that it was built without NDEBUG (Debian's
// package is) is not printed. That build only keeps the library's internal
// checks between timed loops; it does not touch the timed code.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench/Compare.h"

namespace fvbench {
namespace {

struct Registered {
  std::string name;
  std::function<Sides()> make;
};

std::vector<Registered>& registry() {
  static std::vector<Registered> r;
  return r;
}

struct Row {
  std::string name;
  double ours = -1, peer = -1;  // ns per call
  double ratio = -1, p10 = -1, p90 = -1;
  std::string note;
};

double quantile(std::vector<double> v, double q) {
  if (v.empty())
    return -1;
  std::sort(v.begin(), v.end());
  const double pos = q * double(v.size() - 1);
  const std::size_t i = std::size_t(pos);
  const double f = pos - double(i);
  return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
}

void summarise(Row& row, const std::vector<double>& ours, const std::vector<double>& peer,
               const std::vector<double>& ratios) {
  row.ours = quantile(ours, 0.5);
  row.peer = quantile(peer, 0.5);
  row.ratio = quantile(ratios, 0.5);
  row.p10 = quantile(ratios, 0.1);
  row.p90 = quantile(ratios, 0.9);
}

void printRow(const Row& r) {
  if (r.ratio > 0)
    std::printf("%s ours=%.1f peer=%.1f ratio=%.3f spread=%.3f-%.3f\n", r.name.c_str(), r.ours, r.peer, r.ratio,
                r.p10, r.p90);
  else
    std::printf("%s ratio=n/a (%s)\n", r.name.c_str(), r.note.c_str());
  std::fflush(stdout);
}

double envNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v)
    return fallback;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  return end && *end == 0 && d > 0 ? d : fallback;
}

using Clock = std::chrono::steady_clock;

// Rounds of a run (FV_BENCH_ROUNDS, default 5): how many times every case is
// visited.
int roundsOfRun() { return std::max(1, int(envNumber("FV_BENCH_ROUNDS", 5))); }

// Seconds taken by k calls of body.
double timeCalls(const std::function<void()>& body, long k) {
  const auto t0 = Clock::now();
  for (long i = 0; i < k; ++i)
    body();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One sample of k calls: its clock time and the processor time of the process.
struct Sample {
  double wall, cpu;
  long calls;
};
Sample sampleCalls(const std::function<void()>& body, long k) {
  const double c0 = processCpuSeconds();
  const double wall = timeCalls(body, k);
  return {wall, processCpuSeconds() - c0, k};
}

// Calls per sample: enough for about `target` seconds.
long calibrate(const std::function<void()>& body, double target) {
  long k = 1;
  for (;;) {
    const double t = timeCalls(body, k);
    if (t >= target || k >= (1L << 30))
      return t >= target / 4 || t <= 0 ? k : std::max(k, long(double(k) * target / t));
    k *= t > 0 ? std::clamp(long(target / t) + 1, 2L, 16L) : 16;
  }
}

// Pairs a case takes at least, however long one call is: with fewer, one
// neighbour's burst moves the median of a slow case.
constexpr int kMinPairs = 41;

// The samples of one case, gathered over the rounds of the run.
struct Gathered {
  const Registered* c = nullptr;
  std::vector<Sample> ours, peer;  // ours[i] and peer[i] form pair i
  std::string note;                // set when the case cannot run
};

// One round of a case: make() builds its state afresh (untimed), both bodies
// warm up, the calls per sample are found, then `pairs` pairs at least, and
// more until `seconds` are spent. The state is released when the round ends.
void runRound(Gathered& g, double seconds, int pairs) {
  Sides s;
  try {
    s = g.c->make();
  } catch (const std::exception& e) {
    g.note = std::string("set-up failed: ") + e.what();
    return;
  }
  if (!s.ours || !s.peer) {
    g.note = "skipped";
    return;
  }
  constexpr double kSample = 0.002;
  // Warm-up: caches, page tables and the clock of the core settle before the
  // first timed sample (about 20 ms a side, at least two calls each).
  for (int round = 0; round < 2; ++round) {
    for (const auto* side : {&s.ours, &s.peer}) {
      const auto w0 = Clock::now();
      for (int i = 0; i < 2 || std::chrono::duration<double>(Clock::now() - w0).count() < 0.01; ++i)
        (*side)();
    }
  }
  const long ko = calibrate(s.ours, kSample), kp = calibrate(s.peer, kSample);
  const auto start = Clock::now();
  for (int pair = 0; pair < 5000; ++pair) {
    // The side that goes first changes from pair to pair, across rounds too.
    if (g.ours.size() % 2 == 0) {
      g.ours.push_back(sampleCalls(s.ours, ko));
      g.peer.push_back(sampleCalls(s.peer, kp));
    } else {
      g.peer.push_back(sampleCalls(s.peer, kp));
      g.ours.push_back(sampleCalls(s.ours, ko));
    }
    if (pair + 1 >= pairs && std::chrono::duration<double>(Clock::now() - start).count() >= seconds)
      break;
  }
}

Row summariseCase(const Gathered& g) {
  Row row;
  row.name = g.c->name;
  if (!g.note.empty() || g.ours.empty()) {
    row.note = g.note.empty() ? "no samples" : g.note;
    return row;
  }
  // A body that keeps one processor busy and nothing else has, in its best
  // sample, as much processor time as clock time. For such cases the samples
  // are taken in processor time: the time a neighbour holds the processor
  // does not count. A body that waits, or runs threads beside the caller's,
  // is measured by the clock.
  auto busyOnOneProcessor = [](const std::vector<Sample>& v) {
    double best = 0;
    for (const Sample& x : v)
      if (x.wall > 0)
        best = std::max(best, x.cpu / x.wall);
    return best > 0.9 && best < 1.1;
  };
  const bool cpu = busyOnOneProcessor(g.ours) && busyOnOneProcessor(g.peer);
  std::vector<double> ours, peer, ratios;
  for (std::size_t i = 0; i < g.ours.size(); ++i) {
    const double to = (cpu ? g.ours[i].cpu : g.ours[i].wall) / double(g.ours[i].calls);
    const double tp = (cpu ? g.peer[i].cpu : g.peer[i].wall) / double(g.peer[i].calls);
    ours.push_back(to * 1e9);
    peer.push_back(tp * 1e9);
    if (tp > 0)
      ratios.push_back(to / tp);
  }
  summarise(row, ours, peer, ratios);
  return row;
}

// Runs the cases in rounds: every round visits every case once, so that each
// case's pairs are spread over the whole run. A shared machine goes through
// slower and faster spells of tens of seconds that do not slow both sides by
// the same factor; a case timed within one spell gives a ratio that the next
// run, in another spell, does not repeat. Spread over the run, every case sees
// the same mixture of spells.
std::vector<Row> runCases(const std::vector<const Registered*>& cases, double seconds, int rounds) {
  std::vector<Gathered> gathered(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    gathered[i].c = cases[i];
  const int pairsPerRound = (kMinPairs + rounds - 1) / rounds;
  for (int round = 0; round < rounds; ++round) {
    if (!cases.empty() && rounds > 1)
      std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    for (Gathered& g : gathered)
      if (g.note.empty())
        runRound(g, seconds / rounds, pairsPerRound);
  }
  std::vector<Row> rows;
  for (const Gathered& g : gathered) {
    rows.push_back(summariseCase(g));
    printRow(rows.back());
  }
  return rows;
}

// ------------------------------------------------------------------ Google Benchmark pairs
class Collector : public benchmark::BenchmarkReporter {
public:
  struct Side {
    std::string run;  // full instance name, for re-running it alone
    std::vector<double> times;
    std::string error;
  };
  struct Pair {
    Side ours, peer;
  };
  std::map<std::string, Pair> cases;
  std::vector<std::string> order;

  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration)
        continue;
      const std::string name = r.benchmark_name();
      for (const char* side : {"/ours", "/peer"}) {
        const auto pos = name.find(side);
        if (pos == std::string::npos)
          continue;
        const std::string key = name.substr(0, pos) + name.substr(pos + 5);
        if (!cases.count(key))
          order.push_back(key);
        Side& s = side[1] == 'o' ? cases[key].ours : cases[key].peer;
        s.run = name;
        if (r.error_occurred)
          s.error = r.error_message;
        else
          s.times.push_back(r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit));
      }
    }
  }
};

std::string exactFilter(const std::string& name) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return "^" + std::regex_replace(name, special, R"(\$&)") + "$";
}

std::vector<Row> runGoogleBenchmarkPairs() {
  Collector c;
  if (!registry().empty()) {
    // An executable of Compare cases may have no Google Benchmark case at all;
    // the library's complaint that nothing matched is not an error here.
    std::fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
    benchmark::RunSpecifiedBenchmarks(&c);
    if (saved >= 0) {
      dup2(saved, 2);
      close(saved);
    }
  } else {
    benchmark::RunSpecifiedBenchmarks(&c);
  }
  const int rounds = roundsOfRun();
  for (int round = 1; round < rounds; ++round) {
    for (const std::string& key : c.order) {
      auto& p = c.cases[key];
      if (p.ours.run.empty() || p.peer.run.empty() || !p.ours.error.empty() || !p.peer.error.empty())
        continue;
      const bool oursFirst = round % 2 == 0;
      benchmark::RunSpecifiedBenchmarks(&c, exactFilter(oursFirst ? p.ours.run : p.peer.run));
      benchmark::RunSpecifiedBenchmarks(&c, exactFilter(oursFirst ? p.peer.run : p.ours.run));
    }
  }
  std::vector<Row> rows;
  for (const std::string& key : c.order) {
    const auto& p = c.cases[key];
    Row row;
    row.name = key;
    if (!p.ours.error.empty() || !p.peer.error.empty()) {
      row.note = p.ours.error.empty() ? p.peer.error : p.ours.error;
    } else if (p.ours.times.empty() || p.peer.times.empty()) {
      row.note = p.ours.times.empty() ? "no ours" : "no peer";
    } else {
      std::vector<double> ratios;
      for (std::size_t i = 0; i < std::min(p.ours.times.size(), p.peer.times.size()); ++i)
        if (p.peer.times[i] > 0)
          ratios.push_back(p.ours.times[i] / p.peer.times[i]);
      summarise(row, p.ours.times, p.peer.times, ratios);
    }
    printRow(row);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

int Compare(std::string name, std::function<Sides()> make) {
  registry().push_back({std::move(name), std::move(make)});
  return 0;
}

}  // namespace fvbench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  using namespace fvbench;
  const std::string filter = benchmark::GetBenchmarkFilter();
  const bool all = filter.empty() || filter == "." || filter == "all";
  std::regex re;
  try {
    re = std::regex(all ? "." : filter);
  } catch (const std::regex_error&) {
    std::fprintf(stderr, "bad --benchmark_filter: %s\n", filter.c_str());
    return 1;
  }
  const double seconds = envNumber("FV_BENCH_SECONDS", 0.5);
  std::vector<const Registered*> chosen;
  for (const Registered& c : registry())
    if (std::regex_search(c.name, re))
      chosen.push_back(&c);
  std::vector<Row> rows = runCases(chosen, seconds, roundsOfRun());
  for (Row& r : runGoogleBenchmarkPairs())
    rows.push_back(std::move(r));
  benchmark::Shutdown();

  std::printf("\n%-56s %14s %14s %8s  %s\n", "case", "ours ns", "peer ns", "ratio", "spread p10-p90");
  for (const Row& r : rows) {
    if (r.ratio > 0)
      std::printf("%-56s %14.1f %14.1f %8.3f  %.3f-%.3f\n", r.name.c_str(), r.ours, r.peer, r.ratio, r.p10, r.p90);
    else
      std::printf("%-56s %14s %14s %8s  %s\n", r.name.c_str(), "-", "-", "n/a", r.note.c_str());
  }
  return 0;
}
