// Streams used from several threads: calls on one stream are serialised, and
// a handle closed by one thread is refused to the others without harm.
#include <atomic>
#include <memory>
#include <thread>

#include "platform/acm/AcmCodec.h"
#include "platform/acm/AcmRate.h"
#include "platform/acm/tests/AcmTestSupport.h"

using namespace acmtest;

namespace {

TEST(AcmThreads, OpenConvertCloseConcurrently) {
  auto ima = acm::MakeFormatRecord(WAVE_FORMAT_IMA_ADPCM, 2, 22050, 16);
  WAVEFORMATEX pcm = Pcm(2, 22050, 16);
  std::vector<std::uint8_t> blocks(4u * reinterpret_cast<const WAVEFORMATEX*>(ima.data())->nBlockAlign, 0x12);  // step index 18: valid
  std::atomic<HACMSTREAM> shared{nullptr};
  std::atomic<int> failures{0};
  auto convertOnce = [&](HACMSTREAM h) -> MMRESULT {
    std::vector<std::uint8_t> in(blocks), out(64 * 1024);
    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = in.data();
    hdr.cbSrcLength = static_cast<std::uint32_t>(in.size());
    hdr.pbDst = out.data();
    hdr.cbDstLength = static_cast<std::uint32_t>(out.size());
    MMRESULT r = acmStreamPrepareHeader(h, &hdr, 0);
    if (r)
      return r;
    r = acmStreamConvert(h, &hdr, ACM_STREAMCONVERTF_BLOCKALIGN);
    acmStreamUnprepareHeader(h, &hdr, 0);
    if (r == MMSYSERR_NOERROR && hdr.cbSrcLengthUsed != in.size())
      ++failures;
    return r;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        HACMSTREAM h = nullptr;
        if (acmStreamOpen(&h, nullptr, reinterpret_cast<const WAVEFORMATEX*>(ima.data()), &pcm, nullptr, 0, 0, 0)) {
          ++failures;
          continue;
        }
        if (convertOnce(h) != MMSYSERR_NOERROR)
          ++failures;
        if (t == 0) {
          // Share this one; close the one shared before.
          HACMSTREAM old = shared.exchange(h);
          if (old)
            acmStreamClose(old, 0);
        } else {
          acmStreamClose(h, 0);
          // Use whatever is shared: it may be closed under us.
          HACMSTREAM s = shared.load();
          if (s) {
            MMRESULT r = convertOnce(s);
            if (r != MMSYSERR_NOERROR && r != MMSYSERR_INVALHANDLE && r != ACMERR_UNPREPARED)
              ++failures;
          }
        }
      }
    });
  }
  for (auto& th : threads)
    th.join();
  if (HACMSTREAM last = shared.load()) {
    EXPECT_EQ(acmStreamClose(last, 0), MMSYSERR_NOERROR);
  }
  EXPECT_EQ(failures.load(), 0);
}

// Streams of one new ratio opened at once: the rate converter's filter is
// designed once and shared by all of them.
TEST(AcmThreads, RateFilterIsDesignedOncePerRatio) {
  constexpr int kThreads = 6;
  std::vector<std::shared_ptr<const acm::RateFilter>> got(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads)
        std::this_thread::yield();
      got[static_cast<std::size_t>(t)] = acm::RateFilterFor(32000, 11025);  // asked nowhere else
    });
  for (auto& th : threads)
    th.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& f : got)
    EXPECT_EQ(f, got[0]);
}

}  // namespace
