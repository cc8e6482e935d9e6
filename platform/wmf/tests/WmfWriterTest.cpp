// The writer and the file sink, checked by outside readers: ffprobe and
// ffmpeg read what we write (WMA 2 bit for bit as ffmpeg's own encoding, PCM
// byte for byte), mutagen reads the typed attributes, our header parser reads
// them back.
#include <cstring>
#include <sstream>

#include "platform/wmf/Asf.h"
#include "platform/wmf/tests/WmfTestSupport.h"

using namespace wmftest;

namespace {

// The same entry is used twice: WmfWriteAsf hands it to AddAttribute, and the attribute test later
// compares the parsed header against it. The value therefore holds the exact bytes expected back,
// and its size is the length passed to the writer.
struct WmfAttrSpec {
  WORD stream;
  std::u16string name;
  WMT_ATTR_DATATYPE type;
  std::vector<BYTE> value;
};

// Copies the object representation, so T must be trivially copyable. Name T explicitly for
// literals, because it decides the byte count: WmfBytesOf<WORD>(65535) gives two bytes, while a
// deduced int would give four.
template <class T>
std::vector<BYTE> WmfBytesOf(const T& v) {
  std::vector<BYTE> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// The extra zero unit is the terminator and counts in the length. "A tone" has 6 characters and
// becomes (6 + 1) * 2 = 14 bytes, and the parser has to return all 14 for the later comparison to
// hold.
std::vector<BYTE> WmfStringValue(const std::u16string& s) {
  std::vector<BYTE> b((s.size() + 1) * 2, 0);
  std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}

// What one write needs: profile, input format, samples in buffers of `chunk` frames.
struct WmfWriteJob {
  // Must be set before WmfWriteAsf runs, since it goes straight to SetProfile. WmfProfileFromPrx
  // can return it empty, so callers assert on it first.
  Ref<IWMProfile> profile;
  WAVEFORMATEX input{};  // wFormatTag 0: the writer's offered format
  std::vector<std::uint8_t> samples;
  // At 44.1 kHz the default of 4410 frames lasts 0.1 s. It must not be zero, or the write loop
  // would never advance.
  std::size_t chunkFrames = 4410;
  std::vector<WmfAttrSpec> attributes;
};

// Writes through the bound factories into `path`; the first failing code.
HRESULT WmfWriteAsf(const WmfWriteJob& job, const std::string& path) {
  // The order of calls matters here: the sink is opened and attached first, then the profile is
  // set, then attributes and input format, and only then does writing begin. Each failing HRESULT
  // ends the function at once, and the Ref objects let go of what was created so far.
  Ref<IWMWriter> writer;
  HRESULT hr = WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out()));
  if (Failed(hr))
    return hr;
  Ref<IWMWriterAdvanced> advanced;
  if (!Supports<IWMWriterAdvanced>(writer, advanced))
    return E_NOINTERFACE;
  Ref<IWMWriterFileSink> sink;
  if (Failed(hr = WMCreateWriterFileSink(reinterpret_cast<IWMWriterFileSink**>(sink.out()))))
    return hr;
  // The temporary string lives until the end of the full expression, so its pointer is valid for
  // the whole Open call. WmfU16 widens char by char, which is right for ASCII paths such as those
  // in the scratch folder.
  if (Failed(hr = sink->Open(WmfU16(path).c_str())))
    return hr;
  if (Failed(hr = advanced->AddSink(sink.get())))
    return hr;
  if (Failed(hr = writer->SetProfile(job.profile.get())))
    return hr;
  Ref<IWMHeaderInfo3> header;
  if (!Supports<IWMHeaderInfo3>(writer, header))
    return E_NOINTERFACE;
  // Attributes go in before BeginWriting so that they can be part of the header. The assigned
  // index is received because the call returns one, but nothing here uses it.
  for (const WmfAttrSpec& a : job.attributes) {
    WORD index = 0;
    if (Failed(hr = header->AddAttribute(a.stream, a.name.c_str(), &index, a.type, 0, a.value.data(),
                                         static_cast<DWORD>(a.value.size()))))
      return hr;
  }
  // Both branches below replace this value with the block alignment of the format really used. It
  // converts frames to bytes when the samples are cut into buffers.
  WORD blockAlign = 4;
  if (job.input.wFormatTag != 0) {
    Ref<IWMInputMediaProps> props;
    if (Failed(hr = writer->GetInputFormat(0, 0, reinterpret_cast<IWMInputMediaProps**>(props.out()))))
      return hr;
    // A vector of 64-bit words gives the media type 8-byte alignment, which a byte vector would
    // not promise. The byte count is rounded up to whole words, with one word to spare.
    std::vector<std::uint64_t> block((sizeof(WM_MEDIA_TYPE) + sizeof(WAVEFORMATEX) + 7) / 8 + 1);
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    DWORD size = static_cast<DWORD>(block.size() * 8);
    if (Failed(hr = props->GetMediaType(mt, &size)))
      return hr;
    // Only the format block of the offered media type is replaced; its other fields stay as
    // GetMediaType filled them. The local copy outlives both SetMediaType and SetInputProps, so
    // pbFormat never dangles while they run.
    WAVEFORMATEX wf = job.input;
    mt->pbFormat = reinterpret_cast<BYTE*>(&wf);
    mt->cbFormat = sizeof wf;
    if (Failed(hr = props->SetMediaType(mt)) || Failed(hr = writer->SetInputProps(0, props.get())))
      return hr;
    blockAlign = job.input.nBlockAlign;
  } else {
    // With no input format requested, the writer's own default is read to learn its block
    // alignment. The first GetMediaType call passes null to obtain the size, the second fills a
    // block of that size.
    Ref<IWMInputMediaProps> props;
    writer->GetInputProps(0, reinterpret_cast<IWMInputMediaProps**>(props.out()));
    DWORD size = 0;
    props->GetMediaType(nullptr, &size);
    std::vector<std::uint64_t> block((size + 7) / 8);
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    props->GetMediaType(mt, &size);
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt->pbFormat, sizeof wf);
    blockAlign = wf.nBlockAlign;
  }
  if (Failed(hr = writer->BeginWriting()))
    return hr;
  // Bytes per buffer, always a whole number of frames: 4410 frames of 4 bytes make 17640, and 1000
  // frames make 4000.
  const std::size_t chunk = job.chunkFrames * blockAlign;
  QWORD time = 0;
  for (std::size_t at = 0; at < job.samples.size(); at += chunk) {
    // The last buffer takes what is left. 1.7 s at 44.1 kHz is 74970 frames, so chunks of 1000
    // give 74 full buffers and one of 970 frames, or 3880 bytes.
    const std::size_t n = std::min(chunk, job.samples.size() - at);
    Ref<INSSBuffer> sample;
    if (Failed(hr = writer->AllocateSample(static_cast<DWORD>(n), reinterpret_cast<INSSBuffer**>(sample.out()))))
      return hr;
    BYTE* p = nullptr;
    sample->GetBuffer(&p);
    std::memcpy(p, job.samples.data() + at, n);
    sample->SetLength(static_cast<DWORD>(n));
    if (Failed(hr = writer->WriteSample(0, time, 0, sample.get())))
      return hr;
    // Sample times count in units of 100 ns, so one step is 0.1 s, the length of a default chunk
    // at 44.1 kHz.
    time += 1000000;
  }
  // The result has to be passed on, because errors from the sinks are reported here, as the
  // failing-sink test below checks.
  return writer->EndWriting();
}

// The converter object has no owner and is freed by hand once the profile has been loaded into the
// Ref. EXPECT is used because the fatal ASSERT macros cannot appear in a function that returns a
// value. The conversion runs iconv, so a test must require that tool first.
Ref<IWMProfile> WmfProfileFromPrx(const WmfScratch& scratch, const std::string& name) {
  TPXASFProfile* profile = Create<TPXASFProfile>(nullptr, TQBLock::Create());
  profile->SetFileName(WmfUtf16Profile(scratch, name));
  Ref<IWMProfile> out;
  EXPECT_TRUE(profile->LoadProfile(out));
  profile->Free();
  return out;
}

// "key=value" lines of ffprobe's stream section.
std::string WmfProbe(const std::string& path, const std::string& entries) {
  // Only the text is returned, not the exit code. A failed probe shows up as output that differs
  // from the expected lines.
  return WmfRun("ffprobe -v error -select_streams a:0 -show_entries stream=" + entries +
                " -of default=noprint_wrappers=1 '" + path + "'")
      .out;
}

// googletest builds a new fixture for each test, so every test gets its own scratch folder and can
// reuse names such as "in.wav".
class WmfWriterTest : public ::testing::Test {
protected:
  // The units are initialized before any test body calls a factory or creates a TPXASFProfile.
  void SetUp() override {
    rtl::InitializeUnit(wmf::WmfUnit);
    rtl::InitializeUnit(PXASFProfileUnit);
  }
  // A sox-made stereo 44.1 kHz 16-bit WAV of `seconds`.
  std::string MakeWav(const std::string& name, double seconds, int rate = 44100, int channels = 2) {
    // sox hands the two sine tones to the channels in turn, 440 Hz left and 660 Hz right, so
    // swapped or merged channels would change the result. The gain of -3 dB keeps the peaks below
    // full scale.
    const std::string wav = scratch_.Path(name);
    std::ostringstream cmd;
    cmd << "sox -n -r " << rate << " -c " << channels << " -b 16 '" << wav << "' synth " << seconds
        << " sine 440 sine 660 gain -3 2>/dev/null";
    EXPECT_EQ(WmfRun(cmd.str()).code, 0);
    return wav;
  }
  WmfScratch scratch_;
};

// Encodes one WAV twice, through our writer and through ffmpeg, and compares the compressed
// packets. Both start from the same samples: the writer gets them as raw data from sox, ffmpeg
// reads the WAV itself.
TEST_F(WmfWriterTest, AProfileFileGivesWma2ThatFfprobeAndFfmpegReadAsTheirOwn) {
  WMF_REQUIRE_TOOL("sox");
  WMF_REQUIRE_TOOL("ffmpeg");
  WMF_REQUIRE_TOOL("iconv");
  const std::string wav = MakeWav("in.wav", 3.3);
  WmfWriteJob job;
  job.profile = WmfProfileFromPrx(scratch_, "wma64.prx");
  ASSERT_TRUE(job.profile);
  job.samples = WmfRawOf(scratch_, wav);
  ASSERT_FALSE(job.samples.empty());
  const std::string ours = scratch_.Path("ours.wma");
  ASSERT_EQ(WmfWriteAsf(job, ours), S_OK);

  EXPECT_EQ(WmfProbe(ours, "codec_name,sample_rate,channels,bit_rate"),
            "codec_name=wmav2\nsample_rate=44100\nchannels=2\nbit_rate=64000\n");

  const std::string ref = scratch_.Path("ref.asf");
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + wav + "' -c:a wmav2 -b:a 64k -f asf '" + ref + "'").code, 0);
  // With "-c copy" nothing is decoded, so framemd5 lists timestamp, duration, size and hash of
  // each stored packet. Equal text means equal packets with equal timing.
  const WmfCmdResult a = WmfRun("ffmpeg -v error -i '" + ours + "' -c copy -f framemd5 -");
  const WmfCmdResult b = WmfRun("ffmpeg -v error -i '" + ref + "' -c copy -f framemd5 -");
  ASSERT_EQ(a.code, 0);
  // Two empty listings would also compare equal, so an empty one is ruled out first.
  EXPECT_FALSE(a.out.empty());
  EXPECT_EQ(a.out, b.out);
}

TEST_F(WmfWriterTest, APcmProfileDecodesToTheInputBytes) {
  WMF_REQUIRE_TOOL("sox");
  WMF_REQUIRE_TOOL("ffmpeg");
  WMF_REQUIRE_TOOL("iconv");
  const std::string wav = MakeWav("in.wav", 1.7);
  WmfWriteJob job;
  job.profile = WmfProfileFromPrx(scratch_, "pcm44.prx");
  ASSERT_TRUE(job.profile);
  job.samples = WmfRawOf(scratch_, wav);
  // Buffers that differ from the default size move the joins between them, and a byte lost or
  // doubled at a join would break the comparison at the end.
  job.chunkFrames = 1000;
  const std::string ours = scratch_.Path("ours.asf");
  ASSERT_EQ(WmfWriteAsf(job, ours), S_OK);
  EXPECT_EQ(WmfProbe(ours, "codec_name,sample_rate,channels"), "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\n");
  const std::string raw = scratch_.Path("out.raw");
  ASSERT_EQ(WmfRun("ffmpeg -v error -y -i '" + ours + "' -f s16le '" + raw + "'").code, 0);
  // Compared as a plain bool, because EXPECT_EQ on two vectors of some 300000 bytes would try to
  // print them on failure.
  EXPECT_TRUE(WmfReadFile(raw) == job.samples);
}

// A sink that copies every data unit as it comes and keeps every other unit.
class WmfKeepingSink : public TInterfacedObject, public IWMWriterSink {
public:
  FV_INTERFACES(IWMWriterSink)
  HRESULT OnHeader(INSSBuffer*) override { return S_OK; }
  HRESULT IsRealTime(BOOL* p) override {
    *p = 0;
    return S_OK;
  }
  // This sink offers no buffers of its own; it only looks at the units passed to OnDataUnit.
  HRESULT AllocateDataUnit(DWORD, INSSBuffer**) override { return E_NOTIMPL; }
  HRESULT OnDataUnit(INSSBuffer* unit) override {
    BYTE* p = nullptr;
    DWORD n = 0;
    if (Failed(unit->GetBufferAndLength(&p, &n)))
      return E_FAIL;
    // The copy is taken before returning, so it records the bytes as delivered even if the buffer
    // is filled again later.
    seen.emplace_back(p, p + n);
    // The size is tested after the append, so units 0, 2, 4 and so on are kept. The sink holds no
    // Ref to those in between, which gives the writer a mix of held and released units.
    if (seen.size() % 2 == 1)
      kept.emplace_back(seen.size() - 1, Ref<INSSBuffer>(unit));
    return S_OK;
  }
  HRESULT OnEndWriting() override { return S_OK; }
  std::vector<std::vector<BYTE>> seen;
  // The index into `seen` travels with each unit so the held buffer can be matched with its early
  // copy.
  std::vector<std::pair<std::size_t, Ref<INSSBuffer>>> kept;
};

// If the writer reused a buffer that the sink still holds, the buffer would no longer match the
// copy made on delivery. The file sink on the same writer shows that both sinks received the same
// units.
TEST_F(WmfWriterTest, ADataUnitASinkKeepsIsNeverWrittenAgain) {
  Ref<IWMWriter> writer;
  ASSERT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), S_OK);
  Ref<IWMWriterAdvanced> advanced;
  ASSERT_TRUE(Supports<IWMWriterAdvanced>(writer, advanced));
  Ref<IWMWriterFileSink> file;
  ASSERT_EQ(WMCreateWriterFileSink(reinterpret_cast<IWMWriterFileSink**>(file.out())), S_OK);
  const std::string path = scratch_.Path("kept.asf");
  ASSERT_EQ(file->Open(WmfU16(path).c_str()), S_OK);
  Ref<WmfKeepingSink> keeping(Create<WmfKeepingSink>());
  ASSERT_EQ(advanced->AddSink(file.get()), S_OK);
  ASSERT_EQ(advanced->AddSink(keeping.get()), S_OK);
  Ref<IWMProfileManager> pm;
  ASSERT_EQ(WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out())), S_OK);
  Ref<IWMProfile> profile;
  ASSERT_EQ(pm->LoadSystemProfile(11, reinterpret_cast<IWMProfile**>(profile.out())), S_OK);  // PCM
  ASSERT_EQ(writer->SetProfile(profile.get()), S_OK);
  ASSERT_EQ(writer->BeginWriting(), S_OK);
  QWORD time = 0;
  for (int buffer = 0; buffer < 10; ++buffer) {
    Ref<INSSBuffer> sample;
    ASSERT_EQ(writer->AllocateSample(4410 * 4, reinterpret_cast<INSSBuffer**>(sample.out())), S_OK);
    BYTE* p = nullptr;
    sample->GetBuffer(&p);
    // The pattern depends on position and buffer number, so stale data stands out. Without the i
    // >> 8 term it would repeat every 256 bytes: i = 0 and i = 256 would both give 0 in the first
    // buffer, and now give 0 and 1.
    for (DWORD i = 0; i < 4410 * 4; ++i)
      p[i] = static_cast<BYTE>(i * 13 + buffer * 101 + (i >> 8));
    ASSERT_EQ(writer->WriteSample(0, time, 0, sample.get()), S_OK);
    time += 1000000;
  }
  ASSERT_EQ(writer->EndWriting(), S_OK);

  // Guarantees at least ten held units, so the loop below cannot pass by having nothing to
  // compare.
  ASSERT_GE(keeping->seen.size(), 20u);
  for (const auto& [index, unit] : keeping->kept) {
    SCOPED_TRACE(index);
    BYTE* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(unit->GetBufferAndLength(&p, &n), S_OK);
    EXPECT_TRUE(std::vector<BYTE>(p, p + n) == keeping->seen[index]);
  }
  // The file holds every unit as it came, after its header.
  std::vector<BYTE> packets;
  for (const auto& unit : keeping->seen)
    packets.insert(packets.end(), unit.begin(), unit.end());
  const std::vector<std::uint8_t> bytes = WmfReadFile(path);
  // The file must be longer than the packets because the header precedes them. It also keeps the
  // iterator arithmetic on the next line inside the vector.
  ASSERT_GT(bytes.size(), packets.size());
  // The packets are matched against the very end of the file, so anything written after the last
  // one would fail as well.
  EXPECT_TRUE(std::equal(packets.begin(), packets.end(), bytes.end() - static_cast<std::ptrdiff_t>(packets.size())));
}

// A sink that fails one chosen call with a chosen code.
class WmfFailingSink : public TInterfacedObject, public IWMWriterSink {
public:
  FV_INTERFACES(IWMWriterSink)
  enum TWhich { FirstHeader, FinalHeader, DataUnit, End };
  WmfFailingSink(TWhich which, HRESULT code) : which_(which), code_(code) {}
  // The first OnHeader call counts as FirstHeader and every later one as FinalHeader. The counter
  // moves on whichever call was chosen to fail.
  HRESULT OnHeader(INSSBuffer*) override { return Fails(headers_++ == 0 ? FirstHeader : FinalHeader); }
  HRESULT IsRealTime(BOOL* p) override {
    *p = 0;
    return S_OK;
  }
  HRESULT AllocateDataUnit(DWORD, INSSBuffer**) override { return E_NOTIMPL; }
  HRESULT OnDataUnit(INSSBuffer*) override { return Fails(DataUnit); }
  HRESULT OnEndWriting() override { return Fails(End); }

private:
  // Every sink call reports through here, so exactly one kind of call returns the chosen code and
  // the others succeed.
  HRESULT Fails(TWhich call) const { return call == which_ ? code_ : S_OK; }
  TWhich which_;
  HRESULT code_;
  int headers_ = 0;
};

// FirstHeader has no row, since each pass asserts that BeginWriting succeeds. Two different codes
// are used, so a writer that returned one fixed error instead of the sink's own would be noticed.
TEST_F(WmfWriterTest, ASinkFailingAnyCallOfTheWriteMakesEndWritingFail) {
  struct Row {
    WmfFailingSink::TWhich which;
    HRESULT code;
  };
  const Row rows[] = {{WmfFailingSink::FinalHeader, NS_E_FILE_WRITE},
                      {WmfFailingSink::DataUnit, NS_E_FILE_WRITE},
                      {WmfFailingSink::End, NS_E_CONNECTION_FAILURE}};
  Ref<IWMProfileManager> pm;
  ASSERT_EQ(WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out())), S_OK);
  Ref<IWMProfile> profile;
  ASSERT_EQ(pm->LoadSystemProfile(11, reinterpret_cast<IWMProfile**>(profile.out())), S_OK);  // PCM
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.which));
    // Writer and sink are new for each row, so one failure cannot leak into the next; only the
    // profile is shared.
    Ref<IWMWriter> writer;
    ASSERT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), S_OK);
    Ref<IWMWriterAdvanced> advanced;
    ASSERT_TRUE(Supports<IWMWriterAdvanced>(writer, advanced));
    Ref<WmfFailingSink> sink(Create<WmfFailingSink>(row.which, row.code));
    ASSERT_EQ(advanced->AddSink(sink.get()), S_OK);
    ASSERT_EQ(writer->SetProfile(profile.get()), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    Ref<INSSBuffer> sample;
    ASSERT_EQ(writer->AllocateSample(4410 * 4, reinterpret_cast<INSSBuffer**>(sample.out())), S_OK);
    BYTE* p = nullptr;
    sample->GetBuffer(&p);
    std::memset(p, 1, 4410 * 4);
    sample->SetLength(4410 * 4);
    // The result is left unchecked on purpose: an error may or may not show this early, and only
    // the code from EndWriting is pinned down.
    writer->WriteSample(0, 0, 0, sample.get());
    EXPECT_EQ(writer->EndWriting(), row.code);
  }
}

TEST_F(WmfWriterTest, EverySystemProfileWritesItsRateAndBitRate) {
  WMF_REQUIRE_TOOL("sox");
  WMF_REQUIRE_TOOL("ffprobe");
  Ref<IWMProfileManager> pm;
  ASSERT_EQ(WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out())), S_OK);
  DWORD count = 0;
  ASSERT_EQ(pm->GetSystemProfileCount(&count), S_OK);
  // A changed number of system profiles stops the test here, before any file is written.
  ASSERT_EQ(count, 13u);
  const std::string wav = MakeWav("in.wav", 0.3);
  const std::vector<std::uint8_t> samples = WmfRawOf(scratch_, wav);
  // Every file written first, then read by one ffmpeg run (its start is what costs).
  std::string inputs;
  std::vector<std::string> expected;
  for (DWORD i = 0; i < count; ++i) {
    Ref<IWMProfile> profile;
    ASSERT_EQ(pm->LoadSystemProfile(i, reinterpret_cast<IWMProfile**>(profile.out())), S_OK);
    Ref<IWMStreamConfig> stream;
    ASSERT_EQ(profile->GetStream(0, reinterpret_cast<IWMStreamConfig**>(stream.out())), S_OK);
    Ref<IWMMediaProps> props;
    ASSERT_TRUE(Supports<IWMMediaProps>(stream, props));
    DWORD size = 0;
    props->GetMediaType(nullptr, &size);
    std::vector<std::uint64_t> block((size + 7) / 8);
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    ASSERT_EQ(props->GetMediaType(mt, &size), S_OK);
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt->pbFormat, sizeof wf);
    DWORD bitrate = 0;
    stream->GetBitrate(&bitrate);
    SCOPED_TRACE(testing::Message() << "profile " << i);
    WmfWriteJob job;
    job.profile = profile;
    // One fixed input format, with 44100 * 4 = 176400 bytes per second, is used for each profile,
    // so the writer has to convert rate and channel count wherever the profile differs.
    job.input = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};  // into every rate and layout
    job.samples = samples;
    const std::string out = scratch_.Path("sys" + std::to_string(i) + ".asf");
    ASSERT_EQ(WmfWriteAsf(job, out), S_OK);
    inputs += " -i '" + out + "'";
    std::ostringstream want;
    const bool pcm = wf.wFormatTag == WAVE_FORMAT_PCM;
    // ffmpeg numbers its inputs in command-line order, so file i appears as stream i:0. The bit
    // rate is cut to whole kilobits: 64000 becomes 64 and 1411200 would become 1411.
    want << "Stream #" << i << ":0: Audio: " << (pcm ? "pcm_s16le, " : "wmav2, ") << wf.nSamplesPerSec << " Hz, "
         << (wf.nChannels == 1 ? "mono" : "stereo") << (pcm ? ", s16, " : ", fltp, ") << bitrate / 1000 << " kb/s";
    expected.push_back(want.str());
  }
  // ffmpeg lists its inputs on standard error and then fails for want of an output, so the exit
  // code says nothing. sed strips the indentation and the first bracketed group, which holds the
  // codec tag.
  const WmfCmdResult r =
      WmfRun("ffmpeg -hide_banner" + inputs + " 2>&1 | grep '^ *Stream #' | sed -e 's/^ *//' -e 's/ ([^)]*)//'");
  std::istringstream lines(r.out);
  std::string line;
  std::size_t n = 0;
  while (std::getline(lines, line)) {
    // Stops at a surplus line before it could index past the expected ones; the count after the
    // loop catches missing lines.
    ASSERT_LT(n, expected.size());
    EXPECT_EQ(line, expected[n]);
    ++n;
  }
  EXPECT_EQ(n, expected.size());
}

TEST_F(WmfWriterTest, AttributesKeepTheirTypesForMutagenAndOurParser) {
  WMF_REQUIRE_TOOL("sox");
  if (!WmfHaveMutagen())
    GTEST_SKIP() << "python3-mutagen is not installed";
  const std::string wav = MakeWav("in.wav", 0.5);
  WmfWriteJob job;
  Ref<IWMProfileManager> pm;
  ASSERT_EQ(WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out())), S_OK);
  ASSERT_EQ(pm->LoadSystemProfile(2, reinterpret_cast<IWMProfile**>(job.profile.out())), S_OK);
  job.samples = WmfRawOf(scratch_, wav);
  const GUID g = GUID::Literal("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // Each data type appears at file level, and stream 1 carries two entries to show that the stream
  // number survives. Some values need the full width of their type: 1 << 40 does not fit in 32
  // bits, and 65535 is the largest WORD.
  job.attributes = {
      {0, u"Title", WMT_TYPE_STRING, WmfStringValue(u"A tone")},
      {0, u"WM/TrackNumber", WMT_TYPE_DWORD, WmfBytesOf<DWORD>(7)},
      {0, u"Big", WMT_TYPE_QWORD, WmfBytesOf<QWORD>(QWORD{1} << 40)},
      {0, u"Flag", WMT_TYPE_BOOL, WmfBytesOf<DWORD>(1)},
      {0, u"Small", WMT_TYPE_WORD, WmfBytesOf<WORD>(65535)},
      {0, u"Blob", WMT_TYPE_BINARY, {1, 2, 3}},
      {0, u"Id", WMT_TYPE_GUID, WmfBytesOf(g)},
      {1, u"StreamNote", WMT_TYPE_STRING, WmfStringValue(u"left and right")},
      {1, u"StreamCount", WMT_TYPE_DWORD, WmfBytesOf<DWORD>(2)},
  };
  const std::string ours = scratch_.Path("tags.wma");
  ASSERT_EQ(WmfWriteAsf(job, ours), S_OK);

  const char* script =
      "import sys\n"
      "from mutagen.asf import ASF\n"
      "f = ASF(sys.argv[1])\n"
      "for k in sorted(f.tags.keys()):\n"
      "    for v in f.tags[k]:\n"
      "        print(k, type(v).__name__, getattr(v, 'stream', None) or 0, repr(v.value))\n";
  WmfWriteFile(scratch_.Path("tags.py"), std::vector<std::uint8_t>(script, script + std::strlen(script)));
  const WmfCmdResult r = WmfRun("/usr/bin/python3 '" + scratch_.Path("tags.py") + "' '" + ours + "'");
  ASSERT_EQ(r.code, 0);
  // The script sorts by name, hence an order unlike that of the list above. A GUID stores its
  // first three fields little-endian, so 01234567 comes out as the bytes 67 45 23 01, printed as
  // gE#\x01.
  EXPECT_EQ(r.out,
            "Big ASFQWordAttribute 0 1099511627776\n"
            "Blob ASFByteArrayAttribute 0 b'\\x01\\x02\\x03'\n"
            "Flag ASFBoolAttribute 0 True\n"
            "Id ASFGUIDAttribute 0 b'gE#\\x01\\xab\\x89\\xef\\xcd\\x01#Eg\\x89\\xab\\xcd\\xef'\n"
            "Small ASFWordAttribute 0 65535\n"
            "StreamCount ASFDWordAttribute 1 2\n"
            "StreamNote ASFUnicodeAttribute 1 'left and right'\n"
            "Title ASFUnicodeAttribute 0 'A tone'\n"
            "WM/TrackNumber ASFDWordAttribute 0 7\n");

  // Our parser: the same types and streams.
  const std::vector<std::uint8_t> bytes = WmfReadFile(ours);
  wmf::TAsfHeaderInfo info;
  ASSERT_EQ(wmf::AsfParseHeader(bytes.data(), bytes.size(), info), S_OK);
  for (const WmfAttrSpec& a : job.attributes) {
    SCOPED_TRACE(wmf::FromU16(a.name));
    const wmf::TWmfAttribute* got = info.attributes.Find(a.stream, a.name);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->type, a.type);
    // Byte equality covers the string terminator and the four-byte form of the BOOL value too.
    EXPECT_TRUE(got->value == a.value);
  }
  // Equality rather than a bit test: no other flag may be set in the finished file.
  EXPECT_EQ(info.file.flags, wmf::ASF_FLAG_SEEKABLE);
  // File size and packet count are known only after the last packet, so these two checks show that
  // the header holds final values.
  EXPECT_EQ(info.file.fileSize, bytes.size());
  EXPECT_EQ(info.file.packetCount, (bytes.size() - info.dataOffset) / info.file.packetSize);
  ASSERT_EQ(info.streams.size(), 1u);
  EXPECT_EQ(info.streams[0].number, 1);
}

}  // namespace
