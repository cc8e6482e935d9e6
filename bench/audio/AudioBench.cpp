// Cases (ours beside peer):
//   audio_add            Add of two stereo 16-bit buffers    / a plain saturating loop
//   audio_addvalue       AddValue on every 16-bit sample     / a plain saturating loop
//   audio_channel        AddChannelValue on one channel      / a plain strided loop
//   audio_gain           MultiplyByReal(0.5), 16-bit         / a plain rounding loop
//   audio_copy_<a>_<b>   CopyTo from a-bit to b-bit stereo   / libsndfile converting the
//                        same raw samples in memory (sf_open_virtual)
// Every buffer holds 64 Ki stereo frames and has one owner (no copy-on-write).
// The loop peers give the same samples as ours (checked before the run).
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/FVSimpleAudioBuffer.h"

namespace {

constexpr Cardinal kFrames = 65536;
constexpr Cardinal kSamples = 2 * kFrames;

void Start() { rtl::InitializeUnit(FVSimpleAudioBufferUnit); }

Ref<IFVAudioBuffer> Noise(Cardinal bits, unsigned seed) {
  Ref<IFVAudioBuffer> b = TFVAudioBuffer::CreateSize(44100, bits, 2, kFrames);
  std::uint8_t* p = b->Write();
  std::srand(seed);
  for (Cardinal i = 0; i < b->GetByteSize(); ++i)
    p[i] = static_cast<std::uint8_t>(std::rand());
  return b;
}

std::vector<std::int16_t> NoiseS16(unsigned seed) {
  Ref<IFVAudioBuffer> b = Noise(16, seed);
  const auto* p = reinterpret_cast<const std::int16_t*>(b->Read());
  return std::vector<std::int16_t>(p, p + kSamples);
}

std::int16_t Sat16(int v) { return static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// The loop peers, each giving what the audio buffer gives.
void LoopAdd(std::int16_t* d, const std::int16_t* s) {
  for (Cardinal i = 0; i < kSamples; ++i)
    d[i] = Sat16(d[i] + s[i]);
}
void LoopAddValue(std::int16_t* d, int v) {
  for (Cardinal i = 0; i < kSamples; ++i)
    d[i] = Sat16(d[i] + v);
}
void LoopChannel(std::int16_t* d, int v) {
  for (Cardinal i = 1; i < kSamples; i += 2)
    d[i] = Sat16(d[i] + v);
}
void LoopGain(std::int16_t* d, double g) {
  for (Cardinal i = 0; i < kSamples; ++i)
    d[i] = Sat16(static_cast<int>(std::nearbyint(g * d[i])));
}

// Checks once that ours and the loop agree; a benchmark that measured two
// different results would mean nothing.
template <class Ours, class Loop>
void Agree(const char* name, Ours ours, Loop loop) {
  Ref<IFVAudioBuffer> a = Noise(16, 1);
  std::vector<std::int16_t> b = NoiseS16(1);
  ours(a);
  loop(b.data());
  if (std::memcmp(a->Read(), b.data(), kSamples * 2) != 0) {
    std::fprintf(stderr, "%s: ours and the loop differ\n", name);
    std::abort();
  }
}

void OursAdd(benchmark::State& state) {
  Start();
  Ref<IFVAudioBuffer> a = Noise(16, 1), b = Noise(16, 2);
  Agree("audio_add", [&](const Ref<IFVAudioBuffer>& x) { x->Add(b); },
        [&](std::int16_t* d) { LoopAdd(d, reinterpret_cast<const std::int16_t*>(b->Read())); });
  for (auto _ : state) {
    a->Add(b);
    benchmark::ClobberMemory();
  }
}
void PeerAdd(benchmark::State& state) {
  std::vector<std::int16_t> a = NoiseS16(1), b = NoiseS16(2);
  for (auto _ : state) {
    LoopAdd(a.data(), b.data());
    benchmark::ClobberMemory();
  }
}

void OursAddValue(benchmark::State& state) {
  Start();
  Agree("audio_addvalue", [](const Ref<IFVAudioBuffer>& x) { x->AddValue(3); },
        [](std::int16_t* d) { LoopAddValue(d, 3); });
  Ref<IFVAudioBuffer> a = Noise(16, 1);
  for (auto _ : state) {
    a->AddValue(3);
    benchmark::ClobberMemory();
  }
}
void PeerAddValue(benchmark::State& state) {
  std::vector<std::int16_t> a = NoiseS16(1);
  for (auto _ : state) {
    LoopAddValue(a.data(), 3);
    benchmark::ClobberMemory();
  }
}

void OursChannel(benchmark::State& state) {
  Start();
  Agree("audio_channel", [](const Ref<IFVAudioBuffer>& x) { x->AddChannelValue(1, 3); },
        [](std::int16_t* d) { LoopChannel(d, 3); });
  Ref<IFVAudioBuffer> a = Noise(16, 1);
  for (auto _ : state) {
    a->AddChannelValue(1, 3);
    benchmark::ClobberMemory();
  }
}
void PeerChannel(benchmark::State& state) {
  std::vector<std::int16_t> a = NoiseS16(1);
  for (auto _ : state) {
    LoopChannel(a.data(), 3);
    benchmark::ClobberMemory();
  }
}

void OursGain(benchmark::State& state) {
  Start();
  Agree("audio_gain", [](const Ref<IFVAudioBuffer>& x) { x->MultiplyByReal(0.5); },
        [](std::int16_t* d) { LoopGain(d, 0.5); });
  Ref<IFVAudioBuffer> a = Noise(16, 1);
  for (auto _ : state) {
    a->MultiplyByReal(0.5);
    a->MultiplyByReal(2.0);  // keeps the samples from dying out
    benchmark::ClobberMemory();
  }
}
void PeerGain(benchmark::State& state) {
  std::vector<std::int16_t> a = NoiseS16(1);
  for (auto _ : state) {
    LoopGain(a.data(), 0.5);
    LoopGain(a.data(), 2.0);
    benchmark::ClobberMemory();
  }
}

// ------------------------------------------------------ width conversions
void OursCopy(benchmark::State& state, Cardinal from, Cardinal to) {
  Start();
  Ref<IFVAudioBuffer> src = Noise(from, 3);
  Ref<IFVAudioBuffer> dst = TFVAudioBuffer::CreateSize(44100, to, 2, kFrames);
  for (auto _ : state) {
    src->CopyTo(0, dst, 0, kFrames);
    benchmark::ClobberMemory();
  }
}

// A memory file for libsndfile.
struct Memory {
  std::vector<std::uint8_t> bytes;
  sf_count_t pos = 0;
};
sf_count_t MemLength(void* u) { return static_cast<sf_count_t>(static_cast<Memory*>(u)->bytes.size()); }
sf_count_t MemSeek(sf_count_t off, int whence, void* u) {
  auto* m = static_cast<Memory*>(u);
  m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : MemLength(u) + off;
  return m->pos;
}
sf_count_t MemRead(void* ptr, sf_count_t n, void* u) {
  auto* m = static_cast<Memory*>(u);
  n = std::min(n, MemLength(u) - m->pos);
  std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}
sf_count_t MemWrite(const void* ptr, sf_count_t n, void* u) {
  auto* m = static_cast<Memory*>(u);
  if (static_cast<std::size_t>(m->pos + n) > m->bytes.size())
    m->bytes.resize(static_cast<std::size_t>(m->pos + n));
  std::memcpy(m->bytes.data() + m->pos, ptr, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}
sf_count_t MemTell(void* u) { return static_cast<Memory*>(u)->pos; }

int SfFormat(Cardinal bits) {
  switch (bits) {
    case 8: return SF_FORMAT_RAW | SF_FORMAT_PCM_U8;
    case 16: return SF_FORMAT_RAW | SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_RAW | SF_FORMAT_PCM_24;
    default: return SF_FORMAT_RAW | SF_FORMAT_PCM_32;
  }
}

// libsndfile turning raw `from`-bit samples into `to`-bit ones: reading
// converts to 16 and 32 bits; 8 and 24 bits are reached by writing 16- or
// 32-bit samples into a raw file of that width.
void PeerCopy(benchmark::State& state, Cardinal from, Cardinal to) {
  SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
  Start();
  Ref<IFVAudioBuffer> noise = Noise(from, 3);
  Memory in{std::vector<std::uint8_t>(noise->Read(), noise->Read() + noise->GetByteSize())};
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SfFormat(from);
  const bool direct = to == 16 || to == 32;
  SNDFILE* reader = sf_open_virtual(&io, SFM_READ, &info, &in);
  std::vector<std::int16_t> s16(kSamples);
  std::vector<int> s32(kSamples);
  if (direct) {
    for (auto _ : state) {
      sf_seek(reader, 0, SEEK_SET);
      if (to == 16)
        sf_readf_short(reader, s16.data(), kFrames);
      else
        sf_readf_int(reader, s32.data(), kFrames);
      benchmark::ClobberMemory();
    }
  } else {
    // The source as libsndfile reads it once, then written at the target width.
    sf_readf_int(reader, s32.data(), kFrames);
    Memory out;
    out.bytes.reserve(kSamples * 4);
    SF_INFO oinfo{};
    oinfo.samplerate = 44100;
    oinfo.channels = 2;
    oinfo.format = SfFormat(to);
    SNDFILE* writer = sf_open_virtual(&io, SFM_WRITE, &oinfo, &out);
    for (auto _ : state) {
      sf_seek(writer, 0, SEEK_SET);
      sf_writef_int(writer, s32.data(), kFrames);
      benchmark::ClobberMemory();
    }
    sf_close(writer);
  }
  sf_close(reader);
}

#define FV_COPY_CASE(a, b)                                                                         \
  BENCHMARK_CAPTURE(OursCopy, a##_##b, a, b)->Name("audio_copy_" #a "_" #b "/ours")->Unit(benchmark::kMicrosecond); \
  BENCHMARK_CAPTURE(PeerCopy, a##_##b, a, b)->Name("audio_copy_" #a "_" #b "/peer")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK(OursAdd)->Name("audio_add/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(PeerAdd)->Name("audio_add/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursAddValue)->Name("audio_addvalue/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(PeerAddValue)->Name("audio_addvalue/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursChannel)->Name("audio_channel/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(PeerChannel)->Name("audio_channel/peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursGain)->Name("audio_gain/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(PeerGain)->Name("audio_gain/peer")->Unit(benchmark::kMicrosecond);
FV_COPY_CASE(8, 16)
FV_COPY_CASE(16, 8)
FV_COPY_CASE(16, 24)
FV_COPY_CASE(24, 16)
FV_COPY_CASE(16, 32)
FV_COPY_CASE(32, 16)
FV_COPY_CASE(24, 32)
FV_COPY_CASE(32, 24)
