// The generic audio filter, value-class build: each buffer goes to
// OnProcessData as TFVCAudioBuffer value objects. OutBuffer wraps the very
// buffer the filter sends (it starts sharing the input's data); InBuffer is
// the handler's own object, so writing it copies first and never changes what
// upstream or other sinks hold.
//
// The handler runs with the filter's output lock held: on the delivering
// thread with SynchronizeType stNone, else on the main thread (see
// TFVBasicGenericFilter). SetOnFilterData takes the same lock, so a handler is
// never replaced while it runs. A form file may hold the handler under the
// legacy name "OnFilterData": it is read into OnProcessData and never written.
//
// This build and generic/basic share class and unit names; each lives in an
// inline namespace of its own, so one program can link both and name them
// fvtemplate:: and fvbasic::.
#pragma once

#include "audio/FVBasicGenericFilter.h"
#include "generic/FVCAudioBuffer.h"
#include "generic/TRGenericEvents.h"

inline namespace fvtemplate {

class TFVGenericFilter : public TFVBasicGenericFilter {
  FV_CLASS(TFVGenericFilter, TFVBasicGenericFilter)
  using TFVBasicGenericFilter::TFVBasicGenericFilter;

  using TFVAudioFilterNotify = TEventHandler<void(TObject* Sender, TFVCAudioBuffer InBuffer,
                                                  TFVCAudioBuffer& OutBuffer, bool& SendOutputData)>;

  // A copy of the handler, taken under the output lock.
  TFVAudioFilterNotify GetOnProcessData() const { return TRCopyEvent(FOutputLock, FOnProcessData); }
  // Stores the handler under the output lock.
  void SetOnFilterData(TFVAudioFilterNotify Value) { TRStoreEvent(FOutputLock, FOnProcessData, std::move(Value)); }

  void DefineProperties(TFiler* Filer) override;
  void ReadCompProperty(TReader* Reader) { TRReadLegacyEvent(Reader, this, "OnProcessData"); }
  void WriteCompProperty(TWriter*) {}

  // Both are called with the output lock held.
  bool GetHasEvent() override { return static_cast<bool>(FOnProcessData); }
  void DoProcessData(const Ref<IFVAudioBuffer>& InBuffer, Ref<IFVAudioBuffer>& OutBuffer,
                     bool& SendOutputData) override;
  // Sends one more buffer on the output (from a handler or from outside).
  void SendData(TFVCAudioBuffer ABuffer);

private:
  TFVAudioFilterNotify FOnProcessData;  // with FOutputLock
};

namespace FVGenericFilter {
inline constexpr const char* PalettePage = "Fonvel";
// Registers TFVGenericFilter for form files; raises EFilerError when another
// class of that name (the other build's) is registered already.
void Register();
}  // namespace FVGenericFilter

}  // namespace fvtemplate
