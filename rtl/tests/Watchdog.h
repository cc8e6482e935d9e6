// A watchdog over a call that could deadlock. While a Watchdog lives, a
// thread of its own waits for it to go; if it outlives its limit, the call
// is taken as hung. The test cannot go on then (its threads wait for each
// other, and its teardown would wait for them too), so the watchdog prints
// the test and the call as a failure and ends the process with exit code 1,
// instead of leaving it hanging until an outer timeout kills it unnamed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testkit {

class Watchdog {
public:
  explicit Watchdog(std::string what, std::chrono::milliseconds limit = std::chrono::seconds(20))
      : what_(std::move(what)) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("?");
    thread_ = std::thread([this, limit, test] {
      std::unique_lock g(m_);
      if (cv_.wait_for(g, limit, [this] { return done_; }))
        return;
      std::fprintf(stderr, "[  FAILED  ] %s: %s did not return within %lld ms\n", test.c_str(),
                   what_.c_str(), static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::fflush(stdout);
      std::_Exit(1);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard g(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  std::string what_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace testkit
