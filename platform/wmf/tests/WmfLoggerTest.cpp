// The Windows Media file logger base through a small derived logger on our
// run time: what it writes (ffprobe, ffmpeg's own WMA 2 frames), its times,
// and its error texts; the credential answer.
#include <cstring>
#include <sstream>

#include "media/GZWMTypesTesting.h"
#include "media/PXWMFBaseComponent.h"
#include "platform/wmf/tests/WmfTestSupport.h"

using namespace wmftest;

namespace {

// The derived component a real audio file writer would be: its own
// implementation object, fed directly.
class WmfTestLogger : public TFVWMFBaseLogger {
public:
  explicit WmfTestLogger(TComponent* AOwner) : TFVWMFBaseLogger(AOwner) {
    // The logger is handed an implementation that points back to it; the unchecked cast in Audio()
    // holds only because exactly this type is stored here.
    FImpl.reset(new TFVWMFBaseAudioImpl(this));
  }
  TFVWMFBaseAudioImpl* Audio() { return static_cast<TFVWMFBaseAudioImpl*>(FImpl.get()); }
  int enableChanges = 0;

protected:
  // Counts the calls, so a test can tell that one change of the enabled state is notified exactly
  // once.
  void EnableChanged() override { ++enableChanges; }
};

// Describes 16-bit PCM: a frame takes channels * 2 bytes and a second takes rate frames. For 2
// channels at 44100 that is 4 bytes a frame and 176400 bytes a second. The extensible part stays
// zero.
TFVWaveFormatExtensible WmfLoggerFormat(WORD channels, DWORD rate) {
  TFVWaveFormatExtensible f{};
  f.Format = WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * channels * 2u, static_cast<WORD>(channels * 2), 16, 0};
  return f;
}

struct WmfLoggerFree {
  WmfTestLogger* l;
  ~WmfLoggerFree() { l->Free(); }
};

class WmfLoggerTest : public ::testing::Test {
protected:
  // The units are initialized before the logger is created.
  void SetUp() override {
    rtl::InitializeUnit(wmf::WmfUnit);
    rtl::InitializeUnit(PXASFProfileUnit);
    rtl::InitializeUnit(FVSimpleAudioBufferUnit);
    logger_ = Create<WmfTestLogger>(nullptr);
  }
  // The logger goes first, while the run time is still bound. Registering the module at the end
  // restores it for the next test even when a test took it away and left early.
  void TearDown() override {
    logger_->Free();
    GZWMTypesUnbindForTesting();
    PXASFProfileUnbindForTesting();
    wmf::RegisterWmfModule();
  }
  // Feeds interleaved 16-bit samples in buffers of `frames`; then stops.
  void Feed(const std::vector<std::uint8_t>& samples, WORD channels, DWORD rate, Cardinal frames) {
    const TFVWaveFormatExtensible f = WmfLoggerFormat(channels, rate);
    logger_->Audio()->AudioStart(&f);
    // Bytes in one full buffer at 16 bits a sample. Mono in buffers of 1000 frames steps by 2000
    // bytes, so 96000 bytes make 48 buffers.
    const std::size_t step = static_cast<std::size_t>(frames) * channels * 2;
    for (std::size_t at = 0; at < samples.size(); at += step) {
      // The last buffer takes only what is left, so the read never passes the end of samples. The
      // division turns bytes back into whole frames.
      const Cardinal n = static_cast<Cardinal>(std::min(step, samples.size() - at) / (channels * 2u));
      logger_->Audio()->PlayAudio(TFVAudioBuffer::CreateData(samples.data() + at, rate, 16, channels, n));
    }
    logger_->Stop();
  }
  WmfTestLogger* logger_ = nullptr;
  WmfScratch scratch_;
};

TEST_F(WmfLoggerTest, ALoggerFedSoxAudioWritesWma2AsFfmpegDoes) {
  WMF_REQUIRE_TOOL("sox");
  WMF_REQUIRE_TOOL("ffmpeg");
  WMF_REQUIRE_TOOL("iconv");
  const std::string wav = scratch_.Path("in.wav");
  ASSERT_EQ(WmfRun("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 2.5 sine 440 sine 660 gain -3 2>/dev/null").code,
            0);
  const std::vector<std::uint8_t> samples = WmfRawOf(scratch_, wav);
  const std::string out = scratch_.Path("logged.wma");
  logger_->SetFileName(out);
  logger_->Profile()->SetFileName(WmfUtf16Profile(scratch_, "wma64.prx"));

  // The first buffer of 4410 frames at 44.1 kHz moves the time by 100 ms.
  const TFVWaveFormatExtensible f = WmfLoggerFormat(2, 44100);
  // Nobody calls Open here: the start of the audio is what opens the logger, as the next checks
  // show.
  logger_->Audio()->AudioStart(&f);
  ASSERT_TRUE(logger_->Opened());
  ASSERT_TRUE(logger_->Audio()->FRunning.load());
  logger_->Audio()->PlayAudio(TFVAudioBuffer::CreateData(samples.data(), 44100, 16, 2, 4410));
  // Times count units of 100 ns: 4410 / 44100 s is 0.1 s, which is 1,000,000 units.
  EXPECT_EQ(logger_->Audio()->FCurrentAudioTime, 1000000);
  // One frame more: 4411 frames are 1,000,226 (truncated from the total, not per buffer).
  logger_->Audio()->PlayAudio(TFVAudioBuffer::CreateData(samples.data() + 4410 * 4, 44100, 16, 2, 1));
  // 4411 * 10,000,000 / 44100 is 1,000,226.76, and the fraction is dropped.
  EXPECT_EQ(logger_->Audio()->FCurrentAudioTime, 1000226);
  const std::size_t step = 4410 * 4;
  // Goes on behind the 4411 frames already played, at byte 17644. Of 110250 frames in 2.5 s,
  // 105839 remain: 23 full buffers and a last one of 4409.
  for (std::size_t at = 4411 * 4; at < samples.size(); at += step) {
    const Cardinal n = static_cast<Cardinal>(std::min(step, samples.size() - at) / 4);
    logger_->Audio()->PlayAudio(TFVAudioBuffer::CreateData(samples.data() + at, 44100, 16, 2, n));
  }
  // Stopping closes the logger, and it has to come before the tools below read the file.
  logger_->Stop();
  EXPECT_FALSE(logger_->Opened());

  const std::string probe =
      WmfRun("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bit_rate "
             "-of default=noprint_wrappers=1 '" + out + "'")
          .out;
  EXPECT_EQ(probe, "codec_name=wmav2\nsample_rate=44100\nchannels=2\nbit_rate=64000\n");
  const std::string ref = scratch_.Path("ref.asf");
  // The reference comes from the same wave file, codec and bit rate, so differences can only come
  // from the logger's way of encoding and writing.
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + wav + "' -c:a wmav2 -b:a 64k -f asf '" + ref + "'").code, 0);
  // With -c copy the checksums are taken over the compressed packets and listed with their times
  // and sizes, so equal lists mean equal encoded frames, not merely similar sound.
  const WmfCmdResult a = WmfRun("ffmpeg -v error -i '" + out + "' -c copy -f framemd5 -");
  const WmfCmdResult b = WmfRun("ffmpeg -v error -i '" + ref + "' -c copy -f framemd5 -");
  // Two failed commands would both print nothing and compare equal; this rules that out.
  EXPECT_FALSE(a.out.empty());
  EXPECT_EQ(a.out, b.out);
}

TEST_F(WmfLoggerTest, ErrorsCarryTheirTextsAndCodes) {
  std::vector<std::pair<String, Integer>> errors, warnings;
  logger_->SetOnError(TTRErrorEvent([&](TObject*, const String& m, Integer c, bool& handled) {
    errors.emplace_back(m, c);
    // Marking the error as handled keeps it from being raised as an exception, so Open can return
    // false and the test can go on.
    handled = true;
  }));
  logger_->SetOnWarning(TTRWarningEvent([&](TObject*, const String& m, Integer c) { warnings.emplace_back(m, c); }));

  // No run time: the writer cannot be made.
  GZWMTypesUnbindForTesting();
  PXASFProfileUnbindForTesting();
  wmf::UnregisterWmfModule();
  EXPECT_FALSE(logger_->Open());
  // One failed Open reports one error, not one for each step that could not follow.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::make_pair(String("Failed to create writer."), static_cast<Integer>(E_FAIL)));
  // The module has to be back before the next cases, which need a writer to get as far as their
  // own failure.
  wmf::RegisterWmfModule();

  // An empty file name: the file sink refuses it and the logger closes again.
  errors.clear();
  // No profile has been named yet either, so the error expected below also shows that the file
  // sink is reported before the profile.
  logger_->SetFileName("");
  EXPECT_FALSE(logger_->Open());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::make_pair(String("Failed to create file sink."), static_cast<Integer>(E_INVALIDARG)));
  EXPECT_FALSE(logger_->Opened());

  // A profile text the manager refuses: reported, and the logger is closed.
  errors.clear();
  logger_->SetFileName(scratch_.Path("x.wma"));
  // The four bytes are "<x" in UTF-16, low byte first: a tag that never ends. The file can be
  // read, so the refusal is about its text.
  WmfWriteFile(scratch_.Path("bad.prx"), {'<', 0, 'x', 0});
  logger_->Profile()->SetFileName(scratch_.Path("bad.prx"));
  EXPECT_FALSE(logger_->Open());
  ASSERT_EQ(errors.size(), 1u);
  // The code is the one for an invalid profile, not a general failure, so a handler can tell the
  // cases apart.
  EXPECT_EQ(errors[0], std::make_pair(String("Failed to load the profile."), static_cast<Integer>(NS_E_INVALID_PROFILE)));
  EXPECT_FALSE(logger_->Opened());

  // A wave start while disabled: nothing opens, buffers are dropped silently.
  errors.clear();
  logger_->SetEnabled(false);
  EXPECT_EQ(logger_->enableChanges, 1);
  const TFVWaveFormatExtensible f = WmfLoggerFormat(2, 44100);
  logger_->Audio()->AudioStart(&f);
  EXPECT_FALSE(logger_->Opened());
  // These 4410 frames would move the time by 1,000,000 if they were taken; the time staying at 0
  // shows that they were dropped.
  std::vector<std::uint8_t> silence(4410 * 4);
  logger_->Audio()->PlayAudio(TFVAudioBuffer::CreateData(silence.data(), 44100, 16, 2, 4410));
  EXPECT_EQ(logger_->Audio()->FCurrentAudioTime, 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(warnings.empty());
  // Stop is called although nothing was opened.
  logger_->Stop();
}

TEST_F(WmfLoggerTest, WithoutAHandlerAnErrorRaisesItsTextAndCode) {
  GZWMTypesUnbindForTesting();
  PXASFProfileUnbindForTesting();
  wmf::UnregisterWmfModule();
  try {
    logger_->Open();
    // FAIL leaves the test function at once, past the registration below; TearDown then puts the
    // module back.
    FAIL() << "no exception";
  } catch (const ETRException& e) {
    // The code follows the text twice, as an unsigned decimal and in hex: 2147500037 is
    // 0x80004005, which is E_FAIL.
    EXPECT_STREQ(e.what(), "Failed to create writer. - 2147500037 - 80004005");
  }
  wmf::RegisterWmfModule();
}

TEST_F(WmfLoggerTest, TheSourceFormatIsConvertedToTheProfiles) {
  WMF_REQUIRE_TOOL("ffmpeg");
  WMF_REQUIRE_TOOL("iconv");
  const std::string out = scratch_.Path("pcm.asf");
  logger_->SetFileName(out);
  logger_->Profile()->SetFileName(WmfUtf16Profile(scratch_, "pcm44.prx"));
  std::vector<std::uint8_t> samples(48000 * 2);  // one second of 48 kHz mono into 44.1 kHz stereo
  // Only the high byte of each sample is set, so the values climb from 0 to 99 * 256 = 25344 and
  // start again every 100 samples, a 480 Hz sawtooth.
  for (std::size_t i = 0; i < samples.size(); i += 2)
    samples[i + 1] = static_cast<std::uint8_t>((i / 2) % 100);
  Feed(samples, 1, 48000, 1000);
  EXPECT_EQ(WmfRun("ffprobe -v error -show_entries stream=sample_rate,channels -of default=nw=1 '" + out + "'").out,
            "sample_rate=44100\nchannels=2\n");
  const std::string raw = scratch_.Path("pcm.raw");
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + out + "' -f s16le '" + raw + "'").code, 0);
  // A decoded stereo frame takes 4 bytes, so one second should give 44100 frames. The 64 frames of
  // tolerance leave room for the rate conversion at the ends.
  EXPECT_NEAR(static_cast<double>(WmfReadFile(raw).size()) / 4, 44100.0, 64.0);
}

TEST_F(WmfLoggerTest, AProfileWithTwoInputsGetsEveryBufferOnBoth) {
  WMF_REQUIRE_TOOL("ffmpeg");
  WMF_REQUIRE_TOOL("iconv");
  const std::string out = scratch_.Path("two.asf");
  logger_->SetFileName(out);
  logger_->Profile()->SetFileName(WmfUtf16Profile(scratch_, "pcm44x2.prx"));
  // Half a second of stereo: 88200 bytes or 22050 frames, exactly five buffers of 4410.
  std::vector<std::uint8_t> samples(44100 * 4 / 2);
  // The pattern repeats every 256 bytes but moves up by one every 512, so a lost or swapped block
  // does not go unnoticed.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::uint8_t>(i * 5 + (i >> 9));
  Feed(samples, 2, 44100, 4410);
  // The list has one entry for each input of the profile, holding its channel count, and it can
  // still be read after Stop.
  ASSERT_EQ(logger_->Audio()->FChannelsList.size(), 2u);
  EXPECT_EQ(logger_->Audio()->FChannelsList[0], 2);
  EXPECT_EQ(logger_->Audio()->FChannelsList[1], 2);
  const std::string a = scratch_.Path("a.raw"), b = scratch_.Path("b.raw");
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + out + "' -map 0:0 -f s16le '" + a + "' -map 0:1 -f s16le '" + b + "'")
                .code,
            0);
  // The source already has the format of the profile, so the bytes must come back unchanged.
  // Comparing inside EXPECT_TRUE keeps a failure from printing both buffers.
  EXPECT_TRUE(WmfReadFile(a) == samples);
  EXPECT_TRUE(WmfReadFile(b) == samples);
}

TEST(WmfCredentialsTest, TheAnswerFillsBothBuffersOrNeither) {
  TPXASFCredentials* c = Create<TPXASFCredentials>(nullptr, TQBLock::Create());
  struct Free {
    TPXASFCredentials* c;
    ~Free() { c->Free(); }
  } guard{c};
  struct Row {
    const char* user;
    const char* password;
    DWORD userLength, passwordLength;
    HRESULT want;
  };
  // Lengths count characters with the closing zero: "ann" needs 4 and "pw" needs 3, so the second
  // row fits exactly. "secret" needs 7 and gets 6.
  const Row rows[] = {
      {"ann", "pw", 8, 8, S_OK},
      {"ann", "pw", 4, 3, S_OK},
      {"ann", "pw", 3, 8, E_INVALIDARG},  // no room for the zero
      {"ann", "secret", 8, 6, E_INVALIDARG},
      {"", "", 1, 1, S_OK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.user) + "/" + row.password);
    c->SetUserName(row.user);
    c->SetPassword(row.password);
    // Each buffer is one character longer than the length passed on, and that extra character is
    // the mark checked below.
    std::vector<WCHAR> user(row.userLength + 1, u'#'), password(row.passwordLength + 1, u'#');
    // Starts at a value other than zero, so the check shows that the flags are written on refusal
    // too.
    DWORD flags = 77;
    EXPECT_EQ(PXWMFAnswerCredentials(c, user.data(), row.userLength, password.data(), row.passwordLength, &flags),
              row.want);
    EXPECT_EQ(flags, 0u);
    // Nothing past the stated lengths is touched.
    EXPECT_EQ(user[row.userLength], u'#');
    EXPECT_EQ(password[row.passwordLength], u'#');
    if (row.want == S_OK) {
      EXPECT_EQ(std::u16string(user.data()), std::u16string(row.user, row.user + std::strlen(row.user)));
      EXPECT_EQ(std::u16string(password.data()),
                std::u16string(row.password, row.password + std::strlen(row.password)));
    } else {
      // A refusal empties both buffers, also the one whose text would have fitted, so no half
      // answer is left behind.
      EXPECT_EQ(user[0], 0);
      EXPECT_EQ(password[0], 0);
    }
  }
}

}  // namespace
