// What a sample grabber saw, for the run time's tests: each sample's times
// and bytes, taken on the streaming thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "directshow/DSSampleGrabber.h"

namespace dshowtest {

struct GrabbedSamples : TDSSampleGrabberCB {
  struct Piece {
    bool timed;
    REFERENCE_TIME start, stop;
    std::vector<std::uint8_t> bytes;
  };
  GrabbedSamples()
      : TDSSampleGrabberCB([this](double, IMediaSample* s) {
          Piece p{};
          p.timed = s->GetTime(&p.start, &p.stop) == S_OK;
          BYTE* data = nullptr;
          s->GetPointer(&data);
          p.bytes.assign(data, data + std::max(s->GetActualDataLength(), 0L));
          std::lock_guard g(lock);
          pieces.push_back(std::move(p));
        }) {}
  // What was grabbed since the last call.
  std::vector<Piece> Take() {
    std::lock_guard g(lock);
    return std::move(pieces);
  }
  std::mutex lock;
  std::vector<Piece> pieces;
};

}  // namespace dshowtest
