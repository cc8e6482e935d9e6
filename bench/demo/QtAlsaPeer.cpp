// The start-up peer of the demonstration program: a plain Qt Widgets program
// that shows one label and plays a 16-bit PCM wave file on ALSA's "default"
// PCM with ALSA's own API, from a thread of its own, then quits.
//
// Usage: fv_qt_alsa_peer [--offscreen] FILE
#include <alsa/asoundlib.h>

#include <QApplication>
#include <QLabel>
#include <QMetaObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// The main thread reads the whole file into a PeerWave before it starts the player thread, so
// playback works from memory and never touches the disk. PeerPlay feeds those samples to ALSA in
// blocking writes while the main thread runs Qt's event loop. When playback ends or fails, the
// player thread posts a quit to that loop, and main joins the thread before it returns the exit
// code.
struct PeerWave {
  unsigned channels = 0, rate = 0, bits = 0;
  std::vector<char> data;
};

// Each byte goes through unsigned char first, because a plain char may be signed and a byte such
// as 0xAC would then extend its sign over the higher bits. The bytes 44 AC 00 00 give 0x0000AC44,
// that is 44100.
std::uint32_t PeerLE32(const char* p) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

// The format and data chunks of a RIFF WAVE file; false when it is not one.
bool PeerRead(const char* path, PeerWave& w) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (all.size() < 12 || std::memcmp(all.data(), "RIFF", 4) != 0 || std::memcmp(all.data() + 8, "WAVE", 4) != 0)
    return false;
  for (std::size_t at = 12; at + 8 <= all.size();) {
    const std::uint32_t size = PeerLE32(all.data() + at + 4);
    const char* body = all.data() + at + 8;
    const std::size_t avail = all.size() - at - 8;
    if (std::memcmp(all.data() + at, "fmt ", 4) == 0 && size >= 16 && avail >= 16) {
      w.channels = static_cast<unsigned char>(body[2]) | static_cast<unsigned char>(body[3]) << 8;
      w.rate = PeerLE32(body + 4);
      w.bits = static_cast<unsigned char>(body[14]) | static_cast<unsigned char>(body[15]) << 8;
    } else if (std::memcmp(all.data() + at, "data", 4) == 0) {
      // A size larger than what is left of the file is cut to the bytes present, so a truncated
      // file still plays up to its end.
      w.data.assign(body, body + std::min<std::size_t>(size, avail));
      // The search ends at the data chunk, so the format must come before it: otherwise the fields
      // are still zero and the file is refused.
      return w.channels > 0 && w.rate > 0 && w.bits == 16;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// Plays the data on "default"; false when ALSA refused.
bool PeerPlay(const PeerWave& w) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0)
    return false;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, w.channels, w.rate, 1,
                         100000) < 0) {
    snd_pcm_close(pcm);
    return false;
  }
  // PeerRead has ensured 16-bit samples and at least one channel, so this is never zero; stereo
  // gives 4. The division below drops an incomplete last frame.
  const std::size_t frameBytes = w.channels * 2;
  const snd_pcm_uframes_t frames = w.data.size() / frameBytes;
  for (snd_pcm_uframes_t at = 0; at < frames;) {
    const snd_pcm_uframes_t n = std::min<snd_pcm_uframes_t>(4096, frames - at);
    snd_pcm_sframes_t r = snd_pcm_writei(pcm, w.data.data() + at * frameBytes, n);
    // After an underrun or a suspend, a successful recovery returns 0, so the position stays put
    // and the same block is written again.
    if (r < 0)
      r = snd_pcm_recover(pcm, static_cast<int>(r), 1);
    if (r < 0)
      break;
    at += static_cast<snd_pcm_uframes_t>(r);
  }
  // Waits for the frames still queued in the PCM, which closing at once could cut off.
  snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--offscreen") == 0)
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    else
      file = argv[i];
  }
  if (!file) {
    std::fprintf(stderr, "usage: fv_qt_alsa_peer [--offscreen] FILE\n");
    return 2;
  }
  // Qt picks its platform plugin here, so the argument loop has to set QT_QPA_PLATFORM first.
  QApplication app(argc, argv);
  QLabel label(QString::fromUtf8("Playing ") + QString::fromLocal8Bit(file));
  label.show();
  PeerWave wave;
  if (!PeerRead(file, wave)) {
    std::fprintf(stderr, "not a 16-bit PCM wave file: %s\n", file);
    return 1;
  }
  int code = 0;
  std::thread player([&] {
    if (!PeerPlay(wave))
      code = 1;
    // Queued, so quit runs in the main thread, and a quit posted before exec starts waits in the
    // event queue instead of being lost.
    QMetaObject::invokeMethod(&app, [&app] { app.quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  // The join also makes the thread's write to code visible before it is returned.
  player.join();
  return code;
}
