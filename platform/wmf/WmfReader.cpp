// The reader over libavformat: opens a file or URL on a thread of its own,
// reports WMT_OPENED or WMT_ERROR from there, decodes each audio stream to
// 16-bit PCM (libavcodec, libswresample) and hands it to OnSample, paced by
// its own clock or released up to each DeliverTime under a user clock. Header
// attributes of ASF come from our header parser; other formats' tags are
// given as strings. A server that asks for credentials (HTTP 401) gets the
// answer of the callback's IWMCredentialCallback, asked once.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/wmf/Asf.h"
#include "platform/wmf/WmfInternal.h"
#include "platform/wmf/WmfRuntime.h"
#include "rtl/Scope.h"

namespace wmf {
namespace {

constexpr std::size_t WmfReaderMaxHeader = 1u << 22;

// Where the authority of "scheme://authority/..." begins and ends (npos, npos
// for a URL without one).
std::pair<std::size_t, std::size_t> UrlAuthority(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos)
    return {std::string::npos, std::string::npos};
  const std::size_t begin = scheme + 3;
  const std::size_t end = url.find_first_of("/?#", begin);
  return {begin, end == std::string::npos ? url.size() : end};
}

// The host (and port) of a URL, without user information.
std::string UrlHost(const std::string& url) {
  const auto [begin, end] = UrlAuthority(url);
  if (begin == std::string::npos)
    return std::string();
  const std::string authority = url.substr(begin, end - begin);
  const std::size_t at = authority.rfind('@');
  return at == std::string::npos ? authority : authority.substr(at + 1);
}

// The URL with "user:password@" as its user information in place of any it
// had, both percent-encoded (so any character may be in them).
std::string WithUserInfo(const std::string& url, const std::string& user, const std::string& password) {
  const auto [begin, end] = UrlAuthority(url);
  if (begin == std::string::npos)
    return url;
  const auto encode = [](const std::string& text, std::string& out) {
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
          b == '_' || b == '~') {
        out += c;
      } else {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
      }
    }
  };
  std::string out;
  // Room for everything at once: no copy of the password is left behind in
  // memory given back by a growing string.
  out.reserve(url.size() + 3 * (user.size() + password.size()) + 2);
  out += url.substr(0, begin);
  encode(user, out);
  out += ':';
  encode(password, out);
  out += '@';
  out += UrlHost(url);
  out += url.substr(end);
  return out;
}

struct WmfReaderOutput {
  int streamIndex = -1;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  int rate = 0;
  int channels = 0;
  std::int64_t samples = 0;  // delivered since Start
  QWORD base = 0;            // the time of the first of them
  // Whether the play's first frame's time has been read, and the samples
  // before Start's time still to drop (a seek lands at or before it).
  bool placed = true;
  std::int64_t skip = 0;
  bool done = false;  // Start's duration delivered
  // What swr takes: the decoder's format at the open, or the last frame's
  // when that differed (a stream may change channels or rate midway).
  int inChannels = 0;
  int inFormat = -1;
  int inRate = 0;
};

class TWmfReader : public TInterfacedObject, public IWMReader, public IWMReaderAdvanced2, public IWMHeaderInfo3 {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (!obj)
      return E_POINTER;
    if (iid == IInterface::IID || iid == IWMReader::IID)
      *obj = static_cast<IWMReader*>(this);
    else if (iid == IWMReaderAdvanced::IID || iid == IWMReaderAdvanced2::IID)
      *obj = static_cast<IWMReaderAdvanced2*>(this);
    else if (iid == IWMHeaderInfo::IID || iid == IWMHeaderInfo2::IID || iid == IWMHeaderInfo3::IID)
      *obj = static_cast<IWMHeaderInfo3*>(this);
    else {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    AddRefImpl();
    return S_OK;
  }
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  // The last reference let go inside a callback (on the reader's thread):
  // the thread closes and ends the reader itself once the callback has
  // returned, as the last thing it does.
  std::int32_t _Release() noexcept override {
    const std::int32_t n = DropReference();
    if (n == 0) {
      if (std::this_thread::get_id() != thread_.get_id()) {
        Free();
        return 0;
      }
      orphaned_ = true;
      std::lock_guard l(mu_);
      closing_ = true;
      closingFlag_.store(true, std::memory_order_release);
    }
    return n;
  }

  // ---------------------------------------------------------- IWMReader
  HRESULT Open(LPCWSTR url, IWMReaderCallback* callback, void* ctx) override {
    if (!url || !callback)
      return E_POINTER;
    std::unique_lock l(mu_);
    if (thread_.joinable())
      return NS_E_INVALID_REQUEST;
    url_ = FromU16(U16View(url));
    callback_ = callback;
    context_ = ctx;
    state_ = rsOpening;
    closing_ = false;
    closingFlag_.store(false, std::memory_order_release);
    played_ = false;
    thread_ = std::thread([this] { Run(); });
    return S_OK;
  }
  HRESULT Close() override {
    std::unique_lock l(mu_);
    if (!thread_.joinable())
      return NS_E_INVALID_REQUEST;
    if (std::this_thread::get_id() == thread_.get_id())
      return NS_E_INVALID_REQUEST;  // not from inside a callback
    closing_ = true;
    closingFlag_.store(true, std::memory_order_release);
    cv_.notify_all();
    l.unlock();
    thread_.join();
    l.lock();
    const Ref<IWMReaderCallback> cb = callback_;
    void* ctx = context_;
    callback_ = nullptr;
    state_ = rsClosed;
    // Statuses and a Start the thread did not get to belong to this open,
    // not to the next one.
    pendingStatus_.clear();
    seekPending_ = false;
    l.unlock();
    if (cb)
      cb->OnStatus(WMT_CLOSED, S_OK, WMT_TYPE_DWORD, nullptr, ctx);
    return S_OK;
  }
  HRESULT GetOutputCount(DWORD* p) override {
    if (!p)
      return E_POINTER;
    std::lock_guard l(mu_);
    *p = static_cast<DWORD>(outputs_.size());
    return S_OK;
  }
  HRESULT GetOutputProps(DWORD n, IWMOutputMediaProps** pp) override { return GetOutputFormat(n, 0, pp); }
  HRESULT SetOutputProps(DWORD n, IWMOutputMediaProps* p) override {
    std::lock_guard l(mu_);
    return n < outputs_.size() && p ? S_OK : E_INVALIDARG;
  }
  HRESULT GetOutputFormatCount(DWORD n, DWORD* p) override {
    if (!p)
      return E_POINTER;
    std::lock_guard l(mu_);
    if (n >= outputs_.size())
      return E_INVALIDARG;
    *p = 1;
    return S_OK;
  }
  HRESULT GetOutputFormat(DWORD n, DWORD f, IWMOutputMediaProps** pp) override {
    if (!pp)
      return E_POINTER;
    *pp = nullptr;
    std::lock_guard l(mu_);
    if (n >= outputs_.size() || f != 0)
      return E_INVALIDARG;
    const WmfReaderOutput& o = outputs_[n];
    WAVEFORMATEX wf{WAVE_FORMAT_PCM, static_cast<WORD>(o.channels), static_cast<DWORD>(o.rate),
                    static_cast<DWORD>(o.rate * o.channels * 2), static_cast<WORD>(o.channels * 2), 16, 0};
    Ref<TWmfMediaProps> props(Create<TWmfMediaProps>());
    props->Type = TWmfMediaType::FromWave(wf, nullptr, 0, WMMEDIASUBTYPE_PCM);
    *pp = Ref<IWMOutputMediaProps>(static_cast<IWMOutputMediaProps*>(props.get())).detach();
    return S_OK;
  }
  HRESULT Start(QWORD start, QWORD duration, float rate, void* ctx) override {
    std::lock_guard l(mu_);
    if (state_ != rsOpen && state_ != rsRunning && state_ != rsPaused && state_ != rsEnded)
      return NS_E_INVALID_REQUEST;
    startTime_ = start;
    endTime_ = duration ? start + duration : 0;
    rate_ = rate > 0 ? rate : 1.0f;
    startContext_ = ctx;
    seekPending_ = true;
    state_ = rsRunning;
    clockStart_ = std::chrono::steady_clock::now();
    pausedFor_ = {};
    pendingStatus_.push_back(WMT_STARTED);
    cv_.notify_all();
    return S_OK;
  }
  HRESULT Stop() override {
    std::lock_guard l(mu_);
    if (state_ != rsRunning && state_ != rsPaused && state_ != rsEnded)
      return NS_E_INVALID_REQUEST;
    state_ = rsOpen;
    pendingStatus_.push_back(WMT_STOPPED);
    cv_.notify_all();
    return S_OK;
  }
  HRESULT Pause() override {
    std::lock_guard l(mu_);
    if (state_ != rsRunning)
      return NS_E_INVALID_REQUEST;
    state_ = rsPaused;
    pausedAt_ = std::chrono::steady_clock::now();
    cv_.notify_all();
    return S_OK;
  }
  HRESULT Resume() override {
    std::lock_guard l(mu_);
    if (state_ != rsPaused)
      return NS_E_INVALID_REQUEST;
    pausedFor_ += std::chrono::steady_clock::now() - pausedAt_;
    state_ = rsRunning;
    cv_.notify_all();
    return S_OK;
  }

  // ---------------------------------------------------------- advanced
  HRESULT SetUserProvidedClock(BOOL f) override {
    std::lock_guard l(mu_);
    userClock_ = f != 0;
    cv_.notify_all();
    return S_OK;
  }
  HRESULT GetUserProvidedClock(BOOL* p) override {
    if (!p)
      return E_POINTER;
    std::lock_guard l(mu_);
    *p = userClock_ ? 1 : 0;
    return S_OK;
  }
  HRESULT DeliverTime(QWORD t) override {
    std::lock_guard l(mu_);
    if (!userClock_)
      return NS_E_INVALID_REQUEST;
    deliverUpTo_ = t;
    cv_.notify_all();
    return S_OK;
  }
  HRESULT StopBuffering() override { return S_OK; }
  HRESULT GetBufferProgress(DWORD* percent, QWORD* buffering) override {
    if (!percent || !buffering)
      return E_POINTER;
    std::lock_guard l(mu_);
    *percent = state_ == rsOpening ? 0 : 100;
    *buffering = 0;
    return S_OK;
  }

  // ---------------------------------------------------------- header info
  HRESULT GetAttributeCount(WORD stream, WORD* count) override { return GetAttributeCountEx(stream, count); }
  HRESULT GetAttributeByIndex(WORD index, WORD* stream, WCHAR* name, WORD* nameLen, WMT_ATTR_DATATYPE* type,
                              BYTE* value, WORD* size) override {
    std::lock_guard l(mu_);
    return AttributeByIndex(attributes_, index, stream, name, nameLen, type, value, size);
  }
  HRESULT GetAttributeByName(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* size) override {
    std::lock_guard l(mu_);
    return AttributeByName(attributes_, stream, name, type, value, size);
  }
  HRESULT SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE*, WORD) override { return NS_E_INVALID_REQUEST; }
  HRESULT GetCodecInfoCount(DWORD* p) override {
    if (!p)
      return E_POINTER;
    *p = 0;
    return S_OK;
  }
  HRESULT GetAttributeCountEx(WORD stream, WORD* count) override {
    if (!count)
      return E_POINTER;
    std::lock_guard l(mu_);
    *count = attributes_.Count(stream);
    return S_OK;
  }
  HRESULT GetAttributeByIndexEx(WORD stream, WORD index, LPWSTR name, WORD* nameLen, WMT_ATTR_DATATYPE* type,
                                WORD* lang, BYTE* value, DWORD* size) override {
    std::lock_guard l(mu_);
    return AttributeByIndexEx(attributes_, stream, index, name, nameLen, type, lang, value, size);
  }
  HRESULT ModifyAttribute(WORD, WORD, WMT_ATTR_DATATYPE, WORD, const BYTE*, DWORD) override {
    return NS_E_INVALID_REQUEST;
  }
  HRESULT AddAttribute(WORD, LPCWSTR, WORD*, WMT_ATTR_DATATYPE, WORD, const BYTE*, DWORD) override {
    return NS_E_INVALID_REQUEST;
  }
  HRESULT DeleteAttribute(WORD, WORD) override { return NS_E_INVALID_REQUEST; }

  void BeforeDestruction() override {
    {
      std::unique_lock l(mu_);
      closing_ = true;
      closingFlag_.store(true, std::memory_order_release);
      cv_.notify_all();
    }
    if (thread_.joinable()) {
      if (std::this_thread::get_id() == thread_.get_id())
        thread_.detach();  // the last reference went inside a callback: the thread ends by itself
      else
        thread_.join();
    }
    TInterfacedObject::BeforeDestruction();
  }

private:
  enum TState { rsClosed, rsOpening, rsOpen, rsRunning, rsPaused, rsEnded };

  static int Interrupt(void* self) {
    auto* r = static_cast<TWmfReader*>(self);
    return r->closingFlag_.load(std::memory_order_acquire) ? 1 : 0;
  }

  void Report(const Ref<IWMReaderCallback>& cb, WMT_STATUS status, HRESULT hr, void* ctx) {
    if (cb)
      cb->OnStatus(status, hr, WMT_TYPE_DWORD, nullptr, ctx);
  }

  // The ASF header of the source read by our parser; false when not available.
  bool ReadAsfHeader(TAsfHeaderInfo& info) {
    AVIOContext* io = nullptr;
    AVIOInterruptCB cb{&TWmfReader::Interrupt, this};
    if (avio_open2(&io, sourceUrl_.c_str(), AVIO_FLAG_READ, &cb, nullptr) < 0)
      return false;
    std::vector<BYTE> bytes(64 * 1024);
    int got = avio_read(io, bytes.data(), static_cast<int>(bytes.size()));
    bool ok = false;
    if (got > 0) {
      bytes.resize(static_cast<std::size_t>(got));
      std::size_t needed = 0;
      HRESULT hr = AsfParseHeader(bytes.data(), bytes.size(), info, &needed);
      if (hr == S_FALSE && needed > bytes.size() && needed <= WmfReaderMaxHeader) {
        const std::size_t have = bytes.size();
        bytes.resize(needed + ASF_DATA_HEADER_SIZE);
        const int more = avio_read(io, bytes.data() + have, static_cast<int>(bytes.size() - have));
        bytes.resize(have + static_cast<std::size_t>(std::max(more, 0)));
        hr = AsfParseHeader(bytes.data(), bytes.size(), info, &needed);
      }
      ok = hr == S_OK;
    }
    avio_closep(&io);
    return ok;
  }

  template <class T>
  static void AddValue(TWmfAttributeList& list, WORD stream, const char16_t* name, WMT_ATTR_DATATYPE type, T v) {
    list.Set(stream, name, type, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }

  // Opens sourceUrl_ with libavformat: 0, or its error (fmt_ is then null).
  int OpenInput() {
    fmt_ = avformat_alloc_context();
    if (!fmt_)
      return AVERROR(ENOMEM);
    fmt_->interrupt_callback = AVIOInterruptCB{&TWmfReader::Interrupt, this};
    const int r = avformat_open_input(&fmt_, sourceUrl_.c_str(), nullptr, nullptr);
    if (r < 0)
      fmt_ = nullptr;
    return r;
  }

  // A server that wants credentials (401): the callback's credential answer
  // is asked once, and the source opened again with them as the URL's user
  // information (libavformat answers the server's Basic or Digest challenge
  // from there). S_OK when opened; NS_E_SERVER_ACCESSDENIED when nobody
  // answers or the server refuses what came.
  HRESULT OpenWithCredentials() {
    Ref<IWMCredentialCallback> asked;
    {
      std::lock_guard l(mu_);
      if (callback_)
        Supports<IWMCredentialCallback>(callback_, asked);
    }
    std::string user, password;
    if (!asked ||
        Failed(WmfAcquireCredentials(asked.get(), std::string(), UrlHost(url_), NS_E_SERVER_ACCESSDENIED, user,
                                     password)))
      return NS_E_SERVER_ACCESSDENIED;
    WmfWipe(sourceUrl_);
    sourceUrl_ = WithUserInfo(url_, user, password);
    WmfWipe(user);
    WmfWipe(password);
    const int r = OpenInput();
    if (r == 0)
      return S_OK;
    return r == AVERROR_HTTP_UNAUTHORIZED ? NS_E_SERVER_ACCESSDENIED : NS_E_FILE_OPEN_FAILED;
  }

  // Opens the source; S_OK with the outputs made.
  HRESULT OpenSource() {
    sourceUrl_ = url_;
    const int r = OpenInput();
    if (r == AVERROR(ENOMEM))
      return E_OUTOFMEMORY;
    if (r == AVERROR_HTTP_UNAUTHORIZED) {
      const HRESULT hr = OpenWithCredentials();
      if (Failed(hr))
        return hr;
    } else if (r < 0) {
      return NS_E_FILE_OPEN_FAILED;
    }
    if (avformat_find_stream_info(fmt_, nullptr) < 0)
      return NS_E_INVALID_DATA;
    // Times count from the source's start time, as ffmpeg's seeks do: an
    // MP3's first sample is at its encoder's delay, and is time 0 here.
    origin_ = fmt_->start_time != AV_NOPTS_VALUE ? av_rescale(fmt_->start_time, 10000000, AV_TIME_BASE) : 0;
    // Contexts not yet handed to outputs_ are freed here, also when an
    // allocation below throws; with the room reserved, push_back cannot.
    std::vector<WmfReaderOutput> outputs;
    rtl::ScopeExit freeOutputs([&outputs] {
      for (WmfReaderOutput& o : outputs) {
        swr_free(&o.swr);
        avcodec_free_context(&o.dec);
      }
    });
    outputs.reserve(fmt_->nb_streams);
    for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
      const AVCodecParameters* par = fmt_->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_AUDIO)
        continue;
      const AVCodec* codec = avcodec_find_decoder(par->codec_id);
      if (!codec)
        continue;
      WmfReaderOutput o;
      o.streamIndex = static_cast<int>(i);
      o.dec = avcodec_alloc_context3(codec);
      if (o.dec)
        o.dec->pkt_timebase = fmt_->streams[i]->time_base;  // frames the decoder trims keep true times
      if (!o.dec || avcodec_parameters_to_context(o.dec, par) < 0 || avcodec_open2(o.dec, codec, nullptr) < 0) {
        avcodec_free_context(&o.dec);
        continue;
      }
      o.rate = o.dec->sample_rate;
      o.channels = o.dec->ch_layout.nb_channels;
      AVChannelLayout outLayout;
      av_channel_layout_default(&outLayout, o.channels);
      const int r = swr_alloc_set_opts2(&o.swr, &outLayout, AV_SAMPLE_FMT_S16, o.rate, &o.dec->ch_layout,
                                        o.dec->sample_fmt, o.rate, 0, nullptr);
      av_channel_layout_uninit(&outLayout);
      if (r < 0 || swr_init(o.swr) < 0 || o.rate <= 0 || o.channels <= 0) {
        swr_free(&o.swr);
        avcodec_free_context(&o.dec);
        continue;
      }
      o.inChannels = o.channels;
      o.inFormat = o.dec->sample_fmt;
      o.inRate = o.rate;
      outputs.push_back(o);
    }
    if (outputs.empty())
      return NS_E_INVALID_DATA;

    TWmfAttributeList attributes;
    const bool asf = std::strstr(fmt_->iformat->name, "asf") != nullptr;
    TAsfHeaderInfo info;
    if (asf && ReadAsfHeader(info))
      attributes = info.attributes;
    else {
      const AVDictionaryEntry* tag = nullptr;
      while ((tag = av_dict_get(fmt_->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        const std::u16string v = ToU16(tag->value);
        std::vector<BYTE> bytes((v.size() + 1) * 2, 0);
        std::memcpy(bytes.data(), v.data(), v.size() * 2);
        attributes.Set(0, ToU16(tag->key), WMT_TYPE_STRING, bytes.data(), static_cast<DWORD>(bytes.size()));
      }
    }
    const QWORD duration = fmt_->duration > 0 ? static_cast<QWORD>(av_rescale(fmt_->duration, 10000000, AV_TIME_BASE)) : 0;
    AddValue<QWORD>(attributes, 0, u"Duration", WMT_TYPE_QWORD, duration);
    DWORD bitrate = fmt_->bit_rate > 0 ? static_cast<DWORD>(std::min<std::int64_t>(fmt_->bit_rate, 0xFFFFFFFF)) : 0;
    if (asf && info.file.maxBitrate)
      bitrate = info.file.maxBitrate;
    AddValue<DWORD>(attributes, 0, u"Bitrate", WMT_TYPE_DWORD, bitrate);
    const bool seekable = fmt_->pb && (fmt_->pb->seekable & AVIO_SEEKABLE_NORMAL);
    AddValue<DWORD>(attributes, 0, u"Seekable", WMT_TYPE_BOOL, seekable ? 1 : 0);
    const bool broadcast = asf ? (info.file.flags & ASF_FLAG_BROADCAST) != 0 : !seekable;
    AddValue<DWORD>(attributes, 0, u"Broadcast", WMT_TYPE_BOOL, broadcast ? 1 : 0);
    const std::int64_t size = fmt_->pb ? avio_size(fmt_->pb) : -1;
    AddValue<QWORD>(attributes, 0, u"FileSize", WMT_TYPE_QWORD, size > 0 ? static_cast<QWORD>(size) : 0);

    std::lock_guard l(mu_);
    outputs_.swap(outputs);  // empty before: FreeSource ended the last open
    attributes_ = std::move(attributes);
    return S_OK;
  }

  void FreeSource() {
    std::vector<WmfReaderOutput> outputs;
    {
      std::lock_guard l(mu_);
      outputs.swap(outputs_);
    }
    for (WmfReaderOutput& o : outputs) {
      swr_free(&o.swr);
      avcodec_free_context(&o.dec);
    }
    avformat_close_input(&fmt_);
    WmfWipe(sourceUrl_);
  }

  // Hands the decoded frame of output n on, waiting for its time first.
  // False when the reader is closing or stopped meanwhile.
  bool DeliverFrame(DWORD n, AVFrame* frame, std::vector<BYTE>& pcm) {
    WmfReaderOutput& o = outputs_[n];
    if ((frame && !FitConverter(o, *frame)) || !o.swr)
      return true;  // a frame no converter takes is left out
    const int max = swr_get_out_samples(o.swr, frame ? frame->nb_samples : 0);
    if (max <= 0)
      return true;
    pcm.resize(static_cast<std::size_t>(max) * o.channels * 2);
    std::uint8_t* out = pcm.data();
    int got = swr_convert(o.swr, &out, max, frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                                frame ? frame->nb_samples : 0);
    if (got <= 0)
      return true;
    if (!o.placed && frame) {
      // The samples before Start's time are not played, so the times given
      // stay true: those of the packet a seek went back to, and a decoder's
      // warm-up that the source marks only when read from its very start
      // (Opus in Ogg), not after a seek back there.
      o.placed = true;
      const std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      if (ts != AV_NOPTS_VALUE) {
        const std::int64_t at =
            av_rescale_q(ts, fmt_->streams[o.streamIndex]->time_base, AVRational{1, 10000000}) - origin_;
        if (at < static_cast<std::int64_t>(playStart_))
          o.skip = av_rescale(static_cast<std::int64_t>(playStart_) - at, o.rate, 10000000);
        else
          o.base = static_cast<QWORD>(at);  // the stream's first frame comes later (WMA's comes two frames in)
      }
    }
    if (o.skip > 0) {
      const int drop = static_cast<int>(std::min<std::int64_t>(o.skip, got));
      o.skip -= drop;
      got -= drop;
      if (got <= 0)
        return true;
      std::memmove(pcm.data(), pcm.data() + static_cast<std::size_t>(drop) * o.channels * 2,
                   static_cast<std::size_t>(got) * o.channels * 2);
    }
    const QWORD time = o.base + static_cast<QWORD>(av_rescale(o.samples, 10000000, o.rate));
    std::int64_t last = -1;
    if (playEnd_ > playStart_) {
      // Start's duration, in this output's samples: nothing past it, the last piece cut there.
      last = playEnd_ > o.base
                 ? av_rescale_rnd(static_cast<std::int64_t>(playEnd_ - o.base), o.rate, 10000000, AV_ROUND_UP)
                 : 0;
      if (o.samples >= last) {
        o.done = true;
        return true;
      }
      if (last - o.samples < got)
        got = static_cast<int>(last - o.samples);
    }
    const QWORD duration = static_cast<QWORD>(av_rescale(o.samples + got, 10000000, o.rate)) -
                           static_cast<QWORD>(av_rescale(o.samples, 10000000, o.rate));
    Ref<IWMReaderCallback> cb;
    void* ctx = nullptr;
    {
      std::unique_lock l(mu_);
      for (;;) {
        if (closing_ || state_ == rsOpen || seekPending_)
          return false;
        if (state_ == rsRunning) {
          if (userClock_) {
            if (time <= deliverUpTo_)
              break;
            cv_.wait(l);
          } else {
            const auto due = clockStart_ + pausedFor_ +
                             std::chrono::nanoseconds(static_cast<std::int64_t>((time - playStart_) * 100 / rate_));
            if (std::chrono::steady_clock::now() >= due)
              break;
            cv_.wait_until(l, due);
          }
        } else {
          cv_.wait(l);
        }
      }
      cb = callback_;
      ctx = startContext_;
    }
    o.samples += got;
    if (last >= 0 && o.samples >= last)
      o.done = true;
    const Ref<INSSBuffer> buffer = MakeBuffer(pcm.data(), static_cast<std::size_t>(got) * o.channels * 2);
    if (cb)
      cb->OnSample(n, time, duration, WM_SF_CLEANPOINT, buffer.get(), ctx);
    return true;
  }

  // Sets the converter of o up for the frame's format when it differs from
  // the one it takes (the output's format stays); false when it cannot be.
  static bool FitConverter(WmfReaderOutput& o, AVFrame& frame) {
    if (frame.ch_layout.nb_channels == o.inChannels && frame.format == o.inFormat && frame.sample_rate == o.inRate)
      return true;
    o.inChannels = 0;
    if (frame.ch_layout.nb_channels <= 0 || frame.sample_rate <= 0 || frame.format < 0)
      return false;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, o.channels);
    const int r = swr_alloc_set_opts2(&o.swr, &outLayout, AV_SAMPLE_FMT_S16, o.rate, &frame.ch_layout,
                                      static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || swr_init(o.swr) < 0)
      return false;
    o.inChannels = frame.ch_layout.nb_channels;
    o.inFormat = frame.format;
    o.inRate = frame.sample_rate;
    return true;
  }

  // Plays from Start's time to the end, the end of its duration, or the stop.
  void Play() {
    {
      std::lock_guard l(mu_);
      seekPending_ = false;
      playStart_ = startTime_;
      playEnd_ = endTime_;
    }
    endReached_ = false;
    if (playStart_ > 0 || played_) {
      av_seek_frame(fmt_, -1, (origin_ + static_cast<std::int64_t>(playStart_)) / 10, AVSEEK_FLAG_BACKWARD);
      for (WmfReaderOutput& o : outputs_) {
        avcodec_flush_buffers(o.dec);
        if (o.swr)
          swr_init(o.swr);
      }
    }
    played_ = true;
    for (WmfReaderOutput& o : outputs_) {
      o.samples = 0;
      o.base = playStart_;
      o.placed = false;
      o.skip = 0;
      o.done = false;
    }
    // Each output plays to the end of Start's duration; the play ends when all have.
    const auto allDone = [&] {
      for (const WmfReaderOutput& o : outputs_)
        if (!o.done)
          return false;
      endReached_ = true;
      return true;
    };
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<BYTE> pcm;
    bool go = pkt && frame;
    bool eof = false;
    while (go) {
      const int r = av_read_frame(fmt_, pkt);
      if (r < 0) {
        eof = true;
        break;
      }
      for (DWORD n = 0; n < outputs_.size() && go; ++n) {
        if (outputs_[n].streamIndex != pkt->stream_index || outputs_[n].done)
          continue;
        if (avcodec_send_packet(outputs_[n].dec, pkt) < 0)
          continue;
        while (go && !outputs_[n].done && avcodec_receive_frame(outputs_[n].dec, frame) >= 0) {
          go = DeliverFrame(n, frame, pcm);
          av_frame_unref(frame);
        }
        if (go && outputs_[n].done && allDone())
          go = false;
      }
      av_packet_unref(pkt);
    }
    if (eof) {
      for (DWORD n = 0; n < outputs_.size() && go; ++n) {
        if (outputs_[n].done)
          continue;
        avcodec_send_packet(outputs_[n].dec, nullptr);
        while (go && !outputs_[n].done && avcodec_receive_frame(outputs_[n].dec, frame) >= 0) {
          go = DeliverFrame(n, frame, pcm);
          av_frame_unref(frame);
        }
        if (go && !outputs_[n].done)
          go = DeliverFrame(n, nullptr, pcm);
      }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    if ((eof && go) || endReached_) {
      Ref<IWMReaderCallback> cb;
      void* ctx = nullptr;
      {
        std::lock_guard l(mu_);
        // A Start made meanwhile (say from the last sample's callback) has
        // its own play, which comes next: this one's end is not reported.
        if (seekPending_)
          return;
        if (state_ == rsRunning || state_ == rsPaused)
          state_ = rsEnded;
        cb = callback_;
        ctx = context_;
      }
      Report(cb, WMT_EOF, S_OK, ctx);
      Report(cb, WMT_END_OF_STREAMING, S_OK, ctx);
    }
  }

  void Run() {
    try {
      HRESULT hr;
      try {
        hr = OpenSource();
      } catch (...) {
        hr = E_OUTOFMEMORY;  // only an allocation throws there; Open's caller waits for the answer
      }
      Ref<IWMReaderCallback> cb;
      void* ctx = nullptr;
      {
        std::lock_guard l(mu_);
        state_ = Succeeded(hr) ? rsOpen : rsClosed;
        cb = callback_;
        ctx = context_;
      }
      Report(cb, Succeeded(hr) ? WMT_OPENED : WMT_ERROR, hr, ctx);
      if (Succeeded(hr)) {
        for (;;) {
          std::vector<WMT_STATUS> statuses;
          bool play = false;
          {
            std::unique_lock l(mu_);
            cv_.wait(l, [&] { return closing_ || !pendingStatus_.empty() || (state_ == rsRunning && seekPending_); });
            if (closing_)
              break;
            statuses.swap(pendingStatus_);
            play = state_ == rsRunning && seekPending_;
            cb = callback_;
            ctx = context_;
          }
          for (WMT_STATUS s : statuses)
            Report(cb, s, S_OK, ctx);
          if (play)
            Play();
        }
      }
    } catch (...) {
    }
    FreeSource();
    if (orphaned_)
      Free();  // nothing of the reader is touched after this
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  std::string url_;
  // What libavformat opens: url_, with the credentials the callback gave
  // after a server asked for them (the reader's thread only; wiped when the
  // source is freed).
  std::string sourceUrl_;
  Ref<IWMReaderCallback> callback_;
  void* context_ = nullptr;
  void* startContext_ = nullptr;
  TState state_ = rsClosed;
  bool closing_ = false;
  std::atomic<bool> closingFlag_{false};
  bool userClock_ = false;
  QWORD deliverUpTo_ = 0;
  QWORD startTime_ = 0;
  QWORD endTime_ = 0;
  float rate_ = 1.0f;
  bool seekPending_ = false;
  bool played_ = false;
  std::vector<WMT_STATUS> pendingStatus_;
  std::chrono::steady_clock::time_point clockStart_{};
  std::chrono::steady_clock::time_point pausedAt_{};
  std::chrono::steady_clock::duration pausedFor_{};
  // Touched by the reader's thread only (outputs_ also read under mu_): the
  // start and end (0: none) of the play in progress, taken from Start.
  QWORD playStart_ = 0;
  QWORD playEnd_ = 0;
  bool endReached_ = false;
  bool orphaned_ = false;  // the last reference went inside a callback
  std::int64_t origin_ = 0;  // the source's start time, 100 ns
  AVFormatContext* fmt_ = nullptr;
  std::vector<WmfReaderOutput> outputs_;
  TWmfAttributeList attributes_;
};

}  // namespace

HRESULT CreateReader(IUnknown*, DWORD, IWMReader** pp) {
  if (!pp)
    return E_POINTER;
  *pp = Ref<IWMReader>(static_cast<IWMReader*>(Create<TWmfReader>())).detach();
  return S_OK;
}

}  // namespace wmf
