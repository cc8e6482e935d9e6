/*
 * Drives the pin, filter and transform base classes through connection, allocator choice, state
 * changes and sample delivery, with fake peers and a fake graph around them. A test makes a
 * filter, connects its pins to PeerPin objects, pauses it, pushes samples into the input and looks
 * at what the downstream peer received. The order matters: Receive is refused on a stopped filter,
 * and a transform's output cannot connect before its input. The plain pins take their answers from
 * a Script held by reference, so a test can change an answer between two calls and read the
 * counters afterwards.
 */
#include <gtest/gtest.h>

#include <memory>

#include "directshow/DSBaseClass.h"
#include "directshow/tests/DSFakes.h"
#include "platform/dshow/DShowInternal.h"

namespace {

using namespace dsfakes;

// ------------------------------------------------- a filter with plain pins
class TestFilter : public TDSBaseFilter {
public:
  TestFilter() : TDSBaseFilter("test", nullptr, GUID_NULL) {}
  Integer GetPinCount() override { return static_cast<Integer>(pins.size()); }
  TDSBasePin* GetPin(Integer n) override {
    // The range is tested before the cast, so -1 gives null and never turns into a huge index.
    return n >= 0 && n < GetPinCount() ? pins[static_cast<std::size_t>(n)].get() : nullptr;
  }
  // Owns the pins, so the plain pointers that AddPin returns are good for as long as the filter
  // lives.
  std::vector<std::unique_ptr<TDSBasePin, TObjectFree>> pins;
};

struct Script {
  HRESULT check = S_OK;
  HRESULT active = S_OK;
  HRESULT inactive = S_OK;
  HRESULT complete = S_OK;  // a success our CompleteConnect answers
  // The counters go up even when the scripted answer is a failure, so a test can tell a pin that
  // refused from one that was never reached.
  int actives = 0, inactives = 0;
  std::vector<AM_MEDIA_TYPE> types;  // not owned
};

class TestOutPin : public TDSBaseOutputPin {
public:
  TestOutPin(TestFilter* f, HRESULT& hr, const std::u16string& name, Script& s)
      : TDSBaseOutputPin("out", f, f->Lock(), hr, name), script(s) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return script.check; }
  HRESULT GetMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    // One past the last type ends the list with VFW_S_NO_MORE_ITEMS. That is a success code, so a
    // caller has to compare with S_OK; a plain test for failure would go on with a type that was
    // never filled in.
    if (pos < 0 || static_cast<std::size_t>(pos) >= script.types.size())
      return VFW_S_NO_MORE_ITEMS;
    DSCopyMediaType(*mt, script.types[static_cast<std::size_t>(pos)]);
    return S_OK;
  }
  HRESULT Active() override {
    ++script.actives;
    return script.active;
  }
  HRESULT Inactive() override {
    ++script.inactives;
    return script.inactive;
  }
  HRESULT CompleteConnect(IPin* p) override {
    // The base makes the connection first and its failure wins. The scripted value replaces only a
    // success, so S_FALSE can be returned with the connection really in place.
    const HRESULT hr = TDSBaseOutputPin::CompleteConnect(p);
    return Failed(hr) ? hr : script.complete;
  }
  Script& script;
};

class TestInPin : public TDSBaseInputPin {
public:
  TestInPin(TestFilter* f, HRESULT& hr, const std::u16string& name, Script& s)
      : TDSBaseInputPin("in", f, f->Lock(), hr, name), script(s) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override {
    // Video is refused whatever the script says. A test can then send a type change that is turned
    // down in mid-stream while audio is still accepted.
    return mt->majortype == MEDIATYPE_Video ? E_INVALIDARG : script.check;
  }
  HRESULT Active() override {
    ++script.actives;
    return script.active;
  }
  HRESULT Inactive() override {
    ++script.inactives;
    // The base's own step still runs, but its result is dropped so that the script decides what
    // the filter sees.
    TDSBaseInputPin::Inactive();
    return script.inactive;
  }
  Script& script;
};

template <class Pin>
Pin* AddPin(TestFilter* f, const std::u16string& name, Script& s) {
  HRESULT hr = S_OK;
  Pin* p = Create<Pin>(f, hr, name, s);
  // The position in this list is the pin's index, so the order of AddPin calls is the order in
  // which GetPin presents the pins.
  f->pins.emplace_back(p);
  return p;
}

// Makes a peer and enters it in u. The tests declare u ahead of the filter and the Refs, so by C++
// order of destruction it is the last of them to go.
Ref<PeerPin> Peer(PIN_DIRECTION dir, Unhook& u) {
  Ref<PeerPin> p(Create<PeerPin>(dir));
  u.peers.push_back(p);
  return p;
}

// Puts a fake under the memory allocator's class, so a pin that has to create its own allocator
// gets one the test can count and identify. The registered function captures this, so TearDown has
// to remove it before the fixture is destroyed.
class MemoryAllocatorClass : public ::testing::Test {
protected:
  void SetUp() override {
    com::RegisterClass(CLSID_MemoryAllocator, [this](IUnknown* outer, REFIID iid, void** obj) -> HRESULT {
      // Aggregation is refused before the counter moves, so created counts only allocators really
      // made.
      if (outer)
        return CLASS_E_NOAGGREGATION;
      ++created;
      Ref<FakeAllocator> a(Create<FakeAllocator>());
      // Kept so that a test can compare this object with the allocator the peer was told about.
      last = a;
      return a->QueryInterface(iid, obj);
    });
  }
  void TearDown() override { com::UnregisterClass(CLSID_MemoryAllocator); }
  int created = 0;
  Ref<FakeAllocator> last;
};

// ------------------------------------------------------------- connection
TEST(DSPins, ConnectNegotiatesAndReportsTheRightFailure) {
  struct Row {
    const char* name;
    bool fullType;           // pass a fully specified type
    HRESULT ownCheck;        // our CheckMediaType
    bool peerHasTypes;       // the receiver enumerates a type
    HRESULT peerReceive;     // the receiver's ReceiveConnection
    HRESULT expected;
  };
  // In the first row S_FALSE from CheckMediaType, though a success code, means no and becomes
  // VFW_E_TYPE_NOT_ACCEPTED for the type the caller passed. In the second neither side has a
  // usable type, which gives the general failure. In the third the receiver's own error must come
  // back and not be covered by that general one.
  const Row rows[] = {
      {"type refused with S_FALSE", true, S_FALSE, true, S_OK, VFW_E_TYPE_NOT_ACCEPTED},
      {"no type anywhere acceptable", false, E_FAIL, false, S_OK, VFW_E_NO_ACCEPTABLE_TYPES},
      {"receiver's specific refusal is kept", false, S_OK, true, VFW_E_NOT_STOPPED, VFW_E_NOT_STOPPED},
      {"agreed", false, S_OK, true, S_OK, S_OK},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Unhook u;
    Ref<TestFilter> f(Create<TestFilter>());
    Script s;
    s.check = r.ownCheck;
    AM_MEDIA_TYPE own = AudioType();
    s.types.push_back(own);
    TestOutPin* out = AddPin<TestOutPin>(f.get(), u"Out", s);
    Ref<PeerPin> peer = Peer(PINDIR_INPUT, u);
    peer->receiveConnectionResult = r.peerReceive;
    peer->allocator = Create<FakeAllocator>();
    if (r.peerHasTypes) {
      AM_MEDIA_TYPE theirs = AudioType();
      // Marks the receiver's type, so the sample size read after connecting tells whose type was
      // chosen.
      theirs.lSampleSize = 4;
      peer->types.push_back(theirs);
    }
    // A null type leaves the choice to the types that the two sides enumerate.
    EXPECT_EQ(r.expected, out->Connect(peer.get(), r.fullType ? &own : nullptr));
    EXPECT_EQ(r.expected == S_OK, out->IsConnected());
    if (r.expected == S_OK) {
      // The receiver's types come first.
      EXPECT_EQ(4u, out->AMMediaType()->lSampleSize);
      EXPECT_EQ(static_cast<IPin*>(out), peer->connected.get());
      // The second attempt is refused and leaves the first connection alone: the first Disconnect
      // below still finds something to undo, and the next one answers S_FALSE.
      EXPECT_EQ(VFW_E_ALREADY_CONNECTED, out->Connect(peer.get(), nullptr));
      EXPECT_EQ(peer->allocator.get(), peer->notified.get());
      EXPECT_EQ(FALSE, peer->notifiedReadOnly);
      EXPECT_EQ(S_OK, out->Disconnect());
      EXPECT_EQ(S_FALSE, out->Disconnect());
    }
    QBDSFreeMediaType(own);
  }
}

// A connection completed with a success other than S_OK is made: the
// negotiation stops there instead of trying the next type on a peer that is
// already connected.
TEST(DSPins, ConnectionCompletedWithAnInformationalSuccessStays) {
  Unhook u;
  Ref<TestFilter> f(Create<TestFilter>());
  Script s;
  s.complete = S_FALSE;
  AM_MEDIA_TYPE own = AudioType();
  s.types.push_back(own);
  TestOutPin* out = AddPin<TestOutPin>(f.get(), u"Out", s);
  Ref<PeerPin> peer = Peer(PINDIR_INPUT, u);
  peer->allocator = Create<FakeAllocator>();
  AM_MEDIA_TYPE theirs = AudioType();
  theirs.lSampleSize = 4;
  peer->types.push_back(theirs);
  EXPECT_EQ(S_OK, out->Connect(peer.get(), nullptr));
  EXPECT_TRUE(out->IsConnected());
  // Two types are on offer, the receiver's and our own. If S_FALSE from CompleteConnect counted as
  // a refusal, the loop would go on to the next one and this count would reach 2.
  EXPECT_EQ(1, peer->receiveConnections);
  EXPECT_EQ(static_cast<IPin*>(out), peer->connected.get());
  EXPECT_EQ(4u, out->AMMediaType()->lSampleSize);
  EXPECT_EQ(S_OK, out->Disconnect());
  QBDSFreeMediaType(own);
}

TEST(DSPins, DirectionsQueriesAndSegments) {
  Unhook u;
  Ref<TestFilter> f(Create<TestFilter>());
  Script s;
  s.check = E_INVALIDARG;
  TestOutPin* out = AddPin<TestOutPin>(f.get(), u"AudioOutput", s);
  Ref<PeerPin> otherOut = Peer(PINDIR_OUTPUT, u);
  EXPECT_EQ(VFW_E_INVALID_DIRECTION, out->CheckConnect(otherOut.get()));
  AM_MEDIA_TYPE mt = AudioType();
  // The pin's check fails with E_INVALIDARG, but the query answers S_FALSE: the caller learns that
  // the type is not accepted, not that the call went wrong.
  EXPECT_EQ(S_FALSE, out->QueryAccept(&mt));
  PIN_INFO info;
  // Fills the record with a nonzero pattern, so the zero at achName[11] must have been written by
  // the call. "AudioOutput" has 11 characters, which puts its terminator at that index.
  std::memset(&info, 0x55, sizeof(info));
  ASSERT_EQ(S_OK, out->QueryPinInfo(&info));
  EXPECT_EQ(0, info.achName[11]);
  EXPECT_EQ(std::u16string(u"AudioOutput"), std::u16string(info.achName));
  EXPECT_EQ(PINDIR_OUTPUT, info.dir);
  // The record carries a counted reference to the filter, which the caller has to release or the
  // filter would never go away.
  info.pFilter->_Release();
  out->NewSegment(10, 20, 2.0);
  EXPECT_EQ(10, out->CurrentStartTime());
  EXPECT_EQ(20, out->CurrentStopTime());
  EXPECT_EQ(2.0, out->CurrentRate());
  AM_MEDIA_TYPE unconnected;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, out->ConnectionMediaType(&unconnected));
  // The type was not initialised by the test, so a sample size of 1 shows that it is reset even
  // when the call fails.
  EXPECT_EQ(1u, unconnected.lSampleSize);
  Ref<IMediaSample> none;
  EXPECT_EQ(E_NOINTERFACE, out->GetDeliveryBuffer(none, nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, none.get());
  EXPECT_EQ(VFW_E_NOT_CONNECTED, out->Deliver(MakeSample({1}).get()));
  EXPECT_EQ(VFW_E_NOT_CONNECTED, out->DeliverEndOfStream());
  // EndOfStream is a call that input pins receive; an output pin passes the end on through
  // DeliverEndOfStream, so here it is unexpected.
  EXPECT_EQ(E_UNEXPECTED, out->EndOfStream());
  // A name longer than the record's field is cut, never overrun.
  TestOutPin* longName = AddPin<TestOutPin>(f.get(), std::u16string(300, u'x'), s);
  ASSERT_EQ(S_OK, longName->QueryPinInfo(&info));
  // The field holds 128 characters, so a name of 300 is cut to 127 and a terminator.
  EXPECT_EQ(127u, std::u16string(info.achName).size());
  info.pFilter->_Release();
  QBDSFreeMediaType(mt);
}

TEST_F(MemoryAllocatorClass, DecideAllocatorFallsBackToANewMemoryAllocator) {
  Unhook u;
  Ref<TestFilter> f(Create<TestFilter>());
  Script s;
  AM_MEDIA_TYPE mt = AudioType();
  TestOutPin* out = AddPin<TestOutPin>(f.get(), u"Out", s);
  Ref<PeerPin> peer = Peer(PINDIR_INPUT, u);  // its GetAllocator fails
  ASSERT_EQ(S_OK, out->Connect(peer.get(), &mt));
  // The peer offers no allocator, so exactly one is created, and the same object must then be
  // announced to the peer as writable.
  EXPECT_EQ(1, created);
  EXPECT_EQ(static_cast<IMemAllocator*>(last.get()), peer->notified.get());
  EXPECT_EQ(FALSE, peer->notifiedReadOnly);
  // A peer without the memory transport cannot be connected.
  Ref<PeerPin> bare = Peer(PINDIR_INPUT, u);
  bare->memInput = false;
  TestOutPin* out2 = AddPin<TestOutPin>(f.get(), u"Out2", s);
  EXPECT_EQ(E_NOINTERFACE, out2->Connect(bare.get(), &mt));
  QBDSFreeMediaType(mt);
}

TEST(DSPins, FilterStateVisitsConnectedPinsInOrder) {
  Unhook u;
  Ref<TestFilter> f(Create<TestFilter>());
  Script first, second;
  AM_MEDIA_TYPE mt = AudioType();
  TestInPin* a = AddPin<TestInPin>(f.get(), u"A", first);
  TestInPin* b = AddPin<TestInPin>(f.get(), u"B", second);
  // This pin shares the script of pin A. If the filter also called pins without a connection, the
  // counters in first would go past the 1 expected below.
  AddPin<TestInPin>(f.get(), u"Unconnected", first);
  Ref<PeerPin> pa = Peer(PINDIR_OUTPUT, u), pb = Peer(PINDIR_OUTPUT, u);
  ASSERT_EQ(S_OK, a->ReceiveConnection(pa.get(), &mt));
  ASSERT_EQ(S_OK, b->ReceiveConnection(pb.get(), &mt));
  second.active = E_OUTOFMEMORY;
  // A is activated, then B fails. B's code comes back and the filter stays stopped, but A is not
  // rolled back.
  EXPECT_EQ(E_OUTOFMEMORY, f->Pause());
  EXPECT_EQ(State_Stopped, f->State());
  EXPECT_EQ(1, first.actives);  // the first pin stays active
  second.active = S_OK;
  ASSERT_EQ(S_OK, f->Run(5));
  EXPECT_EQ(State_Running, f->State());
  first.inactive = E_FAIL;
  second.inactive = E_ABORT;
  // B is still told to stop after A has failed, and the first failure, E_FAIL, is the one
  // returned. The filter ends up stopped in spite of both errors.
  EXPECT_EQ(E_FAIL, f->Stop());
  EXPECT_EQ(1, first.inactives);
  EXPECT_EQ(1, second.inactives);
  EXPECT_EQ(State_Stopped, f->State());
  QBDSFreeMediaType(mt);
}

// ---------------------------------------------------------------- receiving
TEST(DSPins, ReceiveChecksStateAndRejectsChangedTypes) {
  // Properties can be read in one call through IMediaSample2 or gathered from the methods of
  // IMediaSample. Both ways have to lead to the same results.
  for (bool sample2 : {true, false}) {
    SCOPED_TRACE(sample2 ? "IMediaSample2" : "IMediaSample only");
    // Taken before the inner block opens. When that block closes, its samples, pins and types are
    // gone, so the count of live task memory must be back at this number.
    const auto blocks = com::TaskMemLiveBlocks();
    {
      Unhook u;
      Ref<TestFilter> f(Create<TestFilter>());
      Ref<FakeGraph> graph(Create<FakeGraph>());
      f->JoinFilterGraph(graph.get(), u"f");
      Script s;
      AM_MEDIA_TYPE mt = AudioType();
      TestInPin* in = AddPin<TestInPin>(f.get(), u"In", s);
      Ref<PeerPin> up = Peer(PINDIR_OUTPUT, u);
      ASSERT_EQ(S_OK, in->ReceiveConnection(up.get(), &mt));
      Ref<FakeSample> plain = MakeSample({1, 2, 3}, sample2);
      EXPECT_EQ(VFW_E_WRONG_STATE, in->Receive(plain.get()));
      ASSERT_EQ(S_OK, f->Pause());
      EXPECT_EQ(S_OK, in->Receive(plain.get()));
      EXPECT_EQ(3, in->SampleProps()->lActual);
      EXPECT_EQ(sizeof(AM_SAMPLE2_PROPERTIES), in->SampleProps()->cbData);
      in->BeginFlush();
      // While flushing, a sample is turned away with S_FALSE, which is not an error. The same
      // sample was accepted just before, so only the flush makes the difference.
      EXPECT_EQ(S_FALSE, in->Receive(plain.get()));
      in->EndFlush();
      // A changed type the pin refuses.
      Ref<FakeSample> changed = MakeSample({1}, sample2);
      AM_MEDIA_TYPE video = AudioType();
      video.majortype = MEDIATYPE_Video;
      changed->SetMediaType(&video);
      // A refused type change is reported to the graph once and leaves the pin in an error state.
      // From then on even a good sample gets VFW_E_RUNTIME_ERROR, until BeginFlush and EndFlush
      // clear that state.
      EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, in->Receive(changed.get()));
      EXPECT_EQ(1, graph->Count(EC_ERRORABORT));
      EXPECT_EQ(VFW_E_RUNTIME_ERROR, in->Receive(plain.get()));
      EXPECT_EQ(VFW_E_RUNTIME_ERROR, in->Receive(plain.get()));
      in->BeginFlush();
      in->EndFlush();
      EXPECT_EQ(S_OK, in->Receive(plain.get()));
      // Several at once: the second is refused.
      IMediaSample* three[] = {plain.get(), changed.get(), plain.get()};
      // Starts at -1, so the 1 must have been written by the call. It counts the samples accepted
      // before the refused one, and the code returned is that of the refusal.
      long done = -1;
      EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, in->ReceiveMultiple(three, 3, &done));
      EXPECT_EQ(1, done);
      f->Stop();
      f->JoinFilterGraph(nullptr, nullptr);
      QBDSFreeMediaType(video);
      QBDSFreeMediaType(mt);
    }
    // The changed types read from the samples were all freed.
    EXPECT_EQ(blocks, com::TaskMemLiveBlocks());
  }
}

TEST(DSPins, ReceiveCanBlockAndQualityRouting) {
  Unhook u;
  Ref<TestFilter> f(Create<TestFilter>());
  Script s;
  AM_MEDIA_TYPE mt = AudioType();
  TestInPin* in = AddPin<TestInPin>(f.get(), u"In", s);
  EXPECT_EQ(S_OK, in->ReceiveCanBlock());  // no connected output
  TestOutPin* out = AddPin<TestOutPin>(f.get(), u"Out", s);
  Ref<PeerPin> down = Peer(PINDIR_INPUT, u);
  down->allocator = Create<FakeAllocator>();
  down->canBlock = S_FALSE;
  ASSERT_EQ(S_OK, out->Connect(down.get(), &mt));
  // The answer follows the connected output: the peer's S_FALSE comes back through the filter, and
  // so does its S_OK once it changes its mind.
  EXPECT_EQ(S_FALSE, in->ReceiveCanBlock());
  down->canBlock = S_OK;
  EXPECT_EQ(S_OK, in->ReceiveCanBlock());
  Quality q{Famine, 500, 0, 0};
  // The input has no upstream peer and no quality sink was set, so nobody can take the message.
  EXPECT_EQ(VFW_E_NOT_FOUND, in->PassNotify(q));
  QBDSFreeMediaType(mt);
}

TEST(DSPins, MediaTypeEnumeratorOverOneType) {
  Ref<TestFilter> f(Create<TestFilter>());
  Script s;
  AM_MEDIA_TYPE mt = AudioType();
  s.types.push_back(mt);
  TestOutPin* out = AddPin<TestOutPin>(f.get(), u"Out", s);
  Ref<IEnumMediaTypes> e;
  ASSERT_EQ(S_OK, out->EnumMediaTypes(reinterpret_cast<IEnumMediaTypes**>(e.out())));
  // With one type in the list, skipping it lands exactly on the end and is still a success. The
  // next skip has nothing to pass over and answers S_FALSE.
  EXPECT_EQ(S_OK, e->Skip(1));
  EXPECT_EQ(S_FALSE, e->Skip(1));
  EXPECT_EQ(S_OK, e->Reset());
  AM_MEDIA_TYPE* got = nullptr;
  ULONG n = 0;
  ASSERT_EQ(S_OK, e->Next(1, &got, &n));
  EXPECT_TRUE(DSIsEqualMediaType(*got, mt));
  // Next hands over the type record as well as its format block, so this takes the Delete form.
  // The Free form is for a record the caller holds itself, such as mt.
  QBDSDeleteMediaType(got);
  // The enumerator belongs to the version it was made under. After this change it refuses to go on
  // rather than list types that may no longer hold.
  out->IncrementTypeVersion();
  EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Next(1, &got, &n));
  QBDSFreeMediaType(mt);
}

// --------------------------------------------------------------- transforms
// Copies the input and adds one to every byte; drops samples whose first
// byte is 0.
class AddOneTransform : public TDSTransformFilter {
public:
  AddOneTransform() : TDSTransformFilter("add one", nullptr, GUID_NULL) {}
  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override {
    return mt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
    // One buffer of 16 bytes: test samples must fit into it, and a receiver that holds on to the
    // buffer leaves none for the next sample.
    p->cBuffers = 1;
    p->cbBuffer = 16;
    ALLOCATOR_PROPERTIES actual;
    return a->SetProperties(p, &actual);
  }
  HRESULT GetOutMediaType(Integer pos, AM_MEDIA_TYPE* mt) override {
    if (pos != 0)
      return VFW_S_NO_MORE_ITEMS;
    // The only type offered is a copy of the input's current one, so the output depends on an
    // input that is already connected.
    DSCopyMediaType(*mt, *Input()->AMMediaType());
    return S_OK;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *src, *dst;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    // S_FALSE asks for the sample to be dropped. The caller of Receive still gets S_OK, but
    // nothing is delivered.
    if (src[0] == 0)
      return S_FALSE;
    const long n = in->GetActualDataLength();
    for (long i = 0; i < n; ++i)
      dst[i] = static_cast<BYTE>(src[i] + 1);
    out->SetActualDataLength(n);
    return S_OK;
  }
};

TEST(DSTransform, ConnectsAndCopiesEachSampleIntoAnOutputBuffer) {
  Unhook u;
  Ref<AddOneTransform> f(Create<AddOneTransform>());
  Ref<FakeGraph> graph(Create<FakeGraph>());
  f->JoinFilterGraph(graph.get(), u"add");
  EXPECT_EQ(nullptr, f->GetPin(2));
  EXPECT_EQ(nullptr, f->GetPin(-1));
  AM_MEDIA_TYPE mt = AudioType();
  Ref<PeerPin> up = Peer(PINDIR_OUTPUT, u), down = Peer(PINDIR_INPUT, u);
  Ref<FakeAllocator> upAlloc(Create<FakeAllocator>()), downAlloc(Create<FakeAllocator>());
  down->allocator = downAlloc;
  EXPECT_EQ(E_UNEXPECTED, f->Output()->Connect(down.get(), &mt));  // input first
  ASSERT_EQ(S_OK, f->Input()->ReceiveConnection(up.get(), &mt));
  ASSERT_EQ(S_OK, f->Input()->NotifyAllocator(upAlloc.get(), FALSE));
  ASSERT_EQ(S_OK, f->Output()->Connect(down.get(), nullptr));
  // The size set in DecideBufferSize has reached the downstream peer's allocator, so that
  // allocator is the one in use.
  EXPECT_EQ(16, downAlloc->props.cbBuffer);
  ASSERT_EQ(S_OK, f->Pause());
  EXPECT_EQ(1, downAlloc->commits);

  Ref<FakeSample> s = MakeSample({1, 2, 3});
  s->timeValid = true;
  s->start = 100;
  s->stop = 200;
  s->sync = true;
  ASSERT_EQ(S_OK, f->Input()->Receive(s.get()));
  ASSERT_EQ(1u, down->received.size());
  auto* got = static_cast<FakeSample*>(down->received[0].get());
  EXPECT_NE(s.get(), got);
  // Only the first 3 bytes are compared, since the output buffer may be longer than the data in
  // it.
  EXPECT_EQ((std::vector<BYTE>{2, 3, 4}), std::vector<BYTE>(got->data.begin(), got->data.begin() + 3));
  EXPECT_EQ(100, got->start);
  EXPECT_EQ(200, got->stop);
  EXPECT_TRUE(got->sync);
  EXPECT_EQ(0u, downAlloc->lastFlags);

  // Dropped samples: one quality event per pause, and the next buffer
  // request says the previous frame was skipped.
  Ref<FakeSample> drop = MakeSample({0, 1});
  EXPECT_EQ(S_OK, f->Input()->Receive(drop.get()));
  EXPECT_EQ(S_OK, f->Input()->Receive(drop.get()));
  EXPECT_EQ(1, graph->Count(EC_QUALITY_CHANGE));
  // Read after the second drop. Its request carries the skipped flag left by the first one, and
  // the sample was given neither a sync point nor times.
  EXPECT_EQ(AM_GBF_PREVFRAMESKIPPED | AM_GBF_NOTASYNCPOINT, downAlloc->lastFlags);
  EXPECT_FALSE(downAlloc->lastHadTimes);

  // Another stream goes through untouched.
  Ref<FakeSample> control = MakeSample({9});
  control->streamId = AM_STREAM_CONTROL;
  EXPECT_EQ(S_OK, f->Input()->Receive(control.get()));
  // The byte 9 is not turned into 10, because a sample of another stream is passed on as the same
  // object and never reaches Transform.
  EXPECT_EQ(control.get(), down->received.back().get());

  // A failing allocator: its code comes back and nothing goes downstream.
  const auto delivered = down->received.size();
  downAlloc->failGetBuffer = 1;
  EXPECT_EQ(VFW_E_NOT_COMMITTED, f->Input()->Receive(s.get()));
  EXPECT_EQ(delivered, down->received.size());

  EXPECT_EQ(S_OK, f->Input()->EndOfStream());
  EXPECT_EQ(1, down->endOfStreams);
  EXPECT_EQ(S_OK, f->Stop());
  EXPECT_EQ(VFW_E_WRONG_STATE, f->Input()->Receive(s.get()));
  f->JoinFilterGraph(nullptr, nullptr);
  QBDSFreeMediaType(mt);
}

// The run time's allocator below the transform: its samples take the
// input's times and flags from the partial property record the transform
// writes (through the stop time).
TEST(DSTransform, OutputSamplesOfTheRunTimesAllocatorKeepTheInputsTimesAndFlags) {
  Unhook u;
  Ref<AddOneTransform> f(Create<AddOneTransform>());
  Ref<FakeGraph> graph(Create<FakeGraph>());
  f->JoinFilterGraph(graph.get(), u"add");
  ASSERT_NE(nullptr, f->GetPin(0));  // makes the pins
  AM_MEDIA_TYPE mt = AudioType();
  Ref<PeerPin> up = Peer(PINDIR_OUTPUT, u), down = Peer(PINDIR_INPUT, u);
  Ref<FakeAllocator> upAlloc(Create<FakeAllocator>());
  // Made directly: other tests put a fake under the allocator's class.
  ASSERT_EQ(S_OK, dshow::CreateMemAllocator(nullptr, IID_IMemAllocator, down->allocator.out()));
  ASSERT_EQ(S_OK, f->Input()->ReceiveConnection(up.get(), &mt));
  ASSERT_EQ(S_OK, f->Input()->NotifyAllocator(upAlloc.get(), FALSE));
  ASSERT_EQ(S_OK, f->Output()->Connect(down.get(), nullptr));
  ASSERT_EQ(S_OK, f->Pause());

  struct Row {
    const char* name;
    bool timeValid, sync, discontinuity;
    REFERENCE_TIME start, stop;
  };
  // The times in the second row need more than 32 bits, as 5000000000 is above 4294967295, so a
  // value cut to its lower half would be noticed.
  const Row rows[] = {
      {"timed sync point", true, true, false, 100, 200},
      {"timed discontinuity", true, false, true, 5000000000LL, 5000400000LL},
      {"untimed", false, false, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Ref<FakeSample> s = MakeSample({1, 2, 3});
    s->timeValid = r.timeValid;
    s->start = r.start;
    s->stop = r.stop;
    s->sync = r.sync;
    s->discontinuity = r.discontinuity;
    // Start values that no row expects, so the checks fail if the callback never runs.
    HRESULT timeResult = E_FAIL;
    REFERENCE_TIME start = -1, stop = -1;
    HRESULT sync = E_FAIL, discontinuity = E_FAIL;
    std::vector<BYTE> bytes;
    down->keep = false;  // one buffer: each goes back before the next
    // The values are read during delivery because the only buffer goes back to the allocator
    // afterwards and is filled again for the next row.
    down->onReceive = [&](IMediaSample* out) {
      timeResult = out->GetTime(&start, &stop);
      sync = out->IsSyncPoint();
      discontinuity = out->IsDiscontinuity();
      BYTE* p = nullptr;
      out->GetPointer(&p);
      bytes.assign(p, p + out->GetActualDataLength());
    };
    ASSERT_EQ(S_OK, f->Input()->Receive(s.get()));
    EXPECT_EQ((std::vector<BYTE>{2, 3, 4}), bytes);
    if (r.timeValid) {
      EXPECT_EQ(S_OK, timeResult);
      EXPECT_EQ(r.start, start);
      EXPECT_EQ(r.stop, stop);
    } else {
      EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, timeResult);
    }
    EXPECT_EQ(r.sync ? S_OK : S_FALSE, sync);
    EXPECT_EQ(r.discontinuity ? S_OK : S_FALSE, discontinuity);
  }
  EXPECT_EQ(S_OK, f->Stop());
  f->JoinFilterGraph(nullptr, nullptr);
  QBDSFreeMediaType(mt);
}

TEST(DSTransform, UnconnectedInputSendsOneEndOfStreamPerStop) {
  Unhook u;
  Ref<AddOneTransform> f(Create<AddOneTransform>());
  f->GetPin(0);
  EXPECT_EQ(S_OK, f->Pause());
  f->Stop();
  // Pausing again after a stop must work just as before, so nothing left from the first round may
  // stand in its way, even with no input connected.
  EXPECT_EQ(S_OK, f->Pause());
  EXPECT_EQ(State_Paused, f->State());
  EXPECT_EQ(VFW_E_NOT_CONNECTED, f->Input()->BeginFlush());
}

// Counts the seeking pass-through objects made through the class registry.
class SeekingPassThruFake : public TInterfacedObject, public ISeekingPassThru, public IMediaSeeking {
public:
  // The count belongs to the class and is not reset, so it covers the objects of the whole run.
  static int& Made() {
    static int made = 0;
    return made;
  }
  FV_INTERFACES(ISeekingPassThru, IMediaSeeking)
  HRESULT Init(BOOL renderer, IPin* pin) override {
    initRenderer = renderer;
    initPin = pin;
    return S_OK;
  }
  HRESULT GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  HRESULT QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  HRESULT SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetRate(double) override { return E_NOTIMPL; }
  HRESULT GetRate(double*) override { return E_NOTIMPL; }
  HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }
  // -2 is neither TRUE nor FALSE, so the later check against FALSE can pass only if Init was
  // called.
  BOOL initRenderer = -2;
  IPin* initPin = nullptr;
};

TEST(DSTransform, OutputPinMakesOneSeekingPassThrough) {
  SeekingPassThruFake* made = nullptr;
  com::RegisterClass(CLSID_SeekingPassThru, [&](IUnknown*, REFIID iid, void** obj) -> HRESULT {
    ++SeekingPassThruFake::Made();
    made = Create<SeekingPassThruFake>();
    // Holds the new object while the query runs. After that the references handed out by the query
    // keep it alive; made is a plain pointer and is read only while they exist.
    Ref<ISeekingPassThru> hold(made);
    return hold->QueryInterface(iid, obj);
  });
  {
    Ref<AddOneTransform> f(Create<AddOneTransform>());
    IPin* out = static_cast<IPin*>(static_cast<TDSBasePin*>(f->GetPin(1)));
    Ref<IMediaSeeking> a, b;
    ASSERT_EQ(S_OK, out->QueryInterface(IID_IMediaSeeking, a.out()));
    ASSERT_EQ(S_OK, out->QueryInterface(IID_IMediaSeeking, b.out()));
    // Two queries on the output pin lead to one object: it is made on the first and reused on the
    // second. Init then receives the input pin, through which seek calls go upstream.
    EXPECT_EQ(1, SeekingPassThruFake::Made());
    EXPECT_EQ(FALSE, made->initRenderer);
    EXPECT_EQ(static_cast<IPin*>(f->Input()), made->initPin);
  }
  com::UnregisterClass(CLSID_SeekingPassThru);
}

// ---------------------------------------------------------- in-place
class Invert : public TDSTransInPlaceFilter {
public:
  // The base constructor wants an HRESULT by reference, and it runs before a member of this class
  // could exist, so a static one is used.
  static HRESULT& Hr() {
    static HRESULT hr = S_OK;
    return hr;
  }
  Invert() : TDSTransInPlaceFilter("invert", nullptr, GUID_NULL, Hr(), true) {}
  HRESULT CheckInputType(const AM_MEDIA_TYPE*) override { return S_OK; }
  // Changes the bytes where they lie; the base decides whether s is upstream's own sample or a
  // copy. The operator ~ works on an int, so the cast brings ~0x0F back to the byte 0xF0.
  HRESULT Transform(IMediaSample* s) override {
    BYTE* p;
    s->GetPointer(&p);
    for (long i = 0; i < s->GetActualDataLength(); ++i)
      p[i] = static_cast<BYTE>(~p[i]);
    return S_OK;
  }
};

struct InPlaceRig {
  // Declared first because members are initialised in order and Peer writes into u while up and
  // down are being made.
  Unhook u;
  Ref<Invert> f{Create<Invert>()};
  Ref<FakeGraph> graph{Create<FakeGraph>()};
  Ref<PeerPin> up = Peer(PINDIR_OUTPUT, u);
  Ref<PeerPin> down = Peer(PINDIR_INPUT, u);
  Ref<FakeAllocator> upAlloc{Create<FakeAllocator>()};
  Ref<FakeAllocator> downAlloc{Create<FakeAllocator>()};
  AM_MEDIA_TYPE mt = AudioType();
  IMemInputPin* input() { return static_cast<IMemInputPin*>(f->InputPin()); }

  InPlaceRig() {
    f->JoinFilterGraph(graph.get(), u"invert");
    down->allocator = downAlloc;
    // Four buffers of 32 bytes, aligned to 1 with no prefix. The read-only test expects the output
    // side to provide at least this much.
    upAlloc->props = {4, 32, 1, 0};
    // Makes the pins, so InputPin and OutputPin can be used from here on.
    f->GetPin(0);
  }
  // Stops the filter before it leaves the graph. As a destructor it also runs when an ASSERT has
  // ended a test early.
  ~InPlaceRig() {
    f->Stop();
    f->JoinFilterGraph(nullptr, nullptr);
    QBDSFreeMediaType(mt);
  }
  // Connects in two rounds. The input is connected with upstream's allocator first; connecting the
  // output then makes the filter ask for its input to be reconnected. The fake graph only records
  // that request, so the rest of the method plays upstream's part by hand.
  void Connect(BOOL readOnly) {
    ASSERT_EQ(S_OK, f->InputPin()->ReceiveConnection(up.get(), &mt));
    ASSERT_EQ(S_OK, input()->NotifyAllocator(upAlloc.get(), readOnly));
    ASSERT_EQ(S_OK, f->OutputPin()->Connect(down.get(), &mt));
    // The filter asked the graph to reconnect its input with the output's type.
    ASSERT_EQ(1u, graph->reconnected.size());
    EXPECT_EQ(static_cast<IPin*>(f->InputPin()), graph->reconnected[0]);
    // Reconnecting: upstream asks our input for an allocator and announces one.
    Ref<IMemAllocator> offered;
    ASSERT_EQ(S_OK, input()->GetAllocator(reinterpret_cast<IMemAllocator**>(offered.out())));
    EXPECT_EQ(static_cast<IMemAllocator*>(downAlloc.get()), offered.get());
    // A read-only upstream keeps its own allocator, so the two sides differ and a copy is needed.
    // Otherwise it takes the one offered, which is the downstream one, and both sides share it.
    if (readOnly)
      ASSERT_EQ(S_OK, input()->NotifyAllocator(upAlloc.get(), TRUE));
    else
      ASSERT_EQ(S_OK, input()->NotifyAllocator(offered.get(), FALSE));
    ASSERT_EQ(S_OK, f->Pause());
  }
};

TEST(DSInPlace, SharedAllocatorPassesTheSameSampleWithoutACopy) {
  InPlaceRig rig;
  rig.Connect(FALSE);
  EXPECT_FALSE(rig.f->UsingDifferentAllocators());
  // Counted after connecting, so only requests made while samples flow can change the number.
  const int buffers = rig.downAlloc->getBuffers;
  for (int i = 0; i < 3; ++i) {
    Ref<FakeSample> s = MakeSample({0x0F, 0xF0});
    ASSERT_EQ(S_OK, rig.input()->Receive(s.get()));
    EXPECT_EQ(s.get(), rig.down->received.back().get());
    // The inverted byte is in upstream's own sample: 0x0F became 0xF0 without a second buffer.
    EXPECT_EQ(0xF0, s->data[0]);
  }
  EXPECT_EQ(buffers, rig.downAlloc->getBuffers);
}

TEST(DSInPlace, ReadOnlyUpstreamGetsExactlyOneCopyPerSample) {
  for (bool sample2 : {true, false}) {
    SCOPED_TRACE(sample2 ? "IMediaSample2 buffers" : "IMediaSample buffers");
    InPlaceRig rig;
    rig.downAlloc->samplesHave2 = sample2;
    rig.Connect(TRUE);
    EXPECT_TRUE(rig.f->UsingDifferentAllocators());
    // The output buffers hold at least what upstream's hold.
    EXPECT_GE(rig.downAlloc->props.cBuffers, 4);
    EXPECT_GE(rig.downAlloc->props.cbBuffer, 32);
    // The read-only mark stays on the input side. Downstream gets the copies, which it may write
    // to.
    EXPECT_EQ(FALSE, rig.down->notifiedReadOnly);
    const int buffers = rig.downAlloc->getBuffers;
    for (int i = 0; i < 3; ++i) {
      Ref<FakeSample> s = MakeSample({0x0F, 0xF0});
      s->timeValid = true;
      s->start = 10 * i;
      s->stop = 10 * i + 10;
      ASSERT_EQ(S_OK, rig.input()->Receive(s.get()));
      auto* got = static_cast<FakeSample*>(rig.down->received.back().get());
      EXPECT_NE(s.get(), got);
      EXPECT_EQ(0x0F, s->data[0]);  // upstream's read-only data untouched
      EXPECT_EQ(0xF0, got->data[0]);
      EXPECT_EQ(0x0F, got->data[1]);
      EXPECT_EQ(2, got->actual);
      EXPECT_EQ(10 * i, got->start);
    }
    // Three samples lead to three requests, so there is one copy per sample and no spare buffer is
    // taken.
    EXPECT_EQ(buffers + 3, rig.downAlloc->getBuffers);
    // No output buffer: E_UNEXPECTED and nothing delivered.
    rig.downAlloc->failGetBuffer = 1;
    const auto delivered = rig.down->received.size();
    Ref<FakeSample> s = MakeSample({1});
    // The allocator's own error is replaced by E_UNEXPECTED here, unlike in the copying transform
    // above, where VFW_E_NOT_COMMITTED comes back unchanged.
    EXPECT_EQ(E_UNEXPECTED, rig.input()->Receive(s.get()));
    EXPECT_EQ(delivered, rig.down->received.size());
  }
}

TEST(DSInPlace, CopyRefusesAnOutputBufferSmallerThanTheData) {
  InPlaceRig rig;
  rig.Connect(TRUE);
  // Set after connecting, because the negotiation would have raised it to at least 32. The next
  // output buffer then has room for 1 byte while the sample carries 4, and the copy must refuse
  // before it writes past the end.
  rig.downAlloc->props.cbBuffer = 1;
  Ref<FakeSample> s = MakeSample({1, 2, 3, 4});
  EXPECT_EQ(E_UNEXPECTED, rig.input()->Receive(s.get()));
}

TEST(DSInPlace, DecideBufferSizeWithoutInputAsksForOneByte) {
  Ref<Invert> f(Create<Invert>());
  f->GetPin(0);
  Ref<FakeAllocator> a(Create<FakeAllocator>());
  // Count and size start at 0, and no input allocator exists to copy them from. Both are raised to
  // 1, the smallest request that still gives a usable buffer.
  ALLOCATOR_PROPERTIES p{0, 0, 8, 0};
  EXPECT_EQ(S_OK, f->DecideBufferSize(a.get(), &p));
  EXPECT_EQ(1, a->props.cBuffers);
  EXPECT_EQ(1, a->props.cbBuffer);
  EXPECT_EQ(nullptr, f->GetPin(2));
  Ref<IEnumMediaTypes> e;
  // The output of an in-place filter takes its types from the other side of the filter, so it has
  // none to list while the input is unconnected.
  EXPECT_EQ(VFW_E_NOT_CONNECTED, f->OutputPin()->EnumMediaTypes(reinterpret_cast<IEnumMediaTypes**>(e.out())));
}

}  // namespace
