#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "audio/FVSimpleAudioBuffer.h"
#include "audio/FVWaveFormat.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/tests/DSFakes.h"
#include "rtl/UnitInit.h"

namespace {

using namespace dsfakes;

constexpr GUID kClsid = GUID::Literal("{AC11DC21-BDC9-49D9-BCAE-073AF5C1962C}");

// A downstream input pin with a scripted allocator, linked to pin.
Ref<PeerPin> ConnectPeer(TDSSourceStreamPin* pin, Unhook& u, Ref<FakeAllocator>* alloc = nullptr) {
  Ref<PeerPin> peer(Create<PeerPin>(PINDIR_INPUT));
  u.peers.push_back(peer);
  Ref<FakeAllocator> a(Create<FakeAllocator>());
  peer->allocator = a;
  EXPECT_EQ(S_OK, pin->Connect(peer.get(), nullptr));
  if (alloc)
    *alloc = a;
  return peer;
}

TFVWaveFormatExtensible Format(Cardinal rate, Cardinal bits, Cardinal channels, std::uint32_t mask) {
  return FVMakeWaveFormat(rate, bits, channels, mask);
}

const WAVEFORMATEX& Block(const AM_MEDIA_TYPE& mt) { return *reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat); }

TEST(DSPushSource, AudioFormatOffersThePlainOrTheWholeRecord) {
  struct Row {
    const char* name;
    TFVWaveFormatExtensible format;
    bool basicOnly;
    WORD tag;
    ULONG block;
    ULONG sampleSize;
  };
  const Row rows[] = {
      {"standard stereo becomes plain PCM", Format(44100, 16, 2, 3), false, 1, 18, 1},
      {"six channels keep the extensible record", Format(48000, 16, 6, 0x3F), false, 0xFFFE, 40, 1},
      {"basic only gives the block align as sample size", Format(44100, 16, 2, 3), true, 1, 18, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Ref<TDSAudioSourceFilter> f(Create<TDSAudioSourceFilter>(kClsid));
    f->SetFormat(r.format, r.basicOnly, 23);
    EXPECT_EQ(r.tag, f->SourcePin()->WaveFormat().Format.wFormatTag);
    DSMediaTypeHolder h;
    ASSERT_EQ(S_OK, f->SourcePin()->GetMediaType(0, &h.mt));
    EXPECT_EQ(MEDIATYPE_Audio, h.mt.majortype);
    EXPECT_EQ(MEDIASUBTYPE_PCM, h.mt.subtype);
    EXPECT_EQ(FORMAT_WaveFormatEx, h.mt.formattype);
    EXPECT_EQ(r.block, h.mt.cbFormat);
    EXPECT_EQ(r.sampleSize, h.mt.lSampleSize);
    EXPECT_EQ(r.block - 18, Block(h.mt).cbSize);
    EXPECT_EQ(S_OK, f->SourcePin()->CheckMediaType(&h.mt));
  }
}

TEST(DSPushSource, MediaTypePositionsAndChecks) {
  Ref<TDSAudioSourceFilter> f(Create<TDSAudioSourceFilter>(kClsid));
  f->SetFormat(Format(44100, 16, 2, 3), false, 23);
  TDSAudioSourceStreamPin* pin = f->SourcePin();
  DSMediaTypeHolder h;
  EXPECT_EQ(VFW_S_NO_MORE_ITEMS, pin->GetMediaType(1, &h.mt));
  EXPECT_EQ(E_INVALIDARG, pin->GetMediaType(-1, &h.mt));
  EXPECT_EQ(E_POINTER, pin->GetMediaType(0, nullptr));
  EXPECT_EQ(E_POINTER, pin->CheckMediaType(nullptr));

  ASSERT_EQ(S_OK, pin->GetMediaType(0, &h.mt));
  AM_MEDIA_TYPE noBlock = h.mt;
  noBlock.pbFormat = nullptr;
  noBlock.cbFormat = 0;
  EXPECT_EQ(E_INVALIDARG, pin->CheckMediaType(&noBlock));
  AM_MEDIA_TYPE video = h.mt;
  video.majortype = MEDIATYPE_Video;
  EXPECT_EQ(E_INVALIDARG, pin->CheckMediaType(&video));
  AM_MEDIA_TYPE shortBlock = h.mt;
  shortBlock.cbFormat = 10;  // too short to hold the fields the buffer size is made of
  EXPECT_EQ(E_INVALIDARG, pin->CheckMediaType(&shortBlock));

  IPin* found = nullptr;
  EXPECT_EQ(S_OK, f->FindPin(u"AudioOutput", &found));
  EXPECT_EQ(static_cast<IPin*>(pin), found);
  found->_Release();
  EXPECT_EQ(VFW_E_NOT_FOUND, f->FindPin(u"audiooutput", &found));
  EXPECT_EQ(nullptr, found);
  EXPECT_EQ(E_POINTER, f->FindPin(u"AudioOutput", nullptr));
  EXPECT_EQ(1, f->GetPinCount());
  EXPECT_THROW(f->GetPin(1), EListError);
}

TEST(DSPushSource, CreateAudioMediaTypeCopiesWideFormatsWholeAndCapsTheirExtraBytes) {
  TFVWaveFormatExtensible f = Format(48000, 24, 2, 3);
  DSMediaTypeHolder h;
  ASSERT_EQ(S_OK, CreateAudioMediaType(&f, h.mt));
  EXPECT_EQ(40u, h.mt.cbFormat);
  EXPECT_EQ(0xFFFE, Block(h.mt).wFormatTag);
  EXPECT_EQ(0, std::memcmp(h.mt.pbFormat, &f, 40));
  EXPECT_EQ(-1, h.mt.bFixedSizeSamples);

  f.Format.cbSize = 500;  // a bogus record must not make us read past it
  DSMediaTypeHolder capped;
  ASSERT_EQ(S_OK, CreateAudioMediaType(&f, capped.mt));
  EXPECT_EQ(40u, capped.mt.cbFormat);
  EXPECT_EQ(22, Block(capped.mt).cbSize);

  TFVWaveFormatExtensible alaw = Format(8000, 8, 1, 1);
  alaw.Format.wFormatTag = 6;
  alaw.Format.cbSize = 0;
  AM_MEDIA_TYPE basic;
  EXPECT_EQ(E_UNEXPECTED, DSCreateBasicAudioMediaType(&alaw, nullptr, 1));
  ASSERT_EQ(S_OK, DSCreateBasicAudioMediaType(&alaw, &basic, 0));
  EXPECT_EQ(6u, basic.subtype.D1);
  EXPECT_EQ(nullptr, basic.pbFormat);
  ASSERT_EQ(S_OK, DSCreateBasicAudioMediaType(&alaw, &basic, 1));
  EXPECT_EQ(18u, basic.cbFormat);
  QBDSFreeMediaType(basic);
}

TEST(DSPushSource, BufferHoldsFrameDelayPlusTwoMillisecondsAndAFrame) {
  Unhook u;
  Ref<TDSAudioSourceFilter> f(Create<TDSAudioSourceFilter>(kClsid));
  f->SetFormat(Format(44100, 16, 2, 3), false, 23);
  Ref<FakeAllocator> alloc;
  ConnectPeer(f->SourcePin(), u, &alloc);
  EXPECT_EQ(1, alloc->props.cBuffers);
  EXPECT_EQ(4412, alloc->props.cbBuffer);
  f->SourcePin()->Disconnect();
}

TEST(DSPushSource, SendDataCutsABlockIntoContiguousStampedSamples) {
  Unhook u;
  Ref<TDSAudioSourceFilter> f(Create<TDSAudioSourceFilter>(kClsid));
  f->SetFormat(Format(44100, 16, 2, 3), false, 23);
  std::vector<BYTE> data(9000);
  std::iota(data.begin(), data.end(), BYTE{0});
  EXPECT_FALSE(f->SendData(data.data(), 9000, 1000, 2000, true));  // not connected yet

  Ref<FakeAllocator> alloc;
  Ref<PeerPin> peer = ConnectPeer(f->SourcePin(), u, &alloc);
  ASSERT_TRUE(f->SendData(data.data(), 9000, 1000, 2000, true));
  ASSERT_EQ(3u, peer->received.size());
  const long sizes[] = {4412, 4412, 176};
  // Proportional stamps: each piece covers its share of the span.
  const REFERENCE_TIME stops[] = {1490, 1980, 2000};
  REFERENCE_TIME start = 1000;
  std::vector<BYTE> got;
  for (std::size_t i = 0; i < 3; ++i) {
    auto* s = static_cast<FakeSample*>(peer->received[i].get());
    EXPECT_EQ(sizes[i], s->GetActualDataLength());
    EXPECT_TRUE(s->timeValid);
    EXPECT_EQ(start, s->start);
    EXPECT_EQ(stops[i], s->stop);
    EXPECT_TRUE(s->sync);
    start = s->stop;
    got.insert(got.end(), s->data.begin(), s->data.begin() + s->actual);
  }
  EXPECT_EQ(data, got);

  // Unstamped blocks get neither times nor a sync point; an empty block is
  // one empty sample, which covers no time; a negative size is refused.
  peer->received.clear();
  ASSERT_TRUE(f->SendData(data.data(), 100, 0, 0, true));
  ASSERT_TRUE(f->SendData(data.data(), 0, 0, 0, false));
  ASSERT_TRUE(f->SendData(data.data(), 0, 3000, 4000, true));
  ASSERT_EQ(3u, peer->received.size());
  EXPECT_FALSE(static_cast<FakeSample*>(peer->received[0].get())->timeValid);
  EXPECT_FALSE(static_cast<FakeSample*>(peer->received[0].get())->sync);
  EXPECT_EQ(0, peer->received[1]->GetActualDataLength());
  auto* empty = static_cast<FakeSample*>(peer->received[2].get());
  EXPECT_EQ(0, empty->GetActualDataLength());
  EXPECT_TRUE(empty->timeValid);
  EXPECT_EQ(3000, empty->start);
  EXPECT_EQ(3000, empty->stop);
  EXPECT_FALSE(f->SendData(data.data(), -1, 0, 0, false));
  EXPECT_EQ(3u, peer->received.size());

  // A refused delivery is reported.
  peer->receiveResult = E_FAIL;
  EXPECT_FALSE(f->SendData(data.data(), 100, 0, 0, false));
  f->SourcePin()->Disconnect();
}

TEST(DSPushSource, SendDataRetriesATransientRefusalAndGivesUpOnAStoppedAllocator) {
  Unhook u;
  Ref<TDSAudioSourceFilter> f(Create<TDSAudioSourceFilter>(kClsid));
  f->SetFormat(Format(44100, 16, 2, 3), false, 23);
  Ref<FakeAllocator> alloc;
  Ref<PeerPin> peer = ConnectPeer(f->SourcePin(), u, &alloc);
  ASSERT_TRUE(f->SourcePin()->Active() == S_OK);
  BYTE data[16] = {};

  alloc->failGetBuffer = 3;
  alloc->failCode = E_FAIL;  // a passing refusal
  EXPECT_TRUE(f->SendData(data, 16, 0, 0, false));
  EXPECT_EQ(4, alloc->getBuffers);
  EXPECT_EQ(1u, peer->received.size());

  // A decommitted allocator (the graph stopped) ends the block at once.
  alloc->failGetBuffer = 1000000;
  alloc->failCode = VFW_E_NOT_COMMITTED;
  EXPECT_FALSE(f->SendData(data, 16, 0, 0, false));
  EXPECT_EQ(5, alloc->getBuffers);
  EXPECT_EQ(1u, peer->received.size());
  f->SourcePin()->Inactive();
  f->SourcePin()->Disconnect();
}

// A piece refused downstream fails the block, wherever it lies in it: the
// pieces after it are not sent (the stream has a hole) and the caller hears
// of it, as a shared send does.
TEST(DSPushSource, SendDataStopsAtARefusedPieceAndReportsIt) {
  struct Case {
    const char* name;
    int refused;  // the piece refused, of three
  };
  const Case cases[] = {{"first piece", 0}, {"middle piece", 1}, {"last piece", 2}};
  std::vector<BYTE> data(9000);  // three pieces of a 23 ms buffer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unhook u;
    Ref<TDSAudioSourceFilter> f(Create<TDSAudioSourceFilter>(kClsid));
    f->SetFormat(Format(44100, 16, 2, 3), false, 23);
    Ref<PeerPin> peer = ConnectPeer(f->SourcePin(), u);
    int calls = 0;
    peer->onReceive = [&](IMediaSample*) { peer->receiveResult = calls++ == c.refused ? E_FAIL : S_OK; };
    EXPECT_FALSE(f->SendData(data.data(), 9000, 1000, 2000, true));
    EXPECT_EQ(c.refused + 1, calls);
    f->SourcePin()->Disconnect();
  }
}

// An allocator may round the buffer up to a size that holds no whole number
// of frames (6-byte frames here, 512-byte steps): no frame is split between
// two samples, copied or shared, and the pieces join up to the block.
TEST(DSPushSource, PiecesHoldWholeFramesWhateverSizeTheAllocatorRoundsTo) {
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  const TFVWaveFormatExtensible format = Format(44100, 24, 2, 3);
  Ref<IFVAudioBuffer> buffer = TFVAudioBuffer::CreateWaveFormat(&format, 3000);  // 18000 bytes
  std::uint8_t* bytes = buffer->Write();
  for (int i = 0; i < 18000; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<BYTE> original(bytes, bytes + 18000);
  TFVSmartAudioBuffer* block = TFVAudioBuffer::ObjectOf(buffer.get())->GetBuffer();
  const BYTE* data = static_cast<const BYTE*>(buffer->ByteRead());
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "copied");
    Unhook u;
    Ref<TDSAudioSourceFilter> f(Create<TDSAudioSourceFilter>(kClsid));
    f->SetFormat(format, false, 23);
    Ref<PeerPin> peer(Create<PeerPin>(PINDIR_INPUT));
    u.peers.push_back(peer);
    Ref<FakeAllocator> alloc(Create<FakeAllocator>());
    alloc->roundUpTo = 512;
    peer->allocator = alloc;
    ASSERT_EQ(S_OK, f->SourcePin()->Connect(peer.get(), nullptr));
    ASSERT_EQ(6656, alloc->props.cbBuffer);  // 6618 asked
    ASSERT_EQ(S_OK, f->SourcePin()->Active());
    ASSERT_TRUE(shared ? f->SendSharedData(block, data, 18000, 1000, 2000, true)
                       : f->SendData(data, 18000, 1000, 2000, true));
    ASSERT_EQ(3u, peer->received.size());
    std::vector<BYTE> got;
    for (const auto& s : peer->received) {
      const long n = s->GetActualDataLength();
      EXPECT_EQ(0, n % 6) << n << " bytes";
      BYTE* p = nullptr;
      ASSERT_EQ(S_OK, s->GetPointer(&p));
      got.insert(got.end(), p, p + n);
    }
    EXPECT_EQ(original, got);
    peer->received.clear();
    f->SourcePin()->Inactive();
    f->SourcePin()->Disconnect();
  }
}

// A block inside an audio buffer goes without a copy: the samples point into
// the buffer's block, cut and stamped as SendData cuts them, and hold the
// block as owners, so the buffer's handle writes to a copy of its own while
// they are out. Refusals: an inactive pin, a missing block, a failed
// delivery (no piece after it); a sample may outlive its filter.
TEST(DSPushSource, SendSharedPointsSamplesIntoTheBlockAndHoldsIt) {
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  Unhook u;
  Ref<TDSAudioSourceFilter> f(Create<TDSAudioSourceFilter>(kClsid));
  f->SetFormat(Format(44100, 16, 2, 3), false, 23);
  const TFVWaveFormatExtensible format = Format(44100, 16, 2, 3);
  Ref<IFVAudioBuffer> buffer = TFVAudioBuffer::CreateWaveFormat(&format, 2250);  // 9000 bytes
  std::uint8_t* bytes = buffer->Write();
  for (int i = 0; i < 9000; ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> original(bytes, bytes + 9000);
  TFVSmartAudioBuffer* block = TFVAudioBuffer::ObjectOf(buffer.get())->GetBuffer();
  const BYTE* data = static_cast<const BYTE*>(buffer->ByteRead());
  ASSERT_EQ(1, block->CountOwners());

  EXPECT_FALSE(f->SendSharedData(block, data, 9000, 1000, 2000, true));  // not connected
  Ref<FakeAllocator> alloc;
  Ref<PeerPin> peer = ConnectPeer(f->SourcePin(), u, &alloc);
  EXPECT_FALSE(f->SendSharedData(block, data, 9000, 1000, 2000, true));  // not active
  ASSERT_EQ(S_OK, f->SourcePin()->Active());
  EXPECT_FALSE(f->SendSharedData(nullptr, data, 9000, 1000, 2000, true));
  EXPECT_TRUE(peer->received.empty());

  ASSERT_TRUE(f->SendSharedData(block, data, 9000, 1000, 2000, true));
  EXPECT_EQ(0, alloc->getBuffers);
  ASSERT_EQ(3u, peer->received.size());
  const long sizes[] = {4412, 4412, 176};
  const REFERENCE_TIME stops[] = {1490, 1980, 2000};
  REFERENCE_TIME start = 1000;
  long offset = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    IMediaSample* s = peer->received[i].get();
    BYTE* p = nullptr;
    ASSERT_EQ(S_OK, s->GetPointer(&p));
    EXPECT_EQ(data + offset, p);
    EXPECT_EQ(sizes[i], s->GetActualDataLength());
    EXPECT_EQ(sizes[i], s->GetSize());
    REFERENCE_TIME a = 0, b = 0;
    ASSERT_EQ(S_OK, s->GetTime(&a, &b));
    EXPECT_EQ(start, a);
    EXPECT_EQ(stops[i], b);
    EXPECT_EQ(S_OK, s->IsSyncPoint());
    start = b;
    offset += sizes[i];
  }
  EXPECT_EQ(4, block->CountOwners());

  // The handle writes to a copy of its own: the samples keep the bytes.
  std::uint8_t* again = buffer->Modify();
  ASSERT_NE(static_cast<const void*>(again), static_cast<const void*>(data));
  std::memset(again, 0xEE, 9000);
  std::vector<BYTE> got;
  for (const auto& s : peer->received) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    got.insert(got.end(), p, p + s->GetActualDataLength());
  }
  EXPECT_EQ(original, got);
  EXPECT_EQ(3, block->CountOwners());  // the samples alone

  // A failed delivery ends the block: no piece after it.
  Ref<IFVAudioBuffer> second = TFVAudioBuffer::CreateWaveFormat(&format, 2250);
  TFVSmartAudioBuffer* secondBlock = TFVAudioBuffer::ObjectOf(second.get())->GetBuffer();
  peer->receiveResult = E_FAIL;
  EXPECT_FALSE(f->SendSharedData(secondBlock, second->ByteRead(), 9000, 0, 0, false));
  EXPECT_EQ(4u, peer->received.size());
  peer->receiveResult = S_OK;
  peer->received.pop_back();
  EXPECT_EQ(1, secondBlock->CountOwners());

  // Inactive again: refused. A sample kept past its filter's end lets its
  // block go when released.
  Ref<IMediaSample> kept = peer->received[0];
  peer->received.clear();
  EXPECT_EQ(S_OK, f->SourcePin()->Inactive());
  EXPECT_FALSE(f->SendSharedData(secondBlock, second->ByteRead(), 9000, 0, 0, false));
  f->SourcePin()->Disconnect();
  f.reset();
  BYTE* p = nullptr;
  kept->GetPointer(&p);
  EXPECT_EQ(original[0], p[0]);
  kept.reset();
}

// A sample no downstream filter kept is the sender's again once its delivery
// returns: it lets its block go at once and carries the next piece, while a
// sample that was kept is not used again until its last release: it keeps
// its bytes and times whatever is sent after it.
TEST(DSPushSource, SendSharedUsesAgainOnlySamplesNoFilterKept) {
  rtl::InitializeUnit(FVSimpleAudioBufferUnit);
  Unhook u;
  Ref<TDSAudioSourceFilter> f(Create<TDSAudioSourceFilter>(kClsid));
  f->SetFormat(Format(44100, 16, 2, 3), false, 23);
  const TFVWaveFormatExtensible format = Format(44100, 16, 2, 3);
  struct Sent {
    Ref<IFVAudioBuffer> buffer;
    TFVSmartAudioBuffer* block;
    const BYTE* data;
  };
  auto make = [&](std::uint8_t fill) {
    Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateWaveFormat(&format, 2250);  // 9000 bytes
    std::memset(b->Write(), fill, 9000);
    TFVSmartAudioBuffer* block = TFVAudioBuffer::ObjectOf(b.get())->GetBuffer();
    return Sent{b, block, static_cast<const BYTE*>(b->ByteRead())};
  };
  Sent a = make(0x11), b = make(0x22);
  Ref<PeerPin> peer = ConnectPeer(f->SourcePin(), u);
  ASSERT_EQ(S_OK, f->SourcePin()->Active());
  struct Seen {
    IMediaSample* sample;
    BYTE* p;
    long n;
    REFERENCE_TIME start, stop;
    Integer owners;  // of the block the sample points into, while delivered
  };
  std::vector<Seen> seen;
  TFVSmartAudioBuffer* current = nullptr;
  peer->onReceive = [&](IMediaSample* s) {
    Seen x{s, nullptr, s->GetActualDataLength(), 0, 0, current->CountOwners()};
    s->GetPointer(&x.p);
    s->GetTime(&x.start, &x.stop);
    seen.push_back(x);
  };
  auto send = [&](Sent& block, Integer n, REFERENCE_TIME start, REFERENCE_TIME stop) {
    current = block.block;
    return f->SendSharedData(block.block, block.data, n, start, stop, true);
  };

  // Kept by no one: every piece is held while delivered, the block is let go
  // when the call returns, and one sample serves all the pieces.
  peer->keep = false;
  ASSERT_TRUE(send(a, 9000, 0, 900));
  ASSERT_EQ(3u, seen.size());
  const long sizes[] = {4412, 4412, 176};
  long offset = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.data + offset, seen[i].p);
    EXPECT_EQ(sizes[i], seen[i].n);
    EXPECT_EQ(2, seen[i].owners);
    EXPECT_EQ(seen[0].sample, seen[i].sample);
    offset += sizes[i];
  }
  EXPECT_EQ(900, seen[2].stop);
  EXPECT_EQ(1, a.block->CountOwners());

  // Kept: the sample holds its block and keeps its piece and times while the
  // next blocks go in other samples.
  peer->keep = true;
  ASSERT_TRUE(send(b, 100, 5000, 5010));
  ASSERT_EQ(1u, peer->received.size());
  Ref<IMediaSample> kept = peer->received[0];
  peer->received.clear();
  EXPECT_EQ(2, b.block->CountOwners());
  peer->keep = false;
  seen.clear();
  ASSERT_TRUE(send(a, 9000, 0, 900));
  ASSERT_TRUE(send(a, 100, 1000, 1010));
  ASSERT_EQ(4u, seen.size());
  for (const Seen& x : seen)
    EXPECT_NE(kept.get(), x.sample);
  BYTE* p = nullptr;
  REFERENCE_TIME start = 0, stop = 0;
  kept->GetPointer(&p);
  ASSERT_EQ(S_OK, kept->GetTime(&start, &stop));
  EXPECT_EQ(b.data, p);
  EXPECT_EQ(100, kept->GetActualDataLength());
  EXPECT_EQ(5000, start);
  EXPECT_EQ(5010, stop);
  EXPECT_EQ(1, a.block->CountOwners());
  EXPECT_EQ(2, b.block->CountOwners());

  // Released, it lets its block go and serves again.
  kept.reset();
  EXPECT_EQ(1, b.block->CountOwners());
  seen.clear();
  peer->keep = true;
  ASSERT_TRUE(send(b, 100, 0, 10));
  ASSERT_TRUE(send(b, 100, 10, 20));
  ASSERT_EQ(2u, peer->received.size());
  EXPECT_NE(peer->received[0].get(), peer->received[1].get());
  EXPECT_EQ(3, b.block->CountOwners());
  peer->received.clear();
  EXPECT_EQ(1, b.block->CountOwners());
  EXPECT_EQ(S_OK, f->SourcePin()->Inactive());
  f->SourcePin()->Disconnect();
}

TEST(DSPushSource, BinaryAndTextPinsOfferTheirTypesAndBufferSizes) {
  Unhook u;
  Ref<TDSBinarySourceFilter> bin(Create<TDSBinarySourceFilter>("Bytes", kClsid));
  AM_MEDIA_TYPE mt;
  DSInitMediaType(mt);
  mt.majortype = MEDIATYPE_Stream;
  mt.cbFormat = 3;
  mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(3));
  std::memcpy(mt.pbFormat, "abc", 3);
  bin->SetMediaType(mt);
  QBDSFreeMediaType(mt);  // the pin keeps its own copy
  bin->SetFormat(100);
  bin->SetFormat(-5);  // refused: the size stays
  DSMediaTypeHolder offered;
  ASSERT_EQ(S_OK, bin->SourcePin()->GetMediaType(0, &offered.mt));
  EXPECT_EQ(MEDIATYPE_Stream, offered.mt.majortype);
  ASSERT_EQ(3u, offered.mt.cbFormat);
  EXPECT_EQ(0, std::memcmp(offered.mt.pbFormat, "abc", 3));
  Ref<FakeAllocator> alloc;
  Ref<PeerPin> peer = ConnectPeer(bin->SourcePin(), u, &alloc);
  EXPECT_EQ(100, alloc->props.cbBuffer);
  BYTE data[250] = {};
  ASSERT_TRUE(bin->SendData(data, 250));
  ASSERT_EQ(3u, peer->received.size());
  EXPECT_EQ(50, peer->received[2]->GetActualDataLength());
  EXPECT_FALSE(static_cast<FakeSample*>(peer->received[0].get())->timeValid);
  bin->SourcePin()->Disconnect();

  // A text pin whose buffer size was never set asks for empty buffers.
  Ref<TDSTextSourceFilter> text(Create<TDSTextSourceFilter>("Text", kClsid));
  DSMediaTypeHolder textType;
  ASSERT_EQ(S_OK, text->SourcePin()->GetMediaType(0, &textType.mt));
  EXPECT_EQ(MEDIATYPE_Text, textType.mt.majortype);
  EXPECT_EQ(S_OK, text->SourcePin()->CheckMediaType(&textType.mt));
  EXPECT_EQ(E_INVALIDARG, text->SourcePin()->CheckMediaType(&offered.mt));
  Ref<FakeAllocator> textAlloc;
  Ref<PeerPin> textPeer = ConnectPeer(text->SourcePin(), u, &textAlloc);
  EXPECT_EQ(0, textAlloc->props.cbBuffer);
  text->SourcePin()->Disconnect();
}

}  // namespace
