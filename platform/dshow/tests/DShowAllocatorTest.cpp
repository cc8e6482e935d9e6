/*
 * Exercises the DirectShow memory allocator, the samples it hands out, the cache of freed mapped
 * blocks behind it, and the seeking pass-through object. An allocator goes through sizes, commit,
 * buffers and decommit in that order, and the tests check both the permitted path and the error
 * for steps out of order. Buffers return to their allocator when the last reference to a sample
 * goes, so the scopes and resets in the tests are part of what they check. The mapped block cache
 * outlives the allocators, so tests that count its blocks flush it first and again at the end.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dshow/DShowInternal.h"

#include "directshow/tests/DSFakes.h"
#include "platform/dshow/tests/DShowTestUtil.h"

using namespace dshowtest;

TEST(MemAllocator, PropertiesAreCheckedAndRoundedToTheAlignment) {
  struct Row {
    const char* name;
    ALLOCATOR_PROPERTIES want;
    HRESULT hr;
    long actualBuffer;
  };
  // Prefix and buffer are rounded up together and the prefix is then taken off again: 100 + 4 =
  // 104 becomes 112 at alignment 16, which leaves 108 for the buffer.
  const Row rows[] = {
      {"plain", {2, 100, 1, 0}, S_OK, 100},
      {"rounded with prefix", {2, 100, 16, 4}, S_OK, 108},
      {"already aligned", {3, 64, 32, 0}, S_OK, 64},
      {"zero alignment", {2, 100, 0, 0}, VFW_E_BADALIGN, 0},
      {"alignment not a power of two", {2, 100, 12, 0}, VFW_E_BADALIGN, 0},
      {"negative count", {-1, 100, 1, 0}, E_INVALIDARG, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Ref<IMemAllocator> alloc = CreateObject<IMemAllocator>(CLSID_MemoryAllocator);
    ALLOCATOR_PROPERTIES want = r.want, got{};
    EXPECT_EQ(alloc->SetProperties(&want, &got), r.hr);
    if (r.hr == S_OK) {
      EXPECT_EQ(got.cbBuffer, r.actualBuffer);
      // The sum is what must be aligned, not the buffer alone: 108 is no multiple of 16, but 108 +
      // 4 is.
      EXPECT_EQ((got.cbBuffer + got.cbPrefix) % got.cbAlign, 0);
      ALLOCATOR_PROPERTIES read{};
      EXPECT_EQ(alloc->GetProperties(&read), S_OK);
      // The structure is four longs without padding, so comparing raw bytes compares exactly the
      // four values.
      EXPECT_EQ(std::memcmp(&read, &got, sizeof(read)), 0);
    }
  }
}

// Walks one allocator through its states in order; each call relies on the state left by the calls
// before it.
TEST(MemAllocator, StateErrors) {
  Ref<IMemAllocator> alloc = CreateObject<IMemAllocator>(CLSID_MemoryAllocator);
  Ref<IMediaSample> sample;
  EXPECT_EQ(alloc->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(alloc->GetBuffer(Out(sample), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  // With a single buffer, the last GetBuffer of this test can succeed only if the released sample
  // really came back.
  ALLOCATOR_PROPERTIES want{1, 32, 1, 0}, got{};
  ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  EXPECT_EQ(alloc->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(alloc->GetBuffer(Out(sample), nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(alloc->Decommit(), S_OK);
  // Decommitted with a sample out: no new buffer, no new properties.
  Ref<IMediaSample> other;
  EXPECT_EQ(alloc->GetBuffer(Out(other), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(alloc->SetProperties(&want, &got), VFW_E_BUFFERS_OUTSTANDING);
  // Committing again keeps the block the outstanding sample points into.
  ASSERT_EQ(alloc->Commit(), S_OK);
  // The sample was taken before the decommit and is released after the second commit; it must
  // still count as a free buffer of the allocator.
  sample.reset();
  EXPECT_EQ(alloc->GetBuffer(Out(sample), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
}

// The numbers follow from the rounding: 100 + 8 = 108 goes up to 128, so each buffer has 120
// usable bytes and successive buffers lie at least 128 bytes apart.
TEST(MemAllocator, HandsOutEachBufferOnceAlignedAfterItsPrefix) {
  Ref<IMemAllocator> alloc = CommittedAllocator(3, 100, 64, 8);
  Ref<IMediaSample> samples[3];
  BYTE* pointers[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(alloc->GetBuffer(Out(samples[i]), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    ASSERT_EQ(samples[i]->GetPointer(&pointers[i]), S_OK);
    // The prefix starts on the 64-byte boundary; the pointer the sample reports lies 8 bytes after
    // it.
    EXPECT_EQ((reinterpret_cast<std::uintptr_t>(pointers[i]) - 8) % 64, 0u);
    EXPECT_EQ(samples[i]->GetSize(), 120);
    for (int j = 0; j < i; ++j)
      EXPECT_GE(std::abs(pointers[i] - pointers[j]), 128);
  }
  Ref<IMediaSample> fourth;
  // All three buffers are out. AM_GBF_NOWAIT turns the wait for a free one into VFW_E_TIMEOUT;
  // without the flag this call would block the test.
  EXPECT_EQ(alloc->GetBuffer(Out(fourth), nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  // The last release returns the sample; the next GetBuffer finds it again.
  samples[1].reset();
  ASSERT_EQ(alloc->GetBuffer(Out(fourth), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  BYTE* p = nullptr;
  fourth->GetPointer(&p);
  // Only the buffer of samples[1] was free, so the address must be the same.
  EXPECT_EQ(p, pointers[1]);
}

// With one buffer, the second GetBuffer gets the very sample whose length, flags, media type and
// times were changed in the inner scope, so leftover state would show.
TEST(MemAllocator, SampleStateIsResetByGetBuffer) {
  Ref<IMemAllocator> alloc = CommittedAllocator(1, 64);
  // Taken before a media type is set, so that the comparison at the end shows whether every copy
  // of it was freed.
  const std::int64_t blocks = com::TaskMemLiveBlocks();
  {
    // This reference must end with the scope: the GetBuffer after it passes no flags and would
    // wait for the only buffer.
    Ref<IMediaSample> s;
    ASSERT_EQ(alloc->GetBuffer(Out(s), nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->GetActualDataLength(), 64);
    EXPECT_EQ(s->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(10), S_OK);
    s->SetSyncPoint(TRUE);
    s->SetDiscontinuity(TRUE);
    AM_MEDIA_TYPE mt;
    DSInitMediaType(mt);
    mt.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(s->SetMediaType(&mt), S_OK);
    AM_MEDIA_TYPE* back = nullptr;
    ASSERT_EQ(s->GetMediaType(&back), S_OK);
    EXPECT_EQ(back->majortype, MEDIATYPE_Audio);
    // GetMediaType hands the caller a copy of its own; if it were kept, the block count at the end
    // would be too high.
    QBDSDeleteMediaType(back);
    REFERENCE_TIME start = 5;
    EXPECT_EQ(s->SetTime(&start, nullptr), S_OK);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
    // Without a stop time, GetTime reports the start plus one: 5 + 1 = 6.
    EXPECT_EQ(b, 6);
  }
  REFERENCE_TIME start = 100, stop = 200;
  Ref<IMediaSample> s;
  ASSERT_EQ(alloc->GetBuffer(Out(s), &start, &stop, 0), S_OK);
  REFERENCE_TIME a = 0, b = 0;
  EXPECT_EQ(s->GetTime(&a, &b), S_OK);
  EXPECT_EQ(a, 100);
  EXPECT_EQ(b, 200);
  EXPECT_EQ(s->GetActualDataLength(), 64);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  AM_MEDIA_TYPE* none = nullptr;
  EXPECT_EQ(s->GetMediaType(&none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  // The sample is still held here, so the type set earlier must have been freed by the time the
  // buffer was handed out again, not when the allocator goes.
  EXPECT_EQ(com::TaskMemLiveBlocks(), blocks);
}

TEST(MemAllocator, SampleTwoPropertiesKeepTheBuffer) {
  Ref<IMemAllocator> alloc = CommittedAllocator(1, 64);
  Ref<IMediaSample> s;
  ASSERT_EQ(alloc->GetBuffer(Out(s), nullptr, nullptr, 0), S_OK);
  Ref<IMediaSample2> s2 = As<IMediaSample2>(s);
  AM_SAMPLE2_PROPERTIES p{};
  // Fills the whole record, buffer pointer included, so that it can be changed in part and passed
  // back with the same buffer.
  ASSERT_EQ(s2->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p)), S_OK);
  EXPECT_EQ(p.cbBuffer, 64);
  p.lActual = 12;
  p.tStart = 7;
  p.tStop = 9;
  // The flags decide which fields count: the first two make tStart and tStop valid, the third
  // marks a sync point.
  p.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT;
  ASSERT_EQ(s2->SetProperties(sizeof(p), reinterpret_cast<const BYTE*>(&p)), S_OK);
  EXPECT_EQ(s->GetActualDataLength(), 12);
  EXPECT_EQ(s->IsSyncPoint(), S_OK);
  REFERENCE_TIME a = 0, b = 0;
  EXPECT_EQ(s->GetTime(&a, &b), S_OK);
  EXPECT_EQ(b, 9);
  // A record naming another buffer, or an actual length past the buffer, changes nothing.
  BYTE other[4];
  AM_SAMPLE2_PROPERTIES bad = p;
  bad.pbBuffer = other;
  // The length 3 would fit either buffer, so only the foreign pointer can cause the refusal; being
  // different from 12, it would also show a record applied in part.
  bad.lActual = 3;
  EXPECT_EQ(s2->SetProperties(sizeof(bad), reinterpret_cast<const BYTE*>(&bad)), E_INVALIDARG);
  // Starts again from the accepted record, so that the length, one byte past the 64, is the only
  // thing wrong.
  bad = p;
  bad.lActual = 65;
  EXPECT_EQ(s2->SetProperties(sizeof(bad), reinterpret_cast<const BYTE*>(&bad)), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->GetActualDataLength(), 12);
}

TEST(MemAllocator, OutstandingSampleKeepsItsAllocator) {
  Ref<IMediaSample> s;
  {
    Ref<IMemAllocator> alloc = CommittedAllocator(2, 16);
    ASSERT_EQ(alloc->GetBuffer(Out(s), nullptr, nullptr, 0), S_OK);
    // The allocator is decommitted and loses the test's only reference while a sample is out; the
    // sample alone must keep the memory valid.
    alloc->Decommit();
  }
  BYTE* p = nullptr;
  ASSERT_EQ(s->GetPointer(&p), S_OK);
  std::memset(p, 0x5A, 16);  // the block is still there (ASan checks)
  s.reset();
}

namespace {

// Takes every sample of alloc; their pointers (after the prefix) in *ptrs.
std::vector<Ref<IMediaSample>> TakeAllocatorSamplesForCache(IMemAllocator* alloc, long count,
                                                            std::vector<BYTE*>* ptrs) {
  std::vector<Ref<IMediaSample>> out(static_cast<std::size_t>(count));
  for (auto& s : out) {
    EXPECT_EQ(alloc->GetBuffer(Out(s), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    BYTE* p = nullptr;
    if (s)
      s->GetPointer(&p);
    // A null is stored for a failed buffer, so that the pointers appended here stay in step with
    // the returned samples.
    ptrs->push_back(p);
  }
  return out;
}

}  // namespace

// A freed mapped block is kept for the next commit of a size it fits, and
// comes back zeroed although its last user wrote every byte it was given.
TEST(MemAllocator, FreedMappedBlocksAreReusedZeroed) {
  struct Row {
    const char* name;
    ALLOCATOR_PROPERTIES first, second;
    std::size_t kept;  // blocks in the cache after the first decommit
    bool reused;
  };
  constexpr long K = 1024;
  // A kept block is reused if it is large enough and at most twice the request: 512K serves 2 *
  // 150K = 300K, but 4096K does not serve 256K.
  const Row rows[] = {
      {"same size", {1, 256 * K, 1, 0}, {1, 256 * K, 1, 0}, 1, true},
      {"same size, several buffers with prefixes", {4, 100 * K, 64, 32}, {4, 100 * K, 64, 32}, 1, true},
      {"next size up", {1, 512 * K, 1, 0}, {2, 150 * K, 1, 0}, 1, true},
      {"other layout, same bytes", {2, 256 * K, 1, 0}, {1, 512 * K, 1, 0}, 1, true},
      {"too small for the request", {1, 256 * K, 1, 0}, {1, 512 * K, 1, 0}, 1, false},
      {"more than twice the request", {1, 4096 * K, 1, 0}, {1, 256 * K, 1, 0}, 1, false},
      {"small blocks are not mapped", {1, 64 * K, 1, 0}, {1, 64 * K, 1, 0}, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Blocks left by an earlier row would change both the count and the choice of block.
    dshow::FlushMappedBlockCache();
    std::vector<BYTE*> firstPtrs, secondPtrs;
    {
      Ref<IMemAllocator> alloc = CommittedAllocator(r.first.cBuffers, r.first.cbBuffer, r.first.cbAlign, r.first.cbPrefix);
      auto samples = TakeAllocatorSamplesForCache(alloc.get(), r.first.cBuffers, &firstPtrs);
      for (auto& s : samples)
        if (s) {
          BYTE* p = nullptr;
          s->GetPointer(&p);
          // Starts at the prefix and covers prefix and buffer, so that the zero check later meets
          // memory that was dirty throughout each sample.
          std::memset(p - r.first.cbPrefix, 0xA5, static_cast<std::size_t>(s->GetSize() + r.first.cbPrefix));
        }
      // The samples go before the decommit, since a block with a sample outstanding stays with its
      // allocator.
      samples.clear();
      ASSERT_EQ(alloc->Decommit(), S_OK);
    }
    EXPECT_EQ(dshow::GetMappedBlockCacheState().blocks, r.kept);
    Ref<IMemAllocator> alloc = CommittedAllocator(r.second.cBuffers, r.second.cbBuffer, r.second.cbAlign, r.second.cbPrefix);
    auto samples = TakeAllocatorSamplesForCache(alloc.get(), r.second.cBuffers, &secondPtrs);
    // Mapped blocks start on a page: the lowest sample's prefix starts the block.
    const BYTE* firstBlock = *std::min_element(firstPtrs.begin(), firstPtrs.end()) - r.first.cbPrefix;
    const BYTE* secondBlock = *std::min_element(secondPtrs.begin(), secondPtrs.end()) - r.second.cbPrefix;
    if (r.kept > 0) {  // (the heap may give a small block's address again)
      EXPECT_EQ(firstBlock == secondBlock, r.reused);
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_TRUE(samples[i]);
      const std::size_t n = static_cast<std::size_t>(samples[i]->GetSize() + r.second.cbPrefix);
      const BYTE* p = secondPtrs[i] - r.second.cbPrefix;
      EXPECT_EQ(std::count(p, p + n, BYTE{0}), static_cast<std::ptrdiff_t>(n)) << "sample " << i;
    }
    // The second allocator is still committed: a reused block has left the cache, one that did not
    // fit is still in it.
    EXPECT_EQ(dshow::GetMappedBlockCacheState().blocks, r.reused ? 0u : r.kept);
  }
  dshow::FlushMappedBlockCache();
}

// The cache holds at most 4 blocks and 16 MiB, the most recently freed; a
// block larger than that is unmapped at once.
TEST(MemAllocator, MappedBlockCacheStaysWithinItsBound) {
  dshow::FlushMappedBlockCache();
  struct Row {
    const char* name;
    long count, size;
    std::size_t blocks, bytes;  // upper bounds after each decommit
  };
  constexpr long M = 1024 * 1024;
  // The cache is not flushed between rows. Two blocks of 6 MiB plus a byte fit into 16 MiB and a
  // third does not; the 20 MiB block then leaves those two in place, hence the same figures in the
  // last row.
  const Row rows[] = {
      {"many small blocks", 7, M / 2, 4, 4 * (M / 2 + 1)},
      {"blocks that fill the bytes", 4, 6 * M, 2, 12 * M + 2},
      {"a block larger than the cache", 1, 20 * M, 2, 12 * M + 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Ref<IMemAllocator>> allocs;
    // All allocators are committed before the first decommit; otherwise each commit could take the
    // block just freed and the cache would never fill.
    for (long i = 0; i < r.count; ++i)
      allocs.push_back(CommittedAllocator(1, r.size));
    for (auto& a : allocs) {
      ASSERT_EQ(a->Decommit(), S_OK);
      const auto st = dshow::GetMappedBlockCacheState();
      EXPECT_LE(st.blocks, 4u);
      EXPECT_LE(st.bytes, std::size_t{16} << 20);
    }
    // The row's own figures must be met exactly, once its last allocator has decommitted.
    const auto st = dshow::GetMappedBlockCacheState();
    EXPECT_EQ(st.blocks, r.blocks);
    EXPECT_EQ(st.bytes, r.bytes);
  }
  dshow::FlushMappedBlockCache();
  EXPECT_EQ(dshow::GetMappedBlockCacheState().blocks, 0u);
}

TEST(SeekingPassThru, ForwardsToThePeerWithoutCountingThePin) {
  StartRunTime();
  auto* input = Create<dsfakes::PeerPin>(PINDIR_INPUT);
  auto* upstream = Create<dsfakes::PeerPin>(PINDIR_OUTPUT);
  Ref<IPin> inputRef(input), upstreamRef(upstream);
  upstream->seeking = true;
  upstream->stopPosition = 4242;
  input->connected = upstreamRef;
  for (BOOL rendering : {FALSE, TRUE}) {
    SCOPED_TRACE(rendering ? "renderer" : "filter");
    Ref<IUnknown> unk;
    ASSERT_EQ(CoCreateInstance(CLSID_SeekingPassThru, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unk.out()), S_OK);
    Ref<IMediaSeeking> seeking;
    // The seeking interfaces appear only after Init has named the pin.
    EXPECT_EQ(unk->QueryInterface(IID_IMediaSeeking, seeking.out()), E_NOINTERFACE);
    Ref<ISeekingPassThru> init = As<ISeekingPassThru>(unk);
    const std::int32_t before = input->RefCount();
    ASSERT_EQ(init->Init(rendering, input), S_OK);
    // The pass-through holds the pin without a reference, so the pin has to outlive it.
    EXPECT_EQ(input->RefCount(), before);
    EXPECT_EQ(init->Init(rendering, input), E_FAIL);
    ASSERT_EQ(unk->QueryInterface(IID_IMediaSeeking, seeking.out()), S_OK);
    LONGLONG stop = 0;
    EXPECT_EQ(seeking->GetStopPosition(&stop), S_OK);
    // The value was set on the upstream pin, so the call went from the input pin through its
    // connection to the peer.
    EXPECT_EQ(stop, 4242);
    // One object: the position interface answers the pass-through's unknown.
    Ref<IUnknown> back;
    ASSERT_EQ(seeking->QueryInterface(IID_IUnknown, back.out()), S_OK);
    EXPECT_EQ(back.get(), unk.get());
    Ref<IMediaPosition> position;
    EXPECT_EQ(unk->QueryInterface(IID_IMediaPosition, position.out()), S_OK);
  }
  input->Unhook();
}

TEST(SeekingPassThru, AggregatedOnlyThroughItsUnknown) {
  StartRunTime();
  // A minimal aggregating object: it answers IUnknown itself and passes every other interface
  // request to the inner object.
  struct Outer : TInterfacedObject, IInterface {
    Ref<IUnknown> inner;
    HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override {
      if (iid == IID_IUnknown)
        return QueryInterfaceTable<IInterface>(this, iid, obj);
      return inner->QueryInterface(iid, obj);
    }
    std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
    std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  };
  Ref<IInterface> outer = Make<Outer, IInterface>();
  auto* o = static_cast<Outer*>(outer.get());
  Ref<IMediaSeeking> direct;
  // COM lets an aggregated object be created only through IUnknown, since the outer object needs
  // the inner one's own unknown to control its lifetime.
  EXPECT_EQ(CoCreateInstance(CLSID_SeekingPassThru, outer.get(), CLSCTX_INPROC_SERVER, IID_IMediaSeeking,
                             direct.out()),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CoCreateInstance(CLSID_SeekingPassThru, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, o->inner.out()),
            S_OK);
  Ref<ISeekingPassThru> init;
  ASSERT_EQ(outer->QueryInterface(IID_ISeekingPassThru, init.out()), S_OK);
  Ref<IUnknown> identity;
  ASSERT_EQ(init->QueryInterface(IID_IUnknown, identity.out()), S_OK);
  // An interface of the inner object must lead back to the outer unknown, so that both appear as
  // one object.
  EXPECT_EQ(identity.get(), outer.get());
  // Under aggregation this interface counts on the outer object, not the inner one, so it must be
  // released before o->inner, whose release can destroy the object it points into.
  init.reset();
  identity.reset();
  o->inner.reset();
}
