// Producers on their own threads and one consumer: every block arrives once,
// in the order each producer added them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "directshow/DSBufferQueue.h"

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
