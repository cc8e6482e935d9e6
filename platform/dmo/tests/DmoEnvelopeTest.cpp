// Envelopes in time, the media object's refusals and the RDF reader.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "directshow/DSBaseClass.h"
#include "platform/dmo/tests/DmoTestUtil.h"

using namespace dmotest;

namespace {

// Exercises the plugin media objects through their COM interfaces, using installed LADSPA plugins
// and one from the tests' own directory. The envelope tests feed a signal of ones through an
// amplifier, so each output sample is the gain applied at that frame and can be compared exactly
// with a computed curve. Other tests check refusals, rollback after a failed change of type,
// clones, in-place processing and rate-dependent parameters. Steps that need the tests' plugin
// directory run in a child process. The last tests cover the RDF reader and the unit texts.
constexpr std::uint32_t kAmpStereo = 1049;

// The curves as the parameter interface documents them: the fraction of the
// way from start to end value at x.
float DocumentedCurve(MP_CURVE_TYPE c, float v0, float v1, double x) {
  // x runs from 0 to 1. At 0.5 the square curve has covered 0.25 of the way, the inverse square
  // about 0.707 and the sine 0.5; a jump is at the end value from the start.
  double f = x;
  if (c == MP_CURVE_SQUARE)
    f = x * x;
  else if (c == MP_CURVE_INVSQUARE)
    f = std::sqrt(x);
  else if (c == MP_CURVE_SINE)
    f = (std::sin((x - 0.5) * std::numbers::pi) + 1) / 2;
  else if (c == MP_CURVE_JUMP)
    f = 1;
  // Computed in double and rounded once, because the tests compare for equality and not within a
  // tolerance.
  return static_cast<float>(v0 + (static_cast<double>(v1) - v0) * f);
}

// A stereo amplifier with its parameter interface, ready to process. Mo is null when the plugin
// cannot be made, so tests assert it before they touch Params. By default times are set to
// samples, which makes segment times plain frame numbers.
struct AmpUnderTest {
  Ref<IMediaObject> Mo;
  Ref<IMediaParams> Params;
  explicit AmpUnderTest(bool samples = true) {
    StartDmoUnit();
    Mo = MakePluginDmo(kAmpStereo);
    if (Mo && Supports<IMediaParams>(Mo, Params) && samples)
      Params->SetTimeFormat(GUID_TIME_SAMPLES, 0);
  }
  // The gain per frame: the amplifier on a signal of ones.
  std::vector<float> Gains(std::size_t frames, std::size_t buffer = 2048) {
    // Two interleaved channels, hence twice the frames.
    std::vector<float> ones(frames * 2, 1.0f);
    auto out = DmoProcessAll(Mo.get(), ones, 2, buffer);
    std::vector<float> g(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      // One gain drives both channels, so a difference would mean that the channels were processed
      // with different values.
      EXPECT_EQ(out[2 * f], out[2 * f + 1]);
      g[f] = out[2 * f];
    }
    return g;
  }
};

// With the default flags a segment starts at v0; the begin flags replace v0 by the current or the
// neutral value.
MP_ENVELOPE_SEGMENT DmoSeg(REFERENCE_TIME a, REFERENCE_TIME b, float v0, float v1, MP_CURVE_TYPE c,
                           MP_FLAGS flags = MPF_ENVLP_STANDARD) {
  return MP_ENVELOPE_SEGMENT{a, b, v0, v1, c, flags};
}

TEST(DmoEnvelopes, MovingCurvesFollowTheDocumentedCurveEvery32Frames) {
  const MP_CURVE_TYPE curves[] = {MP_CURVE_LINEAR, MP_CURVE_SQUARE, MP_CURVE_INVSQUARE, MP_CURVE_SINE};
  for (MP_CURVE_TYPE c : curves) {
    SCOPED_TRACE(static_cast<int>(c));
    AmpUnderTest amp;
    ASSERT_TRUE(amp.Mo);
    // A base value unlike both ends of the segment shows where the envelope takes over.
    ASSERT_EQ(S_OK, amp.Params->SetParam(0, 0.5f));
    // From frame 1000 (not on the grid) to 5000, 0.25 to 2.
    auto seg = DmoSeg(1000, 5000, 0.25f, 2.0f, c);
    ASSERT_EQ(S_OK, amp.Params->AddEnvelope(0, 1, &seg));
    // 6144 frames in three buffers, so the segment crosses buffer borders and ends well before the
    // last frame.
    const auto g = amp.Gains(3 * 2048);
    for (std::size_t f = 0; f < g.size(); ++f) {
      float want = 0.5f;
      if (f >= 5000) {
        want = 2.0f;
      } else if (f >= 1000) {
        // The gain changes at multiples of 32 frames and at the segment's start. Frames 1000 to
        // 1023 use x = 0, since 992 is raised to 1000; frame 1024 uses 24 / 4000 = 0.006, which is
        // 0.2605 on the linear curve.
        const std::size_t b = std::max<std::size_t>(1000, f / 32 * 32);
        want = DocumentedCurve(c, 0.25f, 2.0f, (static_cast<double>(b) - 1000) / 4000.0);
      }
      ASSERT_EQ(want, g[f]) << "frame " << f;
    }
    float now = 0;
    // After the envelope the parameter itself reads as the end value, not as the 0.5 set before.
    amp.Params->GetParam(0, &now);
    EXPECT_EQ(2.0f, now);
  }
}

TEST(DmoEnvelopes, GapsHoldTheEndValueAndBeginFlagsTakeTheirStart) {
  AmpUnderTest amp;
  ASSERT_TRUE(amp.Mo);
  amp.Params->SetParam(0, 0.5f);
  // The four segments leave gaps between them, and the start values given along with the begin
  // flags are there to be ignored or replaced.
  MP_ENVELOPE_SEGMENT segs[] = {
      DmoSeg(3000, 3200, 0.0f, 0.25f, MP_CURVE_LINEAR, MPF_ENVLP_BEGIN_CURRENTVAL),  // added out of order
      DmoSeg(0, 64, 0.1f, 0.3f, MP_CURVE_LINEAR),
      DmoSeg(1024, 1024, 0.0f, 0.75f, MP_CURVE_JUMP),
      DmoSeg(2048, 2112, 0.0f, 0.0f, MP_CURVE_LINEAR, MPF_ENVLP_BEGIN_NEUTRALVAL),
  };
  ASSERT_EQ(S_OK, amp.Params->AddEnvelope(0, 4, segs));
  // The grid has to follow the stream time: were it counted from each buffer's start, changes
  // would fall at 1000, 1032 and so on.
  const auto g = amp.Gains(4096, 1000);  // buffers of 1000 frames: not on the grid
  EXPECT_EQ(0.1f, g[0]);
  // Frame 32 is halfway through 0 to 64, so the gain is 0.2.
  EXPECT_EQ(DocumentedCurve(MP_CURVE_LINEAR, 0.1f, 0.3f, 0.5), g[32]);
  EXPECT_EQ(0.3f, g[64]);    // segment over: its end value
  EXPECT_EQ(0.3f, g[1023]);  // across the gap
  // A segment without length sets its end value at that very frame.
  EXPECT_EQ(0.75f, g[1024]);
  EXPECT_EQ(1.0f, g[2048]);  // the amplifier's neutral gain
  // Halfway from the neutral 1 to 0, so 0.5, although the segment was given 0 as its start.
  EXPECT_EQ(DocumentedCurve(MP_CURVE_LINEAR, 1.0f, 0.0f, 0.5), g[2080]);
  EXPECT_EQ(0.0f, g[2999]);
  EXPECT_EQ(0.0f, g[3000]);  // the current value then is 0
  // 40 of 200 frames are done, which gives 0.2 of the way to 0.25, so 0.05.
  EXPECT_EQ(DocumentedCurve(MP_CURVE_LINEAR, 0.0f, 0.25f, 40.0 / 200.0), g[3040]);  // grid: 3008, 3040, ...
  EXPECT_EQ(0.25f, g[4095]);
  // A later segment over earlier ones replaces them; flushing a range removes it.
  auto over = DmoSeg(0, 2000, 0.6f, 0.6f, MP_CURVE_LINEAR);
  ASSERT_EQ(S_OK, amp.Params->AddEnvelope(0, 1, &over));
  ASSERT_EQ(S_OK, amp.Params->FlushEnvelope(0, 2048, 5000));
  ASSERT_EQ(S_OK, amp.Mo->Flush());  // the stream starts again at 0
  const auto again = amp.Gains(3000);
  EXPECT_EQ(0.6f, again[0]);
  EXPECT_EQ(0.6f, again[1999]);
  // The last value is held past frame 2000, which would fail if the segment at 2048 were still
  // there.
  EXPECT_EQ(0.6f, again[2999]);  // nothing left after it
}

TEST(DmoEnvelopes, FlushResetsThePluginAndTheStreamTime) {
  StartDmoUnit();
  // An echo keeps past input in its delay line, so leftover state becomes audible.
  auto echo = MakePluginDmo(2143);
  ASSERT_TRUE(echo);
  std::vector<float> in(4096 * 2);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01));
  const auto first = DmoProcessAll(echo.get(), in, 2, 2048);
  ASSERT_EQ(S_OK, echo->Flush());
  const auto second = DmoProcessAll(echo.get(), in, 2, 2048);
  // Equal sample for sample, which needs the plugin's memory to be cleared by the flush.
  EXPECT_EQ(first, second);
  // Without the flush the echo of the first pass is heard in the next.
  const auto third = DmoProcessAll(echo.get(), in, 2, 2048);
  EXPECT_NE(second, third);
}

TEST(DmoEnvelopes, ValuesAndJumpsOnBufferBoundariesEqualFfmpegDrivenByAsendcmd) {
  // The comparison needs both programs, so the test is skipped where either is missing.
  if (!DmoRun("which ffmpeg") || !DmoRun("which sox"))
    GTEST_SKIP() << "ffmpeg or sox missing";
  DmoTempDir dir;
  const std::string in = dir.Path + "/in.f32";
  ASSERT_TRUE(DmoRun("sox -n -r 44100 -c 2 -b 32 -e floating-point -t raw " + in +
                     " synth 0.5 pinknoise gain -6"));
  const auto input = DmoReadRaw<float>(in);
  // Gain 0.3 from buffer 1, 0.6 from buffer 2, 0.2 from buffer 4 (frames 2048 each).
  auto at = [](int buffer) {
    char b[32];
    // The command is timed slightly before the buffer it is meant for, so that rounding cannot
    // delay it by one buffer: buffer 1 starts at 0.046440 s and the command is set to 0.046430.
    std::snprintf(b, sizeof b, "%.6f", buffer * 2048 / 44100.0 - 1e-5);
    return std::string(b);
  };
  const std::string out = dir.Path + "/out.f32";
  // asetnsamples cuts the stream into the same 2048 frames as our side, and p=0 leaves the short
  // last buffer unpadded. Without this the lengths or the places of the changes would differ.
  ASSERT_TRUE(DmoRun("ffmpeg -v error -y -f f32le -ar 44100 -ac 2 -i " + in +
                     " -af \"asetnsamples=n=2048:p=0,asendcmd=c='" + at(1) + " ladspa c0 0.3;" + at(2) +
                     " ladspa c0 0.6;" + at(4) +
                     " ladspa c0 0.2',ladspa=file=/usr/lib/ladspa/amp.so:plugin=amp_stereo:controls=c0=1\" "
                     "-f f32le -c:a pcm_f32le " +
                     out));
  const auto theirs = DmoReadRaw<float>(out);
  AmpUnderTest amp;
  ASSERT_TRUE(amp.Mo);
  // Frames 4096 and 8192 are the starts of buffers 2 and 4.
  MP_ENVELOPE_SEGMENT jumps[] = {DmoSeg(4096, 4096, 0, 0.6f, MP_CURVE_JUMP), DmoSeg(8192, 8192, 0, 0.2f, MP_CURVE_JUMP)};
  ASSERT_EQ(S_OK, amp.Params->AddEnvelope(0, 2, jumps));
  // The first change is made by a direct SetParam and the other two by the envelope, so both ways
  // are compared in one run.
  const auto ours = DmoProcessAll(amp.Mo.get(), input, 2, 2048, [&](std::size_t n) {
    if (n == 1)
      amp.Params->SetParam(0, 0.3f);
  });
  ASSERT_EQ(theirs.size(), ours.size());
  // Compares the bytes, so even a difference in the last bit of one sample fails.
  EXPECT_EQ(0, std::memcmp(theirs.data(), ours.data(), ours.size() * sizeof(float)));
}

// ------------------------------------------------------------ bad input
TEST(DmoMediaObject, RefusesBadInputAndLosesNothing) {
  StartDmoUnit();
  Ref<IMediaObject> mo;
  ASSERT_EQ(S_OK, CoCreateInstance(dmo::LadspaClassId(kAmpStereo), nullptr, CLSCTX_INPROC, IMediaObject::IID,
                                   reinterpret_cast<void**>(mo.out())));
  Ref<IMediaParams> params;
  Ref<IMediaParamInfo> info;
  ASSERT_TRUE(Supports<IMediaParams>(mo, params));
  ASSERT_TRUE(Supports<IMediaParamInfo>(mo, info));
  DmoWaveType good(true, 2, 44100);
  DmoWaveType mono(true, 1, 44100), zeroRate(true, 2, 0), pcm(false, 2, 44100);
  DmoWaveType pcm24(false, 2, 44100);
  // Changed together, so that the format is consistent (2 channels of 3 bytes are 6) and is
  // refused for its width alone.
  pcm24.w.wBitsPerSample = 24;
  pcm24.w.nBlockAlign = 6;
  DmoWaveType video(true, 2, 44100);
  video.mt.majortype = MEDIATYPE_Video;
  // A type with no format block, so neither channels nor rate are known.
  DmoWaveType partial(true, 2, 44100);
  partial.mt.pbFormat = nullptr;
  partial.mt.cbFormat = 0;
  // A float format announced under the PCM subtype.
  DmoWaveType wrongSub(true, 2, 44100);
  wrongSub.mt.subtype = MEDIASUBTYPE_PCM;
  float samples[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  // 24 bytes are three stereo float frames of 8 bytes; the 10 bytes of the next buffer are not a
  // whole number of frames.
  auto three = MakeDmoBuffer(samples, sizeof samples);
  auto odd = MakeDmoBuffer(samples, 10);
  float nan = std::nanf("");
  MP_ENVELOPE_SEGMENT backwards = DmoSeg(10, 5, 0, 1, MP_CURVE_LINEAR);
  // The value 3 combines curve flags and so selects no single curve.
  MP_ENVELOPE_SEGMENT noCurve = DmoSeg(0, 5, 0, 1, static_cast<MP_CURVE_TYPE>(3));
  MP_ENVELOPE_SEGMENT nanSeg = DmoSeg(0, 5, nan, 1, MP_CURVE_LINEAR);
  DMO_MEDIA_TYPE got{};
  struct Row {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT want;
  };
  // The rows run in order on one object and depend on each other: refusals before any type come
  // first, then the types are set, then input is left held for the checks after the table. Moving
  // a row changes what the later ones see.
  const Row before[] = {
      {"output type before input", [&] { return mo->SetOutputType(0, &good.mt, 0); }, DMO_E_TYPE_NOT_SET},
      {"output types before input", [&] { return mo->GetOutputType(0, 0, &got); }, DMO_E_TYPE_NOT_SET},
      {"data before types", [&] { return mo->ProcessInput(0, three.get(), 0, 0, 0); }, DMO_E_TYPE_NOT_SET},
      {"video", [&] { return mo->SetInputType(0, &video.mt, 0); }, DMO_E_TYPE_NOT_ACCEPTED},
      {"partial type", [&] { return mo->SetInputType(0, &partial.mt, 0); }, DMO_E_TYPE_NOT_ACCEPTED},
      {"subtype against the tag", [&] { return mo->SetInputType(0, &wrongSub.mt, 0); }, DMO_E_TYPE_NOT_ACCEPTED},
      {"rate 0", [&] { return mo->SetInputType(0, &zeroRate.mt, 0); }, DMO_E_TYPE_NOT_ACCEPTED},
      {"24-bit", [&] { return mo->SetInputType(0, &pcm24.mt, 0); }, DMO_E_TYPE_NOT_ACCEPTED},
      {"mono into a stereo plugin", [&] { return mo->SetInputType(0, &mono.mt, 0); }, DMO_E_TYPE_NOT_ACCEPTED},
      {"stream 1", [&] { return mo->SetInputType(1, &good.mt, 0); }, DMO_E_INVALIDSTREAMINDEX},
      {"type index past the list", [&] { return mo->GetInputType(0, 2, nullptr); }, DMO_E_NO_MORE_ITEMS},
      {"test only", [&] { return mo->SetInputType(0, &good.mt, DMO_SET_TYPEF_TEST_ONLY); }, S_OK},
      {"input type", [&] { return mo->SetInputType(0, &good.mt, 0); }, S_OK},
      {"output unlike input", [&] { return mo->SetOutputType(0, &pcm.mt, 0); }, DMO_E_TYPE_NOT_ACCEPTED},
      {"output type", [&] { return mo->SetOutputType(0, &good.mt, 0); }, S_OK},
      {"not whole frames", [&] { return mo->ProcessInput(0, odd.get(), 0, 0, 0); }, E_INVALIDARG},
      {"first input", [&] { return mo->ProcessInput(0, three.get(), 0, 0, 0); }, S_OK},
      {"second input while one is held", [&] { return mo->ProcessInput(0, three.get(), 0, 0, 0); },
       DMO_E_NOTACCEPTING},
      {"parameter out of range", [&] { return params->SetParam(1, 0); }, E_INVALIDARG},
      {"NaN value", [&] { return params->SetParam(0, nan); }, E_INVALIDARG},
      {"description out of range", [&] {
         MP_PARAMINFO pi;
         return info->GetParamInfo(1, &pi);
       }, E_INVALIDARG},
      {"segment ending before its start", [&] { return params->AddEnvelope(0, 1, &backwards); }, E_INVALIDARG},
      {"no single curve", [&] { return params->AddEnvelope(0, 1, &noCurve); }, E_INVALIDARG},
      {"NaN segment", [&] { return params->AddEnvelope(0, 1, &nanSeg); }, E_INVALIDARG},
      {"flush backwards", [&] { return params->FlushEnvelope(0, 5, 1); }, E_INVALIDARG},
      {"unlock without lock", [&] { return mo->Lock(FALSE); }, E_UNEXPECTED},
  };
  for (const Row& r : before) {
    SCOPED_TRACE(r.what);
    // EXPECT lets the remaining rows run after a mismatch, and the trace names the row.
    EXPECT_EQ(r.want, r.call());
  }
  // Set while the input is already held; the gain still applies to it, since processing happens at
  // output.
  ASSERT_EQ(S_OK, params->SetParam(0, 2.0f));
  // The held input comes out whole, in two pieces through a small buffer.
  auto small = MakeDmoBuffer(nullptr, 0, 16);
  DMO_OUTPUT_DATA_BUFFER ob{small.get(), 0, 0, 0};
  DWORD status = 0;
  ASSERT_EQ(S_OK, mo->ProcessOutput(0, 1, &ob, &status));
  EXPECT_EQ(16u, small->Length);
  EXPECT_TRUE(ob.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE);
  // 0.5 times the gain of 2.
  EXPECT_EQ(1.0f, reinterpret_cast<float*>(small->Bytes.data())[0]);
  ob = DMO_OUTPUT_DATA_BUFFER{small.get(), 0, 0, 0};
  ASSERT_EQ(S_OK, mo->ProcessOutput(0, 1, &ob, &status));
  EXPECT_EQ(8u, small->Length);
  EXPECT_FALSE(ob.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE);
  // Times are in units of 100 ns: three frames at 44100 Hz end at 680, rounded down from 680.27.
  EXPECT_EQ(ob.rtTimestamp + ob.rtTimelength, 3 * 10000000LL / 44100);
  // Nothing is held any more, which is a result of its own and not an error.
  EXPECT_EQ(S_FALSE, mo->ProcessOutput(0, 1, &ob, &status));
  // Locked by one caller, the object still serves that caller.
  ASSERT_EQ(S_OK, mo->Lock(TRUE));
  EXPECT_EQ(S_OK, mo->Discontinuity(0));
  EXPECT_EQ(S_OK, mo->Lock(FALSE));
  ASSERT_EQ(S_OK, mo->GetOutputCurrentType(0, &got));
  EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, got.subtype);
  // GetOutputCurrentType gave a copy whose format block belongs to the test.
  MoFreeMediaType(&got);
}

namespace {

// The steps of a test run in a child process: each check is one step, and
// the first that fails is told on stderr.
struct StepCheck {
  int step = 0;
  bool operator()(bool ok, const char* what) {
    ++step;
    if (!ok)
      std::fprintf(stderr, "step %d failed: %s\n", step, what);
    return ok;
  }
};

// Runs steps (0 when each held, else the number of the first that did not)
// in a child process: the tests' plugin directory stays out of the listings
// that other tests check.
void ExpectStepsHoldInAChild(int (*steps)()) {
  // The threadsafe style starts the test program anew for the child instead of going on in a plain
  // fork, which suits a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The alarm kills a child that hangs, which then fails the exit check. _Exit ends it without
  // running static destructors or exit handlers, so the code reflects the steps alone.
  EXPECT_EXIT(
      {
        ::alarm(5);
        std::_Exit(steps());
      },
      ::testing::ExitedWithCode(0), "");
}

// The steps of a refused type on the tests' plugin that cannot be made at
// 11025 Hz; 0 when each held, else the number of the first that did not.
int RefusedTypeSteps() {
  StartDmoUnit();
  // The unit has started, so the directory is searched during this call and the class can be
  // created right after it.
  dmo::AddPluginDirectory(FV_DMO_TEST_PLUGIN_DIR);
  StepCheck check;
  int& step = check.step;
  Ref<IMediaObject> mo;
  Ref<IMediaParams> params;
  // Both are mono float and differ only in the rate, so the rate is the reason for the refusal.
  DmoWaveType before(true, 1, 8000), refused(true, 1, 11025);
  if (!check(CoCreateInstance(dmo::LadspaClassId(4242001), nullptr, CLSCTX_INPROC, IMediaObject::IID,
                              reinterpret_cast<void**>(mo.out())) == S_OK &&
                 Supports<IMediaParams>(mo, params),
             "the plugin's object") ||
      !check(mo->SetInputType(0, &before.mt, 0) == S_OK && mo->SetOutputType(0, &before.mt, 0) == S_OK &&
                 params->SetParam(0, 2.0f) == S_OK,
             "the first types and value"))
    return step;
  const float samples[3] = {0.25f, 0.5f, -1.0f};
  // Input is held before the type change is tried, to show that a refusal does not drop it.
  auto held = MakeDmoBuffer(samples, sizeof samples);
  if (!check(mo->ProcessInput(0, held.get(), 0, 0, 0) == S_OK, "input held") ||
      !check(mo->SetInputType(0, &refused.mt, 0) == DMO_E_TYPE_NOT_ACCEPTED, "input type refused"))
    return step;
  // Compares both current types with the first one. Each type that was obtained is freed, whether
  // or not the comparison holds.
  auto typesAsBefore = [&] {
    DMO_MEDIA_TYPE in{}, out{};
    const bool haveIn = mo->GetInputCurrentType(0, &in) == S_OK, haveOut = mo->GetOutputCurrentType(0, &out) == S_OK;
    const bool same = haveIn && haveOut && DSIsEqualMediaType(in, before.mt) && DSIsEqualMediaType(out, before.mt);
    if (haveIn)
      MoFreeMediaType(&in);
    if (haveOut)
      MoFreeMediaType(&out);
    return same;
  };
  // The value 2 was set before the refusal, so a plugin set up again from its defaults would show
  // here.
  float value = 0;
  if (!check(typesAsBefore(), "both types as before") ||
      !check(params->GetParam(0, &value) == S_OK && value == 2.0f, "the value as before") ||
      !check(mo->SetOutputType(0, &refused.mt, 0) == DMO_E_TYPE_NOT_ACCEPTED, "output type refused") ||
      !check(typesAsBefore(), "both types as before after the output"))
    return step;
  auto result = MakeDmoBuffer(nullptr, 0, sizeof samples);
  DMO_OUTPUT_DATA_BUFFER ob{result.get(), 0, 0, 0};
  DWORD status = 0;
  const float* got = reinterpret_cast<const float*>(result->Bytes.data());
  // Each sample is doubled by the value 2: 0.25, 0.5 and -1 become 0.5, 1 and -2. This proves that
  // the earlier instance is still at work.
  if (!check(mo->ProcessOutput(0, 1, &ob, &status) == S_OK && result->Length == sizeof samples && got[0] == 0.5f &&
                 got[1] == 1.0f && got[2] == -2.0f,
             "the held input processed"))
    return step;
  return 0;
}

}  // namespace

// A type the plugin cannot be made for is refused and leaves the types set
// before, their plugin instances, the held input and the values. In a child
// process: the tests' plugin directory stays out of the listings checked here.
TEST(DmoMediaObject, ARefusedTypeLeavesTheTypeSetBefore) {
  ExpectStepsHoldInAChild(RefusedTypeSteps);
}

namespace {

// The steps of a clone whose plugin instance cannot be made (the tests'
// plugin makes one instance at a time at 22050 Hz); 0 when each held, else
// the number of the first that did not.
int RefusedCloneSteps() {
  StartDmoUnit();
  dmo::AddPluginDirectory(FV_DMO_TEST_PLUGIN_DIR);
  StepCheck check;
  int& step = check.step;
  Ref<IMediaObject> mo;
  Ref<IMediaObjectInPlace> inPlace;
  // The original's types already take the one instance allowed at this rate, so the clone cannot
  // get its own.
  DmoWaveType type(true, 1, 22050);
  if (!check(CoCreateInstance(dmo::LadspaClassId(4242001), nullptr, CLSCTX_INPROC, IMediaObject::IID,
                              reinterpret_cast<void**>(mo.out())) == S_OK &&
                 Supports<IMediaObjectInPlace>(mo, inPlace),
             "the plugin's object") ||
      !check(mo->SetInputType(0, &type.mt, 0) == S_OK && mo->SetOutputType(0, &type.mt, 0) == S_OK, "the types"))
    return step;
  // A marker that is neither null nor an object, so the later check proves that Clone itself
  // cleared the pointer.
  IMediaObjectInPlace* clone = reinterpret_cast<IMediaObjectInPlace*>(1);
  const HRESULT hr = inPlace->Clone(&clone);
  // A clone handed out by mistake is released; the marker must not be called.
  if (Succeeded(hr) && clone && clone != reinterpret_cast<IMediaObjectInPlace*>(1))
    clone->_Release();
  if (!check(Failed(hr), "the clone without its type refused") || !check(clone == nullptr, "no clone handed out"))
    return step;
  // The original keeps its types and still processes.
  float samples[2] = {0.25f, -0.5f};
  // No value was set, so the samples must pass through unchanged.
  if (!check(inPlace->Process(sizeof samples, reinterpret_cast<BYTE*>(samples), 0, 0) == S_OK &&
                 samples[0] == 0.25f && samples[1] == -0.5f,
             "the original processes"))
    return step;
  return 0;
}

}  // namespace

// A clone that cannot take its original's types (its plugin instance cannot
// be made) is refused, not handed out without types. In a child process, as
// above.
TEST(DmoMediaObject, ACloneThatCannotTakeTheTypesIsRefused) {
  ExpectStepsHoldInAChild(RefusedCloneSteps);
}

TEST(DmoMediaObject, InPlaceProcessingAndClonesKeepValuesAndTypes) {
  StartDmoUnit();
  auto mo = MakePluginDmo(kAmpStereo, false);
  ASSERT_TRUE(mo);
  Ref<IMediaObjectInPlace> inPlace;
  Ref<IMediaParams> params;
  ASSERT_TRUE(Supports<IMediaObjectInPlace>(mo, inPlace));
  ASSERT_TRUE(Supports<IMediaParams>(mo, params));
  params->SetParam(0, 0.5f);
  // Two stereo frames, the second with the extreme values of 16-bit samples.
  std::int16_t pcm[4] = {1000, -1000, 32767, -32768};
  ASSERT_EQ(S_OK, inPlace->Process(sizeof pcm, reinterpret_cast<BYTE*>(pcm), 0, DMO_INPLACE_NORMAL));
  EXPECT_EQ(500, pcm[0]);
  EXPECT_EQ(-500, pcm[1]);
  // Half of 32767 is 16383.5 and comes out as 16384, so the conversion back rounds instead of
  // cutting off.
  EXPECT_EQ(16384, pcm[2]);
  EXPECT_EQ(-16384, pcm[3]);
  // A 16-bit stereo frame has 4 bytes, so 3 are refused.
  EXPECT_EQ(E_INVALIDARG, inPlace->Process(3, reinterpret_cast<BYTE*>(pcm), 0, 0));
  Ref<IMediaObjectInPlace> clone;
  ASSERT_EQ(S_OK, inPlace->Clone(reinterpret_cast<IMediaObjectInPlace**>(clone.out())));
  std::int16_t again[2] = {1000, 1000};
  ASSERT_EQ(S_OK, clone->Process(sizeof again, reinterpret_cast<BYTE*>(again), 0, 0));
  // The clone was given neither a type nor a value by the test, so halving shows that it took both
  // from the original.
  EXPECT_EQ(500, again[0]);
}

// The decimator's "Sample rate (Hz)" runs from 0.001 to 1 times the stream's
// rate, its neutral value at the top: a value never set is the neutral value
// at the rate of the type, one set by the caller stays within its bounds.
TEST(DmoMediaObject, ValuesFollowTheRateOfTheType) {
  StartDmoUnit();
  constexpr std::uint32_t kDecimator = 1202;
  constexpr DWORD kRateParam = 1;
  struct Row {
    std::uint32_t rate;
    bool set;
    float value, want;
  };
  // 30000 is within the range at 96000 and stays, but is lowered to 8000 at that rate; 6000 fits
  // and is kept.
  const Row rows[] = {{8000, false, 0, 8000},  {96000, false, 0, 96000}, {8000, true, 30000, 8000},
                      {8000, true, 6000, 6000}, {96000, true, 30000, 30000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.rate) + (r.set ? " set " + std::to_string(r.value) : " never set"));
    Ref<IMediaObject> mo;
    ASSERT_EQ(S_OK, CoCreateInstance(dmo::LadspaClassId(kDecimator), nullptr, CLSCTX_INPROC, IMediaObject::IID,
                                     reinterpret_cast<void**>(mo.out())));
    Ref<IMediaParams> params;
    Ref<IMediaParamInfo> info;
    ASSERT_TRUE(Supports<IMediaParams>(mo, params));
    ASSERT_TRUE(Supports<IMediaParamInfo>(mo, info));
    if (r.set) {
      // Set before the object has a type, so the value has to be fitted when the rate becomes
      // known.
      ASSERT_EQ(S_OK, params->SetParam(kRateParam, r.value));
    }
    DmoWaveType t(true, 1, r.rate);
    ASSERT_EQ(S_OK, mo->SetInputType(0, &t.mt, 0));
    MP_PARAMINFO pi{};
    ASSERT_EQ(S_OK, info->GetParamInfo(kRateParam, &pi));
    // The upper bound is 1 times the rate, so it must move with the type.
    EXPECT_EQ(static_cast<float>(r.rate), pi.mpdMaxValue);
    float v = 0;
    ASSERT_EQ(S_OK, params->GetParam(kRateParam, &v));
    EXPECT_EQ(r.want, v);
    EXPECT_GE(v, pi.mpdMinValue);
    EXPECT_LE(v, pi.mpdMaxValue);
    // Without a value from the caller the parameter follows the neutral value, which sits at the
    // top of the range here.
    if (!r.set) {
      EXPECT_EQ(pi.mpdNeutralValue, v);
    }
  }
}

// ------------------------------------------------------------- RDF reader
TEST(DmoRdf, ReadsScalePointsOfPortsAndRefusesMalformedText) {
  // The entity declared here expands inside attributes, so the about value of the port ends in
  // "#77.3". This also checks that internal entities work with the parser's settings.
  const std::string head =
      "<?xml version='1.0'?><!DOCTYPE rdf:RDF [<!ENTITY ladspa 'http://ladspa.org/ontology#'>]>"
      "<rdf:RDF xmlns:rdf='r' xmlns:ladspa='l'>";
  struct Row {
    const char* what;
    std::string text;
    bool ok;
    std::size_t points;
  };
  // In the first row the outer element names plugin 77 without a port and must open no scope. The
  // unusable points leave the text valid, while malformed texts return false and add nothing.
  const Row rows[] = {
      {"a port with two points",
       head + "<ladspa:X rdf:about='&ladspa;77'><ladspa:hasPort><ladspa:InputControlPort rdf:about='&ladspa;77.3'>"
              "<ladspa:hasScale><ladspa:Scale><ladspa:hasPoint><ladspa:Point rdf:value='0' ladspa:hasLabel='Off'/>"
              "</ladspa:hasPoint><ladspa:hasPoint><ladspa:Point rdf:value='1' ladspa:hasLabel='On'/>"
              "</ladspa:hasPoint></ladspa:Scale></ladspa:hasScale></ladspa:InputControlPort></ladspa:hasPort>"
              "</ladspa:X></rdf:RDF>",
       true, 2},
      {"a point outside any port", head + "<ladspa:Point rdf:value='0' ladspa:hasLabel='x'/></rdf:RDF>", true, 0},
      {"a value that is no number",
       head + "<a rdf:about='#1.2'><ladspa:Point rdf:value='zero' ladspa:hasLabel='x'/></a></rdf:RDF>", true, 0},
      {"unclosed element", head + "<a rdf:about='#1.2'>", false, 0},
      {"not XML", "hello", false, 0},
      {"empty", "", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh map for each row, so the count covers that row's text alone.
    dmo::ScalePointMap points;
    EXPECT_EQ(r.ok, dmo::ReadRdfScalePoints(r.text, points));
    std::size_t n = 0;
    for (const auto& [key, list] : points)
      n += list.size();
    EXPECT_EQ(r.points, n);
    if (r.points == 2) {
      // The points keep the order of the document, so index 0 is "Off" and index 1 is "On".
      const auto& list = points.at({77, 3});
      EXPECT_EQ("Off", list[0].Label);
      EXPECT_EQ(1.0f, list[1].Value);
    }
  }
}

TEST(DmoRdf, UnitsAreShortTrailingBracketsOfTheName) {
  StartDmoUnit();
  Ref<IMediaParamInfo> info;
  // Asks for the description interface directly, without a stream type being set.
  ASSERT_EQ(S_OK, CoCreateInstance(dmo::LadspaClassId(1191), nullptr, CLSCTX_INPROC, IMediaParamInfo::IID,
                                   reinterpret_cast<void**>(info.out())));
  MP_PARAMINFO pi{};
  ASSERT_EQ(S_OK, info->GetParamInfo(2, &pi));
  EXPECT_EQ("LFO frequency (Hz)", com::FromWide(pi.szLabel));
  EXPECT_EQ("Hz", com::FromWide(pi.szUnitText));
  ASSERT_EQ(S_OK, info->GetParamInfo(3, &pi));
  // This parameter has no unit in its name, so the text is empty; its lower bound shows that the
  // right one was read.
  EXPECT_EQ("", com::FromWide(pi.szUnitText));
  EXPECT_EQ(-1.0f, pi.mpdMinValue);
}

}  // namespace
