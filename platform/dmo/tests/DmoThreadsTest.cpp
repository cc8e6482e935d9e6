// A media object called from two threads: values and envelopes set while
// another thread streams, and Lock holding out every other caller.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dmo/tests/DmoTestUtil.h"

using namespace dmotest;

namespace {

// Shares one media object between two threads, first without and then with Lock. In the first test
// the input is a constant 1.0 and the setter thread keeps parameter and envelope values between 0
// and 1, so an output outside that range shows a wrong gain. In the second the main thread holds
// the lock while another thread tries to change the parameter, and the value is read before and
// after the unlock.
TEST(DmoThreads, ValuesChangeWhileAnotherThreadStreams) {
  StartDmoUnit();
  auto mo = MakePluginDmo(1049);
  ASSERT_TRUE(mo);
  Ref<IMediaParams> params;
  ASSERT_TRUE(Supports<IMediaParams>(mo, params));
  std::atomic<bool> done{false};
  std::thread setter([&] {
    try {
      for (int i = 0; !done.load(); ++i) {
        params->SetParam(0, static_cast<float>(i % 4) * 0.25f);
        MP_ENVELOPE_SEGMENT s{i * 100LL, i * 100LL + 50, 0.0f, 1.0f, MP_CURVE_LINEAR, MPF_ENVLP_STANDARD};
        params->AddEnvelope(0, 1, &s);
        if (i % 7 == 0)
          params->FlushEnvelope(0, 0, i * 100LL);
      }
    } catch (...) {
      ADD_FAILURE() << "the setter thread raised";
    }
  });
  std::vector<float> ones(2048 * 2, 1.0f);
  for (int n = 0; n < 40; ++n) {
    const auto out = DmoProcessAll(mo.get(), ones, 2, 2048);
    for (float g : out)
      ASSERT_TRUE(g >= 0.0f && g <= 1.0f) << g;
  }
  // Must come before the join, as the setter loops until it sees this flag.
  done = true;
  setter.join();
}

TEST(DmoThreads, LockHoldsOutOtherCallersUntilUnlocked) {
  StartDmoUnit();
  auto mo = MakePluginDmo(1049);
  ASSERT_TRUE(mo);
  Ref<IMediaParams> params;
  ASSERT_TRUE(Supports<IMediaParams>(mo, params));
  ASSERT_EQ(S_OK, mo->Lock(TRUE));
  std::atomic<bool> started{false}, finished{false};
  std::thread other([&] {
    started = true;
    params->SetParam(0, 0.5f);
    EXPECT_EQ(E_UNEXPECTED, mo->Lock(FALSE));  // not this thread's lock
    finished = true;
  });
  while (!started.load())
    std::this_thread::yield();
  // The flag only shows that the thread runs; the pause gives it time to reach SetParam and block
  // there.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(finished.load());
  float v = 0;
  ASSERT_EQ(S_OK, params->GetParam(0, &v));  // the holder is served
  EXPECT_EQ(1.0f, v);
  ASSERT_EQ(S_OK, mo->Lock(FALSE));
  other.join();
  EXPECT_TRUE(finished.load());
  ASSERT_EQ(S_OK, params->GetParam(0, &v));
  EXPECT_EQ(0.5f, v);
}

}  // namespace
