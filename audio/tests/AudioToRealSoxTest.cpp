// Audio-to-real against sox: WAV files made by sox, read through the file
// layer and sent as one audio buffer; every normalised channel equals sox's
// own 64-bit float reading of the file (8-bit samples: sox's value plus
// 1/128, because the audio line's zero is 127, not 128).
#include <gtest/gtest.h>

#include <cstring>

#include "audio/FVAudioToReal.h"
#include "audio/tests/StreamTestKit.h"
#include "platform/avifile/tests/AviTestUtil.h"
#include "rtl/ByteOrder.h"

namespace {

using namespace avitest;
using streamtest::TBox;
using streamtest::TLog;

// One WAV layout to test. `name` also becomes the suffix of the test's name, so it may hold only
// letters, digits and underscores.
struct SoxCase {
  const char* name;
  int channels, bits;
};
// The case by its name in test lists (not a dump of its bytes).
void PrintTo(const SoxCase& c, std::ostream* os) { *os << c.name; }

class AudioToRealSox : public ::testing::TestWithParam<SoxCase> {};

TEST_P(AudioToRealSox, NormalisedChannelsEqualSoxsFloats) {
  if (!HaveTool("sox"))
    GTEST_SKIP() << "sox not installed";
  const SoxCase& c = GetParam();
  TempDir dir;
  const std::string wav = dir / "in.wav", raw = dir / "ref.f64";
  // -R keeps sox's output the same from run to run. 0.1 seconds at 8000 Hz make 800 frames.
  ASSERT_EQ(Shell("sox -R -n -r 8000 -c " + std::to_string(c.channels) + " -b " + std::to_string(c.bits) + " " +
                  wav + " synth 0.1 sine 100-3000 sine 440 sine 50-900 vol 0.95"),
            0);
  // -D turns dither off, so that the reference holds the file's exact sample values.
  ASSERT_EQ(Shell("sox -D " + wav + " -t raw -e floating-point -b 64 " + raw), 0);
  const Bytes ref = ReadFile(raw);
  ASSERT_FALSE(ref.empty());

  AVIFileInit();
  FileRef f;
  ASSERT_EQ(Open(f, wav), S_OK);
  StreamRef s;
  ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
  const Bytes fmt = FormatOf(s.p);
  const Bytes samples = ReadAll(s.p);
  // The format and samples are already copied out. The stream is released before its file, and
  // both before `AVIFileExit`, since neither may be used once the library is closed.
  s.reset();
  f.reset();
  AVIFileExit();
  ASSERT_GE(fmt.size(), 18u);
  const Cardinal rate = rtl::GetLE32(fmt.data() + 4);
  const Cardinal align = rtl::GetLE16(fmt.data() + 12);
  const Cardinal bits = rtl::GetLE16(fmt.data() + 14);
  ASSERT_EQ(align, Cardinal(c.channels * c.bits / 8));
  // An extensible header keeps its speaker mask at byte 20, after the 18 bytes of the plain header
  // and a 2-byte field. A shorter header has none, so the lowest speakers for the channel count
  // stand in.
  const std::uint32_t mask = fmt.size() >= 24 ? rtl::GetLE32(fmt.data() + 20) : FVLowestSpeakers(c.channels);
  const Cardinal frames = static_cast<Cardinal>(samples.size() / align);
  ASSERT_EQ(ref.size(), std::size_t(frames) * c.channels * 8);

  rtl::InitializeUnit(FVStreamTypesUnit);
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  TBox* form = Create<TBox>(nullptr);
  auto* src = form->Add(Create<TFVCVAudioSourcePin>(form, form->Lock, nullptr, TTROperationEvent()));
  auto* split = Create<TFVAudioToReal>(form);
  // The count is set before the outputs are linked: the six-channel cases need pins that the
  // default of two does not provide.
  split->SetCountChannels(c.channels);
  split->SetNormalize(true);
  ASSERT_TRUE(split->InputPin()->Connect(src));
  // The vector gets its full size at once and never grows, so the logs stay in place while the
  // sinks' events write to them.
  std::vector<TLog> logs(c.channels);
  for (int k = 0; k < c.channels; ++k)
    ASSERT_TRUE(form->Add(Create<TTRCVRealSinkPin>(form, form->Lock, logs[k].Event()))
                    ->Connect(split->OutputPins()->GetPin(k)));

  Ref<IFVAudioBuffer> audio =
      TFVAudioBuffer::CreateDataEx(samples.data(), rate, bits, c.channels, frames, FVSpeakersOf(mask));
  const TFVWaveFormatExtensible w = audio->GetWaveFormat();
  src->Notify(MakeOp<TCVStartWaveOperation>(&w, false));
  src->SubmitBuffer(Ref<ITRData>(audio));

  // For a raw byte of 255 sox gives (255 - 128) / 128 = 0.9921875 and the splitter (255 - 127) /
  // 128 = 1.0, which is 1/128 more. Wider samples share the same zero and need no offset.
  const double offset = c.bits == 8 ? 1.0 / 128 : 0.0;
  for (int k = 0; k < c.channels; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(logs[k].Buffers().size(), 1u);
    const std::vector<double> got = streamtest::RealsOf(logs[k].Buffers()[0]);
    ASSERT_EQ(got.size(), frames);
    int mismatches = 0;
    // Stops after five mismatches in a channel, so that one systematic error does not print a line
    // for every frame.
    for (Cardinal i = 0; i < frames && mismatches < 5; ++i) {
      double expected;
      // The reference is interleaved 8-byte doubles: in stereo, frame 2 of channel 1 lies at (2 *
      // 2 + 1) * 8 = 40. Copying the bytes avoids reading a double at an address that may not be
      // aligned for it.
      std::memcpy(&expected, ref.data() + (std::size_t(i) * c.channels + k) * 8, 8);
      if (got[i] != expected + offset) {
        ADD_FAILURE() << "frame " << i << ": " << got[i] << " vs sox " << expected;
        ++mismatches;
      }
    }
  }
  // The form was created without an owner, so it is freed by hand, and the splitter it owns goes
  // with it. The logs are locals and still exist at this point, should a sink report while it is
  // being torn down.
  form->Free();
}

INSTANTIATE_TEST_SUITE_P(Files, AudioToRealSox,
                         ::testing::Values(SoxCase{"stereo8", 2, 8}, SoxCase{"stereo16", 2, 16},
                                           SoxCase{"stereo24", 2, 24}, SoxCase{"stereo32", 2, 32},
                                           SoxCase{"surround16", 6, 16}, SoxCase{"surround24", 6, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
