// The Windows Media status queue: codes queued on another thread reach the
// handler on the main thread, and a handler may end what owns the queue.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "media/PXWMFBaseComponent.h"
#include "rtl/Messages.h"

namespace {

class WMStatusTestLogger : public TFVWMFBaseLogger {
public:
  using TFVWMFBaseLogger::TFVWMFBaseLogger;

protected:
  void EnableChanged() override {}
};

TEST(WMStatusQueueTest, AHandlerMayFreeWhatOwnsTheQueue) {
  // Two codes wait when the first handler frees the queue's owner: the
  // second is dropped with it, and nothing of the owner is touched after.
  struct Row {
    const char* name;
    // Makes the owner; its handler records the code and frees the owner.
    std::function<std::function<void(Integer)>(std::vector<Integer>&)> make;
  };
  const Row rows[] = {
      {"the queue itself",
       [](std::vector<Integer>& seen) {
         auto* queue = new TPXWMFStatusQueue*(nullptr);
         *queue = new TPXWMFStatusQueue(true, [&seen, queue](Integer s) {
           seen.push_back(s);
           delete *queue;
           delete queue;
         });
         TPXWMFStatusQueue* q = *queue;
         return std::function<void(Integer)>([q](Integer s) { q->Queue(s); });
       }},
      {"a logger",
       [](std::vector<Integer>& seen) {
         auto* logger = Create<WMStatusTestLogger>(nullptr);
         logger->SetOnStatus(TPXWMFStatusEvent([&seen](TObject* sender, TPXWMFStatus s) {
           seen.push_back(s);
           sender->Free();
         }));
         return std::function<void(Integer)>(
             [logger](Integer s) { logger->DoOnStatus(static_cast<WMT_STATUS>(s)); });
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Integer> seen;
    const std::function<void(Integer)> queue = row.make(seen);
    std::thread runtime([&] {
      queue(wmsEndOfFile);
      queue(wmsClosed);
    });
    runtime.join();
    EXPECT_TRUE(ProcessMessagesUntil([&] { return !seen.empty(); }, 2000));
    ProcessMessages();
    EXPECT_EQ(seen, std::vector<Integer>{wmsEndOfFile});
  }
}

}  // namespace
