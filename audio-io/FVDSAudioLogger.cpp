/*
 * Builds and starts the AVI writing graph in one pass under the write section: the target path is
 * probed, the multiplexer and writer are created, the source is connected to them, and the graph
 * runs. FReady carries the outcome beyond the build, since a repeated call finds the existing
 * graph and answers with that flag. Teardown goes through DisconnectInterfaces, which drops the
 * compressor before the base class releases the rest.
 */
#include "audio-io/FVDSAudioLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/avifile/AviFile.h"
#include "platform/com/ComApi.h"
#include "rtl/Palette.h"
#include "rtl/SysUtils.h"

namespace {

// The File Writer opens its file only when the graph starts; a path that
// cannot be written is found here, with the code the writer would give
// (path not found, access denied). A missing file is made (empty), as the
// writer would make it at once.
HRESULT DsLoggerProbeFile(const String& AName) {
  const String path = avifile::MapFileName(com::ToWide(AName).c_str());
  // Without O_TRUNC the probe leaves the content of an existing file as it is.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  // ENOENT and ENOTDIR become 0x80070003; any other failure, such as a directory given as the
  // name, becomes 0x80070005.
  if (fd < 0)
    return HRESULT_FROM_WIN32(errno == ENOENT || errno == ENOTDIR ? 3u : 5u);
  ::close(fd);
  return S_OK;
}

}  // namespace

const GUID TFVDSAudioLogger::AudioSourceClassID = GUID::Literal("{AC11DC21-BDC9-49D9-BCAE-073AF5C1962C}");

TFVDSAudioLogger::TFVDSAudioLogger(TComponent* AOwner) : TFVDSCommonLogger(AOwner) {
  FCompression = Create<TFVDSAudioCompression>(this, FLock);
}

TFVDSAudioLogger::~TFVDSAudioLogger() { FCompression->Free(); }

void TFVDSAudioLogger::DisconnectInterfaces() {
  FAudioCompressorFilter.reset();
  TFVDSCommonLogger::DisconnectInterfaces();
}

bool TFVDSAudioLogger::BuildGraph() {
  auto w = FLock->WriteLock();
  if (!w)
    return false;
  // A graph left by a build that failed halfway also ends here, so nothing is built again until
  // that graph is destroyed.
  if (FGraph->Graph())
    return FReady.load();
  const String name = FFileName;
  if (name.empty() || !FGraph->CreateGraph())
    return false;
  FGraph->RegisterAdditionalFilters();
  if (!FGraph->CreateGraphBuilder() || !FGraph->GetMediaControl())
    return false;
  IGraphBuilder* graph = FGraph->Graph();
  ICaptureGraphBuilder2* builder = FGraph->GraphBuilder();
  HRESULT hr = graph->QueryInterface(IMediaSeeking::IID, reinterpret_cast<void**>(FMediaSeeking.out()));
  if (Failed(hr) || !FMediaSeeking) {
    FMediaSeeking.reset();
    FGraph->Warning("Can't obtain IMediaSeeking.", hr);
  }
  // A failed probe skips SetOutputFileName, and its code reaches the error below in place of the
  // writer's.
  hr = DsLoggerProbeFile(name);
  if (Succeeded(hr))
    hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, com::ToWide(name).c_str(),
                                    reinterpret_cast<IBaseFilter**>(FFileFilter.out()),
                                    reinterpret_cast<IFileSinkFilter**>(FSinkFilter.out()));
  if (Failed(hr) || !FFileFilter) {
    FGraph->Error(Format("Can't create file : %s .", {name}), hr);
    return false;
  }
  // With no started stream or no format, this branch is skipped and the graph runs without a
  // source.
  if (FAudioStarted.load() && FWaveFormat) {
    Ref<TDSAudioSourceFilter> source(Create<TDSAudioSourceFilter>(AudioSourceClassID));
    FAudioSourceObject = source.get();
    FAudioSourceFilter = Ref<IBaseFilter>(source.get());
    const Cardinal rate = FWaveFormat->Format.nSamplesPerSec;
    // The division truncates: 48000 gives 21 and 44100 gives 23. A rate of 0 passes 0 instead of
    // dividing by it.
    FAudioSourceObject->SetFormat(*FWaveFormat, false, rate ? static_cast<Integer>(1024000u / rate) : 0);
    hr = graph->AddFilter(FAudioSourceFilter.get(), u"AudioSource");
    if (Failed(hr)) {
      FGraph->Error("Can't set audio source filter.", hr);
      return false;
    }
    bool placed = false;
    TFVDSAudioCompressionItems* items = FCompression->Compressions();
    if (FCompression->Enabled() && items->Count() > 0) {
      for (Integer i = 0; i < items->Count() && !placed; ++i) {
        TFVDSAudioCompressionItem* item = items->GetItem(i);
        Ref<IMoniker> moniker = item->GetMoniker();
        if (!moniker)
          continue;
        if (Failed(moniker->BindToObject(nullptr, nullptr, IBaseFilter::IID,
                                         reinterpret_cast<void**>(FAudioCompressorFilter.out()))) ||
            !FAudioCompressorFilter) {
          FAudioCompressorFilter.reset();
          continue;
        }
        if (Failed(graph->AddFilter(FAudioCompressorFilter.get(), u"AudioCompressor"))) {
          FAudioCompressorFilter.reset();
          continue;
        }
        // The item's settings go in before the pins connect, so the connection is negotiated with
        // them in place.
        item->SetParams(FAudioCompressorFilter.get());
        hr = builder->RenderStream(nullptr, &MEDIATYPE_Audio, FAudioSourceFilter.get(), FAudioCompressorFilter.get(),
                                   FFileFilter.get());
        if (Succeeded(hr)) {
          placed = true;
        } else {
          // A rejected compressor has to leave the graph: automatic connection tries filters
          // already present first and could pick it up in a later attempt.
          graph->RemoveFilter(FAudioCompressorFilter.get());
          FAudioCompressorFilter.reset();
        }
      }
    }
    // Reached with compression off, an empty list, or every item refused; failures of single items
    // are not reported.
    if (!placed) {
      hr = builder->RenderStream(nullptr, &MEDIATYPE_Audio, FAudioSourceFilter.get(), nullptr, FFileFilter.get());
      if (Failed(hr)) {
        FGraph->Error("Can't render audio output.", hr);
        return false;
      }
    }
  }
  FGraph->GraphBuilt();
  if (!FGraph->Run())
    return false;
  FGraph->RegisterGraph();
  FGraph->GraphChanged();
  // Set last, so a build that fails at any earlier step, Run included, never sets it.
  FReady.store(true);
  return true;
}

FV_PUBLISHED(TFVDSAudioLogger,
             .Prop("Compression", &TFVDSAudioLogger::Compression, &TFVDSAudioLogger::SetCompression))

namespace FVDSAudioLogger {
void RegisterPkg() { RegisterComponents("Fonvel", {&TFVDSAudioLogger::StaticClassInfo()}); }
}  // namespace FVDSAudioLogger
