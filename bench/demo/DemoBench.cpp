// The demonstration program as a user runs it, beside aplay on the same file.
//
//   demo_playback_cpu  CPU time (user + system, the child's) per second of
//                      audio: SimpleAudioPlayer --offscreen --seconds 20 on a
//                      20 s file vs aplay of that file, both with ALSA's
//                      "default" a "file" PCM over "null" (a private HOME)
//                      whose file is a FIFO that a PacedCard (bench/PacedCard.h)
//                      drains like a sound card, one 1024-frame block per
//                      block time, and counts. ALSA's null PCM has no clock:
//                      the card's pace holds aplay to real time as a device
//                      would (its writes into the full FIFO wait), and the
//                      program, which paces itself by its own clock, likewise;
//                      so both play about 20 s of audio in about 20 s. The
//                      seconds of audio are the bytes that reached the FIFO.
//   demo_startup       milliseconds from the start of the process to the first
//                      byte reaching ALSA's default set to a "file" PCM, for
//                      both; printed as "demo_startup ours_ms=<n> aplay_ms=<n>"
//                      (a report, not a ratio).
//   demo_startup_qt    milliseconds from the start of the process to the
//                      opening of the PCM (the file PCM makes its file then),
//                      one start a sample, beside a plain Qt Widgets program
//                      (fv_qt_alsa_peer, built here) that shows one label and
//                      plays the same file through ALSA's API on the same
//                      PCM; both offscreen. Not the first byte: the file PCM
//                      holds back about a buffer of audio before it writes
//                      (about 0.3 s as the program opens it), which the peer,
//                      writing unpaced into a PCM with no clock, fills at
//                      once, while the program, which paces itself like a
//                      card, fills it in real time: the first byte then
//                      measured the pacing, not the start.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/PacedCard.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSeconds = 20;
// The block a PacedCard takes each block time (as the other players' benches).
constexpr int kCardFrames = 1024;

// A private HOME whose ALSA default is a file PCM over "null", and the
// 20 s file the two players play.
struct TSetup {
  TSetup() {
    home = fs::temp_directory_path() / ("fv-bench-demo-" + std::to_string(getpid()));
    fs::create_directories(home);
    tune = (home / "tune.wav").string();
    ok = std::system(("sox -n -r 44100 -c 2 -b 16 '" + tune + "' synth " + std::to_string(kSeconds) +
                      " sine 440 sine 660 2>/dev/null")
                         .c_str()) == 0;
  }
  ~TSetup() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  // ALSA's default: a file PCM over null writing to `file` in HOME.
  void Alsa(const std::string& file) const {
    std::ofstream rc(home / ".asoundrc");
    rc << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << (home / file).string()
       << "\"\n  format \"raw\"\n}\n";
  }
  fs::path home;
  std::string tune;
  bool ok = false;
};

const TSetup& Setup() {
  static TSetup s;
  return s;
}

pid_t Start(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", Setup().home.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stderr)) {
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The child's CPU seconds; negative when it failed.
double Finish(pid_t pid) {
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
}

std::vector<std::string> OursArgs(int seconds) {
  return {SIMPLE_AUDIO_PLAYER, "--offscreen", "--seconds", std::to_string(seconds), Setup().tune};
}
std::vector<std::string> AplayArgs() { return {"aplay", "-q", "-D", "default", Setup().tune}; }

// Starts argv with a PacedCard draining the FIFO at the card's rate and
// counting the bytes until the player ends; the child's CPU seconds per
// second of audio, negative when it failed.
double CpuPerAudioSecond(const std::vector<std::string>& argv) {
  fvbench::PacedCard card((Setup().home / "out.fifo").string(), kCardFrames);
  if (!card.ok())
    return -1;
  const double cpu = Finish(Start(argv));
  const double seconds = static_cast<double>(card.Finish()) / (44100.0 * 4);
  return cpu < 0 || seconds <= 0 ? -1 : cpu / seconds;
}

void Playback(benchmark::State& state, bool ours) {
  if (!Setup().ok) {
    state.SkipWithError("sox could not make the file");
    return;
  }
  const std::string fifo = (Setup().home / "out.fifo").string();
  std::remove(fifo.c_str());
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    state.SkipWithError("no FIFO");
    return;
  }
  Setup().Alsa("out.fifo");
  for (auto _ : state) {
    const double perSecond = CpuPerAudioSecond(ours ? OursArgs(kSeconds) : AplayArgs());
    if (perSecond < 0) {
      state.SkipWithError(ours ? "SimpleAudioPlayer failed" : "aplay failed");
      break;
    }
    state.SetIterationTime(perSecond);
  }
  std::remove(fifo.c_str());
}

// Milliseconds until the file PCM holds its first byte (or, with `opened`,
// until the player has opened the PCM, which makes the file); the child is
// then stopped. Negative when nothing arrived within 20 s.
double FirstByteMs(const std::vector<std::string>& argv, bool opened = false) {
  const fs::path out = Setup().home / "out.raw";
  std::error_code ec;
  fs::remove(out, ec);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = Start(argv);
  double ms = -1;
  for (;;) {
    struct stat st{};
    const auto now = std::chrono::steady_clock::now();
    if (::stat(out.c_str(), &st) == 0 && (opened || st.st_size > 0)) {
      ms = std::chrono::duration<double, std::milli>(now - t0).count();
      break;
    }
    if (now - t0 > std::chrono::seconds(20))
      break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return ms;
}

void Startup(benchmark::State& state) {
  if (!Setup().ok) {
    state.SkipWithError("sox could not make the file");
    return;
  }
  Setup().Alsa("out.raw");
  for (auto _ : state) {
    // The median of five starts each, alternating.
    std::vector<double> ours, aplay;
    for (int i = 0; i < 5; ++i) {
      ours.push_back(FirstByteMs(OursArgs(10)));
      aplay.push_back(FirstByteMs(AplayArgs()));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(aplay.begin(), aplay.end());
    std::printf("demo_startup ours_ms=%.0f aplay_ms=%.0f\n", ours[2], aplay[2]);
    std::fflush(stdout);
    state.SetIterationTime(ours[2] / 1000);
  }
}

#ifdef QT_ALSA_PEER
// One start of the program or of the Qt peer, to the first byte at the PCM.
void StartupQt(benchmark::State& state, bool ours) {
  if (!Setup().ok) {
    state.SkipWithError("sox could not make the file");
    return;
  }
  Setup().Alsa("out.raw");
  for (auto _ : state) {
    const double ms =
        FirstByteMs(ours ? OursArgs(10) : std::vector<std::string>{QT_ALSA_PEER, "--offscreen", Setup().tune}, true);
    if (ms < 0) {
      state.SkipWithError(ours ? "SimpleAudioPlayer played nothing" : "the Qt peer played nothing");
      break;
    }
    state.SetIterationTime(ms / 1000);
  }
}
#endif

}  // namespace

#ifdef QT_ALSA_PEER
BENCHMARK_CAPTURE(StartupQt, ours, true)
    ->Name("demo_startup_qt/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(StartupQt, peer, false)
    ->Name("demo_startup_qt/peer")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#endif
BENCHMARK_CAPTURE(Playback, ours, true)
    ->Name("demo_playback_cpu/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Playback, peer, false)
    ->Name("demo_playback_cpu/peer")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1);
BENCHMARK(Startup)->Name("demo_startup")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
