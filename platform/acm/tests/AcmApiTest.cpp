// The manager's API: handles, headers, sizes, suggestion, rate and channel
// conversion, bad formats and corrupt blocks, details, metrics, the chooser.
#include <numbers>

#include "platform/acm/AcmCodec.h"
#include "platform/acm/tests/AcmTestSupport.h"

using namespace acmtest;

namespace {

// Drives the compression manager through its C calls and checks both the result codes and the
// bytes, lengths and records that come back. Most tests take the same path: build a format record,
// open a stream, prepare a header, convert, read the used lengths from that header, then unprepare
// and close. Records are byte vectors padded with zeros to 64 bytes, so a test can read or spoil a
// field by its offset, even one past the end of a short PCM record. The streams belong to their
// tests, but the format chooser is process-wide state, which the chooser test puts back when it
// ends.
std::vector<std::uint8_t> Record(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits = 16) {
  auto r = acm::MakeFormatRecord(tag, channels, rate, bits);
  r.resize(64, 0);
  return r;
}
// Views the vector's bytes in place, so the pointer holds just as long as the vector lives and is
// not resized.
const WAVEFORMATEX* W(const std::vector<std::uint8_t>& r) { return reinterpret_cast<const WAVEFORMATEX*>(r.data()); }

// A failed open is recorded as a test failure but does not stop the caller, which then works with
// a null handle. Tests that need the stream assert on it themselves.
HACMSTREAM Open(const void* from, const void* to) {
  HACMSTREAM h = nullptr;
  EXPECT_EQ(acmStreamOpen(&h, nullptr, static_cast<const WAVEFORMATEX*>(from), static_cast<const WAVEFORMATEX*>(to), nullptr,
                          0, 0, ACM_STREAMOPENF_NONREALTIME),
            MMSYSERR_NOERROR);
  return h;
}

// ------------------------------------------------------------- handles

TEST(AcmHandles, ClosedAndForeignHandlesAreRefused) {
  WAVEFORMATEX pcm = Pcm(1, 8000, 16);
  HACMSTREAM h = Open(&pcm, &pcm);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(acmStreamClose(h, 0), MMSYSERR_NOERROR);
  std::uint8_t buf[16] = {};
  ACMSTREAMHEADER hdr{};
  hdr.cbStruct = sizeof hdr;
  hdr.pbSrc = buf;
  hdr.cbSrcLength = 16;
  hdr.pbDst = buf;
  hdr.cbDstLength = 16;
  std::uint32_t size;
  // Three kinds of bad handle: one already closed, null, and the address of live memory that is no
  // stream. The last shows that a handle has to be looked up, since following it as a pointer
  // would read the header's fields as a stream.
  for (HACMSTREAM bad : {h, HACMSTREAM(nullptr), reinterpret_cast<HACMSTREAM>(&hdr)}) {
    EXPECT_EQ(acmStreamClose(bad, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamSize(bad, 16, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamPrepareHeader(bad, &hdr, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamConvert(bad, &hdr, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamUnprepareHeader(bad, &hdr, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmStreamReset(bad, 0), MMSYSERR_INVALHANDLE);
  }
  // A new stream never gets the old number back.
  HACMSTREAM h2 = Open(&pcm, &pcm);
  EXPECT_NE(h2, h);
  EXPECT_EQ(acmStreamClose(h2, 0), MMSYSERR_NOERROR);
}

TEST(AcmHandles, HeaderRules) {
  WAVEFORMATEX pcm = Pcm(1, 8000, 16);
  HACMSTREAM a = Open(&pcm, &pcm), b = Open(&pcm, &pcm);
  std::uint8_t src[64] = {1, 2, 3, 4}, dst[64] = {};
  ACMSTREAMHEADER hdr{};
  hdr.cbStruct = sizeof hdr;
  hdr.pbSrc = src;
  hdr.cbSrcLength = 32;
  hdr.pbDst = dst;
  hdr.cbDstLength = 64;
  EXPECT_EQ(acmStreamConvert(a, &hdr, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamUnprepareHeader(a, &hdr, 0), ACMERR_UNPREPARED);
  // The copy is taken while hdr is still unprepared, so its wrong cbStruct is the one reason for
  // the refusal and hdr itself stays usable for the prepare below.
  ACMSTREAMHEADER small = hdr;
  small.cbStruct = 100;
  EXPECT_EQ(acmStreamPrepareHeader(a, &small, 0), MMSYSERR_INVALPARAM);
  ASSERT_EQ(acmStreamPrepareHeader(a, &hdr, 0), MMSYSERR_NOERROR);
  EXPECT_TRUE(hdr.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  EXPECT_EQ(acmStreamConvert(b, &hdr, 0), MMSYSERR_INVALPARAM);  // prepared for another stream
  // The flag is refused before any conversion: the same prepared header is still good for the
  // calls that follow.
  EXPECT_EQ(acmStreamConvert(a, &hdr, 0x100), MMSYSERR_INVALFLAG);
  hdr.cbSrcLength = 48;  // longer than prepared
  EXPECT_EQ(acmStreamConvert(a, &hdr, 0), MMSYSERR_INVALPARAM);
  // 16-bit mono has frames of 2 bytes, so 31 bytes hold 15 whole frames and 30 bytes are used on
  // both sides.
  hdr.cbSrcLength = 31;  // shorter is fine; the odd byte is not a whole frame
  ASSERT_EQ(acmStreamConvert(a, &hdr, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
  EXPECT_EQ(hdr.cbSrcLengthUsed, 30u);
  EXPECT_EQ(hdr.cbDstLengthUsed, 30u);
  EXPECT_TRUE(hdr.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
  EXPECT_EQ(std::memcmp(src, dst, 30), 0);
  // The header still says 31 source bytes here, not the 32 it was prepared with, and unprepare
  // accepts it.
  EXPECT_EQ(acmStreamUnprepareHeader(a, &hdr, 0), MMSYSERR_NOERROR);
  EXPECT_FALSE(hdr.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
  EXPECT_EQ(acmStreamConvert(a, &hdr, 0), ACMERR_UNPREPARED);
  acmStreamClose(a, 0);
  acmStreamClose(b, 0);
}

TEST(AcmHandles, OpenArguments) {
  WAVEFORMATEX pcm = Pcm(1, 8000, 16);
  // A non-null start value, so that the null check after the failed open proves the manager
  // cleared the handle and did not merely leave it alone.
  HACMSTREAM h = reinterpret_cast<HACMSTREAM>(1);
  // With QUERY no stream is made, so there is no handle to return and a null pointer for it is
  // accepted. The same call without the flag is refused.
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &pcm, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, &pcm, &pcm, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acmStreamOpen(&h, nullptr, &pcm, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_ASYNC), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(acmStreamOpen(&h, reinterpret_cast<HACMDRIVER>(8), &pcm, &pcm, nullptr, 0, 0, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmStreamOpen(&h, nullptr, &pcm, &pcm, &pcm, 0, 0, 0), ACMERR_NOTPOSSIBLE);  // a filter
  // A codec works at its own channels and rate; one codec to another goes through PCM.
  auto ima = Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000), gsm = Record(WAVE_FORMAT_GSM610, 1, 8000);
  // Each differs from the codec's format in one respect, pcm22 in rate and pcm2 in channel count,
  // so each refusal below has a single cause.
  WAVEFORMATEX pcm22 = Pcm(1, 22050, 16), pcm2 = Pcm(2, 8000, 16);
  EXPECT_EQ(acmStreamOpen(&h, nullptr, W(ima), &pcm22, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(acmStreamOpen(&h, nullptr, &pcm2, W(ima), nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(acmStreamOpen(&h, nullptr, W(ima), W(gsm), nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
  // Extensible 16-bit PCM as the player asks for it, 24-bit PCM too.
  WAVEFORMATEXTENSIBLE ext{};
  ext.Format = Pcm(1, 8000, 16);
  ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // The extensible part after WAVEFORMATEX is 22 bytes: 2 for the sample union, 4 for the channel
  // mask and 16 for the subformat GUID.
  ext.Format.cbSize = 22;
  ext.Samples.wValidBitsPerSample = 16;
  ext.dwChannelMask = 1;
  ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  WAVEFORMATEX pcm24 = Pcm(1, 8000, 24);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, W(ima), &ext.Format, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, W(ima), &pcm24, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR);
}

// ------------------------------------------------------------- bad formats

struct BadFormat {
  const char* name;
  std::vector<std::uint8_t> record;
  // MMSYSERR_INVALPARAM stands for a record that contradicts itself or is cut short,
  // ACMERR_NOTPOSSIBLE for one that is well formed but has no converter.
  MMRESULT expected;
};

// Each entry starts from a good record and spoils one thing, so the expected code can be tied to
// that fault. The offsets used are those of WAVEFORMATEX: 2 is the channel count, 12 the block
// size, 16 cbSize, and 18 the first extra field.
std::vector<BadFormat> BadFormats() {
  std::vector<BadFormat> v;
  // Edits a good stereo 16-bit record, whose block is 4 bytes. The other fields are not
  // recomputed, so an edit that changes the frame size has to set nBlockAlign too.
  auto pcm = [](auto edit) {
    auto r = Record(WAVE_FORMAT_PCM, 2, 44100);
    edit(*reinterpret_cast<WAVEFORMATEX*>(r.data()));
    return r;
  };
  v.push_back({"zero_rate", pcm([](WAVEFORMATEX& w) { w.nSamplesPerSec = 0; }), MMSYSERR_INVALPARAM});
  v.push_back({"zero_channels", pcm([](WAVEFORMATEX& w) { w.nChannels = 0; }), MMSYSERR_INVALPARAM});
  // The block becomes 33 * 2 = 66 bytes to agree with the channel count, which leaves the count
  // itself as the fault.
  v.push_back({"33_channels", pcm([](WAVEFORMATEX& w) { w.nChannels = 33; w.nBlockAlign = 66; }), MMSYSERR_INVALPARAM});
  v.push_back({"zero_block", pcm([](WAVEFORMATEX& w) { w.nBlockAlign = 0; }), MMSYSERR_INVALPARAM});
  // Two channels of 16 bits need a frame of 4 bytes, so 3 contradicts the other fields.
  v.push_back({"block_not_frame", pcm([](WAVEFORMATEX& w) { w.nBlockAlign = 3; }), MMSYSERR_INVALPARAM});
  v.push_back({"bits_12", pcm([](WAVEFORMATEX& w) { w.wBitsPerSample = 12; }), ACMERR_NOTPOSSIBLE});
  v.push_back({"unknown_tag", pcm([](WAVEFORMATEX& w) { w.wFormatTag = 0x55; }), ACMERR_NOTPOSSIBLE});
  // With cbSize 0 the record claims none of the 22 extra bytes that hold the mask and the
  // subformat.
  v.push_back({"extensible_short", pcm([](WAVEFORMATEX& w) { w.wFormatTag = WAVE_FORMAT_EXTENSIBLE; w.cbSize = 0; }),
               MMSYSERR_INVALPARAM});
  auto ima = Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000);
  ima[16] = 0;  // no room for samples per block
  v.push_back({"ima_no_extra", ima, MMSYSERR_INVALPARAM});
  ima = Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000);
  // Together the two bytes read 0x01FF = 511 samples. A mono block of 256 bytes holds 505: one in
  // the 4-byte header and two in each of the other 252 bytes.
  ima[18] = 0xFF;  // more samples per block than the block holds
  ima[19] = 0x01;
  v.push_back({"ima_spb_too_big", ima, MMSYSERR_INVALPARAM});
  ima = Record(WAVE_FORMAT_IMA_ADPCM, 2, 8000);
  // Stereo IMA has a 4-byte header for each channel, 8 bytes in all, so a 6-byte block cannot hold
  // even those. Both bytes of the field are written because the default size may use the high one.
  ima[12] = 6;  // block smaller than the headers
  ima[13] = 0;
  v.push_back({"ima_block_small", ima, MMSYSERR_INVALPARAM});
  auto ms = Record(WAVE_FORMAT_ADPCM, 1, 8000);
  // Of the 20 extra bytes, 2 are the samples per block and 2 the pair count, which leaves 16, or
  // four pairs of 4 bytes.
  ms[16] = 20;  // claims 7 coefficient pairs but holds 4
  v.push_back({"ms_short_coefs", ms, MMSYSERR_INVALPARAM});
  ms = Record(WAVE_FORMAT_ADPCM, 1, 8000);
  ms[20] = 3;  // fewer than the 7 standard pairs
  v.push_back({"ms_few_coefs", ms, MMSYSERR_INVALPARAM});
  auto gsm = Record(WAVE_FORMAT_GSM610, 1, 8000);
  gsm[2] = 2;
  v.push_back({"gsm_stereo", gsm, ACMERR_NOTPOSSIBLE});
  gsm = Record(WAVE_FORMAT_GSM610, 1, 8000);
  // A GSM block in this format is 65 bytes, which carry 320 samples. No other size is accepted.
  gsm[12] = 64;
  v.push_back({"gsm_block", gsm, MMSYSERR_INVALPARAM});
  return v;
}

TEST(AcmFormats, BadRecordsGetClearCodes) {
  // The other side is a plain valid format, so the verdict comes from the bad record whichever
  // side it is on.
  WAVEFORMATEX pcm = Pcm(2, 44100, 16);
  for (const BadFormat& b : BadFormats()) {
    SCOPED_TRACE(b.name);
    // Reset for each record, so that the null check below shows this open cleared it.
    HACMSTREAM h = reinterpret_cast<HACMSTREAM>(1);
    EXPECT_EQ(acmStreamOpen(&h, nullptr, W(b.record), &pcm, nullptr, 0, 0, 0), b.expected) << "as source";
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(acmStreamOpen(&h, nullptr, &pcm, W(b.record), nullptr, 0, 0, 0), b.expected) << "as target";
    std::vector<std::uint8_t> out(64);
    // Suggestion must give the same code as opening, so a caller can rely on either call to judge
    // a record.
    EXPECT_EQ(acmFormatSuggest(nullptr, W(b.record), reinterpret_cast<WAVEFORMATEX*>(out.data()), 64, 0), b.expected);
  }
}

TEST(AcmFormats, RecordSizeAgainstCbSize) {
  auto ms = Record(WAVE_FORMAT_ADPCM, 2, 22050);
  auto pcm = Record(WAVE_FORMAT_PCM, 2, 22050);
  // The full record is 18 + 32 = 50 bytes: the 32 extra are samples per block, pair count and 7
  // pairs of 4 bytes. One byte less and cbSize points past the end.
  EXPECT_EQ(acm::CheckFormatRecord(ms.data(), 50), MMSYSERR_NOERROR);
  EXPECT_EQ(acm::CheckFormatRecord(ms.data(), 49), MMSYSERR_INVALPARAM);  // claims 32 extra bytes
  // 17 bytes end in the middle of cbSize, so the extra size cannot even be read.
  EXPECT_EQ(acm::CheckFormatRecord(ms.data(), 17), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acm::CheckFormatRecord(pcm.data(), 16), MMSYSERR_NOERROR);    // the short PCM record
  EXPECT_EQ(acm::CheckFormatRecord(pcm.data(), 15), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acm::CheckFormatRecord(nullptr, 50), MMSYSERR_INVALPARAM);
  for (const BadFormat& b : BadFormats())
    EXPECT_EQ(acm::CheckFormatRecord(b.record.data(), b.record.size()), b.expected) << b.name;
}

// ------------------------------------------------------------- corrupt blocks

TEST(AcmCorrupt, BadPredictorIndexStopsAtTheBlock) {
  struct Case {
    std::uint16_t tag;
    // For IMA this is the step index, whose last valid value is 88. For MS ADPCM it is the
    // predictor index, which picks one of 7 coefficient pairs, so 6 is the last valid value.
    std::size_t badByte;  // in the second block
    std::uint8_t value;
  };
  for (Case c : {Case{WAVE_FORMAT_IMA_ADPCM, 2, 89}, Case{WAVE_FORMAT_ADPCM, 0, 7}}) {
    auto fmt = Record(c.tag, 1, 8000);
    WAVEFORMATEX pcm = Pcm(1, 8000, 16);
    std::uint16_t block = W(fmt)->nBlockAlign;
    std::uint16_t spb = rtl::GetLE16(&fmt[18]);
    Bytes src(3u * block, 0x33);
    for (int b = 0; b < 3; ++b) {
      src[b * block + 0] = 0;  // valid headers
      src[b * block + 2] = 0;
      src[b * block + 3] = 0;
    }
    src[block + c.badByte] = c.value;
    HACMSTREAM h = Open(W(fmt), &pcm);
    // Seven bytes past the length given to the manager are filled with 0xEE. The last of them is
    // checked afterwards to catch a write that runs on past the destination.
    Bytes dst(3u * spb * 2 + 7, 0xEE);
    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = src.data();
    hdr.cbSrcLength = static_cast<std::uint32_t>(src.size());
    hdr.pbDst = dst.data();
    hdr.cbDstLength = static_cast<std::uint32_t>(dst.size() - 7);
    ASSERT_EQ(acmStreamPrepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
    // The call reports an error although it made progress. The third block is valid but is not
    // converted, because decoding stops at the bad one.
    EXPECT_EQ(acmStreamConvert(h, &hdr, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_NOTPOSSIBLE);
    // The good first block is delivered and accounted for.
    EXPECT_EQ(hdr.cbSrcLengthUsed, block);
    EXPECT_EQ(hdr.cbDstLengthUsed, spb * 2u);
    EXPECT_EQ(dst[dst.size() - 1], 0xEE);
    acmStreamUnprepareHeader(h, &hdr, 0);
    acmStreamClose(h, 0);
  }
}

TEST(AcmCorrupt, DestinationTooSmallForOneBlock) {
  auto ima = Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000);
  WAVEFORMATEX pcm = Pcm(1, 8000, 16);
  HACMSTREAM h = Open(W(ima), &pcm);
  // One block of 256 bytes decodes to 505 samples, 1010 bytes, so 100 bytes cannot take it. The
  // source is a whole block, which leaves the destination as the cause.
  Bytes src(256, 0), dst(100);
  ACMSTREAMHEADER hdr{};
  hdr.cbStruct = sizeof hdr;
  hdr.pbSrc = src.data();
  hdr.cbSrcLength = 256;
  hdr.pbDst = dst.data();
  hdr.cbDstLength = 100;
  ASSERT_EQ(acmStreamPrepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamConvert(h, &hdr, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_INVALPARAM);
  EXPECT_EQ(hdr.cbSrcLengthUsed, 0u);
  EXPECT_EQ(hdr.cbDstLengthUsed, 0u);
  acmStreamUnprepareHeader(h, &hdr, 0);
  acmStreamClose(h, 0);
}

// The same for PCM frames, at another rate (our converter's pair and one
// left to soxr) as at one rate: a destination shorter than one frame makes
// no progress, so it is refused rather than answered with nothing used.
TEST(AcmCorrupt, DestinationTooSmallForOneFrameAtAnotherRate) {
  // 48000 / 44100 reduces to 160 / 147, few enough phases for our converter. 48000 / 44056 reduces
  // to 6000 / 5507, more than kRateMaxPhases, so soxr takes it. The last rate needs no rate
  // conversion.
  for (std::uint32_t from : {44100u, 44056u, 48000u}) {
    for (std::uint32_t flags : {0u, ACM_STREAMCONVERTF_END}) {
      SCOPED_TRACE(std::to_string(from) + " -> 48000, flags " + std::to_string(flags));
      WAVEFORMATEX src = Pcm(2, from, 16), dst = Pcm(2, 48000, 16);
      HACMSTREAM h = Open(&src, &dst);
      Bytes in(4 * 100, 1), out(4);
      ACMSTREAMHEADER hdr{};
      hdr.cbStruct = sizeof hdr;
      hdr.pbSrc = in.data();
      hdr.cbSrcLength = static_cast<std::uint32_t>(in.size());
      hdr.pbDst = out.data();
      // One byte short of a stereo 16-bit frame, which is 4 bytes.
      hdr.cbDstLength = 3;
      ASSERT_EQ(acmStreamPrepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
      EXPECT_EQ(acmStreamConvert(h, &hdr, ACM_STREAMCONVERTF_START | flags), MMSYSERR_INVALPARAM);
      EXPECT_EQ(hdr.cbSrcLengthUsed, 0u);
      EXPECT_EQ(hdr.cbDstLengthUsed, 0u);
      acmStreamUnprepareHeader(h, &hdr, 0);
      acmStreamClose(h, 0);
    }
  }
}

// A short final block is decoded on END (without BLOCKALIGN), kept otherwise.
TEST(AcmCorrupt, ShortFinalBlock) {
  auto ima = Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000);
  WAVEFORMATEX pcm = Pcm(1, 8000, 16);
  // One full block of 256 bytes, then a short one: its 4-byte header and 8 bytes of nibbles.
  Bytes src(256 + 4 + 8, 0x11);
  src[0] = src[256] = 0x10;
  // Byte 2 of a block is the step index, and zero is the smallest step.
  src[2] = src[258] = 0;
  for (std::uint32_t flags : {ACM_STREAMCONVERTF_BLOCKALIGN, 0u}) {
    HACMSTREAM h = Open(W(ima), &pcm);
    // Room for two full blocks of 505 samples, so the destination never limits the result and the
    // used lengths depend on the flags alone.
    Bytes dst(2 * 505 * 2);
    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = src.data();
    hdr.cbSrcLength = static_cast<std::uint32_t>(src.size());
    hdr.pbDst = dst.data();
    hdr.cbDstLength = static_cast<std::uint32_t>(dst.size());
    ASSERT_EQ(acmStreamPrepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(acmStreamConvert(h, &hdr, flags | ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    // With BLOCKALIGN the 12 bytes of the short block stay unused even though END is given, so the
    // caller can see they were not taken.
    if (flags) {
      EXPECT_EQ(hdr.cbSrcLengthUsed, 256u);
      EXPECT_EQ(hdr.cbDstLengthUsed, 505u * 2);
    } else {
      EXPECT_EQ(hdr.cbSrcLengthUsed, src.size());
      EXPECT_EQ(hdr.cbDstLengthUsed, (505u + 1 + 16) * 2);  // header sample + 8 bytes of nibbles
    }
    acmStreamUnprepareHeader(h, &hdr, 0);
    acmStreamClose(h, 0);
  }
}

// ------------------------------------------------------------- sizes

TEST(AcmSizes, SourceAndDestinationQueries) {
  WAVEFORMATEX pcm = Pcm(1, 8000, 16), pcm8 = Pcm(1, 8000, 8);
  auto ima = Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000), gsm = Record(WAVE_FORMAT_GSM610, 1, 8000);
  struct Case {
    const void* from;
    const void* to;
    std::uint32_t in;
    std::uint32_t source;       // SOURCE answer
    std::uint32_t destination;  // DESTINATION answer for `in` destination bytes
  };
  // The SOURCE answer rounds up to whole blocks, the DESTINATION answer rounds down. 2020 IMA
  // bytes are 7.9 blocks, so room for 8 is asked for, while 2020 output bytes hold 2 blocks of
  // 1010. A GSM block of 65 bytes gives 320 samples, 640 bytes. Between PCM widths the answer is
  // the plain ratio.
  const Case cases[] = {
      {W(ima), &pcm, 256, 1010, 0},         // one block; 256 output bytes hold no whole block
      {W(ima), &pcm, 1, 1010, 0},           // any input: room for a block
      {W(ima), &pcm, 2020, 8 * 1010, 512},  // 8 blocks; 2020 output bytes take two blocks
      {&pcm, W(ima), 1010, 256, 505 * 2 * 3},  // 1010 output bytes take three blocks
      {&pcm, W(ima), 2, 256, 0},
      {W(gsm), &pcm, 65, 640, 0},
      {&pcm, &pcm8, 100, 50, 200},
  };
  for (const Case& c : cases) {
    HACMSTREAM h = Open(c.from, c.to);
    std::uint32_t out = 0;
    EXPECT_EQ(acmStreamSize(h, c.in, &out, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    EXPECT_EQ(out, c.source) << "source, in " << c.in;
    EXPECT_EQ(acmStreamSize(h, c.in, &out, ACM_STREAMSIZEF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(out, c.destination) << "destination, in " << c.in;
    EXPECT_EQ(acmStreamSize(h, c.in, &out, 7), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamSize(h, c.in, nullptr, 0), MMSYSERR_INVALPARAM);
    acmStreamClose(h, 0);
  }
}

// An encoder holds the frames that do not fill a block; its size answer
// counts them, END pads and emits them, START drops them.
TEST(AcmSizes, EncoderRemainderAcrossCalls) {
  WAVEFORMATEX pcm = Pcm(1, 8000, 16);
  auto ima = Record(WAVE_FORMAT_IMA_ADPCM, 1, 8000);
  HACMSTREAM h = Open(&pcm, W(ima));
  Bytes src(300 * 2, 0), dst(1024);
  // Runs one full prepare, convert and unprepare round on the shared stream. The header is cleared
  // first, so the lengths a caller reads afterwards come from this round and not from the one
  // before.
  auto call = [&](std::uint32_t srcLen, std::uint32_t flags, ACMSTREAMHEADER& hdr) {
    hdr = ACMSTREAMHEADER{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = src.data();
    hdr.cbSrcLength = srcLen;
    hdr.pbDst = dst.data();
    hdr.cbDstLength = static_cast<std::uint32_t>(dst.size());
    EXPECT_EQ(acmStreamPrepareHeader(h, &hdr, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(h, &hdr, flags), MMSYSERR_NOERROR);
    acmStreamUnprepareHeader(h, &hdr, 0);
  };
  ACMSTREAMHEADER hdr;
  call(600, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_BLOCKALIGN, hdr);
  EXPECT_EQ(hdr.cbSrcLengthUsed, 600u);  // all taken, 300 frames held
  EXPECT_EQ(hdr.cbDstLengthUsed, 0u);
  std::uint32_t size = 0;
  // With no new input the answer is still one block, because the 300 held frames count. A caller
  // that sized its last buffer by the input alone would have no room for what END emits.
  acmStreamSize(h, 0, &size, ACM_STREAMSIZEF_SOURCE);
  EXPECT_EQ(size, 256u);  // what END would emit
  // The 300 held frames and the 300 new ones make 600. A block takes 505, and 95 stay held for the
  // next call.
  call(600, ACM_STREAMCONVERTF_BLOCKALIGN, hdr);
  EXPECT_EQ(hdr.cbDstLengthUsed, 256u);  // 505 of 600 frames make one block
  call(0, ACM_STREAMCONVERTF_END | ACM_STREAMCONVERTF_BLOCKALIGN, hdr);
  EXPECT_EQ(hdr.cbDstLengthUsed, 256u);  // the 95 left, padded
  // Nothing is held any more, so a second END adds no block of padding.
  call(0, ACM_STREAMCONVERTF_END, hdr);
  EXPECT_EQ(hdr.cbDstLengthUsed, 0u);
  // The stream can be fed again after END. These 300 frames are held so that the next call has
  // something to drop.
  call(600, ACM_STREAMCONVERTF_BLOCKALIGN, hdr);
  call(0, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END, hdr);
  EXPECT_EQ(hdr.cbDstLengthUsed, 0u);  // START dropped the held frames
  acmStreamClose(h, 0);
}

// ------------------------------------------------------------- PCM conversions

std::vector<std::int16_t> Sine(std::size_t frames, int channels, double freq, double rate, double offset = 0) {
  // Each channel is shifted by c radians, so swapped or mixed channels do not match the reference.
  // The peak of 16000 is about half of full scale, which leaves headroom for a filter's overshoot.
  std::vector<std::int16_t> v(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] =
          static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * std::numbers::pi * freq * (i + offset) / rate + c)));
  return v;
}

TEST(AcmPcm, RateConversionLengthAndShape) {
  struct Case {
    std::uint32_t from, to;
    std::uint16_t channels;
    double freq;
    std::size_t piece;
  };
  // Each tone lies well below half of the lower rate, so the filter has to pass it unchanged in
  // both directions.
  for (Case c : {Case{44100, 48000, 2, 1000, 4096}, Case{48000, 8000, 1, 440, 1000}, Case{8000, 44100, 1, 300, 333},
                 Case{22050, 44100, 2, 2000, 1 << 20}}) {
    std::size_t frames = c.from;  // one second
    auto in = Sine(frames, c.channels, c.freq, c.from);
    WAVEFORMATEX src = Pcm(c.channels, c.from, 16), dst = Pcm(c.channels, c.to, 16);
    Bytes out;
    ASSERT_TRUE(Convert(&src, &dst, FromS16(in), c.piece, out));
    auto got = AsS16(out);
    std::size_t outFrames = got.size() / c.channels;
    double expected = static_cast<double>(frames) * c.to / c.from;
    // One second goes in, so the expected count equals the target rate, give or take two frames.
    EXPECT_NEAR(static_cast<double>(outFrames), expected, 2.0) << c.from << " -> " << c.to;
    // The same tone at the new rate, in time with the input.
    auto ideal = Sine(outFrames, c.channels, c.freq, c.to);
    // 20 ms at each end are left out, where the filter reaches into the silence around the input.
    // The division comes first, so the cut falls on a whole frame: 48000 / 50 * 2 = 1920 samples
    // in stereo.
    std::size_t edge = c.to / 50 * c.channels;
    std::vector<std::int16_t> a(ideal.begin() + edge, ideal.end() - edge), b(got.begin() + edge, got.end() - edge);
    // The reference starts at time zero, so a delay in the converter lowers this ratio just as
    // noise would.
    EXPECT_GT(Snr(a, b), 60.0) << c.from << " -> " << c.to;
  }
}

// The compressor's middle stage: 8-bit 22050 Hz mono to 16-bit 44100 Hz stereo.
TEST(AcmPcm, WidthChannelsAndRateInOneStream) {
  std::size_t frames = 22050;
  auto ref = Sine(frames, 1, 500, 22050);
  // 8-bit PCM is unsigned with its zero at 128. Adding 128 before the shift rounds to the nearest
  // step: 16000 gives 16128 >> 8 = 63, stored as 191.
  Bytes u8(frames);
  for (std::size_t i = 0; i < frames; ++i)
    u8[i] = static_cast<std::uint8_t>(((ref[i] + 128) >> 8) + 128);
  WAVEFORMATEX src = Pcm(1, 22050, 8), dst = Pcm(2, 44100, 16);
  Bytes out;
  ASSERT_TRUE(Convert(&src, &dst, u8, 1000, out));
  auto got = AsS16(out);
  // Counted in samples, so the 4 allowed here are two stereo frames.
  ASSERT_NEAR(static_cast<double>(got.size()), 2.0 * 44100, 4.0);
  std::vector<std::int16_t> left, right;
  for (std::size_t i = 0; i < got.size() / 2; ++i) {
    left.push_back(got[2 * i]);
    right.push_back(got[2 * i + 1]);
  }
  EXPECT_EQ(left, right);  // mono spread to both sides
  auto ideal = Sine(left.size(), 1, 500, 44100);
  std::vector<std::int16_t> a(ideal.begin() + 1000, ideal.end() - 1000), b(left.begin() + 1000, left.end() - 1000);
  // The tone is about 62 steps high in 8 bits, and rounding to whole steps leaves it near 44 dB.
  // The limit sits below that, so it tests the chain and not the source.
  EXPECT_GT(Snr(a, b), 35.0);  // 8-bit source
}

TEST(AcmPcm, ChannelMapping) {
  // The second frame has a mean of -7.5, which shows that halves go up, to -7. The third would
  // overflow if the two samples were added in 16 bits.
  std::vector<std::int16_t> stereo = {100, 300, -7, -8, 32767, 32767};
  WAVEFORMATEX s2 = Pcm(2, 8000, 16), s1 = Pcm(1, 8000, 16), s4 = Pcm(4, 8000, 16);
  Bytes out;
  ASSERT_TRUE(Convert(&s2, &s1, FromS16(stereo), 1000, out));
  EXPECT_EQ(AsS16(out), (std::vector<std::int16_t>{200, -7, 32767}));  // the mean, rounded
  out.clear();
  ASSERT_TRUE(Convert(&s2, &s4, FromS16(stereo), 1000, out));
  // Going to more channels, the first two keep their samples and the added ones are silent. Mono
  // is the exception: the case below copies it to both sides.
  EXPECT_EQ(AsS16(out), (std::vector<std::int16_t>{100, 300, 0, 0, -7, -8, 0, 0, 32767, 32767, 0, 0}));
  out.clear();
  ASSERT_TRUE(Convert(&s1, &s2, FromS16({5, -6}), 1000, out));
  EXPECT_EQ(AsS16(out), (std::vector<std::int16_t>{5, 5, -6, -6}));
}

TEST(AcmPcm, FloatClipsAndIgnoresNonFinite) {
  std::vector<float> f = {0.5f, -1.0f, 1.5f, -3.0f, std::nanf(""), 0.99999f};
  WAVEFORMATEX src = Pcm(1, 8000, 32), dst = Pcm(1, 8000, 16);
  // Changing the tag is enough: 32-bit PCM and 32-bit float have the same 4-byte frame, so the
  // other fields already fit.
  src.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  Bytes in(f.size() * 4);
  std::memcpy(in.data(), f.data(), in.size());
  Bytes out;
  ASSERT_TRUE(Convert(&src, &dst, in, 1000, out));
  // Full scale is 32768, so 0.5 gives 16384. 0.99999 gives 32767.67, which must not reach 32768
  // and wrap. Values beyond the range stop at its ends, and NaN becomes silence.
  EXPECT_EQ(AsS16(out), (std::vector<std::int16_t>{16384, -32768, 32767, -32768, 0, 32767}));
}

// ------------------------------------------------------------- suggestion

TEST(AcmSuggest, PcmFormOfEachFormat) {
  struct Case {
    std::vector<std::uint8_t> src;
    std::uint32_t flags;
    std::uint16_t wantTag, wantChannels, wantBits;
    std::uint32_t wantRate;
  };
  const std::uint32_t T = ACM_FORMATSUGGESTF_WFORMATTAG;
  // PCM keeps its own width, so 8 and 24 bits stay, while float and the codecs are offered 16
  // bits. The last row passes no flag and still gets PCM.
  const Case cases[] = {
      {Record(WAVE_FORMAT_IMA_ADPCM, 2, 22050), T, 1, 2, 16, 22050},
      {Record(WAVE_FORMAT_GSM610, 1, 8000), T, 1, 1, 16, 8000},
      {Record(WAVE_FORMAT_ADPCM, 1, 11025), T, 1, 1, 16, 11025},
      {Record(WAVE_FORMAT_PCM, 2, 22050, 8), T, 1, 2, 8, 22050},
      {Record(WAVE_FORMAT_PCM, 1, 48000, 24), T, 1, 1, 24, 48000},
      {Record(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32), T, 1, 2, 16, 44100},
      {Record(WAVE_FORMAT_ALAW, 1, 8000), 0, 1, 1, 16, 8000},
  };
  for (const Case& c : cases) {
    // 18 bytes are a bare WAVEFORMATEX, enough for PCM, whose cbSize is expected to be 0.
    std::vector<std::uint8_t> out(18, 0);
    auto* d = reinterpret_cast<WAVEFORMATEX*>(out.data());
    // The tag flag tells the manager to read this field as a demand, so it has to be set before
    // the call.
    d->wFormatTag = WAVE_FORMAT_PCM;
    ASSERT_EQ(acmFormatSuggest(nullptr, W(c.src), d, 18, c.flags), MMSYSERR_NOERROR);
    EXPECT_EQ(d->wFormatTag, c.wantTag);
    EXPECT_EQ(d->nChannels, c.wantChannels);
    EXPECT_EQ(d->nSamplesPerSec, c.wantRate);
    EXPECT_EQ(d->wBitsPerSample, c.wantBits);
    EXPECT_EQ(d->nBlockAlign, c.wantChannels * c.wantBits / 8);
    EXPECT_EQ(d->cbSize, 0);
  }
}

TEST(AcmSuggest, CompressedTargets) {
  WAVEFORMATEX pcm = Pcm(2, 44100, 16);
  std::vector<std::uint8_t> out(64, 0);
  auto* d = reinterpret_cast<WAVEFORMATEX*>(out.data());
  d->wFormatTag = WAVE_FORMAT_ADPCM;
  EXPECT_EQ(acmFormatSuggest(nullptr, &pcm, d, 18, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_INVALPARAM);  // needs 50
  ASSERT_EQ(acmFormatSuggest(nullptr, &pcm, d, 50, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
  EXPECT_EQ(d->cbSize, 32);
  EXPECT_EQ(d->nBlockAlign, 2048);
  // A stereo block has 14 header bytes that carry 2 samples a channel. The other 2034 bytes hold
  // one more each, so 2034 + 2 = 2036.
  EXPECT_EQ(out[18] | out[19] << 8, 2036);  // samples per block
  // GSM is mono: from stereo only when the channel count is asked for.
  std::fill(out.begin(), out.end(), 0);
  d->wFormatTag = WAVE_FORMAT_GSM610;
  EXPECT_EQ(acmFormatSuggest(nullptr, &pcm, d, 64, ACM_FORMATSUGGESTF_WFORMATTAG), ACMERR_NOTPOSSIBLE);
  d->nChannels = 1;
  d->nSamplesPerSec = 8000;
  // A codec's PCM side has its own channels and rate: not reachable from this source in one stream.
  EXPECT_EQ(acmFormatSuggest(nullptr, &pcm, d, 64,
                             ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC),
            ACMERR_NOTPOSSIBLE);
  WAVEFORMATEX mono = Pcm(1, 8000, 16);
  ASSERT_EQ(acmFormatSuggest(nullptr, &mono, d, 64, ACM_FORMATSUGGESTF_WFORMATTAG), MMSYSERR_NOERROR);
  EXPECT_EQ(d->nBlockAlign, 65);
  // 8000 samples a second in blocks of 320 are 25 blocks, and 25 * 65 = 1625 bytes.
  EXPECT_EQ(d->nAvgBytesPerSec, 1625u);
  EXPECT_EQ(acmFormatSuggest(nullptr, &mono, d, 64, 0x1), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmFormatSuggest(reinterpret_cast<HACMDRIVER>(4), &mono, d, 64, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmFormatSuggest(nullptr, nullptr, d, 64, 0), MMSYSERR_INVALPARAM);
}

// ------------------------------------------------------------- details, metrics, chooser

TEST(AcmDetails, TagNamesAndMetrics) {
  std::uint32_t size = 0;
  ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
  // The largest record is MS ADPCM's, 18 + 32 bytes. The LARGESTSIZE query below must name that
  // tag and the same size.
  EXPECT_EQ(size, 50u);
  EXPECT_EQ(acmMetrics(nullptr, 9999, &size), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, nullptr), MMSYSERR_INVALPARAM);
  EXPECT_EQ(acmMetrics(reinterpret_cast<HACMOBJ>(4), ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_INVALHANDLE);

  ACMFORMATTAGDETAILSA d{};
  d.cbStruct = sizeof d;
  d.dwFormatTag = WAVE_FORMAT_GSM610;
  ASSERT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_NOERROR);
  EXPECT_STREQ(d.szFormatTag, "GSM 6.10");
  // 18 bytes of WAVEFORMATEX and 2 for the samples per block.
  EXPECT_EQ(d.cbFormatSize, 20u);
  EXPECT_GT(d.cFormats, 0u);
  d.dwFormatTag = 0x55;
  EXPECT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), ACMERR_NOTPOSSIBLE);
  // Zero asks for the largest record over all tags and is replaced by the tag that has it.
  d.dwFormatTag = 0;
  ASSERT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_LARGESTSIZE), MMSYSERR_NOERROR);
  EXPECT_EQ(d.dwFormatTag, WAVE_FORMAT_ADPCM);
  EXPECT_EQ(d.cbFormatSize, 50u);
  d.cbStruct = 10;
  EXPECT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_INVALPARAM);
  // Every tag by index has a name.
  for (std::uint32_t i = 0;; ++i) {
    // A fresh struct for each index, so a name left from the previous tag cannot satisfy the
    // check.
    ACMFORMATTAGDETAILSA e{};
    e.cbStruct = sizeof e;
    e.dwFormatTagIndex = i;
    if (acmFormatTagDetailsA(nullptr, &e, ACM_FORMATTAGDETAILSF_INDEX) != MMSYSERR_NOERROR) {
      // The first refused index ends the loop and gives the number of tags: 0 to 6 are valid. A
      // tag added to or removed from the manager changes this number.
      EXPECT_EQ(i, 7u);
      break;
    }
    EXPECT_GT(std::strlen(e.szFormatTag), 0u);
  }
}

// Restores the default chooser even when an ASSERT leaves the test early. Otherwise later tests
// would meet a scripted chooser, one of which refers to a local variable of this test.
struct ChooserGuard {
  ~ChooserGuard() { acm::SetFormatChooser(nullptr); }
};

TEST(AcmChooser, DefaultCancelsScriptedChooses) {
  ChooserGuard guard;
  // The 0xCD fill makes any stray write visible. It also leaves cbSize holding garbage, which the
  // manager must not trust in the initial record.
  std::vector<std::uint8_t> rec(50, 0xCD);
  auto* w = reinterpret_cast<WAVEFORMATEX*>(rec.data());
  // The initial record as a caller sets it: six fields, the rest unset.
  w->wFormatTag = WAVE_FORMAT_GSM610;
  w->nChannels = 1;
  w->nSamplesPerSec = 8000;
  w->nAvgBytesPerSec = 8000;
  w->nBlockAlign = 1;
  w->wBitsPerSample = 8;
  ACMFORMATCHOOSEA fc{};
  fc.cbStruct = sizeof fc;
  fc.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
  fc.pwfx = w;
  fc.cbwfx = 50;
  auto before = rec;
  EXPECT_EQ(acmFormatChooseA(&fc), ACMERR_CANCELED);
  // Cancelling leaves the caller's record as it was, byte for byte.
  EXPECT_EQ(rec, before);

  // A scripted chooser picks the offered format like the initial one.
  int calls = 0;
  // The chooser answers with an index into the offered formats, and -1 when none matches.
  acm::SetFormatChooser([&](const ACMFORMATCHOOSEA& req, const std::vector<acm::FormatChoice>& formats) {
    ++calls;
    EXPECT_TRUE(req.fdwStyle & ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT);
    for (std::size_t i = 0; i < formats.size(); ++i) {
      const auto* f = reinterpret_cast<const WAVEFORMATEX*>(formats[i].Format.data());
      if (f->wFormatTag == req.pwfx->wFormatTag && f->nChannels == req.pwfx->nChannels &&
          f->nSamplesPerSec == req.pwfx->nSamplesPerSec)
        return static_cast<int>(i);
    }
    return -1;
  });
  ASSERT_EQ(acmFormatChooseA(&fc), MMSYSERR_NOERROR);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(w->wFormatTag, WAVE_FORMAT_GSM610);
  EXPECT_EQ(w->nBlockAlign, 65);
  EXPECT_EQ(w->cbSize, 2);
  // GSM needs 18 + 2 = 20 bytes, so byte 20 is the first that must keep its fill although the
  // caller's block has 50.
  EXPECT_EQ(rec[20], 0xCD);  // nothing written past the 20-byte record
  EXPECT_STREQ(fc.szFormatTag, "GSM 6.10");
  EXPECT_STREQ(fc.szFormat, "8000 Hz, Mono, 1625 Bytes/s");
  // The chosen record must fit the caller's block.
  acm::SetFormatChooser([](const ACMFORMATCHOOSEA&, const std::vector<acm::FormatChoice>& formats) {
    for (std::size_t i = 0; i < formats.size(); ++i)
      if (formats[i].Format.size() == 50)
        return static_cast<int>(i);
    return -1;
  });
  // The scripted chooser now picks a 50-byte record, which does not fit in 20 bytes. The call
  // fails as a whole and does not write a truncated record.
  fc.cbwfx = 20;
  before = rec;
  EXPECT_EQ(acmFormatChooseA(&fc), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(rec, before);
  // A chooser that fails or answers nonsense.
  acm::SetFormatChooser([](const ACMFORMATCHOOSEA&, const std::vector<acm::FormatChoice>&) -> int { throw 1; });
  // The exception is caught inside the manager and becomes a result code, so it does not cross the
  // C interface.
  EXPECT_EQ(acmFormatChooseA(&fc), MMSYSERR_ERROR);
  // The size is one past the last valid index, the nearest wrong answer to a right one.
  acm::SetFormatChooser([](const ACMFORMATCHOOSEA&, const std::vector<acm::FormatChoice>& f) { return int(f.size()); });
  EXPECT_EQ(acmFormatChooseA(&fc), MMSYSERR_ERROR);
  // Ten bytes cannot hold even the short 16-byte PCM record, so the call is refused for its
  // arguments and not for the chooser's answer.
  fc.cbwfx = 10;
  EXPECT_EQ(acmFormatChooseA(&fc), MMSYSERR_INVALPARAM);
}

}  // namespace
