// Producers on their own threads and consumers: every block arrives once,
// intact, in the order each producer added it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "directshow/DSBufferQueue.h"

// Stress-tests one queue shared by threads: producers add blocks that carry their producer number
// and a running index, and consumers poll Get, check the contents and free the block with
// DestroyBlock. Get does not wait, so a null answer means yield and try again, and the loops end
// on a count of received blocks. The producers hold the raw queue pointer, so they are joined
// before Free.
TEST(BufferQueueThreads, ProducersAndAConsumerKeepEachProducersOrder) {
  constexpr int producers = 3;
  constexpr int perProducer = 2000;
  TPXDSBufferQueue* queue = Create<TPXDSBufferQueue>();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([queue, p] {
      for (int i = 0; i < perProducer; ++i) {
        const int payload[2] = {p, i};
        queue->Add(i, i + 1, payload, sizeof payload);
      }
    });
  // The index due next from each producer. With a single consumer there can be no gaps, so the
  // check is for equality: after blocks 0 and 1 of producer 2, next[2] is 2.
  std::array<int, producers> next{};
  int received = 0;
  bool inOrder = true;
  while (received < producers * perProducer) {
    const PGZDSBufferQueueNodeHeader node = queue->Get();
    if (!node) {
      std::this_thread::yield();
      continue;
    }
    int payload[2];
    std::memcpy(payload, node->Data(), sizeof payload);
    inOrder = inOrder && node->BufferSize == sizeof payload && payload[1] == next[static_cast<std::size_t>(payload[0])] &&
              node->TimeStart == payload[1];
    ++next[static_cast<std::size_t>(payload[0])];
    TPXDSBufferQueue::DestroyBlock(node);
    ++received;
  }
  for (auto& t : threads)
    t.join();
  EXPECT_TRUE(inOrder);
  EXPECT_FALSE(queue->HasData());
  queue->Free();
}

// Two consumers beside the producers, and blocks of changing sizes (freed
// blocks are handed to later Adds): each block arrives exactly once, intact,
// and each consumer sees each producer's blocks in their order.
TEST(BufferQueueThreads, TwoConsumersTakeEveryBlockOnceInOrder) {
  constexpr int producers = 2;
  constexpr int perProducer = 3000;
  TPXDSBufferQueue* queue = Create<TPXDSBufferQueue>();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([queue, p] {
      std::vector<int> payload;
      for (int i = 0; i < perProducer; ++i) {
        // Sizes run from 2 to 701 ints (8 to 2804 bytes), so the consumers can read data[0] and
        // data[1] whatever the size.
        payload.assign(static_cast<std::size_t>(2 + i % 700), i);  // up to 2.8 KB
        payload[0] = p;
        queue->Add(i, i + 1, payload.data(), static_cast<Integer>(payload.size() * sizeof(int)));
      }
    });
  std::vector<std::atomic<int>> seen(producers * perProducer);
  std::atomic<int> received{0};
  std::atomic<bool> intact{true};
  auto consume = [&] {
    // Local to each consumer, since the other one takes blocks in between: the indexes seen here
    // may skip but must rise.
    std::array<int, producers> last;
    last.fill(-1);
    while (received.load() < producers * perProducer) {
      const PGZDSBufferQueueNodeHeader node = queue->Get();
      if (!node) {
        std::this_thread::yield();
        continue;
      }
      const int* data = reinterpret_cast<const int*>(node->Data());
      const int p = data[0], i = data[1];
      bool ok = p >= 0 && p < producers && i >= 0 && i < perProducer && i > last[static_cast<std::size_t>(p)] &&
                node->TimeStart == i && node->BufferSize == static_cast<Integer>((2 + i % 700) * sizeof(int));
      for (int k = 2; ok && k < 2 + i % 700; ++k)
        ok = data[k] == i;
      if (ok) {
        last[static_cast<std::size_t>(p)] = i;
        seen[static_cast<std::size_t>(p * perProducer + i)]++;
      } else {
        intact = false;
      }
      TPXDSBufferQueue::DestroyBlock(node);
      // A bad block is counted too, or the loops would wait for a total that can't be reached.
      ++received;
    }
  };
  std::thread second(consume);
  consume();
  second.join();
  for (auto& t : threads)
    t.join();
  EXPECT_TRUE(intact.load());
  int once = 0;
  // A block delivered twice leaves 2 in its slot and a lost one 0; neither adds to the count.
  for (auto& s : seen)
    once += s.load() == 1;
  EXPECT_EQ(once, producers * perProducer);
  EXPECT_FALSE(queue->HasData());
  queue->Free();
}
