// A stand-in for a sound card behind a FIFO: ALSA's "file" PCM (over "null",
// which has no clock) writes into the FIFO, and a thread here reads it at the
// card's rate, one block of `cardFrames` frames per block time, so that a
// player writing into it is held to real time as by a device. The benchmarks
// that compare a player with aplay pace both through one of these, so that
// both sides do the same work per second of audio.
//
// Threads: the reader thread is started by the constructor and joined by
// Finish() (or the destructor); it touches only the FIFO and the byte count.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace fvbench {

class PacedCard {
public:
  // Opens `fifo` for reading (without waiting for a writer) and starts
  // draining it at `rate` frames a second of `frameBytes` bytes each.
  PacedCard(const std::string& fifo, int cardFrames, int rate = 44100, int frameBytes = 4)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)) {
    if (fd_ < 0)
      return;
    reader_ = std::thread([this, cardFrames, rate, frameBytes] {
      std::vector<char> block(static_cast<std::size_t>(cardFrames) * static_cast<std::size_t>(frameBytes));
      const auto period = std::chrono::nanoseconds(1000000000LL * cardFrames / rate);
      auto next = std::chrono::steady_clock::now();
      while (!ended_.load()) {
        for (std::size_t got = 0; got < block.size();) {
          const ssize_t n = ::read(fd_, block.data() + got, block.size() - got);
          if (n <= 0)
            break;
          got += static_cast<std::size_t>(n);
          bytes_ += static_cast<std::uint64_t>(n);
        }
        next += period;
        std::this_thread::sleep_until(next);
      }
      // The player has ended: what it left in the FIFO was written too.
      for (;;) {
        const ssize_t n = ::read(fd_, block.data(), block.size());
        if (n <= 0)
          break;
        bytes_ += static_cast<std::uint64_t>(n);
      }
    });
  }
  PacedCard(const PacedCard&) = delete;
  PacedCard& operator=(const PacedCard&) = delete;
  ~PacedCard() { Finish(); }

  bool ok() const { return fd_ >= 0; }

  // Call once the player has ended: stops the reader after it drained what
  // is left and gives the bytes the player wrote.
  std::uint64_t Finish() {
    if (reader_.joinable()) {
      ended_.store(true);
      reader_.join();
    }
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    return bytes_;
  }

private:
  int fd_ = -1;
  std::atomic<bool> ended_{false};
  std::uint64_t bytes_ = 0;
  std::thread reader_;
};

}  // namespace fvbench
