// A full disk for tests: while a LimitFileSize lives, files of this process
// hold at most the given number of bytes, and a write past that fails (its
// signal is ignored) instead of ending the process.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace testkit {

struct LimitFileSize {
  explicit LimitFileSize(rlim_t bytes) {
    oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit l = old;
    l.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &l), 0);
  }
  ~LimitFileSize() {
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
  }
  LimitFileSize(const LimitFileSize&) = delete;
  LimitFileSize& operator=(const LimitFileSize&) = delete;
  rlimit old{};
  void (*oldSignal)(int) = nullptr;
};

}  // namespace testkit
