// Files built byte by byte: the chunk layouts the reader must follow, and
// damaged input that must give an error code without reading out of bounds.
#include <limits>

#include "platform/avifile/tests/AviTestUtil.h"

using namespace avitest;

namespace {

struct Opened {
  FileRef f;
  StreamRef s;
};

HRESULT OpenMem(Opened& o, const Bytes& b, FOURCC type = streamtypeAUDIO) {
  HRESULT hr = AVIFileOpenMemory(&o.f.p, b.data(), b.size());
  if (Failed(hr))
    return hr;
  return AVIFileGetStream(o.f.p, &o.s.p, type, 0);
}

// ------------------------------------------------------------------ WAVE

TEST(WaveLayout, ChunkOrderPaddingAndLyingSizes) {
  Bytes fmt = PcmFormat(1, 8000, 16);
  Bytes data = Ramp(2 * 300);
  struct Case {
    const char* name;
    Bytes file;
    std::size_t samples;
  };
  std::vector<Case> cases;
  {
    // An odd-sized chunk with its pad byte before the format, fact and LIST around.
    Bytes body;
    Chunk(body, "JUNK", Bytes(5, 0xEE));
    Chunk(body, "fmt ", fmt);
    Chunk(body, "fact", Bytes{44, 1, 0, 0});
    Chunk(body, "data", data);
    Chunk(body, "LIST", List("INFO", Bytes(9, 'x')));
    cases.push_back({"padded", Riff("WAVE", body), 300});
  }
  {
    // The format after the data.
    Bytes body;
    Chunk(body, "data", data);
    Chunk(body, "fmt ", fmt);
    cases.push_back({"fmt_after_data", Riff("WAVE", body), 300});
  }
  {
    // A data size beyond the file (recording cut short): the bytes present, in whole samples.
    Bytes f = Wave(fmt, data);
    f.pop_back();
    rtl::SetLE32(&f[40], 0xFFFFFFFFu);
    cases.push_back({"data_size_ffffffff", f, 299});
  }
  {
    // Both sizes left at 0 by a writer that never finished.
    Bytes f = Wave(fmt, data);
    rtl::SetLE32(&f[4], 0);
    rtl::SetLE32(&f[40], 0);
    cases.push_back({"sizes_zero", f, 300});
  }
  {
    // An 18-byte format with cbSize 0 and a RIFF size larger than the file.
    Bytes body;
    Chunk(body, "fmt ", PcmFormat(1, 8000, 16, 18));
    Chunk(body, "data", data);
    Bytes f = Riff("WAVE", body);
    rtl::SetLE32(&f[4], 0x7FFFFFFF);
    cases.push_back({"fmt18_riff_too_big", f, 300});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o;
    ASSERT_EQ(OpenMem(o, c.file), S_OK);
    Bytes f = FormatOf(o.s.p);
    ASSERT_EQ(f.size(), 18u);  // a 16-byte block is returned with cbSize 0
    EXPECT_EQ(rtl::GetLE16(&f[16]), 0);
    EXPECT_EQ(AVIStreamLength(o.s.p), static_cast<std::int32_t>(c.samples));
    Bytes expect(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.samples * 2));
    EXPECT_EQ(ReadAll(o.s.p, 64), expect);
  }
}

TEST(WaveLayout, ReadRules) {
  Bytes data = Ramp(2 * 100);
  Opened o;
  ASSERT_EQ(OpenMem(o, Wave(PcmFormat(1, 8000, 16), data)), S_OK);
  std::int32_t bytes = -5, n = -5;
  std::uint8_t buf[64];
  // Size queries: bytes for the samples asked, clamped to the end.
  ASSERT_EQ(AVIStreamRead(o.s.p, 90, 50, nullptr, 0, &bytes, &n), S_OK);
  EXPECT_EQ(bytes, 20);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(AVIStreamRead(o.s.p, -1, 1, buf, 64, &bytes, &n), AVIERR_BADPARAM);
  EXPECT_EQ(AVIStreamRead(o.s.p, 0, 1, buf, 1, &bytes, &n), AVIERR_BUFFERTOOSMALL);
  EXPECT_EQ(AVIStreamRead(o.s.p, 100, 1, buf, 64, &bytes, &n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(AVIStreamRead(o.s.p, 1000000, 1, buf, 64, &bytes, &n), S_OK);
  EXPECT_EQ(n, 0);
  // -1 asks for as many as fit.
  ASSERT_EQ(AVIStreamRead(o.s.p, 95, -1, buf, 64, &bytes, &n), S_OK);
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(std::equal(buf, buf + 10, data.begin() + 190));
  // A short format buffer gets the first bytes.
  std::int32_t cb = 4;
  ASSERT_EQ(AVIStreamReadFormat(o.s.p, 0, buf, &cb), S_OK);
  EXPECT_EQ(cb, 4);
  EXPECT_EQ(rtl::GetLE16(buf), WAVE_FORMAT_PCM);
  // Null handles.
  EXPECT_EQ(AVIStreamRead(nullptr, 0, 1, buf, 64, &bytes, &n), AVIERR_BADHANDLE);
  EXPECT_EQ(AVIStreamLength(nullptr), -1);
  EXPECT_EQ(AVIStreamSampleToTime(nullptr, 0), -1);
  PAVISTREAM s = nullptr;
  EXPECT_EQ(AVIFileGetStream(nullptr, &s, 0, 0), AVIERR_BADHANDLE);
  // Times: floor, clamped to the stream.
  EXPECT_EQ(AVIStreamSampleToTime(o.s.p, 12), 1);
  EXPECT_EQ(AVIStreamSampleToTime(o.s.p, 5000), 12);
  EXPECT_EQ(AVIStreamTimeToSample(o.s.p, 5), 40);
  EXPECT_EQ(AVIStreamTimeToSample(o.s.p, 500), 100);
  EXPECT_EQ(AVIStreamTimeToSample(o.s.p, -3), 0);
}

// A wave file whose writer stopped before it stated any size (RIFF and data
// sizes 0), its data silence: the header bytes, then zeros up to `size`. It
// counts the reads made of it.
class UnsizedSilentWave final : public avifile::ByteSource {
public:
  UnsizedSilentWave(std::uint16_t blockAlign, std::uint64_t size) : size_(size) {
    Bytes fmt = PcmFormat(blockAlign, 8000, 8);
    Chunk(head_, "RIFF", Bytes{'W', 'A', 'V', 'E'}, 0);
    Chunk(head_, "fmt ", fmt);
    Chunk(head_, "data", {}, 0);
  }
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* dst, std::size_t n) const override {
    ++reads;
    if (offset > size_ || size_ - offset < n)
      return false;
    auto* out = static_cast<std::uint8_t*>(dst);
    for (std::size_t i = 0; i < n; ++i)
      out[i] = offset + i < head_.size() ? head_[offset + i] : 0;
    return true;
  }
  std::uint64_t DataStart() const { return head_.size(); }
  mutable std::size_t reads = 0;

private:
  Bytes head_;
  std::uint64_t size_;
};

// Its data runs to the end of the file: the reader takes it so, rather than
// walking the silence eight bytes at a time as if it were chunk headers.
TEST(WaveLayout, UnsizedDataIsNotWalkedAsChunks) {
  UnsizedSilentWave src(2, 44 + (8u << 20));
  avifile::ParsedFile parsed;
  ASSERT_EQ(avifile::ParseRiff(src, parsed), S_OK);
  EXPECT_LT(src.reads, 16u);
  ASSERT_EQ(parsed.streams.size(), 1u);
  EXPECT_EQ(parsed.dataHeader + 8, src.DataStart());
  EXPECT_EQ(parsed.streams[0].info.dwLength, (src.Size() - src.DataStart()) / 2);
}

// Beyond 4 GiB the data still reads up to the last sample the stream states.
TEST(WaveLayout, UnsizedDataBeyond4GiBReadsToItsStatedEnd) {
  UnsizedSilentWave src(4, (5ull << 30) + 44);
  avifile::ParsedFile parsed;
  ASSERT_EQ(avifile::ParseRiff(src, parsed), S_OK);
  ASSERT_EQ(parsed.streams.size(), 1u);
  const avifile::ParsedStream& s = parsed.streams[0];
  ASSERT_GT(s.info.dwLength, 0u);
  EXPECT_EQ(s.TotalBytes(), std::uint64_t{s.info.dwLength} * 4);
  std::uint8_t sample[4];
  std::int32_t bytes = 0, samples = 0;
  EXPECT_EQ(avifile::ReadSamples(src, s, static_cast<std::int32_t>(s.info.dwLength - 1), 1, sample, 4, &bytes, &samples),
            S_OK);
  EXPECT_EQ(samples, 1);
}

TEST(WaveLayout, BadInputTable) {
  Bytes fmt = PcmFormat(2, 8000, 16);
  Bytes good = Wave(fmt, Ramp(4 * 50));
  auto withFmt = [&](Bytes f) { return Wave(f, Ramp(4 * 50)); };
  auto fmtField16 = [&](std::size_t at, std::uint16_t v) {
    Bytes f = fmt;
    rtl::SetLE16(&f[at], v);
    return withFmt(f);
  };
  auto fmtField32 = [&](std::size_t at, std::uint32_t v) {
    Bytes f = fmt;
    rtl::SetLE32(&f[at], v);
    return withFmt(f);
  };
  Bytes ext(fmt);
  ext.resize(18);
  rtl::SetLE16(ext.data(), WAVE_FORMAT_EXTENSIBLE);
  Bytes cbTooBig = PcmFormat(2, 8000, 16, 20);
  rtl::SetLE16(&cbTooBig[16], 30);
  Bytes ima(20, 0);
  rtl::SetLE16(ima.data(), WAVE_FORMAT_IMA_ADPCM);
  rtl::SetLE16(&ima[2], 2);
  rtl::SetLE32(&ima[4], 8000);
  rtl::SetLE16(&ima[12], 4);  // smaller than the two 4-byte channel headers
  rtl::SetLE16(&ima[14], 4);
  rtl::SetLE16(&ima[16], 2);
  Bytes floatOdd = PcmFormat(2, 8000, 24, 18);
  rtl::SetLE16(floatOdd.data(), WAVE_FORMAT_IEEE_FLOAT);
  Bytes cutFmt(good.begin(), good.begin() + 30);
  Bytes noData;
  {
    Bytes body;
    Chunk(body, "fmt ", fmt);
    noData = Riff("WAVE", body);
  }
  Bytes hugeJunk;
  {
    Bytes body;
    Chunk(body, "JUNK", Bytes(4, 0), 0x7FFFFFF0);
    Chunk(body, "fmt ", fmt);
    Chunk(body, "data", Ramp(40));
    hugeJunk = Riff("WAVE", body);
  }
  Bytes notWave = good;
  std::memcpy(notWave.data() + 8, "WAVX", 4);
  Bytes rifx = good;
  std::memcpy(rifx.data(), "RIFX", 4);
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases = {
      {"empty", Bytes{}},
      {"4 bytes", Bytes(good.begin(), good.begin() + 4)},
      {"11 bytes", Bytes(good.begin(), good.begin() + 11)},
      {"header only", Bytes(good.begin(), good.begin() + 12)},
      {"cut in fmt", cutFmt},
      {"not WAVE", notWave},
      {"RIFX", rifx},
      {"no data chunk", noData},
      {"chunk size past end before fmt", hugeJunk},
      {"fmt 12 bytes", withFmt(Bytes(fmt.begin(), fmt.begin() + 12))},
      {"0 channels", fmtField16(2, 0)},
      {"33 channels", fmtField16(2, 33)},
      {"rate 0", fmtField32(4, 0)},
      {"block align 0", fmtField16(12, 0)},
      {"block align not channels x bytes", fmtField16(12, 6)},
      {"bits 0", fmtField16(14, 0)},
      {"cbSize past the chunk", withFmt(cbTooBig)},
      {"extensible 18 bytes", withFmt(ext)},
      {"ima block smaller than headers", withFmt(ima)},
      {"float 24 bits", withFmt(floatOdd)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileRef f;
    EXPECT_EQ(AVIFileOpenMemory(&f.p, c.file.data(), c.file.size()), AVIERR_BADFORMAT);
    EXPECT_EQ(f.p, nullptr);
  }
  // The same through a real file.
  TempDir dir;
  WriteFile(dir / "bad.wav", fmtField16(2, 33));
  FileRef f;
  EXPECT_EQ(Open(f, dir / "bad.wav"), AVIERR_BADFORMAT);
  EXPECT_EQ(Open(f, dir / "bad.wav", OF_WRITE), AVIERR_BADFORMAT);
  // And the unchanged image opens.
  Opened o;
  EXPECT_EQ(OpenMem(o, good), S_OK);
}

// ------------------------------------------------------------------- AVI

struct StreamSpec {
  FOURCC type;
  std::uint32_t scale, rate, start, sampleSize;
  Bytes strf;
  std::vector<Bytes> chunks;
  const char* two;
  // A palette-change chunk ("##pc", indexed AVIIF_NOTIME) goes in front of
  // each chunk numbered here.
  std::vector<std::size_t> paletteBefore{};
};

enum class IndexKind { None, Relative, Absolute };

Bytes Strh(const StreamSpec& s, std::uint32_t length) {
  Bytes h;
  auto put = [&](std::uint32_t v) { rtl::PutLE32(h, v); };
  put(s.type);
  put(0);
  put(0);
  put(0);  // priority, language
  put(0);
  put(s.scale);
  put(s.rate);
  put(s.start);
  put(length);
  put(0);
  put(0xFFFFFFFFu);
  put(s.sampleSize);
  put(0);
  put(0);
  return h;
}

Bytes BuildAvi(const std::vector<StreamSpec>& streams, IndexKind index, bool recLists = false) {
  Bytes hdrl;
  Chunk(hdrl, "avih", Bytes(56, 0));
  for (const auto& s : streams) {
    Bytes strl;
    Chunk(strl, "strh", Strh(s, static_cast<std::uint32_t>(s.chunks.size())));
    Chunk(strl, "strf", s.strf);
    Chunk(strl, "strn", Bytes{'n', 0});
    Chunk(hdrl, "LIST", List("strl", strl));
  }
  Bytes hdrlChunk;
  Chunk(hdrlChunk, "LIST", List("hdrl", hdrl));
  std::size_t moviFourcc = 12 + hdrlChunk.size() + 8;
  Bytes movi;
  struct Entry {
    std::string id;
    std::uint32_t offset, size;
    std::uint32_t flags = AVIIF_KEYFRAME;
  };
  std::vector<Entry> entries;
  std::size_t most = 0;
  for (const auto& s : streams)
    most = std::max(most, s.chunks.size());
  for (std::size_t k = 0; k < most; ++k)
    for (std::size_t n = 0; n < streams.size(); ++n) {
      if (k >= streams[n].chunks.size())
        continue;
      std::string id = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), streams[n].two[0],
                        streams[n].two[1]};
      if (std::count(streams[n].paletteBefore.begin(), streams[n].paletteBefore.end(), k)) {
        std::string pc = id.substr(0, 2) + "pc";
        const Bytes change{0, 1, 0, 0, 0xFF, static_cast<std::uint8_t>(k), 0, 0};
        entries.push_back({pc, static_cast<std::uint32_t>(4 + movi.size()), 8, AVIIF_NOTIME});
        Chunk(movi, pc.c_str(), change);
      }
      const Bytes& d = streams[n].chunks[k];
      if (recLists) {
        Bytes rec;
        Chunk(rec, id.c_str(), d);
        entries.push_back({id, static_cast<std::uint32_t>(4 + movi.size() + 12), static_cast<std::uint32_t>(d.size())});
        Chunk(movi, "LIST", List("rec ", rec));
      } else {
        entries.push_back({id, static_cast<std::uint32_t>(4 + movi.size()), static_cast<std::uint32_t>(d.size())});
        Chunk(movi, id.c_str(), d);
      }
    }
  Bytes body = hdrlChunk;
  Chunk(body, "LIST", List("movi", movi));
  if (index != IndexKind::None) {
    Bytes idx;
    for (const auto& e : entries) {
      idx.insert(idx.end(), e.id.begin(), e.id.end());
      Bytes v(12);
      rtl::SetLE32(v.data(), e.flags);
      rtl::SetLE32(&v[4], static_cast<std::uint32_t>(e.offset + (index == IndexKind::Absolute ? moviFourcc : 0)));
      rtl::SetLE32(&v[8], e.size);
      idx.insert(idx.end(), v.begin(), v.end());
    }
    Chunk(body, "idx1", idx);
  }
  return Riff("AVI ", body);
}

StreamSpec AudioSpec(std::uint32_t start = 0) {
  StreamSpec a{streamtypeAUDIO, 1, 8000, start, 2, PcmFormat(1, 8000, 16, 18), {}, "wb"};
  for (std::size_t i = 0; i < 6; ++i)
    a.chunks.push_back(Ramp(2 * (37 + 11 * i), static_cast<std::uint8_t>(i)));
  return a;
}
StreamSpec TextSpec() {
  StreamSpec t{streamtypeTEXT, 1, 4, 0, 0, Bytes{}, {}, "tx"};
  for (const char* c : {"alpha", "b", "", "gamma!"})
    t.chunks.emplace_back(c, c + std::strlen(c));
  return t;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(AviLayout, IndexKindsAndRecLists) {
  StreamSpec a = AudioSpec(), t = TextSpec();
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases = {
      {"relative index", BuildAvi({t, a}, IndexKind::Relative)},
      {"absolute index", BuildAvi({t, a}, IndexKind::Absolute)},
      {"no index", BuildAvi({t, a}, IndexKind::None)},
      {"rec lists, index", BuildAvi({t, a}, IndexKind::Relative, true)},
      {"rec lists, no index", BuildAvi({t, a}, IndexKind::None, true)},
  };
  Bytes audio = Concat(a.chunks);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o;
    ASSERT_EQ(OpenMem(o, c.file), S_OK);
    EXPECT_EQ(AVIStreamLength(o.s.p), static_cast<std::int32_t>(audio.size() / 2));
    EXPECT_EQ(ReadAll(o.s.p, 50), audio);
    StreamRef ts;
    ASSERT_EQ(AVIFileGetStream(o.f.p, &ts.p, streamtypeTEXT, 0), S_OK);
    EXPECT_EQ(AVIStreamLength(ts.p), 4);
    EXPECT_EQ(ReadAll(ts.p, 1), Concat(t.chunks));
    StreamRef any;
    ASSERT_EQ(AVIFileGetStream(o.f.p, &any.p, 0, 1), S_OK);  // by index over all types
    EXPECT_EQ(InfoOf(any.p).fccType, streamtypeAUDIO);
    AVIFILEINFOW fi{};
    ASSERT_EQ(AVIFileInfoW(o.f.p, &fi, sizeof fi), S_OK);
    EXPECT_EQ(fi.dwStreams, 2u);
  }
}

// A file past the first RIFF form's size limit goes on in "AVIX" forms, each
// with a movi list of its own (and its own part of the extended index, which
// the reader does not need: the chunks say the same). Their chunks follow the
// first form's, whether that has an idx1 or not.
TEST(AviLayout, ChunksOfLaterRiffFormsFollowTheFirstFormsChunks) {
  StreamSpec a = AudioSpec(), t = TextSpec();
  std::vector<Bytes> moreAudio = {Ramp(2 * 41, 21), Ramp(2 * 5, 22), Ramp(2 * 60, 23)};
  const Bytes moreText = {'z', 'e', 't', 'a'};
  Bytes movi;
  Bytes ix(24 + 8 * moreAudio.size(), 0);  // a standard index of chunks; its contents are not needed
  Chunk(movi, "ix01", ix);
  Chunk(movi, "01wb", moreAudio[0]);
  Chunk(movi, "00tx", moreText);
  Chunk(movi, "01wb", moreAudio[1]);
  Bytes part;
  Chunk(part, "LIST", List("movi", movi));
  const Bytes second = Riff("AVIX", part);
  Bytes movi3;
  Chunk(movi3, "01wb", moreAudio[2]);
  Bytes part3;
  Chunk(part3, "LIST", List("movi", movi3));
  const Bytes third = Riff("AVIX", part3);
  struct Case {
    const char* name;
    IndexKind index;
  };
  for (const Case& c : {Case{"first form indexed", IndexKind::Relative}, Case{"no idx1", IndexKind::None}}) {
    SCOPED_TRACE(c.name);
    Opened o;
    ASSERT_EQ(OpenMem(o, Concat({BuildAvi({t, a}, c.index), second, third})), S_OK);
    Bytes audio = Concat(a.chunks);
    for (const Bytes& m : moreAudio)
      audio.insert(audio.end(), m.begin(), m.end());
    EXPECT_EQ(AVIStreamLength(o.s.p), static_cast<std::int32_t>(audio.size() / 2));
    EXPECT_EQ(ReadAll(o.s.p, 50), audio);
    StreamRef ts;
    ASSERT_EQ(AVIFileGetStream(o.f.p, &ts.p, streamtypeTEXT, 0), S_OK);
    EXPECT_EQ(AVIStreamLength(ts.p), 5);
    Bytes text = Concat(t.chunks);
    text.insert(text.end(), moreText.begin(), moreText.end());
    EXPECT_EQ(ReadAll(ts.p, 1), text);
  }
}

TEST(AviLayout, StreamStartingLater) {
  Opened o;
  ASSERT_EQ(OpenMem(o, BuildAvi({AudioSpec(400)}, IndexKind::Relative)), S_OK);
  EXPECT_EQ(AVIStreamStart(o.s.p), 400);
  std::int32_t bytes = 0, n = 0;
  std::uint8_t buf[8];
  EXPECT_EQ(AVIStreamRead(o.s.p, 10, 1, buf, 8, &bytes, &n), AVIERR_BADPARAM);
  ASSERT_EQ(AVIStreamRead(o.s.p, 400, 4, buf, 8, &bytes, &n), S_OK);
  EXPECT_EQ(n, 4);
  EXPECT_TRUE(std::equal(buf, buf + 8, AudioSpec().chunks[0].begin()));
  EXPECT_EQ(AVIStreamSampleToTime(o.s.p, 0), 50);  // clamped to the first sample
  EXPECT_EQ(AVIStreamTimeToSample(o.s.p, 0), 400);
}

TEST(AviLayout, BadInputTable) {
  StreamSpec a = AudioSpec(), t = TextSpec();
  Bytes good = BuildAvi({t, a}, IndexKind::Relative);
  auto mutate = [&](auto fn) {
    Bytes b = good;
    fn(b);
    return b;
  };
  auto find = [](const Bytes& b, const char* id) {
    auto it = std::search(b.begin(), b.end(), id, id + 4);
    return static_cast<std::size_t>(it - b.begin());
  };
  std::size_t idx = find(good, "idx1");
  std::size_t strh = find(good, "strh");
  std::size_t strh2 = find(Bytes(good.begin() + static_cast<std::ptrdiff_t>(strh) + 4, good.end()), "strh") + strh + 4;
  std::size_t strf2 = find(Bytes(good.begin() + static_cast<std::ptrdiff_t>(strh2), good.end()), "strf") + strh2;
  StreamSpec wide = a;
  rtl::SetLE16(&wide.strf[2], 33);
  StreamSpec noRate = t;
  noRate.rate = 0;
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases = {
      {"no hdrl", Riff("AVI ", Bytes{})},
      {"cut in hdrl", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(strh + 20))},
      {"index entry past the end", mutate([&](Bytes& b) { rtl::SetLE32(&b[idx + 8 + 16 + 12], 0x10000); })},
      {"index offset past the end", mutate([&](Bytes& b) { rtl::SetLE32(&b[idx + 8 + 16 + 8], 0x7FFFFFF0); })},
      {"index pointing at nothing", mutate([&](Bytes& b) { rtl::SetLE32(&b[idx + 8 + 8], 3); })},
      {"strh 40 bytes", mutate([&](Bytes& b) { rtl::SetLE32(&b[strh + 4], 40); })},
      {"zero rate", BuildAvi({noRate, a}, IndexKind::Relative)},
      {"audio 33 channels", BuildAvi({t, wide}, IndexKind::Relative)},
      {"audio format shorter than claimed", mutate([&](Bytes& b) { rtl::SetLE16(&b[strf2 + 8 + 16], 200); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileRef f;
    EXPECT_EQ(AVIFileOpenMemory(&f.p, c.file.data(), c.file.size()), AVIERR_BADFORMAT);
    EXPECT_EQ(f.p, nullptr);
  }
  // Cut inside the data: without its index the file gives what is there.
  Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(idx - 101));
  Opened o;
  ASSERT_EQ(OpenMem(o, cut), S_OK);
  Bytes got = ReadAll(o.s.p);
  Bytes all = Concat(a.chunks);
  ASSERT_LT(got.size(), all.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin()));
  // An index cut short is ignored in favour of the chunks themselves.
  Bytes shortIndex(good.begin(), good.end() - 8);
  Opened p;
  ASSERT_EQ(OpenMem(p, shortIndex), S_OK);
  EXPECT_EQ(ReadAll(p.s.p), all);
  // A file with no audio stream.
  Opened q;
  EXPECT_EQ(OpenMem(q, BuildAvi({t}, IndexKind::Relative)), AVIERR_NODATA);
}

// Continuing an AVI file appends chunks at the end of its movi list and writes
// a new index behind them. Files where the result could not read back whole
// are refused at open for writing and left as they were; the others read back
// with every stream as before and the audio grown by what was written.
TEST(AviLayout, ContinuingKeepsEveryStreamOrRefuses) {
  StreamSpec a = AudioSpec(), t = TextSpec();
  Bytes good = BuildAvi({t, a}, IndexKind::Relative);
  auto find = [](const Bytes& b, const char* id) {
    return static_cast<std::size_t>(std::search(b.begin(), b.end(), id, id + 4) - b.begin());
  };
  const std::size_t idx = find(good, "idx1"), movi = find(good, "movi");
  auto entry = [&](std::size_t k) { return idx + 8 + 16 * k; };  // 0 text, 1 audio, 2 text, ...
  auto mutate = [&](Bytes b, auto fn) {
    fn(b);
    return b;
  };
  StreamSpec t7 = t;
  t7.chunks.assign({Bytes{'a'}, Bytes{'b', 'c'}, Bytes{}, Bytes{'d'}, Bytes{'e', 'f', 'g'}, Bytes{'h'}, Bytes{'z'}});
  Bytes oddMovi = BuildAvi({a, t7}, IndexKind::Relative);  // ends in a padded one-byte chunk
  const std::size_t oddMoviSize = find(oddMovi, "movi") - 4;
  struct Case {
    const char* name;
    Bytes file;
    bool continues;
  };
  std::vector<Case> cases = {
      {"relative index", good, true},
      {"absolute index", BuildAvi({t, a}, IndexKind::Absolute), true},
      {"no index", BuildAvi({t, a}, IndexKind::None), true},
      {"rec lists", BuildAvi({t, a}, IndexKind::Relative, true), true},
      {"a stream indexed out of file order", mutate(good, [&](Bytes& b) {
         for (std::size_t i = 0; i < 16; ++i)
           std::swap(b[entry(0) + i], b[entry(2) + i]);
       }), true},
      {"movi size without its last pad byte", mutate(oddMovi, [&](Bytes& b) {
         rtl::SetLE32(&b[oddMoviSize], rtl::GetLE32(&b[oddMoviSize]) - 1);
       }), true},
      {"index names a chunk of another stream", mutate(good, [&](Bytes& b) {
         std::memcpy(&b[movi + rtl::GetLE32(&b[entry(1) + 8])], "00tx", 4);
       }), false},
      {"index size unlike its chunk's", mutate(good, [&](Bytes& b) {
         rtl::SetLE32(&b[entry(1) + 12], rtl::GetLE32(&b[entry(1) + 12]) - 2);
       }), false},
      {"bytes behind the RIFF form", mutate(good, [&](Bytes& b) { b.insert(b.end(), 64, 'x'); }), false},
      {"movi list cut short", mutate(BuildAvi({t, a}, IndexKind::None), [&](Bytes& b) { b.resize(b.size() - 30); }),
       false},
      {"idx1 before movi", mutate(good, [&](Bytes& b) {
         Bytes index(b.begin() + static_cast<std::ptrdiff_t>(idx), b.end());
         b.resize(idx);
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(movi - 8), index.begin(), index.end());
       }), false},
  };
  TempDir dir;
  const std::string path = dir / "c.avi";
  const Bytes more = Ramp(2 * 3, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.file);
    Bytes audio, text;
    {
      FileRef f;
      ASSERT_EQ(Open(f, path), S_OK);
      StreamRef as, ts;
      ASSERT_EQ(AVIFileGetStream(f.p, &as.p, streamtypeAUDIO, 0), S_OK);
      ASSERT_EQ(AVIFileGetStream(f.p, &ts.p, streamtypeTEXT, 0), S_OK);
      audio = ReadAll(as.p);
      text = ReadAll(ts.p, 1);
      ASSERT_FALSE(audio.empty());
    }
    {
      FileRef f;
      HRESULT hr = Open(f, path, OF_WRITE);
      if (!c.continues) {
        EXPECT_EQ(hr, AVIERR_UNSUPPORTED);
        EXPECT_EQ(f.p, nullptr);
        EXPECT_TRUE(ReadFile(path) == c.file);
        continue;
      }
      ASSERT_EQ(hr, S_OK);
      StreamRef s;
      ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0), S_OK);
      std::int32_t n = 0;
      ASSERT_EQ(AVIStreamWrite(s.p, AVIStreamStart(s.p) + AVIStreamLength(s.p), 3, more.data(), 6, AVIIF_KEYFRAME,
                               &n, nullptr),
                S_OK);
      EXPECT_EQ(n, 3);
    }
    FileRef f;
    ASSERT_EQ(Open(f, path), S_OK);
    StreamRef as, ts;
    ASSERT_EQ(AVIFileGetStream(f.p, &as.p, streamtypeAUDIO, 0), S_OK);
    ASSERT_EQ(AVIFileGetStream(f.p, &ts.p, streamtypeTEXT, 0), S_OK);
    audio.insert(audio.end(), more.begin(), more.end());
    EXPECT_TRUE(ReadAll(as.p) == audio);
    EXPECT_EQ(ReadAll(ts.p, 1), text);
  }
}

// Palette changes of an 8-bit video stream ("##pc" chunks, indexed with
// AVIIF_NOTIME) are no frames: the stream has as many samples as frames, each
// read as it was written. The rewritten index of a continued file could not
// carry them over, so such a file is refused for writing and left as it was.
// A continued file states each stream's suggested buffer size as its largest
// chunk, old ones included, even where the file stated none: a reader with a
// buffer of that size reads every sample.
TEST(AviLayout, AContinuedFileSuggestsABufferForItsOldChunksToo) {
  StreamSpec a = AudioSpec(), t = TextSpec();  // their headers suggest no size
  TempDir dir;
  const std::string path = dir / "c.avi";
  WriteFile(path, BuildAvi({t, a}, IndexKind::Relative));
  {
    FileRef f;
    ASSERT_EQ(Open(f, path, OF_WRITE), S_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeTEXT, 0), S_OK);
    ASSERT_EQ(AVIStreamWrite(s.p, 4, 1, "x", 1, AVIIF_KEYFRAME, nullptr, nullptr), S_OK);
  }
  FileRef f;
  ASSERT_EQ(Open(f, path), S_OK);
  StreamRef ts, as;
  ASSERT_EQ(AVIFileGetStream(f.p, &ts.p, streamtypeTEXT, 0), S_OK);
  ASSERT_EQ(AVIFileGetStream(f.p, &as.p, streamtypeAUDIO, 0), S_OK);
  const std::uint32_t suggested = InfoOf(ts.p).dwSuggestedBufferSize;
  ASSERT_EQ(AVIStreamLength(ts.p), 5);
  Bytes buf(std::max<std::uint32_t>(suggested, 1));
  for (std::int32_t k = 0; k < 5; ++k) {
    std::int32_t n = 0;
    EXPECT_EQ(AVIStreamRead(ts.p, k, 1, buf.data(), static_cast<std::int32_t>(suggested), nullptr, &n), S_OK)
        << "caption " << k << ", suggested " << suggested;
    EXPECT_EQ(n, 1);
  }
  std::size_t largest = 0;
  for (const Bytes& c : a.chunks)
    largest = std::max(largest, c.size());
  EXPECT_GE(InfoOf(as.p).dwSuggestedBufferSize, largest);
}

TEST(AviLayout, PaletteChangesAreNoFrames) {
  Bytes bih(40, 0);
  rtl::SetLE32(&bih[0], 40);
  rtl::SetLE32(&bih[4], 4);
  rtl::SetLE32(&bih[8], 4);
  rtl::SetLE16(&bih[12], 1);
  rtl::SetLE16(&bih[14], 8);
  StreamSpec v{streamtypeVIDEO, 1, 5, 0, 0, bih, {}, "db"};
  for (std::size_t i = 0; i < 4; ++i)
    v.chunks.push_back(Ramp(16, static_cast<std::uint8_t>(40 + i)));
  v.paletteBefore = {1, 3};
  const StreamSpec a = AudioSpec();
  struct Case {
    const char* name;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"relative index", BuildAvi({v, a}, IndexKind::Relative)},
      {"absolute index", BuildAvi({v, a}, IndexKind::Absolute)},
      {"no index", BuildAvi({v, a}, IndexKind::None)},
  };
  TempDir dir;
  const std::string path = dir / "p.avi";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o;
    ASSERT_EQ(OpenMem(o, c.file, streamtypeVIDEO), S_OK);
    EXPECT_EQ(AVIStreamLength(o.s.p), 4);
    for (std::int32_t i = 0; i < 4; ++i) {
      Bytes frame(64);
      std::int32_t got = 0, n = 0;
      ASSERT_EQ(AVIStreamRead(o.s.p, i, 1, frame.data(), 64, &got, &n), S_OK);
      frame.resize(static_cast<std::size_t>(got));
      EXPECT_EQ(frame, v.chunks[static_cast<std::size_t>(i)]) << "frame " << i;
    }
    StreamRef as;
    ASSERT_EQ(AVIFileGetStream(o.f.p, &as.p, streamtypeAUDIO, 0), S_OK);
    EXPECT_EQ(ReadAll(as.p), Concat(a.chunks));
    WriteFile(path, c.file);
    FileRef f;
    EXPECT_EQ(Open(f, path, OF_WRITE), AVIERR_UNSUPPORTED);
    EXPECT_EQ(f.p, nullptr);
    EXPECT_TRUE(ReadFile(path) == c.file);
  }
}

// ------------------------------------------------------- hostile headers

// A format record of 18 + extra bytes.
Bytes Record(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t align, std::uint16_t bits,
             const std::vector<std::uint16_t>& extra) {
  Bytes f(18, 0);
  rtl::SetLE16(&f[0], tag);
  rtl::SetLE16(&f[2], channels);
  rtl::SetLE32(&f[4], rate);
  rtl::SetLE32(&f[8], rate);
  rtl::SetLE16(&f[12], align);
  rtl::SetLE16(&f[14], bits);
  rtl::SetLE16(&f[16], static_cast<std::uint16_t>(2 * extra.size()));
  for (std::uint16_t v : extra) {
    f.push_back(static_cast<std::uint8_t>(v));
    f.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return f;
}

// Coefficient ADPCM extra bytes: samples per block, count, then the pairs.
std::vector<std::uint16_t> MsExtra(std::uint16_t spb, std::uint16_t count) {
  std::vector<std::uint16_t> e{spb, count};
  for (std::uint16_t i = 0; i < count; ++i) {
    e.push_back(256);
    e.push_back(0);
  }
  return e;
}

// Records the codec layer cannot decode are refused at open, from a file on
// disk (read and write) and inside an AVI, and the file is left as it was.
TEST(HostileHeaders, RecordsTheCodecsRefuseDoNotOpen) {
  struct Case {
    const char* name;
    Bytes record;
  };
  const Case cases[] = {
      {"ima 65535 samples in 256 bytes", Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256, 4, {65535})},
      {"ima 0 samples per block", Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 256, 4, {0})},
      {"ima block 5", Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 5, 4, {3})},
      {"ima stereo block 9", Record(WAVE_FORMAT_IMA_ADPCM, 2, 8000, 9, 4, {3})},
      {"ms adpcm 0 coefficients", Record(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4, MsExtra(500, 0))},
      {"ms adpcm 300 coefficients", Record(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4, MsExtra(500, 300))},
      {"ms adpcm 1 sample per block", Record(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4, MsExtra(1, 7))},
      {"ms adpcm 65535 samples per block", Record(WAVE_FORMAT_ADPCM, 1, 8000, 256, 4, MsExtra(65535, 7))},
      {"gsm block 64", Record(WAVE_FORMAT_GSM610, 1, 8000, 64, 0, {320})},
      {"gsm 0 samples per block", Record(WAVE_FORMAT_GSM610, 1, 8000, 65, 0, {0})},
      {"mu-law 16 bits", Record(WAVE_FORMAT_MULAW, 1, 8000, 1, 16, {})},
      {"rate 0xFFFFFFFF", Record(WAVE_FORMAT_PCM, 1, 0xFFFFFFFFu, 2, 16, {})},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes wave = Wave(c.record, Ramp(1024));
    WriteFile(dir / "bad.wav", wave);
    FileRef f;
    EXPECT_EQ(Open(f, dir / "bad.wav"), AVIERR_BADFORMAT);
    EXPECT_EQ(Open(f, dir / "bad.wav", OF_WRITE), AVIERR_BADFORMAT);
    EXPECT_EQ(f.p, nullptr);
    EXPECT_EQ(ReadFile(dir / "bad.wav"), wave);
    StreamSpec a = AudioSpec();
    a.strf = c.record;
    EXPECT_EQ(AVIFileOpenMemory(&f.p, BuildAvi({a}, IndexKind::Relative).data(),
                                BuildAvi({a}, IndexKind::Relative).size()),
              AVIERR_BADFORMAT);
    EXPECT_EQ(f.p, nullptr);
  }
}

// Start and scale near their limits: the conversions hold to the 32-bit
// range instead of overflowing on the way.
TEST(HostileHeaders, TimeConversionsOfExtremeStreams) {
  StreamSpec t = TextSpec();
  t.scale = 0xFFFFFFFFu;
  t.rate = 1;
  t.start = 0x7FFFFFF0u;
  TempDir dir;
  WriteFile(dir / "far.avi", BuildAvi({AudioSpec(), t}, IndexKind::Relative));
  FileRef f;
  ASSERT_EQ(Open(f, dir / "far.avi"), S_OK);
  StreamRef s;
  ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeTEXT, 0), S_OK);
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(AVIStreamSampleToTime(s.p, 0x7FFFFFF2), kMax);
  EXPECT_EQ(AVIStreamSampleToTime(s.p, kMax), kMax);
  EXPECT_EQ(AVIStreamTimeToSample(s.p, kMax), 0x7FFFFFF0);  // under one sample: the first
  EXPECT_EQ(AVIStreamTimeToSample(s.p, -5), 0x7FFFFFF0);
  // The fastest clock the header can state: every time lies past the end.
  StreamSpec fast = TextSpec();
  fast.scale = 1;
  fast.rate = 0xFFFFFFFFu;
  fast.start = 0x7FFFFFF0u;
  Opened o;
  ASSERT_EQ(OpenMem(o, BuildAvi({AudioSpec(), fast}, IndexKind::Relative), streamtypeTEXT), S_OK);
  EXPECT_EQ(AVIStreamTimeToSample(o.s.p, kMax), 0x7FFFFFF0 + 4);
  EXPECT_EQ(AVIStreamSampleToTime(o.s.p, 0x7FFFFFF3), 499);  // 2147483635 * 1000 / (2^32 - 1)
}

}  // namespace
