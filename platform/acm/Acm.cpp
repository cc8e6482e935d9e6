// The manager's API: handle table, stream calls, suggestion, details,
// metrics and the chooser service.
#include "platform/acm/Acm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/acm/AcmCodec.h"
#include "rtl/ByteOrder.h"

namespace acm {
namespace {

// One open conversion. The table and each running call hold it by shared_ptr, so closing the
// handle on one thread never destroys the converter while a call on another thread is still inside
// it.
struct Stream {
  std::mutex lock;  // serialises calls on the stream
  std::unique_ptr<Converter> conv;
};

// Handles are numbers that are never reused, so a closed handle stays invalid.
struct Table {
  // Guards both fields below. It is held only to look up, add or remove an entry, and no stream
  // lock is taken while it is held, so a long conversion on one stream doesn't block calls on
  // others.
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Stream>> streams;
  // Starts above zero, so no issued handle equals the null that a failed open leaves behind.
  std::uintptr_t next = 0xAC0010;
};

// The table is created on first use and, being reached through a plain pointer, is not destroyed
// at exit. Stream calls made from static destructors therefore still find it.
Table& Streams() {
  static Table* t = new Table;  // lives to the end of the process
  return *t;
}

// Returns a counted reference taken under the table lock. The caller can then work without that
// lock even if the handle is closed meanwhile. Null, unknown and closed handles all give a null
// pointer.
std::shared_ptr<Stream> Find(HACMSTREAM h) {
  Table& t = Streams();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.streams.find(reinterpret_cast<std::uintptr_t>(h));
  return it == t.streams.end() ? nullptr : it->second;
}

// What the manager keeps in a prepared header's reserved words.
constexpr std::uint32_t kPreparedMagic = 0x50524550;  // "PREP"
// A snapshot of the stream handle, the buffer addresses and their lengths at prepare time.
// acmStreamConvert compares the header against it before it touches the buffers.
struct PreparedInfo {
  std::uint32_t magic;
  std::uint32_t pad;
  std::uint64_t handle;
  std::uint64_t src;
  std::uint64_t dst;
  std::uint32_t srcLength;
  std::uint32_t dstLength;
};
// The snapshot takes 40 bytes and the header reserves 15 words, or 60 bytes. A new field must
// still fit, because prepare copies the whole struct there.
static_assert(sizeof(PreparedInfo) <= sizeof(ACMSTREAMHEADER::dwReservedDriver));

// Copied out rather than read in place, because the header is packed and its reserved words need
// not be aligned for the 64-bit fields.
PreparedInfo ReadInfo(const ACMSTREAMHEADER& h) {
  PreparedInfo info;
  std::memcpy(&info, h.dwReservedDriver, sizeof info);
  return info;
}

struct ChooserSlot {
  std::mutex lock;
  FormatChooser chooser;
};
ChooserSlot& Chooser() {
  static ChooserSlot* s = new ChooserSlot;
  return *s;
}

// Cuts the text to size - 1 bytes and terminates it, so a 48-byte field holds at most 47
// characters. Bytes after the terminator keep their old content.
void CopyText(char* dst, std::size_t size, const std::string& text) {
  if (!size)
    return;
  std::size_t n = std::min(size - 1, text.size());
  std::memcpy(dst, text.data(), n);
  dst[n] = 0;
}

// PCM, float included, converts to any other PCM. Between PCM and a codec, channels and rate must
// already match: 44100 Hz stereo PCM cannot go straight to a 22050 Hz codec format. Codec to codec
// needs two streams with PCM between them.
bool Reachable(const Format& a, const Format& b) {
  if (a.kind == Format::Pcm && b.kind == Format::Pcm)
    return true;
  if (a.kind != Format::Pcm && b.kind != Format::Pcm)
    return false;
  return a.channels == b.channels && a.rate == b.rate;
}

}  // namespace

MMRESULT CheckFormatRecord(const void* record, std::size_t size) {
  // 16 bytes is the least accepted because a PCM record may end before cbSize. This test must come
  // before the tag is read.
  if (!record || size < 16)
    return MMSYSERR_INVALPARAM;
  const auto* p = static_cast<const std::uint8_t*>(record);
  std::uint16_t tag = rtl::GetLE16(p);
  // The 18-byte test comes first because cbSize itself lies at bytes 16 and 17. A record claiming
  // 32 extra bytes must be at least 50 bytes long.
  if (tag != WAVE_FORMAT_PCM) {
    // Every other record carries cbSize, and the extra bytes it counts.
    if (size < 18 || size < 18u + rtl::GetLE16(p + 16))
      return MMSYSERR_INVALPARAM;
  }
  Format f;
  return ParseFormat(static_cast<const WAVEFORMATEX*>(record), f);
}

// Compressed formats also show the byte rate, and a bit depth of 0 is left out. One channel at
// 8000 Hz with no depth and 1625 bytes per second reads "8000 Hz, Mono, 1625 Bytes/s".
std::string DescribeFormat(const WAVEFORMATEX& w) {
  char text[128];
  std::string channels = w.nChannels == 1 ? "Mono" : w.nChannels == 2 ? "Stereo" : std::to_string(w.nChannels) + " Channels";
  if (w.wFormatTag == WAVE_FORMAT_PCM || w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
    std::snprintf(text, sizeof text, "%u Hz, %u Bit, %s", static_cast<unsigned>(w.nSamplesPerSec),
                  static_cast<unsigned>(w.wBitsPerSample), channels.c_str());
  else if (w.wBitsPerSample)
    std::snprintf(text, sizeof text, "%u Hz, %u Bit, %s, %u Bytes/s", static_cast<unsigned>(w.nSamplesPerSec),
                  static_cast<unsigned>(w.wBitsPerSample), channels.c_str(), static_cast<unsigned>(w.nAvgBytesPerSec));
  else
    std::snprintf(text, sizeof text, "%u Hz, %s, %u Bytes/s", static_cast<unsigned>(w.nSamplesPerSec), channels.c_str(),
                  static_cast<unsigned>(w.nAvgBytesPerSec));
  return text;
}

namespace {
// Tries each rate, channel count and depth, and keeps the combinations for which MakeFormatRecord
// returns a record. The nesting fixes the order of the list, which matters because a chooser
// answers with an index into it.
std::vector<FormatChoice> FormatsOf(std::uint16_t tag) {
  static const std::uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
  std::vector<FormatChoice> out;
  // The single 0 makes the depth loop run once for tags that get no list of depths below.
  std::vector<std::uint16_t> bitsList = {0};
  if (tag == WAVE_FORMAT_PCM)
    bitsList = {8, 16, 24, 32};
  else if (tag == WAVE_FORMAT_IEEE_FLOAT)
    bitsList = {32};
  for (std::uint32_t rate : kRates) {
    for (std::uint16_t ch = 1; ch <= 2; ++ch) {
      if (tag == WAVE_FORMAT_GSM610 && (ch != 1 || rate > 44100))
        continue;
      for (std::uint16_t bits : bitsList) {
        auto rec = MakeFormatRecord(tag, ch, rate, bits);
        if (rec.empty())
          continue;
        // A copy of the fixed part, because the record is moved into the list entry before
        // DescribeFormat runs in the same initialiser.
        WAVEFORMATEX w;
        std::memcpy(&w, rec.data(), sizeof w);
        out.push_back({std::move(rec), TagName(tag), DescribeFormat(w)});
      }
    }
  }
  return out;
}
}  // namespace

std::vector<FormatChoice> EnumFormats() {
  std::vector<FormatChoice> all;
  for (std::uint16_t tag : KnownTags()) {
    auto v = FormatsOf(tag);
    all.insert(all.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  }
  return all;
}

// After the swap the parameter holds the previous chooser, which goes back to the caller. It is
// thus never destroyed under the lock.
FormatChooser SetFormatChooser(FormatChooser chooser) {
  ChooserSlot& s = Chooser();
  std::lock_guard<std::mutex> g(s.lock);
  std::swap(s.chooser, chooser);
  return chooser;
}

}  // namespace acm

using namespace acm;

MMRESULT acmFormatSuggest(HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, WAVEFORMATEX* pwfxDst, std::uint32_t cbwfxDst,
                          std::uint32_t fdwSuggest) {
  if (had)
    return MMSYSERR_INVALHANDLE;
  if (!pwfxSrc || !pwfxDst)
    return MMSYSERR_INVALPARAM;
  if (fdwSuggest & ~(ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS | ACM_FORMATSUGGESTF_NSAMPLESPERSEC |
                     ACM_FORMATSUGGESTF_WBITSPERSAMPLE))
    return MMSYSERR_INVALFLAG;
  Format src;
  if (MMRESULT r = ParseFormat(pwfxSrc, src))
    return r;
  // The fields read from the destination below end at byte 16. Whether the whole result fits can
  // only be tested once the record is built.
  if (cbwfxDst < 16)
    return MMSYSERR_INVALPARAM;
  std::uint16_t tag = (fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) ? pwfxDst->wFormatTag : WAVE_FORMAT_PCM;
  std::uint16_t channels = (fdwSuggest & ACM_FORMATSUGGESTF_NCHANNELS) ? pwfxDst->nChannels : src.channels;
  std::uint32_t rate = (fdwSuggest & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? pwfxDst->nSamplesPerSec : src.rate;
  bool bitsGiven = fdwSuggest & ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
  std::uint16_t bits = bitsGiven ? pwfxDst->wBitsPerSample : 16;
  // Without a required depth, integer PCM keeps its width, so a 24-bit source suggests 3 * 8 = 24
  // bits. Float or compressed sources suggest 16-bit PCM. A float target is 64 bits only for a
  // 64-bit float source, otherwise 32.
  if (!bitsGiven) {
    if (tag == WAVE_FORMAT_PCM && src.kind == Format::Pcm && !IsFloat(src.sample))
      bits = static_cast<std::uint16_t>(SampleBytes(src.sample) * 8);
    else if (tag == WAVE_FORMAT_IEEE_FLOAT)
      bits = src.kind == Format::Pcm && src.sample == SampleKind::F64 ? 64 : 32;
  }
  auto rec = MakeFormatRecord(tag, channels, rate, bits);
  if (rec.empty())
    return ACMERR_NOTPOSSIBLE;
  Format dst;
  if (ParseFormat(reinterpret_cast<const WAVEFORMATEX*>(rec.data()), dst) != MMSYSERR_NOERROR)
    return ACMERR_NOTPOSSIBLE;
  // The built record may carry another depth than the one asked for. A required depth is never
  // silently replaced; the call fails instead.
  if (bitsGiven && reinterpret_cast<const WAVEFORMATEX*>(rec.data())->wBitsPerSample != bits)
    return ACMERR_NOTPOSSIBLE;
  if (!Reachable(src, dst))
    return ACMERR_NOTPOSSIBLE;
  if (cbwfxDst < rec.size())
    return MMSYSERR_INVALPARAM;
  // The first write to the caller's record, so every failure above leaves it as it was.
  std::memmove(pwfxDst, rec.data(), rec.size());
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, const WAVEFORMATEX* pwfxDst,
                       const void* pwfltr, std::uintptr_t dwCallback, std::uintptr_t dwInstance, std::uint32_t fdwOpen) {
  // Cleared before any check, so a failed open or a query leaves a null handle.
  if (phas)
    *phas = nullptr;
  if (had)
    return MMSYSERR_INVALHANDLE;
  if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME))
    return (fdwOpen & ACM_STREAMOPENF_ASYNC) ? MMSYSERR_NOTSUPPORTED : MMSYSERR_INVALFLAG;
  bool query = fdwOpen & ACM_STREAMOPENF_QUERY;
  if (!query && !phas)
    return MMSYSERR_INVALPARAM;
  if (pwfltr)
    return ACMERR_NOTPOSSIBLE;  // no filters are installed
  Format src, dst;
  if (MMRESULT r = ParseFormat(pwfxSrc, src))
    return r;
  if (MMRESULT r = ParseFormat(pwfxDst, dst))
    return r;
  // The converter is built before the table lock is taken, so other streams aren't held up. A
  // query builds it too, and so gets the same verdict as a real open.
  auto stream = std::make_shared<Stream>();
  try {
    if (MMRESULT r = CreateConverter(src, dst, stream->conv))
      return r;
  } catch (const std::bad_alloc&) {
    return MMSYSERR_NOMEM;
  }
  if (query)
    return MMSYSERR_NOERROR;
  Table& t = Streams();
  std::lock_guard<std::mutex> g(t.lock);
  // Taken and advanced under the lock, so two opens can't get the same number: the first is
  // 0xAC0010, the next 0xAC0020.
  std::uintptr_t id = t.next;
  t.next += 0x10;
  t.streams.emplace(id, std::move(stream));
  *phas = reinterpret_cast<HACMSTREAM>(id);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, std::uint32_t fdwClose) {
  if (fdwClose)
    return MMSYSERR_INVALFLAG;
  // Declared outside the block so that the stream outlives its table entry and is not destroyed
  // under the table lock.
  std::shared_ptr<Stream> gone;
  {
    Table& t = Streams();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.streams.find(reinterpret_cast<std::uintptr_t>(has));
    if (it == t.streams.end())
      return MMSYSERR_INVALHANDLE;
    gone = std::move(it->second);
    t.streams.erase(it);
  }
  // Must stay declared after the reference above: locals are destroyed in reverse order, so the
  // mutex is unlocked before the stream that contains it can be freed.
  std::lock_guard<std::mutex> g(gone->lock);  // let a running call finish
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, std::uint32_t cbInput, std::uint32_t* pdwOutputBytes, std::uint32_t fdwSize) {
  auto s = Find(has);
  if (!s)
    return MMSYSERR_INVALHANDLE;
  if (fdwSize & ~ACM_STREAMSIZEF_QUERYMASK)
    return MMSYSERR_INVALFLAG;
  std::uint32_t query = fdwSize & ACM_STREAMSIZEF_QUERYMASK;
  if (query != ACM_STREAMSIZEF_SOURCE && query != ACM_STREAMSIZEF_DESTINATION)
    return MMSYSERR_INVALFLAG;
  if (!pdwOutputBytes)
    return MMSYSERR_INVALPARAM;
  // The answer concerns the next call on the converter, so it must not be worked out while a
  // conversion is changing its state.
  std::lock_guard<std::mutex> g(s->lock);
  *pdwOutputBytes = query == ACM_STREAMSIZEF_SOURCE ? s->conv->DestBytesFor(cbInput) : s->conv->SourceBytesFor(cbInput);
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamReset(HACMSTREAM has, std::uint32_t fdwReset) {
  auto s = Find(has);
  if (!s)
    return MMSYSERR_INVALHANDLE;
  if (fdwReset)
    return MMSYSERR_INVALFLAG;
  std::lock_guard<std::mutex> g(s->lock);
  s->conv->Start();
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwPrepare) {
  if (!Find(has))
    return MMSYSERR_INVALHANDLE;
  if (fdwPrepare)
    return MMSYSERR_INVALFLAG;
  if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER))
    return MMSYSERR_INVALPARAM;
  // A null buffer is accepted only with length zero.
  if ((!pash->pbSrc && pash->cbSrcLength) || (!pash->pbDst && pash->cbDstLength))
    return MMSYSERR_INVALPARAM;
  // Zeroed first so that the padding word copied into the caller's header has a defined value.
  PreparedInfo info{};
  info.magic = kPreparedMagic;
  info.handle = reinterpret_cast<std::uintptr_t>(has);
  info.src = reinterpret_cast<std::uintptr_t>(pash->pbSrc);
  info.dst = reinterpret_cast<std::uintptr_t>(pash->pbDst);
  info.srcLength = pash->cbSrcLength;
  info.dstLength = pash->cbDstLength;
  std::memcpy(pash->dwReservedDriver, &info, sizeof info);
  // Other status bits are kept. Preparing a prepared header again simply replaces the snapshot,
  // which is how new or larger buffers are registered.
  pash->fdwStatus = (pash->fdwStatus & ~ACMSTREAMHEADER_STATUSF_DONE) | ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

namespace {
// MMSYSERR_NOERROR when the header was prepared for this stream.
MMRESULT CheckPrepared(HACMSTREAM has, const ACMSTREAMHEADER* pash) {
  if (!pash || pash->cbStruct < sizeof(ACMSTREAMHEADER))
    return MMSYSERR_INVALPARAM;
  PreparedInfo info = ReadInfo(*pash);
  // The flag alone isn't enough, since the caller can write fdwStatus; the magic shows that the
  // reserved words were filled by prepare.
  if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) || info.magic != kPreparedMagic)
    return ACMERR_UNPREPARED;
  // As handles are not reused, a header prepared for a closed stream can't match one opened later.
  if (info.handle != reinterpret_cast<std::uintptr_t>(has))
    return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}
}  // namespace

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwUnprepare) {
  // The stream must still be open, so headers have to be unprepared before acmStreamClose.
  if (!Find(has))
    return MMSYSERR_INVALHANDLE;
  if (fdwUnprepare)
    return MMSYSERR_INVALFLAG;
  if (MMRESULT r = CheckPrepared(has, pash))
    return r;
  // Wipes the magic too, so setting the flag again does not make the header count as prepared.
  std::memset(pash->dwReservedDriver, 0, sizeof pash->dwReservedDriver);
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, std::uint32_t fdwConvert) {
  auto s = Find(has);
  if (!s)
    return MMSYSERR_INVALHANDLE;
  if (fdwConvert & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
    return MMSYSERR_INVALFLAG;
  if (MMRESULT r = CheckPrepared(has, pash))
    return r;
  // The buffers must be those prepared, and no longer.
  PreparedInfo info = ReadInfo(*pash);
  // Lengths may shrink but not grow: with 4096 bytes prepared, 1000 may be converted but 5000 is
  // refused. The addresses must be the same.
  if (info.src != reinterpret_cast<std::uintptr_t>(pash->pbSrc) || info.dst != reinterpret_cast<std::uintptr_t>(pash->pbDst) ||
      pash->cbSrcLength > info.srcLength || pash->cbDstLength > info.dstLength)
    return MMSYSERR_INVALPARAM;
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  pash->cbSrcLengthUsed = 0;
  pash->cbDstLengthUsed = 0;
  ConvertCall call;
  call.src = pash->pbSrc;
  call.srcLen = pash->cbSrcLength;
  call.dst = pash->pbDst;
  call.dstLen = pash->cbDstLength;
  call.end = fdwConvert & ACM_STREAMCONVERTF_END;
  call.blockAlign = fdwConvert & ACM_STREAMCONVERTF_BLOCKALIGN;
  MMRESULT r;
  {
    std::lock_guard<std::mutex> g(s->lock);
    try {
      // Restarting under the same lock as the conversion keeps another thread's call from slipping
      // in between.
      if (fdwConvert & ACM_STREAMCONVERTF_START)
        s->conv->Start();
      r = s->conv->Convert(call);
    } catch (const std::bad_alloc&) {
      r = MMSYSERR_NOMEM;
    }
  }
  // Copied on failure as well. DONE only says that the call has ended, so callers must look at the
  // result code.
  pash->cbSrcLengthUsed = call.srcUsed;
  pash->cbDstLengthUsed = call.dstUsed;
  pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return r;
}

MMRESULT acmMetrics(HACMOBJ hao, std::uint32_t uMetric, void* pMetric) {
  if (hao)
    return MMSYSERR_INVALHANDLE;
  if (!pMetric)
    return MMSYSERR_INVALPARAM;
  std::uint32_t v;
  switch (uMetric) {
    case ACM_METRIC_COUNT_DRIVERS: v = 5; break;     // PCM/float converter, G.711, two ADPCMs, GSM
    case ACM_METRIC_COUNT_CODECS: v = 4; break;
    case ACM_METRIC_COUNT_CONVERTERS: v = 1; break;
    case ACM_METRIC_COUNT_FILTERS: v = 0; break;
    case ACM_METRIC_MAX_SIZE_FORMAT: {
      v = 0;
      for (std::uint16_t tag : KnownTags())
        v = std::max(v, FormatRecordSize(tag));
      break;
    }
    case ACM_METRIC_MAX_SIZE_FILTER: v = 0; break;
    default: return MMSYSERR_NOTSUPPORTED;
  }
  // Writes exactly four bytes, at whatever alignment the caller has. Unknown metrics return
  // earlier and leave the target untouched.
  std::memcpy(pMetric, &v, sizeof v);
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* d, std::uint32_t fdwDetails) {
  if (had)
    return MMSYSERR_INVALHANDLE;
  if (!d || d->cbStruct < sizeof(ACMFORMATTAGDETAILSA))
    return MMSYSERR_INVALPARAM;
  const auto& tags = KnownTags();
  // One past the end means not found, which is also what the std::find searches yield, so the
  // single range check below serves every query kind.
  std::size_t index = tags.size();
  switch (fdwDetails) {
    case ACM_FORMATTAGDETAILSF_INDEX:
      index = d->dwFormatTagIndex;
      break;
    case ACM_FORMATTAGDETAILSF_FORMATTAG:
      index = static_cast<std::size_t>(std::find(tags.begin(), tags.end(), d->dwFormatTag) - tags.begin());
      break;
    case ACM_FORMATTAGDETAILSF_LARGESTSIZE:
      if (d->dwFormatTag == 0) {
        index = 0;
        // The strict comparison keeps the earliest tag when several share the largest size.
        for (std::size_t i = 1; i < tags.size(); ++i)
          if (FormatRecordSize(tags[i]) > FormatRecordSize(tags[index]))
            index = i;
      } else {
        index = static_cast<std::size_t>(std::find(tags.begin(), tags.end(), d->dwFormatTag) - tags.begin());
      }
      break;
    default:
      return MMSYSERR_INVALFLAG;
  }
  if (index >= tags.size())
    return ACMERR_NOTPOSSIBLE;
  std::uint16_t tag = tags[index];
  d->dwFormatTagIndex = static_cast<std::uint32_t>(index);
  d->dwFormatTag = tag;
  d->cbFormatSize = FormatRecordSize(tag);
  d->fdwSupport = (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT) ? ACMDRIVERDETAILS_SUPPORTF_CONVERTER
                                                                            : ACMDRIVERDETAILS_SUPPORTF_CODEC;
  {
    std::uint32_t n = 0;
    // Counts in the same list that the chooser is offered, so the two agree. It rebuilds that list
    // on each call.
    for (const auto& c : acm::EnumFormats())
      if (c.Format.size() >= 2 && rtl::GetLE16(c.Format.data()) == tag)
        ++n;
    d->cFormats = n;
  }
  CopyText(d->szFormatTag, sizeof d->szFormatTag, TagName(tag));
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* p) {
  if (!p || p->cbStruct < sizeof(ACMFORMATCHOOSEA) || !p->pwfx || p->cbwfx < sizeof(WAVEFORMATEX))
    return MMSYSERR_INVALPARAM;
  FormatChooser chooser;
  {
    ChooserSlot& s = Chooser();
    std::lock_guard<std::mutex> g(s.lock);
    // Copied so that the chooser runs without the lock; it may wait long for the user or call
    // SetFormatChooser itself.
    chooser = s.chooser;
  }
  if (!chooser)
    return ACMERR_CANCELED;  // nothing to show a choice on
  std::vector<FormatChoice> formats = EnumFormats();
  int pick;
  try {
    pick = chooser(*p, formats);
  } catch (...) {
    return MMSYSERR_ERROR;
  }
  // Tested before the cast below, which would turn -1 into a huge index and report an error
  // instead of a cancel.
  if (pick < 0)
    return ACMERR_CANCELED;
  if (static_cast<std::size_t>(pick) >= formats.size())
    return MMSYSERR_ERROR;
  const FormatChoice& c = formats[static_cast<std::size_t>(pick)];
  if (c.Format.size() > p->cbwfx)
    return ACMERR_NOTPOSSIBLE;  // the caller's record is too small for it
  std::memcpy(p->pwfx, c.Format.data(), c.Format.size());
  CopyText(p->szFormatTag, sizeof p->szFormatTag, c.TagName);
  CopyText(p->szFormat, sizeof p->szFormat, c.Description);
  if (p->pszName && p->cchName)
    p->pszName[0] = 0;
  return MMSYSERR_NOERROR;
}
