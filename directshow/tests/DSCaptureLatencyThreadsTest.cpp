// A capture device chosen by name, captured through the run time's capture
// graph builder from the test wave input: the latency asked for sets the size
// of the blocks the device fills and the graph delivers. The capture pin's
// delivery thread runs here.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "audio/FVWaveFormat.h"
#include "directshow/DSBaseClassSources.h"
#include "directshow/DSCaptureDevice.h"
#include "directshow/DSSampleGrabber.h"
#include "platform/com/ComApi.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/mm/TestWaveDevice.h"

namespace {

// Runs a capture graph and measures the blocks that come out: the device named "Line" is bound to
// a source filter, its pin gets a format and a latency, and a grabber in front of a null renderer
// reports sample lengths. The expected size is 48000 * 0.025 = 1200 frames of 2 bytes, 2400 bytes.
// Format comes first, then latency, then the connection, because buffer sizes are agreed when pins
// connect. The lengths pass from the delivery thread through a mutex and a condition variable.
TEST(CaptureLatency, TwentyFiveMillisecondsAt48kMonoGive2400ByteBlocks) {
  rtl::InitializeUnit(dshow::DShowUnit);
  auto device = std::make_shared<mm::TestWaveBackend>();
  device->SetInputDevices({"Mic", "Line"});
  mm::SetWaveBackends({device});
  TQBComponent* owner = Create<TQBComponent>(nullptr);
  auto* graph = Create<TDSGraph>(owner, owner->Lock());
  auto* capture = Create<TDSAudioCaptureDevice>(owner, owner->Lock(), nullptr, TNotifyEvent(), nullptr);
  std::vector<String> warnings;
  graph->SetOnWarning(TTRWarningEvent([&](TObject*, const String& t, Integer) { warnings.push_back(t); }));

  std::mutex lock;
  std::condition_variable arrived;
  std::vector<long> sizes;
  // The callback is not reference counted, so this pointer owns it and must outlast the grabber's
  // use of it. Declared after the mutex, condition and vector its handler touches, it is destroyed
  // before them.
  std::unique_ptr<TDSSampleGrabberCB, TObjectFree> callback(
      Create<TDSSampleGrabberCB>(TDSBufferNotifyEvent([&](double, IMediaSample* s) {
        std::lock_guard g(lock);
        sizes.push_back(s->GetActualDataLength());
        arrived.notify_all();
      })));
  Ref<ISampleGrabber> sg;
  {
    // This scope drops the filter and moniker references before the graph is freed below; sg stays
    // outside because the callback is detached through it.
    capture->SetName("Line");
    Ref<IMoniker> moniker = capture->GetMoniker();
    ASSERT_TRUE(moniker);
    Ref<IBaseFilter> source, grabber, null;
    ASSERT_EQ(S_OK, moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(source.out())));
    ASSERT_TRUE(graph->CreateGraph());
    ASSERT_TRUE(graph->CreateGraphBuilder());
    IGraphBuilder* g = graph->Graph();
    ASSERT_EQ(S_OK, g->AddFilter(source.get(), u"Capture"));

    // 48 kHz mono 16-bit on the capture pin, then 25 ms asked for.
    Ref<IAMStreamConfig> config;
    ASSERT_EQ(S_OK, graph->GraphBuilder()->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, source.get(),
                                                         IAMStreamConfig::IID,
                                                         reinterpret_cast<void**>(config.out())));
    const TFVWaveFormatExtensible format = FVMakeWaveFormat(48000, 16, 1, 4);
    DSMediaTypeHolder mt;
    ASSERT_EQ(S_OK, CreateAudioMediaType(&format, mt.mt));
    ASSERT_EQ(S_OK, config->SetFormat(&mt.mt));
    capture->Latency()->SetUseCurrent(false);
    capture->Latency()->SetValue(25);
    capture->Latency()->SetFilterParams(graph, source.get());
    // front() is evaluated when the check fails, so an empty list is not read.
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(grabber.out())));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(null.out())));
    ASSERT_EQ(S_OK, g->AddFilter(grabber.get(), u"Grabber"));
    ASSERT_EQ(S_OK, g->AddFilter(null.get(), u"Null"));
    ASSERT_EQ(S_OK, grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(sg.out())));
    ASSERT_EQ(S_OK, sg->SetCallback(callback.get(), 0));
    ASSERT_EQ(S_OK, graph->GraphBuilder()->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, source.get(),
                                                        grabber.get(), null.get()));
    Ref<IMediaFilter> filter;
    ASSERT_EQ(S_OK, g->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(filter.out())));
    // Without a clock the renderer does not hold samples back until their times.
    ASSERT_EQ(S_OK, filter->SetSyncSource(nullptr));
  }
  ASSERT_TRUE(graph->GetMediaControl());
  ASSERT_TRUE(graph->Run());
  auto in = device->LastInput();
  ASSERT_TRUE(in);
  EXPECT_EQ(1u, in->device);  // "Line"
  EXPECT_EQ(48000u, in->Format().rate);
  EXPECT_EQ(1u, in->Format().channels);
  // 9600 bytes, 100 ms of sound, make exactly four blocks with nothing left over.
  in->Produce(4 * 2400);
  {
    std::unique_lock g(lock);
    // The predicate is tested before waiting, so samples that came earlier count; the limit keeps
    // a stalled graph from hanging the test.
    EXPECT_TRUE(arrived.wait_for(g, std::chrono::seconds(10), [&] { return sizes.size() >= 4; }));
    EXPECT_EQ((std::vector<long>{2400, 2400, 2400, 2400}), sizes);
  }
  graph->Stop(true);
  // The grabber has to let go of the callback before its owner frees it at the end of the test.
  sg->SetCallback(nullptr, 0);
  sg.reset();
  graph->Free();
  capture->Free();
  owner->Free();
  mm::SetWaveBackends({});
}

}  // namespace
