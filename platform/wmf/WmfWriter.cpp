// The writer: profile, inputs (any PCM, converted and encoded per stream),
// header attributes, sinks, and our ASF muxer between them.
#include <chrono>
#include <cstring>
#include <random>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "platform/wmf/Asf.h"
#include "platform/wmf/WmfCodec.h"
#include "platform/wmf/WmfRuntime.h"

namespace wmf {
namespace {

// In bytes. The packetizer is built with this size and EndWriting multiplies the packet count by
// it, so both must use the same value or the sizes in the final header would not match the data
// sent.
constexpr DWORD WmfPacketSize = 3200;
// In milliseconds. The packetizer and the header's preroll field both take it, and EndWriting adds
// it to the play duration but not to the send duration.
constexpr DWORD WmfPrerollMs = 3100;

// Fills the 128 bits from two 64-bit draws: a gives D1, D2 and D3 from its low end upwards, b the
// eight bytes of D4. The generator is shared by all writers of the process and seeded once, hence
// the mutex of its own.
GUID WmfNewFileId() {
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex m;
  std::lock_guard g(m);
  GUID id;
  const std::uint64_t a = rng(), b = rng();
  id.D1 = static_cast<std::uint32_t>(a);
  id.D2 = static_cast<std::uint16_t>(a >> 32);
  id.D3 = static_cast<std::uint16_t>(a >> 48);
  std::memcpy(id.D4, &b, 8);
  return id;
}

// 100 ns since 1601-01-01.
QWORD WmfFileTimeNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  // The constant is the distance from 1601 to the 1970 epoch in 100 ns units: 11644473600 seconds
  // times 10000000. One second after the epoch gives 10000000 ticks plus that constant.
  return static_cast<QWORD>(ticks) + 116444736000000000ull;
}

// The PCM input format offered for a stream: 16-bit at the stream's rate and channels.
TWmfMediaType WmfDefaultInput(const TWmfStreamConfig& s) {
  const WAVEFORMATEX sw = s.Type.Wave();
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  // A stream type that leaves channels or rate at zero gets stereo and 44100 Hz, so the block size
  // and byte rate derived below are not zero.
  wf.nChannels = sw.nChannels ? sw.nChannels : 2;
  wf.nSamplesPerSec = sw.nSamplesPerSec ? sw.nSamplesPerSec : 44100;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = static_cast<WORD>(2 * wf.nChannels);
  // With two channels at 44100 Hz the block is 2 * 2 = 4 bytes and the rate 44100 * 4 = 176400
  // bytes a second.
  wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
  return TWmfMediaType::FromWave(wf, nullptr, 0, WMMEDIASUBTYPE_PCM);
}

// SetProfile makes one input per stream, BeginWriting opens an encoder for each and sends a
// provisional header, WriteSample pushes PCM through encoder, Mux and packetizer to SendPacket,
// and EndWriting drains that chain and sends the final header. The sinks are called with mu_ held,
// and mu_ is not recursive, so a sink must not call back into the writer from those calls. After
// EndWriting the same profile and input formats can be used for another BeginWriting.
class TWmfWriter : public TInterfacedObject, public IWMWriter, public IWMWriterAdvanced, public IWMHeaderInfo3 {
public:
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
    if (!obj)
      return E_POINTER;
    // Several bases derive from IInterface, so a request for it is answered through IWMWriter each
    // time. Callers that compare IInterface pointers to tell whether two objects are the same
    // depend on that.
    if (iid == IInterface::IID || iid == IWMWriter::IID)
      *obj = static_cast<IWMWriter*>(this);
    else if (iid == IWMWriterAdvanced::IID)
      *obj = static_cast<IWMWriterAdvanced*>(this);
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
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }

  // ---------------------------------------------------------- IWMWriter
  HRESULT SetProfileByID(REFGUID id) override {
    Ref<IWMProfileManager> pm;
    CreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out()));
    Ref<IWMProfile> p;
    const HRESULT hr = pm->LoadProfileByID(id, reinterpret_cast<IWMProfile**>(p.out()));
    return Failed(hr) ? hr : SetProfile(p.get());
  }
  HRESULT SetProfile(IWMProfile* pProfile) override {
    if (!pProfile)
      return E_POINTER;
    // From here on the writer works with its own TWmfProfile and not with the caller's object,
    // whichever class implements it. A null result means the profile could not be taken over.
    Ref<TWmfProfile> copy = CopyProfile(pProfile);
    if (!copy)
      return NS_E_INVALID_PROFILE;
    // The inputs are built aside and without the lock. A stream that is not audio, or that the
    // encoder refuses, therefore leaves the profile and inputs set earlier as they were.
    std::vector<Input> inputs;
    for (const auto& s : copy->Streams) {
      if (s->StreamType != WMMEDIATYPE_Audio)
        return NS_E_INVALID_PROFILE;
      const HRESULT hr = TWmfAudioEncoder::CheckStream(s->Type, s->Bitrate);
      if (Failed(hr))
        return hr;
      Input in;
      in.config = s;
      // Input n belongs to stream n in the order of the profile. Until SetInputProps is called it
      // expects the 16-bit format derived from that stream.
      in.input = WmfDefaultInput(*s);
      inputs.push_back(std::move(in));
    }
    std::lock_guard g(mu_);
    // Checked under the same lock that covers the assignments, because BeginWriting on another
    // thread could have started while the inputs were being built.
    if (writing_)
      return NS_E_INVALID_REQUEST;
    profile_ = copy;
    inputs_ = std::move(inputs);
    return S_OK;
  }
  HRESULT SetOutputFilename(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT GetInputCount(DWORD* pcInputs) override {
    if (!pcInputs)
      return E_POINTER;
    std::lock_guard g(mu_);
    *pcInputs = static_cast<DWORD>(inputs_.size());
    return S_OK;
  }
  HRESULT GetInputProps(DWORD n, IWMInputMediaProps** pp) override {
    if (!pp)
      return E_POINTER;
    *pp = nullptr;
    std::lock_guard g(mu_);
    if (n >= inputs_.size())
      return NS_E_INVALID_REQUEST;
    *pp = MakeProps(inputs_[n], inputs_[n].input);
    return S_OK;
  }
  // The properties object belongs to the caller, so it is asked for its type without the lock
  // held. The input index and the writing state are checked once before that, to refuse early, and
  // again afterwards, because another thread may have changed the profile or begun writing in
  // between.
  HRESULT SetInputProps(DWORD n, IWMInputMediaProps* props) override {
    if (!props)
      return E_POINTER;
    {
      std::lock_guard g(mu_);
      if (n >= inputs_.size() || writing_)
        return NS_E_INVALID_REQUEST;
    }
    DWORD size = 0;
    // The first call, without a buffer, asks for the size. The second fills a block of that size.
    HRESULT hr = props->GetMediaType(nullptr, &size);
    if (Failed(hr))
      return hr;
    // The size comes from the caller's object: it must hold at least the fixed structure, and more
    // than 1 MiB (1048576 bytes) is refused before anything is allocated.
    if (size < sizeof(WM_MEDIA_TYPE) || size > (1u << 20))
      return NS_E_INVALID_INPUT_FORMAT;
    // Elements of 64 bits give the block the alignment the structure's pointers need, which a byte
    // vector would not promise. The size is rounded up: 90 bytes become (90 + 7) / 8 = 12
    // elements, or 96 bytes.
    std::vector<std::uint64_t> block((size + 7) / 8);
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    hr = props->GetMediaType(mt, &size);
    if (Failed(hr))
      return hr;
    TWmfMediaType type;
    hr = type.Set(mt);
    if (Failed(hr))
      return hr;
    if (type.formattype != WMFORMAT_WaveFormatEx || !TWmfAudioEncoder::InputAcceptable(type))
      return NS_E_INVALID_INPUT_FORMAT;
    std::lock_guard g(mu_);
    if (n >= inputs_.size())
      return NS_E_INVALID_REQUEST;
    if (writing_)
      return NS_E_INVALID_REQUEST;
    inputs_[n].input = type;
    return S_OK;
  }
  HRESULT GetInputFormatCount(DWORD n, DWORD* pcFormats) override {
    if (!pcFormats)
      return E_POINTER;
    std::lock_guard g(mu_);
    if (n >= inputs_.size())
      return NS_E_INVALID_REQUEST;
    *pcFormats = 1;
    return S_OK;
  }
  HRESULT GetInputFormat(DWORD n, DWORD f, IWMInputMediaProps** pp) override {
    if (!pp)
      return E_POINTER;
    *pp = nullptr;
    std::lock_guard g(mu_);
    if (n >= inputs_.size() || f != 0)
      return NS_E_INVALID_REQUEST;
    *pp = MakeProps(inputs_[n], WmfDefaultInput(*inputs_[n].config));
    return S_OK;
  }
  // writing_ is set only after all encoders are open, so a failure leaves the writer idle and
  // BeginWriting can be called again, for instance after another input format was set.
  HRESULT BeginWriting() override {
    std::lock_guard g(mu_);
    if (writing_)
      return NS_E_INVALID_REQUEST;
    if (inputs_.empty())
      return NS_E_NOT_CONFIGURED;
    streams_.clear();
    for (Input& in : inputs_) {
      in.encoder = std::make_unique<TWmfAudioEncoder>();
      const HRESULT hr = in.encoder->Open(in.config->Type, in.config->Bitrate, in.input);
      if (Failed(hr)) {
        CloseInputs();
        return hr;
      }
      in.samples = 0;
      // Minus one marks an input that has had no sample yet. WriteSample replaces it with the time
      // of the first one.
      in.baseMs = -1;
      in.endMs = 0;
      TAsfStream s;
      s.number = in.config->Number;
      s.streamType = ASF_Audio_Media;
      // The type data in the header comes from the opened encoder and not from the profile, so the
      // encoder must be open before the stream entry is made.
      s.typeData = in.encoder->StreamFormat();
      s.bitrate = in.config->Bitrate;
      streams_.push_back(std::move(s));
    }
    file_ = TAsfFileInfo{};
    file_.fileId = WmfNewFileId();
    file_.creationDate = WmfFileTimeNow();
    file_.preroll = WmfPrerollMs;
    // Packet count, durations and file size are not known yet. The first header says so with the
    // broadcast flag and a data size of 0, and EndWriting replaces it with one that carries the
    // numbers.
    file_.flags = ASF_FLAG_BROADCAST;
    file_.packetSize = WmfPacketSize;
    DWORD bitrate = 0;
    for (const auto& s : streams_)
      bitrate += s.bitrate;
    file_.maxBitrate = bitrate;
    // The callback runs inside Add and Flush, which are called with mu_ held, so SendPacket must
    // not lock. It captures this, so the packetizer must not outlive the writer.
    packetizer_ = std::make_unique<AsfPacketizer>(WmfPacketSize, WmfPrerollMs,
                                                  [this](const BYTE* p, std::size_t n) { SendPacket(p, n); });
    // Kept as a member because AddSink sends the same bytes to a sink that joins while writing is
    // under way.
    header_ = AsfBuildHeader(file_, streams_, attributes_.All(), 0);
    writeFailure_ = S_OK;
    writing_ = true;
    const Ref<INSSBuffer> header = MakeBuffer(header_.data(), header_.size());
    for (const auto& sink : sinks_)
      sink->OnHeader(header.get());
    return S_OK;
  }
  // Goes on to the end after a failure, so that each sink is told and the encoders are released.
  // The first failure is returned, looked for in this order: the encoders, the sinks'
  // OnEndWriting, the packets sent earlier, the final header.
  HRESULT EndWriting() override {
    std::lock_guard g(mu_);
    if (!writing_)
      return NS_E_INVALID_REQUEST;
    HRESULT result = S_OK;
    for (Input& in : inputs_) {
      // Drains what the encoder still holds back. This has to come before the Flush below, because
      // the last objects still go into packets.
      const HRESULT hr = in.encoder->Finish([&](const BYTE* d, std::size_t n, std::int64_t pts, std::int64_t len) { Mux(in, d, n, pts, len); });
      if (Failed(hr) && Succeeded(result))
        result = hr;
    }
    packetizer_->Flush();
    QWORD endMs = 0;
    for (const Input& in : inputs_)
      endMs = std::max<QWORD>(endMs, static_cast<QWORD>(std::max<std::int64_t>(in.endMs, 0)));
    file_.packetCount = packetizer_->PacketCount();
    // Milliseconds times 10000 give 100 ns units. If the last object ends at 2000 ms, the play
    // duration is (2000 + 3100) * 10000 = 51000000 and the send duration 20000000.
    file_.playDuration = (endMs + WmfPrerollMs) * 10000;
    file_.sendDuration = endMs * 10000;
    file_.flags = ASF_FLAG_SEEKABLE;
    const QWORD dataSize = ASF_DATA_HEADER_SIZE + file_.packetCount * WmfPacketSize;
    // Built twice: this pass is only needed for its length, from which the file size follows, and
    // the second pass writes that size into the header. The result is right only while the length
    // does not depend on the value of the size.
    std::vector<BYTE> last = AsfBuildHeader(file_, streams_, attributes_.All(), dataSize);
    // The built header ends with the data object's header, and dataSize counts that too, so it is
    // subtracted once.
    file_.fileSize = last.size() - ASF_DATA_HEADER_SIZE + dataSize;
    last = AsfBuildHeader(file_, streams_, attributes_.All(), dataSize);
    const Ref<INSSBuffer> header = MakeBuffer(last.data(), last.size());
    HRESULT headerFailure = S_OK;
    for (const auto& sink : sinks_) {
      // The final header goes out before OnEndWriting, while the sink is still in the middle of
      // its session and can replace the first one.
      const HRESULT h = sink->OnHeader(header.get());
      if (Failed(h) && Succeeded(headerFailure))
        headerFailure = h;
      const HRESULT hr = sink->OnEndWriting();
      if (Failed(hr) && Succeeded(result))
        result = hr;
    }
    if (Failed(writeFailure_) && Succeeded(result))
      result = writeFailure_;
    // A sink that could not take the final header keeps the first one (no
    // sizes, no duration): the write did not end as it should.
    if (Failed(headerFailure) && Succeeded(result))
      result = headerFailure;
    packetizer_.reset();
    CloseInputs();
    writing_ = false;
    return result;
  }
  HRESULT AllocateSample(DWORD size, INSSBuffer** pp) override { return NewBuffer(size, pp); }
  // Only the first sample's time is used for each input. Later objects are placed by counting
  // samples, so a gap between the times of two calls does not appear in the stream.
  HRESULT WriteSample(DWORD n, QWORD time, DWORD, INSSBuffer* sample) override {
    if (!sample)
      return E_POINTER;
    BYTE* data = nullptr;
    DWORD length = 0;
    HRESULT hr = sample->GetBufferAndLength(&data, &length);
    if (Failed(hr))
      return hr;
    std::lock_guard g(mu_);
    if (!writing_)
      return NS_E_INVALID_REQUEST;
    if (n >= inputs_.size())
      return NS_E_INVALID_REQUEST;
    Input& in = inputs_[n];
    // From 100 ns units to milliseconds, rounded to the nearest: 14999 gives 1 and 15000 gives 2.
    if (in.baseMs < 0)
      in.baseMs = static_cast<std::int64_t>((time + 5000) / 10000);
    hr = in.encoder->Push(data, length, [&](const BYTE* d, std::size_t k, std::int64_t pts, std::int64_t len) { Mux(in, d, k, pts, len); });
    if (Failed(hr))
      return hr;
    // Reports a sink's failure even if it happened in an earlier call. It stays until the next
    // BeginWriting, though the encoder still takes the data and the other sinks still get their
    // packets.
    return Failed(writeFailure_) ? writeFailure_ : S_OK;
  }
  HRESULT Flush() override { return S_OK; }

  // ---------------------------------------------------------- IWMWriterAdvanced
  HRESULT GetSinkCount(DWORD* p) override {
    if (!p)
      return E_POINTER;
    std::lock_guard g(mu_);
    *p = static_cast<DWORD>(sinks_.size());
    return S_OK;
  }
  HRESULT GetSink(DWORD i, IWMWriterSink** pp) override {
    if (!pp)
      return E_POINTER;
    *pp = nullptr;
    std::lock_guard g(mu_);
    if (i >= sinks_.size())
      return E_INVALIDARG;
    *pp = Ref<IWMWriterSink>(sinks_[i]).detach();
    return S_OK;
  }
  HRESULT AddSink(IWMWriterSink* sink) override {
    if (!sink)
      return E_POINTER;
    std::lock_guard g(mu_);
    for (const auto& s : sinks_)
      if (s.get() == sink)
        return E_INVALIDARG;
    sinks_.emplace_back(sink);
    if (writing_) {
      // A sink added while writing starts with the header.
      const Ref<INSSBuffer> header = MakeBuffer(header_.data(), header_.size());
      // The sink gets the provisional header and then the packets from now on. Those already sent
      // are not repeated.
      sink->OnHeader(header.get());
    }
    return S_OK;
  }
  // Null removes all sinks. A sink removed while writing gets no more packets and no OnEndWriting
  // from the writer.
  HRESULT RemoveSink(IWMWriterSink* sink) override {
    std::lock_guard g(mu_);
    if (!sink) {
      sinks_.clear();
      return S_OK;
    }
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
      if (it->get() == sink) {
        sinks_.erase(it);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  HRESULT WriteStreamSample(WORD, QWORD, DWORD, QWORD, DWORD, INSSBuffer*) override { return E_NOTIMPL; }
  HRESULT SetLiveSource(BOOL f) override {
    std::lock_guard g(mu_);
    live_ = f != 0;
    return S_OK;
  }
  // One real-time sink is enough to make the writer real-time. A sink whose call fails counts as
  // not real-time.
  HRESULT IsRealTime(BOOL* p) override {
    if (!p)
      return E_POINTER;
    std::lock_guard g(mu_);
    BOOL rt = 0;
    for (const auto& s : sinks_) {
      BOOL one = 0;
      if (Succeeded(s->IsRealTime(&one)) && one)
        rt = 1;
    }
    *p = rt;
    return S_OK;
  }
  // The furthest end among the inputs, counted from encoded objects and not from samples passed
  // in: with inputs at 1500 and 1480 ms the answer is 15000000. It keeps its value after
  // EndWriting and starts from 0 at the next BeginWriting.
  HRESULT GetWriterTime(QWORD* p) override {
    if (!p)
      return E_POINTER;
    std::lock_guard g(mu_);
    QWORD t = 0;
    for (const Input& in : inputs_)
      t = std::max<QWORD>(t, static_cast<QWORD>(std::max<std::int64_t>(in.endMs, 0)) * 10000);
    *p = t;
    return S_OK;
  }
  HRESULT SetSyncTolerance(DWORD) override { return S_OK; }
  HRESULT GetSyncTolerance(DWORD* p) override {
    if (!p)
      return E_POINTER;
    *p = 0;
    return S_OK;
  }

  // ---------------------------------------------------------- header info
  HRESULT GetAttributeCount(WORD stream, WORD* count) override { return GetAttributeCountEx(stream, count); }
  HRESULT GetAttributeByIndex(WORD index, WORD* stream, WCHAR* name, WORD* nameLen, WMT_ATTR_DATATYPE* type,
                              BYTE* value, WORD* size) override {
    std::lock_guard g(mu_);
    return AttributeByIndex(attributes_, index, stream, name, nameLen, type, value, size);
  }
  HRESULT GetAttributeByName(WORD* stream, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* size) override {
    std::lock_guard g(mu_);
    return AttributeByName(attributes_, stream, name, type, value, size);
  }
  HRESULT SetAttribute(WORD stream, LPCWSTR name, WMT_ATTR_DATATYPE type, const BYTE* value, WORD size) override {
    std::lock_guard g(mu_);
    // Attributes are frozen while writing because EndWriting builds the header again from the same
    // list, and the first and final header have to agree on them. The other methods that change
    // attributes check the same.
    if (writing_)
      return NS_E_INVALID_REQUEST;
    return attributes_.Set(stream, U16View(name), type, value, size);
  }
  HRESULT GetCodecInfoCount(DWORD* p) override {
    if (!p)
      return E_POINTER;
    *p = 0;
    return S_OK;
  }
  HRESULT GetAttributeCountEx(WORD stream, WORD* count) override {
    if (!count)
      return E_POINTER;
    std::lock_guard g(mu_);
    *count = attributes_.Count(stream);
    return S_OK;
  }
  HRESULT GetAttributeByIndexEx(WORD stream, WORD index, LPWSTR name, WORD* nameLen, WMT_ATTR_DATATYPE* type,
                                WORD* lang, BYTE* value, DWORD* size) override {
    std::lock_guard g(mu_);
    return AttributeByIndexEx(attributes_, stream, index, name, nameLen, type, lang, value, size);
  }
  HRESULT ModifyAttribute(WORD stream, WORD index, WMT_ATTR_DATATYPE type, WORD lang, const BYTE* value,
                          DWORD size) override {
    std::lock_guard g(mu_);
    if (writing_)
      return NS_E_INVALID_REQUEST;
    return attributes_.Modify(stream, index, type, lang, value, size);
  }
  HRESULT AddAttribute(WORD stream, LPCWSTR name, WORD* index, WMT_ATTR_DATATYPE type, WORD lang,
                       const BYTE* value, DWORD size) override {
    std::lock_guard g(mu_);
    if (writing_)
      return NS_E_INVALID_REQUEST;
    return attributes_.Add(stream, U16View(name), index, type, lang, value, size);
  }
  HRESULT DeleteAttribute(WORD stream, WORD index) override {
    std::lock_guard g(mu_);
    if (writing_)
      return NS_E_INVALID_REQUEST;
    return attributes_.Delete(stream, index);
  }

  void BeforeDestruction() override {
    std::lock_guard g(mu_);
    packetizer_.reset();
    CloseInputs();
    sinks_.clear();
    TInterfacedObject::BeforeDestruction();
  }

private:
  struct Input {
    Ref<TWmfStreamConfig> config;
    TWmfMediaType input;
    std::unique_ptr<TWmfAudioEncoder> encoder;
    std::int64_t samples = 0;
    std::int64_t baseMs = -1;  // the first sample's time (ms)
    std::int64_t endMs = 0;    // the end of what was muxed (ms, no preroll)
  };

  // The reference made here passes to the caller, who must release it. The format is a parameter
  // because GetInputProps reports the current one and GetInputFormat the default.
  static IWMInputMediaProps* MakeProps(const Input& in, const TWmfMediaType& type) {
    Ref<TWmfMediaProps> p(Create<TWmfMediaProps>());
    p->Type = type;
    p->Connection = in.config->Connection;
    return Ref<IWMInputMediaProps>(static_cast<IWMInputMediaProps*>(p.get())).detach();
  }

  // One encoded object of an input into the packets; its time from the
  // stream's own sample count.
  void Mux(Input& in, const BYTE* data, std::size_t size, std::int64_t pts, std::int64_t frames) {
    const int rate = in.encoder->SampleRate();
    // Covers an input that never got a sample: if its encoder delivers something in Finish, the
    // time counts from 0 and not from -1.
    const std::int64_t base = std::max<std::int64_t>(in.baseMs, 0);
    // Converts the running sample count and not single durations, so rounding does not add up over
    // a long stream. At 44100 Hz with base 200, pts 44100 gives 1200 ms, and 2048 frames from
    // there end at 200 + 1046 = 1246 ms.
    const std::int64_t ms = base + av_rescale_q(pts, AVRational{1, rate}, AVRational{1, 1000});
    packetizer_->Add(in.config->Number, static_cast<QWORD>(ms), data, size, true);
    in.endMs = std::max(in.endMs, base + av_rescale_q(pts + frames, AVRational{1, rate}, AVRational{1, 1000}));
  }

  // Each packet goes to the sinks in a data unit of its own; the unit of the
  // last packet is used again when no sink kept a reference to it.
  void SendPacket(const BYTE* p, std::size_t n) {
    // A sink may queue the unit and send it later. Writing the next packet into a unit that
    // somebody else still holds would change that sink's data, so it is left to the holder and a
    // new one is made.
    if (packetUnit_ && !packetUnit_->SoleHolder())
      packetUnit_ = nullptr;
    if (!packetUnit_ || packetSize_ != n) {
      packetUnit_ = Ref<TWmfBuffer>(Create<TWmfBuffer>(static_cast<DWORD>(n)));
      packetSize_ = n;
    }
    std::memcpy(packetUnit_->Data(), p, n);
    packetUnit_->SetLength(static_cast<DWORD>(n));
    INSSBuffer* unit = packetUnit_.get();
    for (const auto& sink : sinks_) {
      // A failing sink does not keep the packet from the others. Only the first failure is kept,
      // for WriteSample and EndWriting to return.
      const HRESULT hr = sink->OnDataUnit(unit);
      if (Failed(hr) && Succeeded(writeFailure_))
        writeFailure_ = hr;
    }
  }

  // Releases the encoders but keeps configuration and formats, which the next BeginWriting opens
  // again.
  void CloseInputs() {
    for (Input& in : inputs_)
      in.encoder.reset();
  }

  // Guards all members below, and is held through whole writes, including the calls to encoders
  // and sinks.
  std::mutex mu_;
  Ref<TWmfProfile> profile_;
  std::vector<Input> inputs_;
  std::vector<Ref<IWMWriterSink>> sinks_;
  TWmfAttributeList attributes_;
  bool live_ = false;
  bool writing_ = false;
  HRESULT writeFailure_ = S_OK;
  TAsfFileInfo file_;
  std::vector<TAsfStream> streams_;
  std::vector<BYTE> header_;
  std::unique_ptr<AsfPacketizer> packetizer_;
  Ref<TWmfBuffer> packetUnit_;
  std::size_t packetSize_ = 0;
};

}  // namespace

// The reference held by the Ref passes to the caller through detach. The first argument is
// ignored.
HRESULT CreateWriter(IUnknown*, IWMWriter** pp) {
  if (!pp)
    return E_POINTER;
  *pp = Ref<IWMWriter>(static_cast<IWMWriter*>(Create<TWmfWriter>())).detach();
  return S_OK;
}

}  // namespace wmf
