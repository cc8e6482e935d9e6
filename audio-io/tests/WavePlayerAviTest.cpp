// The wave file player on AVI files: the audio stream of files made by ffmpeg
// (PCM, IMA ADPCM, beside a video stream) plays sample-exactly in any block
// size, and the captions of a text stream are reported once per new caption.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audio-io/FVWavePlayer.h"
#include "audio-io/tests/PlayerTestKit.h"

namespace {

using playertest::Bytes;

class WavePlayerAvi : public playertest::TPlayerTest {
protected:
  // The raw 16-bit samples ffmpeg decodes from the file's audio.
  Bytes FfmpegRaw(const std::string& file) {
    const std::string raw = file + ".raw";
    if (!playertest::Run("ffmpeg -nostdin -y -loglevel error -i '" + file + "' -map 0:a:0 -f s16le '" + raw + "'"))
      return {};
    Bytes b = playertest::ReadFile(raw);
    std::remove(raw.c_str());
    return b;
  }
};

// Pink noise, so an offset or a lost block cannot match by chance.
const char* kNoise = "-f lavfi -i anoisesrc=d=0.6:c=pink:r=22050:a=0.5:seed=7 -ac 2";

TEST_F(WavePlayerAvi, PlaysTheAudioOfFfmpegFilesSampleExactly) {
  struct Row {
    const char* name;
    std::string args;  // ffmpeg arguments before the output name
    bool decoded;
  };
  const Row rows[] = {
      {"pcm", std::string(kNoise) + " -c:a pcm_s16le", false},
      {"video and pcm",
       std::string("-f lavfi -i testsrc=size=64x48:rate=10:d=0.6 ") + kNoise + " -c:v mjpeg -c:a pcm_s16le", false},
      {"ima adpcm", std::string(kNoise) + " -c:a adpcm_ima_wav", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string stem = r.name;
    std::replace(stem.begin(), stem.end(), ' ', '-');
    const std::string file = dir / (stem + ".avi");
    ASSERT_TRUE(playertest::Run("ffmpeg -nostdin -y -loglevel error " + r.args + " '" + file + "'"));
    Bytes ref;
    if (r.decoded) {
      // ffmpeg's IMA decoder rounds differently: the reference is sox's
      // decoding of the same blocks, copied into a wave file.
      const std::string wav = file + ".wav";
      ASSERT_TRUE(playertest::Run("ffmpeg -nostdin -y -loglevel error -i '" + file + "' -c:a copy '" + wav + "'"));
      ref = playertest::SoxRaw(wav, "-e signed -b 16");
    } else {
      ref = FfmpegRaw(file);
    }
    ASSERT_GT(ref.size(), 20000u);
    for (Integer size : {1, 7, 1024, 4096}) {
      SCOPED_TRACE("BufferSize " + std::to_string(size));
      const Bytes got = PlayAll(file, size);
      if (r.decoded) {
        // Block codecs pad their last block: compare the common length.
        const std::size_t n = std::min(got.size(), ref.size());
        EXPECT_GE(n + 2048 * 4, ref.size());
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), ref.begin()));
      } else {
        EXPECT_EQ(got.size(), ref.size());
        EXPECT_TRUE(got == ref);
      }
    }
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(WavePlayerAvi, ReportsEachNewCaptionOnce) {
  const std::string file = playertest::WriteCaptionedAvi(dir / "captions.avi");
  std::vector<String> captions;
  player->OnCaptionText = TTRTextCaptionEvent([&](TObject* sender, const String& text) {
    EXPECT_EQ(sender, player);
    captions.push_back(text);
  });
  for (Integer size : {100, 250, 1000}) {
    SCOPED_TRACE("BufferSize " + std::to_string(size));
    captions.clear();
    const Bytes got = PlayAll(file, size);
    EXPECT_EQ(got.size(), 4000u);
    // A block during which two captions show reports both, joined.
    if (size == 1000)
      EXPECT_EQ(captions, (std::vector<String>{"onetwo!", "four"}));  // the last block: "" and "four"
    else
      EXPECT_EQ(captions, (std::vector<String>{"one", "two!", "four"}));
  }
  EXPECT_TRUE(errors.empty());
}

// A caption is one character per byte: bytes past ASCII (Latin-1 text) are
// characters of their own, not raw bytes in the caption's UTF-8.
TEST_F(WavePlayerAvi, CaptionBytesPastAsciiAreCharacters) {
  const std::string file =
      playertest::WriteCaptionedAvi(dir / "latin1.avi", 0, {"caf\xE9", "\xA9 2024", "plain", "\xFF"});
  std::vector<String> captions;
  player->OnCaptionText = TTRTextCaptionEvent([&](TObject*, const String& text) { captions.push_back(text); });
  PlayAll(file, 100);
  EXPECT_EQ(captions, (std::vector<String>{"caf\u00E9", "\u00A9 2024", "plain", "\u00FF"}));
  EXPECT_TRUE(errors.empty());
}

// Captions beside IMA ADPCM audio: a stream sample of the audio is a whole
// block, so a caption's time is found from the block a decoded sample lies
// in (2 s at 8000 Hz, a caption every half second).
TEST_F(WavePlayerAvi, CaptionsBesideCompressedAudioShowAtTheirTimes) {
  const std::string wav = dir / "ima.wav";
  ASSERT_TRUE(playertest::Run("ffmpeg -nostdin -y -loglevel error -f lavfi -i anoisesrc=d=2:r=8000:a=0.5:seed=3 "
                              "-ac 1 -c:a adpcm_ima_wav '" + wav + "'"));
  PAVIFILE in = nullptr;
  PAVISTREAM ins = nullptr;
  ASSERT_EQ(AVIFileOpenA(&in, wav.c_str(), 0, nullptr), AVIERR_OK);
  ASSERT_EQ(AVIFileGetStream(in, &ins, streamtypeAUDIO, 0), AVIERR_OK);
  AVISTREAMINFOA info{};
  AVIStreamInfo(ins, &info, sizeof info);
  std::int32_t cb = 0;
  AVIStreamReadFormat(ins, 0, nullptr, &cb);
  Bytes format(static_cast<std::size_t>(cb));
  AVIStreamReadFormat(ins, 0, format.data(), &cb);
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(format.data());
  ASSERT_EQ(wf->wFormatTag, WAVE_FORMAT_IMA_ADPCM);
  Bytes blocks(static_cast<std::size_t>(info.dwLength) * wf->nBlockAlign);
  std::int32_t bytes = 0, got = 0;
  ASSERT_EQ(AVIStreamRead(ins, 0, static_cast<std::int32_t>(info.dwLength), blocks.data(),
                          static_cast<std::int32_t>(blocks.size()), &bytes, &got),
            AVIERR_OK);
  AVIStreamRelease(ins);
  AVIFileRelease(in);

  const std::string file = dir / "ima-captions.avi";
  PAVIFILE f = nullptr;
  ASSERT_EQ(AVIFileOpenA(&f, file.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
  AVISTREAMINFOA ai{};
  ai.fccType = streamtypeAUDIO;
  ai.dwScale = info.dwScale;
  ai.dwRate = info.dwRate;
  ai.dwSampleSize = wf->nBlockAlign;
  AVISTREAMINFOA ti{};
  ti.fccType = streamtypeTEXT;
  ti.dwScale = 1;
  ti.dwRate = 2;
  PAVISTREAM a = nullptr, t = nullptr;
  ASSERT_EQ(AVIFileCreateStream(f, &a, &ai), AVIERR_OK);
  ASSERT_EQ(AVIFileCreateStream(f, &t, &ti), AVIERR_OK);
  ASSERT_EQ(AVIStreamSetFormat(a, 0, format.data(), cb), AVIERR_OK);
  EXPECT_EQ(AVIStreamWrite(a, 0, got, blocks.data(), bytes, AVIIF_KEYFRAME, nullptr, nullptr), AVIERR_OK);
  const char* caps[] = {"one", "two!", "three", "four"};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(AVIStreamWrite(t, i, 1, const_cast<char*>(caps[i]), static_cast<std::int32_t>(std::strlen(caps[i])),
                             AVIIF_KEYFRAME, nullptr, nullptr),
              AVIERR_OK);
  AVIStreamRelease(a);
  AVIStreamRelease(t);
  AVIFileRelease(f);

  std::vector<String> captions;
  player->OnCaptionText = TTRTextCaptionEvent([&](TObject*, const String& text) { captions.push_back(text); });
  const Bytes played = PlayAll(file, 1000);
  EXPECT_GE(played.size(), 2u * 16000);
  EXPECT_EQ(captions, (std::vector<String>{"one", "two!", "three", "four"}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(WavePlayerAvi, AStreamThatStartsLaterPlaysWhole) {
  const std::string file = playertest::WriteCaptionedAvi(dir / "late.avi", 300);
  const Bytes got = PlayAll(file, 256);
  ASSERT_EQ(got.size(), 4000u);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 500; k += 99) {
      const std::size_t at = static_cast<std::size_t>(i * 500 + k) * 2;
      EXPECT_EQ(static_cast<std::int16_t>(got[at] | got[at + 1] << 8), i * 1000 + k);
    }
  // Positions are the stream's: the run is 300..2299.
  player->SetFileName(file);
  player->Start();
  EXPECT_EQ(player->CurrentSample(), 300);
  EXPECT_EQ(player->SamplesCount(), 2000);
  player->SetCurrentSample(0);
  EXPECT_EQ(player->CurrentSample(), 300);
  player->Stop();
  EXPECT_TRUE(errors.empty());
}

}  // namespace
