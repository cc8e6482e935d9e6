// The demonstration program run as a user would (offscreen), with ALSA's
// "default" made a file PCM over "null" in a private HOME, so the bytes that
// reached ALSA are read back: they are the file's samples repeated from its
// first one. The file PCM writes into a FIFO that the test drains at about
// the pace of a sound card (ALSA's null PCM has no clock of its own, so a
// plain file would take the program's whole run at full speed: hundreds of
// megabytes and a core busy for nothing); what it reads goes to out.raw.
// Without any ALSA device the null device plays. A file that cannot be
// opened ends the program with the message and exit code 1. One run shows the
// real window on a private X server and compares its picture (xwd)
// with a reviewed one in testdata/; FV_UPDATE_TESTDATA=1 writes a new one
// (look at it before committing it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/tests/XwdPicture.h"

namespace {

using Bytes = std::vector<char>;

Bytes ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The sound card behind the file PCM: drains its FIFO into a file (made on
// the first byte), the first `fast` bytes at once, then at `pace` bytes a
// second, so the program is paced as by a real device. Lives for one run of
// the program.
class FifoSink {
public:
  static constexpr std::size_t kFast = 512 * 1024;
  static constexpr double kPace = 192000;  // a little above 44.1 kHz stereo 16-bit

  FifoSink(const std::string& fifo, std::string file) : file_(std::move(file)) {
    // Non-blocking, so opening does not wait for a writer that may never come.
    fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ >= 0)
      reader_ = std::thread([this] { Run(); });
  }
  // Call once the program has ended: reads what is left, then returns.
  ~FifoSink() {
    ended_ = true;
    if (reader_.joinable())
      reader_.join();
    if (out_ >= 0)
      ::close(out_);
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

private:
  void Run() {
    std::vector<char> buf(16384);
    std::size_t total = 0, paced = 0;
    auto paceStart = std::chrono::steady_clock::now();
    for (;;) {
      const bool last = ended_.load();
      if (!last && total >= kFast) {
        const double allowed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - paceStart).count() * kPace;
        if (static_cast<double>(paced) >= allowed) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, last ? 0 : 10);
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) {
        if (out_ < 0)
          out_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out_ >= 0 && ::write(out_, buf.data(), static_cast<std::size_t>(n)) != n)
          ADD_FAILURE() << "cannot write " << file_;
        if (total < kFast && total + static_cast<std::size_t>(n) >= kFast)
          paceStart = std::chrono::steady_clock::now();
        else if (total >= kFast)
          paced += static_cast<std::size_t>(n);
        total += static_cast<std::size_t>(n);
      } else if (last) {
        return;  // the program has ended and nothing is left
      }
    }
  }

  std::string file_;
  int fd_ = -1, out_ = -1;
  std::atomic<bool> ended_{false};
  std::thread reader_;
};

class Demo : public ::testing::Test {
protected:
  void SetUp() override {
    home = std::filesystem::temp_directory_path() / ("demo-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    ASSERT_EQ(::mkfifo(At("out.fifo").c_str(), 0600), 0);
    std::ofstream rc(home / ".asoundrc");
    rc << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << At("out.fifo")
       << "\"\n  format \"raw\"\n}\n";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string At(const std::string& name) const { return (home / name).string(); }
  // A short stereo tune made by sox, as in.wav.
  std::string Tune() {
    const std::string file = At("in.wav");
    EXPECT_EQ(std::system(("sox -n -r 11025 -c 2 -b 16 '" + file + "' synth 0.6 sine 440 sine 660 2>/dev/null").c_str()),
              0);
    return file;
  }
  // The start of a command that runs in home with it as HOME, and with a
  // private temporary folder that the program must leave as empty as it
  // found it, whichever way its run ends (CheckNothingLeft). The session has
  // no runtime folder: the program makes one for Qt there.
  std::string InHome() {
    std::filesystem::create_directories(home / "tmp");
    return "cd '" + home.string() + "' && HOME='" + home.string() + "' TMPDIR='" + At("tmp") +
           "' env -u XDG_RUNTIME_DIR ";
  }
  void CheckNothingLeft() {
    for (const auto& left : std::filesystem::directory_iterator(home / "tmp"))
      ADD_FAILURE() << "the run left " << left.path();
  }
  // Runs the program; its exit code, stderr kept in err.
  int Play(const std::string& args) {
    const std::string cmd =
        InHome() + "'" SIMPLE_AUDIO_PLAYER "' --offscreen " + args + " 2>'" + At("err.txt") + "'";
    int rc;
    {
      FifoSink sink(At("out.fifo"), At("out.raw"));
      EXPECT_TRUE(sink.Ok());
      rc = std::system(cmd.c_str());
    }
    const Bytes e = ReadFile(At("err.txt"));
    err.assign(e.begin(), e.end());
    CheckNothingLeft();
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::filesystem::path home;
  std::string err;
};

TEST_F(Demo, PlaysTheFileInALoopSampleExactly) {
  struct Row {
    const char* name;
    const char* opts;
  };
  // IMA stereo at 11025 Hz holds 505 frames per block: 20 whole blocks.
  const Row rows[] = {{"pcm16 stereo", "-r 44100 -c 2 -b 16"}, {"ima adpcm", "-r 11025 -c 2 -e ima-adpcm"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(At("out.raw"));
    const std::string file = At("in.wav");
    const std::string length = std::string(r.opts).find("ima") != std::string::npos ? "10100s" : "0.6";
    ASSERT_EQ(std::system(("sox -r 11025 -n " + std::string(r.opts) + " '" + file + "' synth " + length +
                           " sine 440 sine 660 2>/dev/null")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("sox -D '" + file + "' -e signed -b 16 -t raw '" + At("ref.raw") + "' 2>/dev/null").c_str()),
              0);
    EXPECT_EQ(Play("--seconds 2 '" + file + "'"), 0);
    EXPECT_EQ(err, "");
    const Bytes out = ReadFile(At("out.raw"));
    const Bytes ref = ReadFile(At("ref.raw"));
    ASSERT_FALSE(ref.empty());
    ASSERT_GT(out.size(), ref.size() * 3 / 2);  // it looped
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i] != ref[i % ref.size()]) {
        ADD_FAILURE() << "byte " << i << " differs (loop " << i / ref.size() << ")";
        break;
      }
  }
}

TEST_F(Demo, WithoutAnAlsaDeviceTheNullDevicePlays) {
  // ALSA's default names a card that does not exist: no ALSA device opens.
  std::ofstream(home / ".asoundrc") << "pcm.!default {\n  type hw\n  card 29\n}\n";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Play("--seconds 3 '" + Tune() + "'"), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // it ran to its close
  EXPECT_EQ(err, "");
  EXPECT_FALSE(std::filesystem::exists(At("out.raw")));
}

TEST_F(Demo, AFileThatCannotBeOpenedEndsWithTheMessage) {
  EXPECT_EQ(Play("--seconds 2"), 1);  // the stored path does not resolve here
  EXPECT_NE(err.find("Can't open file : ..\\..\\..\\..\\AVIFiles\\Demo.wav . - "), std::string::npos) << err;
}

// A FILE the private tree cannot link to (its absolute name is longer than a
// link may hold) ends the run before the form, saying so: the later folders
// of the tree are made and must not hide the failed link.
TEST_F(Demo, AFileTheTreeCannotLinkToEndsWithTheMessage) {
  std::string file;
  while (file.size() < 5000)
    file += "x/";
  file += "in.wav";
  EXPECT_EQ(Play("--seconds 2 '" + file + "'"), 1);
  EXPECT_EQ(err.rfind("Can't prepare a folder for ", 0), 0u) << err.substr(0, 200);
}

// The window on a private X server: shown until its picture is steady, taken
// by the server, while the file PCM keeps receiving bytes; then SIGTERM closes
// it as a user would.
TEST_F(Demo, RealWindowUnderXvfb) {
  if (std::system("command -v Xvfb >/dev/null && command -v xauth >/dev/null && command -v xwd >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb, xauth or xwd is not installed (./dev installs them)";
  const std::string file = Tune();
  std::ofstream(At("show.sh")) << R"sh(set -u
QT_QPA_PLATFORM=xcb "$PLAYER" --seconds 60 "$FILE" 2>"$DIR/err.txt" & pid=$!
# Painted once two pictures in a row agree (and the device has bytes).
i=0
while [ $i -lt 600 ]; do
  i=$((i + 1))
  if xwd -silent -name 'Simple Audio Player' -out "$DIR/a.xwd" 2>/dev/null && [ -s "$DIR/out.raw" ]; then
    if [ -f "$DIR/shot.xwd" ] && cmp -s "$DIR/a.xwd" "$DIR/shot.xwd"; then break; fi
    mv "$DIR/a.xwd" "$DIR/shot.xwd"
  fi
  sleep 0.05
done
# Bytes keep reaching the device while the window is shown.
before=$(stat -c %s "$DIR/out.raw" 2>/dev/null || echo 0)
i=0
while [ $i -lt 200 ] && [ "$(stat -c %s "$DIR/out.raw" 2>/dev/null || echo 0)" -le "$before" ]; do
  i=$((i + 1))
  sleep 0.05
done
stat -c %s "$DIR/out.raw" >"$DIR/sizes.txt"
echo "$before" >>"$DIR/sizes.txt"
kill -TERM $pid
wait $pid
echo $? >"$DIR/rc.txt"
)sh";
  const std::string cmd = InHome() + "DIR='" + home.string() + "' PLAYER='" SIMPLE_AUDIO_PLAYER "' FILE='" + file +
                          "' sh '" FV_SOURCE_DIR "/cmake/xvfb-exec.sh' 640x480x24 sh '" + At("show.sh") + "'";
  {
    FifoSink sink(At("out.fifo"), At("out.raw"));
    ASSERT_TRUE(sink.Ok());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  CheckNothingLeft();
  std::ifstream rc(At("rc.txt"));
  int code = -1;
  rc >> code;
  EXPECT_EQ(code, 0);
  const Bytes e = ReadFile(At("err.txt"));
  EXPECT_EQ(std::string(e.begin(), e.end()), "");
  std::ifstream sizes(At("sizes.txt"));
  long after = 0, before = 0;
  sizes >> after >> before;
  EXPECT_GT(before, 0);
  EXPECT_GT(after, before);

  std::string caption;
  const Bytes shot = ReadFile(At("shot.xwd"));
  const QImage got = xwdtest::Window(std::vector<unsigned char>(shot.begin(), shot.end()), caption);
  ASSERT_FALSE(got.isNull()) << "no picture of the window";
  EXPECT_EQ(caption, "Simple Audio Player");
  const QString reviewed = QStringLiteral(FV_SOURCE_DIR "/testdata/demo/simple_audio_player.png");
  if (std::getenv("FV_UPDATE_TESTDATA")) {
    ASSERT_TRUE(got.save(reviewed));
    GTEST_SKIP() << "wrote " << reviewed.toStdString();
  }
  const QImage want = QImage(reviewed).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(want.size(), got.size());
  // Every channel within 48 on all but 0.5 % of the pixels.
  const int off = xwdtest::PixelsOff(got, want);
  EXPECT_LE(off, got.width() * got.height() / 200) << off << " pixels differ";
}

}  // namespace
