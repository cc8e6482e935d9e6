// Shared main of every benchmark executable.
//
// Cases are registered in pairs named "<case>/ours" and "<case>/peer". After the
// run, one line per case is printed: "<case> ours=<ns> peer=<ns> ratio=<ours/peer>",
// where the times are the mean real time per iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
  struct Pair {
    double ours = -1;
    double peer = -1;
  };
  std::map<std::string, Pair> cases;
  std::vector<std::string> order;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration)
        continue;
      std::string name = r.benchmark_name();
      // Strip argument and repetition suffixes that Google Benchmark appends after a
      // further '/', keeping "<case>/ours" or "<case>/peer".
      for (const char* side : {"/ours", "/peer"}) {
        auto pos = name.find(side);
        if (pos == std::string::npos)
          continue;
        std::string key = name.substr(0, pos) + name.substr(pos + 5);
        double t = r.GetAdjustedRealTime();
        if (!cases.count(key))
          order.push_back(key);
        (side[1] == 'o' ? cases[key].ours : cases[key].peer) = t;
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n");
  for (const std::string& key : reporter.order) {
    const auto& p = reporter.cases[key];
    if (p.ours > 0 && p.peer > 0)
      std::printf("%s ours=%.1f peer=%.1f ratio=%.3f\n", key.c_str(), p.ours, p.peer, p.ours / p.peer);
    else
      std::printf("%s ratio=n/a (missing %s)\n", key.c_str(), p.ours > 0 ? "peer" : "ours");
  }
  return 0;
}
