// Profiles and ASF headers as data: the profile text read and written back,
// damaged profiles and headers refused with a code, streams the writer cannot
// encode refused when the profile is set, input formats it cannot take
// refused when they are set.
#include <algorithm>
#include <cstring>

#include "platform/wmf/Asf.h"
#include "platform/wmf/WmfHttp.h"
#include "platform/wmf/WmfInternal.h"
#include "platform/wmf/tests/WmfTestSupport.h"

using namespace wmftest;

namespace {

// The file's bytes go through a std::string into wmf::ToU16, because LoadProfileByData takes
// UTF-16 text.
std::u16string WmfFormatReadPrx(const std::string& name) {
  const std::vector<std::uint8_t> bytes = WmfReadFile(WmfTestData(name));
  return wmf::ToU16(std::string(bytes.begin(), bytes.end()));
}

// The profile text with one piece replaced.
std::u16string WmfFormatPatched(std::u16string text, const std::u16string& from, const std::u16string& to) {
  const std::size_t at = text.find(from);
  // A gtest ASSERT needs a function returning void, so this check lets the code run on. The test
  // below it is therefore needed: replace with npos as its position would throw.
  EXPECT_NE(at, std::u16string::npos);
  // Only the first match is replaced. When the piece is missing the text comes back unchanged and
  // the test has already been marked as failed.
  if (at != std::u16string::npos)
    text.replace(at, from.size(), to);
  return text;
}

class WmfFormatTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The unit is initialised before the first WM call. If the assertion after it fails, gtest
    // skips the test body, so the tests can use pm_ without checking it.
    rtl::InitializeUnit(wmf::WmfUnit);
    ASSERT_EQ(WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm_.out())), S_OK);
  }
  Ref<IWMProfileManager> pm_;
};

TEST_F(WmfFormatTest, AProfileSavedAndLoadedAgainIsTheSame) {
  // The text gets a byte order mark in front, so this load also shows that the loader accepts one.
  // The damaged profiles further down are given without it.
  const std::u16string text = u"\xFEFF" + WmfFormatReadPrx("wma64.prx");
  Ref<IWMProfile> profile;
  ASSERT_EQ(pm_->LoadProfileByData(text.c_str(), reinterpret_cast<IWMProfile**>(profile.out())), S_OK);
  DWORD length = 0;
  // Asked with a null buffer, SaveProfile reports the length in characters, terminator included.
  // The second call then fills a string of exactly that length.
  ASSERT_EQ(pm_->SaveProfile(profile.get(), nullptr, &length), S_OK);
  std::u16string saved(length, u'\0');
  ASSERT_EQ(pm_->SaveProfile(profile.get(), saved.data(), &length), S_OK);
  // The terminator counted in length is dropped, so that the string's size is that of the text
  // alone and the comparison below sees no trailing zero.
  saved.resize(length - 1);
  Ref<IWMProfile> again;
  ASSERT_EQ(pm_->LoadProfileByData(saved.c_str(), reinterpret_cast<IWMProfile**>(again.out())), S_OK);
  DWORD length2 = 0;
  pm_->SaveProfile(again.get(), nullptr, &length2);
  std::u16string saved2(length2, u'\0');
  pm_->SaveProfile(again.get(), saved2.data(), &length2);
  saved2.resize(length2 - 1);
  // The two saved texts are compared with each other, not with the file, whose spacing or
  // attribute order may differ from what SaveProfile writes. The searches that follow tie the
  // result to the file's values, so that losing a value in both saves would still show.
  EXPECT_EQ(saved, saved2);
  const std::string utf8 = wmf::FromU16(saved);
  EXPECT_NE(utf8.find("streamnumber=\"1\""), std::string::npos);
  EXPECT_NE(utf8.find("nSamplesPerSec=\"44100\""), std::string::npos);
  EXPECT_NE(utf8.find("codecdata=\"008800000F0036240000\""), std::string::npos);

  // Too small a buffer: the length needed, nothing written past it.
  DWORD small = 4;
  // The buffer has five characters but the call is told four. The fifth is a sentinel: a write
  // past the stated size would change the y.
  WCHAR buf[5] = {u'x', u'x', u'x', u'x', u'y'};
  EXPECT_EQ(pm_->SaveProfile(profile.get(), buf, &small), NS_E_SDK_BUFFERTOOSMALL);
  // The same variable that carried the buffer size in now carries the needed length out, equal to
  // what the null-buffer call gave.
  EXPECT_EQ(small, length);
  EXPECT_EQ(buf[4], u'y');
}

TEST_F(WmfFormatTest, DamagedProfilesAreRefused) {
  const std::u16string good = WmfFormatReadPrx("wma64.prx");
  struct Row {
    const char* what;
    std::u16string text;
  };
  // Most rows change one thing in a good profile, so the refusal can be put down to that change.
  // Stream numbers 0 and 128 lie just outside the range 1 to 127. A channel count of 65536 is one
  // more than 16 bits hold and would become 0 if it were cut to a WORD. Codec data of three hex
  // digits leaves half a byte over.
  const Row rows[] = {
      {"empty", u""},
      {"not xml", u"profile"},
      {"unclosed", good.substr(0, good.size() / 2)},
      {"other root", u"<streamconfig/>"},
      {"two roots", u"<profile/><profile/>"},
      {"stream 0", WmfFormatPatched(good, u"streamnumber=\"1\"", u"streamnumber=\"0\"")},
      {"stream 128", WmfFormatPatched(good, u"streamnumber=\"1\"", u"streamnumber=\"128\"")},
      {"no stream number", WmfFormatPatched(good, u"streamnumber=\"1\"", u"")},
      {"bad major type", WmfFormatPatched(good, u"{73647561-0000-0010-8000-00AA00389B71}", u"{7364")},
      {"channels not a number", WmfFormatPatched(good, u"nChannels=\"2\"", u"nChannels=\"two\"")},
      {"channels too large", WmfFormatPatched(good, u"nChannels=\"2\"", u"nChannels=\"65536\"")},
      {"odd codec data", WmfFormatPatched(good, u"codecdata=\"008800000F0036240000\"", u"codecdata=\"008\"")},
      {"codec data not hex", WmfFormatPatched(good, u"codecdata=\"008800000F0036240000\"", u"codecdata=\"zz\"")},
      {"audio without format", WmfFormatPatched(good, u"<waveformatex", u"<other")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Ref<IWMProfile> profile;
    EXPECT_EQ(pm_->LoadProfileByData(row.text.c_str(), reinterpret_cast<IWMProfile**>(profile.out())),
              NS_E_INVALID_PROFILE);
    // A refused load must also leave the caller's pointer null, so that no half-built profile gets
    // out.
    EXPECT_FALSE(profile);
  }
  // Forty elements are opened inside the root and none is closed. The answer must be the same code
  // as for other damage.
  std::u16string deep = u"<profile>";
  for (int i = 0; i < 40; ++i)
    deep += u"<a>";
  Ref<IWMProfile> profile;
  EXPECT_EQ(pm_->LoadProfileByData(deep.c_str(), reinterpret_cast<IWMProfile**>(profile.out())),
            NS_E_INVALID_PROFILE);
}

TEST_F(WmfFormatTest, StreamsTheWriterCannotEncodeAreRefusedWhenTheProfileIsSet) {
  const std::u16string good = WmfFormatReadPrx("wma64.prx");
  struct Row {
    const char* what;
    std::u16string text;
    HRESULT want;
  };
  // These profiles are well formed and differ from the good one in a single value. The first row
  // is the unchanged file, which shows that the refusals come from the changed values.
  const Row rows[] = {
      {"the file's own", good, S_OK},
      {"16 kbps", WmfFormatPatched(good, u"bitrate=\"64000\"", u"bitrate=\"16000\""), NS_E_INVALID_PROFILE},
      {"three channels", WmfFormatPatched(good, u"nChannels=\"2\"", u"nChannels=\"3\""), NS_E_INVALID_PROFILE},
      {"96 kHz", WmfFormatPatched(good, u"nSamplesPerSec=\"44100\"", u"nSamplesPerSec=\"96000\""),
       NS_E_INVALID_PROFILE},
      {"unknown codec", WmfFormatPatched(good, u"wFormatTag=\"353\"", u"wFormatTag=\"354\""), NS_E_INVALID_PROFILE},
      {"video", WmfFormatPatched(good, u"{73647561-0000-0010-8000-00AA00389B71}",
                                 u"{73646976-0000-0010-8000-00AA00389B71}"),
       NS_E_INVALID_PROFILE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Ref<IWMProfile> profile;
    // Loading has to succeed for the refused rows too. The loader judges the text, and whether the
    // stream can be encoded is decided in SetProfile.
    ASSERT_EQ(pm_->LoadProfileByData(row.text.c_str(), reinterpret_cast<IWMProfile**>(profile.out())), S_OK);
    Ref<IWMWriter> writer;
    ASSERT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), S_OK);
    EXPECT_EQ(writer->SetProfile(profile.get()), row.want);
    // The count starts at 9, a value neither outcome gives, so a GetInputCount that left it
    // untouched would be noticed. A refused profile must leave the writer with no inputs, not with
    // a partly set one.
    DWORD inputs = 9;
    writer->GetInputCount(&inputs);
    EXPECT_EQ(inputs, row.want == S_OK ? 1u : 0u);
  }
  // Without a profile there is nothing to write.
  Ref<IWMWriter> writer;
  ASSERT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), S_OK);
  EXPECT_EQ(writer->BeginWriting(), NS_E_NOT_CONFIGURED);
}

TEST_F(WmfFormatTest, InputFormatsTheWriterCannotTakeAreRefused) {
  Ref<IWMProfile> profile;
  ASSERT_EQ(pm_->LoadSystemProfile(2, reinterpret_cast<IWMProfile**>(profile.out())), S_OK);
  Ref<IWMWriter> writer;
  ASSERT_EQ(WMCreateWriter(nullptr, reinterpret_cast<IWMWriter**>(writer.out())), S_OK);
  ASSERT_EQ(writer->SetProfile(profile.get()), S_OK);
  Ref<IWMInputMediaProps> props;
  ASSERT_EQ(writer->GetInputFormat(0, 0, reinterpret_cast<IWMInputMediaProps**>(props.out())), S_OK);
  struct Row {
    const char* what;
    WAVEFORMATEX wf;
    ULONG cbFormat;
    HRESULT want;
  };
  // For PCM the block align is channels times bits divided by 8, and the byte rate is that times
  // the sample rate: 2 * 16 / 8 = 4 and 4 * 44100 = 176400. WAVEFORMATEX takes 18 bytes, so a
  // block of 17 is one short. The wrong block align row has 3 where 4 is due.
  const Row rows[] = {
      {"16 bit", {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}, 18, S_OK},
      {"8 bit mono 8 kHz", {WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0}, 18, S_OK},
      {"24 bit 48 kHz", {WAVE_FORMAT_PCM, 2, 48000, 288000, 6, 24, 0}, 18, S_OK},
      {"float", {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 352800, 8, 32, 0}, 18, S_OK},
      {"short block", {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}, 17, NS_E_INVALID_INPUT_FORMAT},
      {"no channels", {WAVE_FORMAT_PCM, 0, 44100, 0, 0, 16, 0}, 18, NS_E_INVALID_INPUT_FORMAT},
      {"wrong block align", {WAVE_FORMAT_PCM, 2, 44100, 176400, 3, 16, 0}, 18, NS_E_INVALID_INPUT_FORMAT},
      {"compressed", {0x0161, 2, 44100, 8000, 371, 16, 0}, 18, NS_E_INVALID_INPUT_FORMAT},
      {"12 bit", {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 12, 0}, 18, NS_E_INVALID_INPUT_FORMAT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DWORD size = 0;
    // The size is asked for again in each round, because the round before has set a format block
    // on the same props and its length may differ.
    props->GetMediaType(nullptr, &size);
    // Storage in 64-bit units gives the media type struct the alignment it needs for its pointers.
    // The size is rounded up: 90 bytes would take (90 + 7) / 8 = 12 units, or 96 bytes.
    std::vector<std::uint64_t> block((size + 7) / 8);
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    ASSERT_EQ(props->GetMediaType(mt, &size), S_OK);
    // The row is const and pbFormat is not, so the format is copied to a local, which stays alive
    // until SetInputProps has run.
    WAVEFORMATEX wf = row.wf;
    mt->pbFormat = reinterpret_cast<BYTE*>(&wf);
    mt->cbFormat = row.cbFormat;
    // The props take any of these formats, the bad ones included. The writer checks them when they
    // are handed to SetInputProps.
    ASSERT_EQ(props->SetMediaType(mt), S_OK);
    EXPECT_EQ(writer->SetInputProps(0, props.get()), row.want);
  }
  // The props still hold the 12 bit format of the last row, which input 0 refuses with another
  // code. Getting this code shows that the input number is judged before the format.
  EXPECT_EQ(writer->SetInputProps(1, props.get()), NS_E_INVALID_REQUEST);
}

// A header of ours for one PCM stream and the attributes given.
std::vector<BYTE> WmfFormatHeaderOf(const wmf::TWmfAttributeList& list) {
  // The bytes returned hold the header object followed by the data header. Callers rely on both:
  // one test compares the whole size with dataOffset, and WmfFormatSampleHeaderWith cuts the tail
  // off.
  wmf::TAsfFileInfo file;
  file.packetSize = 3200;
  file.flags = wmf::ASF_FLAG_SEEKABLE;
  wmf::TAsfStream s;
  s.number = 1;
  s.streamType = wmf::ASF_Audio_Media;
  const WAVEFORMATEX wf{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  // The stream's type data is the raw WAVEFORMATEX, copied byte for byte.
  s.typeData.resize(sizeof wf);
  std::memcpy(s.typeData.data(), &wf, sizeof wf);
  return wmf::AsfBuildHeader(file, {s}, list.All(), 50);
}

// A header of ours with attributes, for the damage cases.
std::vector<BYTE> WmfFormatSampleHeader() {
  wmf::TWmfAttributeList list;
  // The title is one UTF-16 little-endian letter and its terminator, hence a length of 4 bytes.
  const BYTE title[] = {'T', 0, 0, 0};
  const DWORD seven = 7;
  // Two attributes go to stream 0, which stands for the file as a whole, and one to stream 1. The
  // counts expected in later tests, 3 in total, 2 for stream 0 and 1 for stream 1, start from
  // here.
  list.Add(0, u"Title", nullptr, WMT_TYPE_STRING, 0, title, 4);
  list.Add(0, u"Seven", nullptr, WMT_TYPE_DWORD, 0, reinterpret_cast<const BYTE*>(&seven), 4);
  list.Add(1, u"OnStream", nullptr, WMT_TYPE_DWORD, 0, reinterpret_cast<const BYTE*>(&seven), 4);
  return WmfFormatHeaderOf(list);
}

// The sample header object with one more object at its end (its count and
// size grown by it), without the data header that follows it.
std::vector<BYTE> WmfFormatSampleHeaderWith(const std::vector<BYTE>& object) {
  std::vector<BYTE> h = WmfFormatSampleHeader();
  // The data header must go first, so that the new object lands inside the header object and
  // h.size() below is the header object's own size.
  h.resize(h.size() - wmf::ASF_DATA_HEADER_SIZE);
  h.insert(h.end(), object.begin(), object.end());
  DWORD count = 0;
  // An ASF header object starts with a 16-byte GUID, then its 64-bit size at offset 16 and its
  // 32-bit object count at offset 24. Both are reached with memcpy because the byte buffer
  // promises no alignment for them.
  std::memcpy(&count, h.data() + 24, 4);
  ++count;
  std::memcpy(h.data() + 24, &count, 4);
  const QWORD size = h.size();
  std::memcpy(h.data() + 16, &size, 8);
  return h;
}

TEST_F(WmfFormatTest, DamagedHeadersGiveACodeAndTruncatedOnesAskForMore) {
  const std::vector<BYTE> header = WmfFormatSampleHeader();
  wmf::TAsfHeaderInfo info;
  ASSERT_EQ(wmf::AsfParseHeader(header.data(), header.size(), info), S_OK);
  EXPECT_EQ(info.attributes.All().size(), 3u);
  EXPECT_EQ(info.dataOffset, header.size());

  // Every shorter prefix: more is needed, never a read past it (ASan checks).
  for (std::size_t n = 0; n < info.headerSize; ++n) {
    // The prefix is copied into a vector of its own, so that its end is the end of an allocation.
    // Reading the longer header with a smaller length would hide an overrun from ASan.
    std::vector<BYTE> prefix(header.begin(), header.begin() + n);
    std::size_t needed = 0;
    const HRESULT hr = wmf::AsfParseHeader(prefix.data(), prefix.size(), info, &needed);
    ASSERT_EQ(hr, S_FALSE) << n;
    // The first 30 bytes hold the GUID, size, count and two reserved bytes. From there on the
    // parser knows the header object's size and must report it as needed, without the data header.
    if (n >= 30) {
      EXPECT_EQ(needed, header.size() - wmf::ASF_DATA_HEADER_SIZE);
    }
  }
  // Every single-byte change: S_OK or NS_E_INVALID_DATA or S_FALSE, nothing else.
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::vector<BYTE> damaged = header;
    // Flipping all eight bits guarantees that the byte really changes. A damaged size field can
    // make the header look longer than the buffer, which is why S_FALSE is among the accepted
    // answers.
    damaged[i] ^= 0xFF;
    const HRESULT hr = wmf::AsfParseHeader(damaged.data(), damaged.size(), info);
    EXPECT_TRUE(hr == S_OK || hr == NS_E_INVALID_DATA || hr == S_FALSE) << i << " " << std::hex << hr;
  }
  // Values too short for their type are skipped, not read past.
  struct Row {
    WORD diskType;
    std::vector<BYTE> value;
    std::size_t kept;
  };
  // On disk, types 3, 4, 5 and 6 are DWORD, QWORD, WORD and GUID, which need 4, 8, 2 and 16 bytes.
  // The first four rows fall short and keep nothing. The last has its full 4 bytes and is kept,
  // which shows that the hand-built object is itself valid.
  const Row rows[] = {{3, {1, 2}, 0}, {4, {1, 2, 3, 4}, 0}, {5, {1}, 0}, {6, {1, 2, 3}, 0}, {3, {1, 0, 0, 0}, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.diskType);
    wmf::TAsfWriter body;
    // The body is an entry count, then for the entry the name length in bytes with terminator, the
    // name, the type, the value length and the value.
    body.U16(1);
    const BYTE name[] = {'n', 0, 0, 0};
    body.U16(4);
    body.Raw(name, 4);
    body.U16(row.diskType);
    body.U16(static_cast<WORD>(row.value.size()));
    body.Raw(row.value.data(), row.value.size());
    wmf::TAsfWriter ext;
    ext.Guid(wmf::ASF_Extended_Content_Description_Object);
    // An object's size includes its own 24 bytes of GUID and size. In the last row the body is 2 +
    // 2 + 4 + 2 + 2 + 4 = 16 bytes, so the object is 40.
    ext.U64(24 + body.bytes.size());
    ext.Raw(body.bytes.data(), body.bytes.size());
    std::vector<BYTE> h = WmfFormatSampleHeaderWith(ext.bytes);
    ASSERT_EQ(wmf::AsfParseHeader(h.data(), h.size(), info), S_OK);
    // The sample header brings two attributes on stream 0, and the entry adds one if it was kept.
    // A short value does not fail the parse, as the S_OK above requires.
    EXPECT_EQ(info.attributes.Count(0), 2 + row.kept);
  }
}

// A metadata entry skipped as damaged leaves the entries kept before it as
// they were.
TEST_F(WmfFormatTest, ASkippedMetadataEntryLeavesTheOthersLanguage) {
  struct Entry {
    WORD lang;
    WORD diskType;
    std::vector<BYTE> value;
  };
  // The first entry is whole. The two after it have values too short for their types and carry
  // languages 5 and 9, so if skipping one of them touched the entry kept before it, the language
  // checked at the end would no longer be 2.
  const Entry entries[] = {{2, 3, {7, 0, 0, 0}}, {5, 3, {1, 2}}, {9, 6, {1}}};
  wmf::TAsfWriter body;
  body.U16(static_cast<WORD>(std::size(entries)));
  for (const Entry& e : entries) {
    const BYTE name[] = {'n', 0, 0, 0};
    // Here the order differs from the extended content description: language, stream number, name
    // length, type and a 32-bit value length come first, and the name and value follow together.
    body.U16(e.lang);
    body.U16(1);
    body.U16(sizeof name);
    body.U16(e.diskType);
    body.U32(static_cast<DWORD>(e.value.size()));
    body.Raw(name, sizeof name);
    body.Raw(e.value.data(), e.value.size());
  }
  wmf::TAsfWriter meta;
  meta.Guid(wmf::ASF_Metadata_Object);
  meta.U64(24 + body.bytes.size());
  meta.Raw(body.bytes.data(), body.bytes.size());
  wmf::TAsfWriter ext;
  ext.Guid(wmf::ASF_Header_Extension_Object);
  // The 22 bytes are the fixed fields written next: a 16-byte GUID, a 16-bit value and the 32-bit
  // length of the nested data. The metadata object is 24 + 57 = 81 bytes here, so the extension
  // object is 24 + 22 + 81 = 127.
  ext.U64(24 + 22 + meta.bytes.size());
  ext.Guid(wmf::ASF_Reserved_1);
  ext.U16(6);
  ext.U32(static_cast<DWORD>(meta.bytes.size()));
  ext.Raw(meta.bytes.data(), meta.bytes.size());
  std::vector<BYTE> h = WmfFormatSampleHeaderWith(ext.bytes);
  wmf::TAsfHeaderInfo info;
  ASSERT_EQ(wmf::AsfParseHeader(h.data(), h.size(), info), S_OK);
  const wmf::TWmfAttribute* kept = info.attributes.Find(1, u"n");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(info.attributes.Count(1), 2u);  // the sample header's own and the valid entry
  EXPECT_EQ(kept->type, WMT_TYPE_DWORD);
  EXPECT_EQ(kept->language, 2);
}

// The content description holds at most 0xFFFE bytes a string: longer
// known strings are kept whole elsewhere in the header, never cut.
TEST_F(WmfFormatTest, KnownStringsOfAnyLengthComeBackWhole) {
  struct Row {
    const char16_t* name;
    std::size_t chars;
  };
  // The lengths sit around the limit, counting two bytes a character and two for the terminator.
  // 0x7FFE characters give 0xFFFE bytes, which just fit, while 0x7FFF give 0x10000, which no
  // longer fit a 16-bit length. 40000 characters give 80002 bytes.
  const Row rows[] = {{u"Title", 3}, {u"Author", 0x7FFE}, {u"Description", 0x7FFF}, {u"Copyright", 40000}};
  wmf::TWmfAttributeList list;
  std::vector<std::vector<BYTE>> values;
  for (const Row& row : rows) {
    // The vector starts as zeros and only the low byte of each character is set, which gives
    // UTF-16 little-endian letters with the terminator already in place.
    std::vector<BYTE> v(2 * row.chars + 2, 0);
    for (std::size_t i = 0; i < row.chars; ++i)
      v[2 * i] = static_cast<BYTE>('a' + i % 26);
    ASSERT_EQ(list.Add(0, row.name, nullptr, WMT_TYPE_STRING, 0, v.data(), static_cast<DWORD>(v.size())), S_OK);
    values.push_back(std::move(v));
  }
  const std::vector<BYTE> header = WmfFormatHeaderOf(list);
  wmf::TAsfHeaderInfo info;
  ASSERT_EQ(wmf::AsfParseHeader(header.data(), header.size(), info), S_OK);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].chars);
    const auto& all = info.attributes.All();
    // The search goes by name over the whole list whatever the stream, so the check on stream 0
    // below has something to prove: a string moved elsewhere in the header must still come back as
    // belonging to the file.
    const auto it = std::find_if(all.begin(), all.end(), [&](const wmf::TWmfAttribute& a) { return a.name == rows[i].name; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->stream, 0);
    EXPECT_EQ(it->type, WMT_TYPE_STRING);
    EXPECT_EQ(it->value.size(), values[i].size());
    // The values are compared inside EXPECT_TRUE, so a mismatch does not print tens of thousands
    // of bytes.
    EXPECT_TRUE(it->value == values[i]);
  }
}

TEST_F(WmfFormatTest, PacketsCarryWhatWasAddedAndDamagedPacketsAreRefused) {
  std::vector<std::vector<BYTE>> packets;
  // The callback copies the packet's bytes. It captures packets by reference, so the vector is
  // declared before the packetizer and outlives it.
  wmf::AsfPacketizer packetizer(400, 3100, [&](const BYTE* p, std::size_t n) { packets.emplace_back(p, p + n); });
  // 1000 bytes cannot fit in two packets of 400, so this object must be split over at least three.
  // Its pattern repeats only after 256 bytes, which makes a misplaced piece show up in the
  // comparison.
  std::vector<BYTE> big(1000);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<BYTE>(i * 7);
  const BYTE small[3] = {9, 8, 7};
  packetizer.Add(1, 0, small, 3, true);
  packetizer.Add(1, 46, big.data(), big.size(), true);
  packetizer.Add(2, 46, small, 3, true);
  // Flush hands out the packet still being filled. Without it the end of the data would be missing
  // from packets.
  packetizer.Flush();
  ASSERT_GE(packets.size(), 3u);
  std::vector<BYTE> joined;
  std::size_t smallSeen = 0;
  for (const auto& p : packets) {
    ASSERT_EQ(p.size(), 400u);
    std::vector<wmf::TAsfPayload> payloads;
    ASSERT_EQ(wmf::AsfParsePacket(p.data(), p.size(), payloads), S_OK);
    for (const auto& pl : payloads) {
      // The object size tells pieces of the big object from the two small ones, as it gives the
      // size of the whole object and not of the piece.
      if (pl.objectSize == 1000) {
        // A piece's offset must equal the number of bytes joined so far, so pieces come in order
        // with no gap or overlap.
        EXPECT_EQ(pl.offset, joined.size());
        // Times in the packets include the 3100 given to the packetizer: 46 + 3100 = 3146.
        EXPECT_EQ(pl.timeMs, 3146u);
        joined.insert(joined.end(), pl.data, pl.data + pl.size);
      } else {
        EXPECT_EQ(pl.size, 3u);
        ++smallSeen;
      }
    }
  }
  EXPECT_TRUE(joined == big);
  EXPECT_EQ(smallSeen, 2u);
  // Steps of 7 cut the first packet at 58 lengths from 0 to 399. A cut may still parse or be
  // refused, but no other code is accepted.
  for (std::size_t n = 0; n < packets[0].size(); n += 7) {
    std::vector<BYTE> cut(packets[0].begin(), packets[0].begin() + n);
    std::vector<wmf::TAsfPayload> payloads;
    const HRESULT hr = wmf::AsfParsePacket(cut.data(), cut.size(), payloads);
    EXPECT_TRUE(hr == S_OK || hr == NS_E_INVALID_DATA) << n;
  }
}

}  // namespace

namespace {

TEST(WmfHttpRequestTest, HeadsAreParsedWithinTheLimitAndNothingElseIsTaken) {
  struct Row {
    const char* what;
    std::string text;
    wmf::TWmfHttpParse want;
  };
  // A head is done at its blank line, and bytes after it do not matter. Without a blank line more
  // is needed, until the size passes the limit. The row with 8200 letters has its blank line, but
  // it comes after 8223 bytes, past the limit, so it counts as too large and not as done. In the
  // last row the space ends the hex escape.
  const Row rows[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: a\r\nIcy-MetaData:  1 \r\n\r\nrest", wmf::TWmfHttpParse::Done},
      {"no fields", "GET /x HTTP/1.0\r\n\r\n", wmf::TWmfHttpParse::Done},
      {"unfinished", "GET / HTTP/1.1\r\nHost: a\r\n", wmf::TWmfHttpParse::NeedMore},
      {"empty", "", wmf::TWmfHttpParse::NeedMore},
      {"too large", "GET /" + std::string(9000, 'a'), wmf::TWmfHttpParse::TooLarge},
      {"end past the limit", "GET / HTTP/1.1\r\nX: " + std::string(8200, 'a') + "\r\n\r\n", wmf::TWmfHttpParse::TooLarge},
      {"no version", "GET /\r\n\r\n", wmf::TWmfHttpParse::Bad},
      {"bad version", "GET / HTTP/11\r\n\r\n", wmf::TWmfHttpParse::Bad},
      {"field without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", wmf::TWmfHttpParse::Bad},
      {"space in name", "GET / HTTP/1.1\r\nHo st: a\r\n\r\n", wmf::TWmfHttpParse::Bad},
      {"control in target", std::string("GET /\x01 HTTP/1.1\r\n\r\n"), wmf::TWmfHttpParse::Bad},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    wmf::TWmfHttpRequest req;
    std::size_t used = 0;
    EXPECT_EQ(wmf::WmfParseHttpRequest(row.text.data(), row.text.size(), req, &used), row.want);
  }
  // The field name mixes upper and lower case and the value has spaces on both sides, so this head
  // shows what the parser normalises: names become lower case and values are trimmed.
  const std::string text = "GET /live HTTP/1.1\r\nHost: a\r\nICY-MetaData:  1 \r\n\r\nrest";
  wmf::TWmfHttpRequest req;
  std::size_t used = 0;
  ASSERT_EQ(wmf::WmfParseHttpRequest(text.data(), text.size(), req, &used), wmf::TWmfHttpParse::Done);
  // The count stops after the blank line. The 4 bytes of rest are left for the caller.
  EXPECT_EQ(used, text.size() - 4);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/live");
  EXPECT_EQ(req.version, "HTTP/1.1");
  ASSERT_EQ(req.fields.size(), 2u);
  EXPECT_EQ(req.fields[1].first, "icy-metadata");
  EXPECT_EQ(req.fields[1].second, "1");
}

}  // namespace
