// The Windows Media logger base over our run time (in the executable that
// links it): the samples of each source format, read back by ffmpeg.
#include <cmath>
#include <cstring>

#include "media/GZWMTypesTesting.h"
#include "media/PXWMFBaseComponent.h"
#include "platform/wmf/tests/WmfTestSupport.h"

using namespace wmftest;

namespace {

// Feeds a quarter second of 32-bit audio to the logger base and checks that the file it writes
// decodes to the same values. The derived logger installs the audio implementation and exposes it,
// so that the test can call AudioStart and PlayAudio directly with no source component. Each
// source format gets its own logger and output file. The logger is stopped and freed before ffmpeg
// reads the file back as 16-bit samples.
class WMFormatTestLogger : public TFVWMFBaseLogger {
public:
  explicit WMFormatTestLogger(TComponent* AOwner) : TFVWMFBaseLogger(AOwner) {
    FImpl.reset(new TFVWMFBaseAudioImpl(this));
  }
  TFVWMFBaseAudioImpl* Audio() { return static_cast<TFVWMFBaseAudioImpl*>(FImpl.get()); }

protected:
  void EnableChanged() override {}
};

// A source format of 44.1 kHz stereo with 32-bit samples.
TFVWaveFormatExtensible WMFormat32(WORD tag, const GUID& subFormat) {
  TFVWaveFormatExtensible f{};
  // Two channels of 4 bytes make a frame of 8 bytes, so a second takes 44100 * 8 = 352800 bytes.
  f.Format = WAVEFORMATEX{tag, 2, 44100, 44100 * 8, 8, 32, 0};
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The extensible part adds 22 bytes to WAVEFORMATEX, and mask 3 is front left plus front
    // right.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 32;
    f.dwChannelMask = 3;
    f.SubFormat = subFormat;
  }
  return f;
}

TEST(WMLoggerFormatTest, EverySourceSampleKindIsWrittenAsItsValues) {
  WMF_REQUIRE_TOOL("ffmpeg");
  WMF_REQUIRE_TOOL("iconv");
  rtl::InitializeUnit(wmf::WmfUnit);
  rtl::InitializeUnit(PXASFProfileUnit);
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  WmfScratch scratch;
  const std::string profile = WmfUtf16Profile(scratch, "pcm44.prx");
  // A quarter second of a sine at half scale, as 16-bit values.
  constexpr int kFrames = 11025;
  std::vector<std::int16_t> want(kFrames * 2);
  for (int i = 0; i < kFrames; ++i)
    want[2 * i] = want[2 * i + 1] = static_cast<std::int16_t>(std::lround(16384 * std::sin(i * 0.0627)));

  struct Row {
    const char* kind;
    TFVWaveFormatExtensible format;
    bool floats;
  };
  const Row rows[] = {
      {"32-bit integer", WMFormat32(WAVE_FORMAT_PCM, GUID{}), false},
      {"32-bit float", WMFormat32(WAVE_FORMAT_IEEE_FLOAT, GUID{}), true},
      {"extensible float", WMFormat32(WAVE_FORMAT_EXTENSIBLE, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    std::vector<std::uint8_t> bytes(want.size() * 4);
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (row.floats) {
        // Full scale is 1.0 here: 16384 becomes 0.5.
        const float v = want[i] / 32768.0f;
        std::memcpy(&bytes[i * 4], &v, 4);
      } else {
        // The 16-bit value moves to the upper half: 16384 becomes 1073741824, half of the 32-bit
        // range, so nothing overflows. Multiplying keeps negative values well defined.
        const std::int32_t v = std::int32_t{want[i]} * 65536;
        std::memcpy(&bytes[i * 4], &v, 4);
      }
    }
    const std::string out = scratch.Path(std::string("kind") + std::to_string(&row - rows) + ".asf");
    auto* logger = Create<WMFormatTestLogger>(nullptr);
    logger->SetFileName(out);
    logger->Profile()->SetFileName(profile);
    logger->Audio()->AudioStart(&row.format);
    ASSERT_TRUE(logger->Audio()->FRunning.load());
    // Eleven blocks of 1000 frames and a last one of 25 make up the 11025.
    for (int at = 0; at < kFrames; at += 1000) {
      const Cardinal n = static_cast<Cardinal>(std::min(1000, kFrames - at));
      logger->Audio()->PlayAudio(TFVAudioBuffer::CreateData(bytes.data() + at * 8, 44100, 32, 2, n));
    }
    logger->Stop();
    logger->Free();

    const std::string raw = out + ".raw";
    ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + out + "' -f s16le '" + raw + "'").code, 0);
    const std::vector<std::uint8_t> got = WmfReadFile(raw);
    ASSERT_EQ(got.size(), want.size() * 2);
    int worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      std::int16_t v;
      std::memcpy(&v, &got[i * 2], 2);
      worst = std::max(worst, std::abs(v - want[i]));
    }
    // One 16-bit step is allowed for rounding on the way.
    EXPECT_LE(worst, 1);
  }
  GZWMTypesUnbindForTesting();
  PXASFProfileUnbindForTesting();
}

}  // namespace
