// SimpleAudioPlayer: one window that plays "..\..\..\..\AVIFiles\Demo.wav"
// (relative to the working directory) in a loop on the wave-out device
// "Default". Everything is done by the form's components.
//
// Options: --offscreen (no display needed), --seconds N (closes the window
// N seconds after it is made), FILE (plays FILE: a private folder tree whose
// AVIFiles/Demo.wav links to it is made, and the program starts four levels
// below it). SIGINT and SIGTERM close the window.
//
// Threads: one signal thread waits for SIGINT/SIGTERM (or the --seconds
// timeout, counted from the moment the form is made) and posts WM_CLOSE to
// the main form; it ends before the form is freed. A failure while the form is made (a file that cannot be opened)
// ends the program with the message on stderr and exit code 1, after the
// same orderly shutdown: forms freed first, then the units.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVStreamTypes.h"
#include "demo/Program.h"
#include "platform/vcl/Dialogs.h"
#include "rtl/Messages.h"

namespace {

struct Options {
  bool offscreen = false;
  long seconds = 0;
  std::string file;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--offscreen") {
      o.offscreen = true;
    } else if (a == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      o.seconds = std::strtol(argv[++i], &end, 10);
      if (!end || *end || o.seconds <= 0)
        return false;
    } else if (!a.empty() && a[0] != '-' && o.file.empty()) {
      o.file = a;
    } else {
      return false;
    }
  }
  return true;
}

// Folders this run makes in the temporary folder ($TMPDIR or /tmp), each
// removed with all it holds when the run ends, however it ends.
class TScratch {
public:
  TScratch() = default;
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  ~TScratch() {
    std::error_code ec;
    for (const auto& f : FFolders)
      std::filesystem::remove_all(f, ec);
  }
  // A new empty folder named PREFIX plus six characters; empty on failure.
  std::filesystem::path Make(const char* prefix) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / prefix).string() + "XXXXXX";
    if (ec || !::mkdtemp(pattern.data()))
      return {};
    FFolders.emplace_back(pattern);
    return pattern;
  }

private:
  std::vector<std::filesystem::path> FFolders;
};

// The private tree for FILE; the folder to start in, empty on failure.
std::filesystem::path MakeTree(const std::string& file, TScratch& scratch) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::absolute(file, ec);
  if (ec)
    return {};
  const fs::path root = scratch.Make("SimpleAudioPlayer-");
  if (root.empty())
    return {};
  const fs::path start = root / "a" / "b" / "c" / "d";
  // Each step's error is looked at before the next step clears it.
  fs::create_directories(root / "AVIFiles", ec);
  if (!ec)
    fs::create_symlink(target, root / "AVIFiles" / "Demo.wav", ec);
  if (!ec)
    fs::create_directories(start, ec);
  return ec ? fs::path() : start;
}

// Waits for SIGINT/SIGTERM or the time-out, then closes the main form. The
// time-out runs from the moment the form is made, so a slow start does not
// eat into it (Arm wakes the thread with SIGUSR1); a signal that comes before
// closes the form once it is made. A SIGTERM sent by main itself ends it.
class TCloser {
public:
  TCloser(const sigset_t& set, long seconds) : FSet(set), FSeconds(seconds) {
    FThread = std::thread([this] { Run(); });
  }
  void Arm(HWND form) {
    {
      std::lock_guard g(FMutex);
      FForm = form;
      if (FDue)
        PostMessage(form, WM_CLOSE, 0, 0);
    }
    ::pthread_kill(FThread.native_handle(), SIGUSR1);
  }
  void Finish() {
    FDone.store(true);
    ::pthread_kill(FThread.native_handle(), SIGTERM);
    FThread.join();
  }

private:
  void Run() {
    bool armed = false;
    for (;;) {
      timespec timeout{FSeconds, 0};
      const int sig =
          armed && FSeconds > 0 ? ::sigtimedwait(&FSet, nullptr, &timeout) : ::sigwaitinfo(&FSet, nullptr);
      if (FDone.load())
        return;
      if (sig < 0 && errno == EINTR)
        continue;
      if (sig == SIGUSR1) {
        armed = true;  // the form is made: the time-out starts
        continue;
      }
      {
        std::lock_guard g(FMutex);
        if (FForm)
          PostMessage(FForm, WM_CLOSE, 0, 0);
        else
          FDue = true;  // Arm closes the form once it is made
      }
      if (sig < 0)
        FSeconds = 0;  // timed out once: wait for signals only
    }
  }
  sigset_t FSet;
  long FSeconds;
  std::mutex FMutex;
  HWND FForm = 0;     // with FMutex
  bool FDue = false;  // with FMutex
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: SimpleAudioPlayer [--offscreen] [--seconds N] [FILE]\n");
    return 2;
  }
  TScratch scratch;
  if (!options.file.empty()) {
    const std::filesystem::path start = MakeTree(options.file, scratch);
    std::error_code ec;
    if (start.empty() || (std::filesystem::current_path(start, ec), ec)) {
      std::fprintf(stderr, "Can't prepare a folder for %s\n", options.file.c_str());
      return 1;
    }
  }
  if (options.offscreen)
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    // Qt wants a private runtime folder; without one it warns on stderr.
    const std::filesystem::path runtime = scratch.Make("SimpleAudioPlayer-run-");
    if (!runtime.empty())
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }

  // Signals are taken by the closer thread only: block them before any
  // thread starts, so every thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);  // the closer's own: the form is made
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  TCloser closer(set, options.seconds);

  int code = 0;
  RegisterDemoClasses();
  const String failure = RunMainForm([&closer](TForm1* form) { closer.Arm(form->Handle()); });
  closer.Finish();
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    if (!options.offscreen && std::getenv("DISPLAY"))
      ShowMessage(failure);
    code = 1;
  }
  EndProgram();
  return code;
}
