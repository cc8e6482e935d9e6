// The sample block queue and the sample-grabber callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "directshow/DSBufferQueue.h"
#include "directshow/DSSampleGrabber.h"
#include "DSFakes.h"

namespace {

struct QueueTest : ::testing::Test {
  TPXDSBufferQueue* queue = Create<TPXDSBufferQueue>();
  ~QueueTest() override { queue->Free(); }

  // Takes the head block out and answers its data as text (nullopt when empty).
  std::optional<std::string> Take(Int64* start = nullptr, Int64* end = nullptr) {
    const PGZDSBufferQueueNodeHeader node = queue->Get();
    if (!node)
      return std::nullopt;
    std::string data(reinterpret_cast<const char*>(node->Data()), static_cast<std::size_t>(node->BufferSize));
    if (start)
      *start = node->TimeStart;
    if (end)
      *end = node->TimeEnd;
    EXPECT_EQ(node->NextNode, nullptr);
    TPXDSBufferQueue::DestroyBlock(node);
    return data;
  }
};

TEST_F(QueueTest, BlocksComeOutInOrderWithTheirTimes) {
  EXPECT_FALSE(queue->HasData());
  EXPECT_EQ(queue->Get(), nullptr);
  ASSERT_TRUE(queue->Add(10, 20, "abc", 3));
  ASSERT_TRUE(queue->Add(20, 30, "defg", 4));
  ASSERT_TRUE(queue->Add(30, 30, nullptr, 0));
  EXPECT_TRUE(queue->HasData());
  Int64 s = 0, e = 0;
  EXPECT_EQ(Take(&s, &e), "abc");
  EXPECT_EQ(s, 10);
  EXPECT_EQ(e, 20);
  EXPECT_EQ(Take(&s, &e), "defg");
  EXPECT_EQ(Take(&s, &e), "") << "an empty block carries only its times";
  EXPECT_EQ(s, 30);
  EXPECT_FALSE(queue->HasData());
  EXPECT_EQ(queue->Get(), nullptr);
  // Both ends were reset: the queue works again after being emptied.
  ASSERT_TRUE(queue->Add(1, 2, "x", 1));
  EXPECT_EQ(Take(), "x");
  EXPECT_EQ(Take(), std::nullopt);
}

TEST_F(QueueTest, AddMultiJoinsThePiecesIntoOneBlock) {
  const void* pieces[] = {"abc", "12345"};
  const Integer sizes[] = {3, 5};
  ASSERT_TRUE(queue->AddMulti(7, 9, pieces, sizes));
  const PGZDSBufferQueueNodeHeader node = queue->Get();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->BufferSize, 8);
  EXPECT_EQ(std::memcmp(node->Data(), "abc12345", 8), 0);
  TPXDSBufferQueue::DestroyBlock(node);
}

TEST_F(QueueTest, BadSizesAreRefusedAndAddNothing) {
  const void* one[] = {"abc"};
  const void* two[] = {"abc", nullptr};
  const void* both[] = {"abc", "def"};
  const struct {
    const char* name;
    std::span<const void* const> data;
    std::vector<Integer> sizes;
  } cases[] = {
      {"fewer pieces than sizes", one, {3, 2}},
      {"negative size", two, {3, -1}},
      {"bytes without an address", two, {3, 4}},
      {"total past 32 bits", both, {0x7FFFFFFF, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(queue->AddMulti(0, 0, c.data, c.sizes));
  }
  EXPECT_FALSE(queue->Add(0, 0, "abc", -1));
  EXPECT_FALSE(queue->Add(0, 0, nullptr, 4));
  EXPECT_FALSE(queue->HasData());
  // A negative size next to a zero-byte piece is still refused; a nil piece of 0 bytes is fine.
  const void* zeroNil[] = {"ab", nullptr};
  const Integer zeroSizes[] = {2, 0};
  EXPECT_TRUE(queue->AddMulti(0, 0, zeroNil, zeroSizes));
  EXPECT_EQ(Take(), "ab");
}

TEST_F(QueueTest, ClearAndTheEndFreeQueuedBlocks) {
  for (int i = 0; i < 5; ++i)
    queue->Add(i, i + 1, "data", 4);
  queue->Clear();
  EXPECT_FALSE(queue->HasData());
  EXPECT_EQ(queue->Get(), nullptr);
  // Blocks left queued at the end are freed with the queue (the leak checker sees them otherwise).
  for (int i = 0; i < 5; ++i)
    queue->Add(i, i + 1, "data", 4);
}

// Freed blocks are kept for later Adds of any queue: a block made again
// from one carries only its own size, times and bytes, whether the new size
// is the same, smaller, larger or far smaller than the freed block's.
TEST_F(QueueTest, BlocksMadeFromFreedOnesHoldOnlyTheirOwnData) {
  auto bytes = [](std::size_t n, char fill) { return std::string(n, fill); };
  TPXDSBufferQueue* other = Create<TPXDSBufferQueue>();
  const std::size_t sizes[] = {4096, 4096, 4000, 5000, 10, 65536, 4096, 0, 3};
  char fill = 'a';
  for (std::size_t n : sizes) {
    const std::string data = bytes(n, fill++);
    for (TPXDSBufferQueue* q : {queue, other}) {
      ASSERT_TRUE(q->Add(Int64(n), Int64(n) + 1, data.data(), static_cast<Integer>(n)));
      const PGZDSBufferQueueNodeHeader node = q->Get();
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->NextNode, nullptr);
      EXPECT_EQ(node->BufferSize, static_cast<Integer>(n));
      EXPECT_EQ(node->TimeStart, Int64(n));
      EXPECT_EQ(node->TimeEnd, Int64(n) + 1);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(node->Data()), n), data);
      // A block that outlives its queue is freed as any other.
      if (q == other)
        other->Free();
      TPXDSBufferQueue::DestroyBlock(node);
      if (q == other)
        other = Create<TPXDSBufferQueue>();
    }
  }
  other->Free();
}

TEST(SampleGrabberCallback, ForwardsSamplesToItsHandler) {
  std::vector<std::pair<double, IMediaSample*>> seen;
  TDSSampleGrabberCB* cb =
      Create<TDSSampleGrabberCB>([&](double t, IMediaSample* s) { seen.emplace_back(t, s); });
  Ref<dsfakes::FakeSample> sample = Make<dsfakes::FakeSample>(16L, false);
  EXPECT_EQ(cb->SampleCB(1.5, sample.get()), S_OK);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 1.5);
  EXPECT_EQ(seen[0].second, sample.get());
  BYTE bytes[4] = {};
  EXPECT_EQ(cb->BufferCB(2.0, bytes, 4), S_OK);
  EXPECT_EQ(seen.size(), 1u) << "the buffer mode delivers nothing";
  cb->Free();

  TDSSampleGrabberCB* bare = Create<TDSSampleGrabberCB>(nullptr);
  EXPECT_EQ(bare->SampleCB(0.0, sample.get()), S_OK);
  TDSSampleGrabberCB* raising = Create<TDSSampleGrabberCB>([](double, IMediaSample*) { throw Exception("boom"); });
  EXPECT_EQ(raising->SampleCB(0.0, sample.get()), S_OK) << "nothing leaves the streaming thread";
  bare->Free();
  raising->Free();
}

TEST(SampleGrabberCallback, AnswersOnlyItsInterfacesAndIsNotCounted) {
  TDSSampleGrabberCB* cb = Create<TDSSampleGrabberCB>(nullptr);
  void* obj = nullptr;
  EXPECT_EQ(cb->QueryInterface(ISampleGrabberCB::IID, &obj), S_OK);
  EXPECT_EQ(obj, static_cast<ISampleGrabberCB*>(cb));
  EXPECT_EQ(cb->QueryInterface(IInterface::IID, &obj), S_OK);
  EXPECT_EQ(cb->QueryInterface(IReferenceClock::IID, &obj), E_NOINTERFACE);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(cb->_AddRef(), 2);
  EXPECT_EQ(cb->_Release(), 1);
  cb->Free();
}

}  // namespace
