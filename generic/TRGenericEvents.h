// What the generic signal components share: the start event type, the bridge
// from buffer interfaces to value objects, and the reader of the legacy
// "OnFilterData" property.
//
// Events are set under the component's write lock and called through a copy
// taken under it, so a handler may be replaced while buffers flow.
#pragma once

#include "pins/QBComponent.h"
#include "rtl/Filer.h"
#include "rtl/TypInfo.h"

using TTRStartNotify = TEventHandler<void(TObject* Sender, double SampleRate)>;

// A copy of AEvent taken under ALock's read section.
template <class E>
E TRCopyEvent(const Ref<IQBLock>& ALock, const E& AEvent) {
  auto r = ALock->ReadLock();
  return AEvent;
}

// Stores AValue into AEvent under ALock's write section.
template <class E>
void TRStoreEvent(const Ref<IQBLock>& ALock, E& AEvent, E AValue) {
  auto w = ALock->WriteLock();
  AEvent = std::move(AValue);
}

// Runs AHandler(Sender, InBuffer copy, OutBuffer, Send) with value objects V:
// the output value object wraps the very buffer behind OutBuffer (whatever the
// handler does to it happens to that buffer), the input one is a new handle on
// the input's container, so the handler's writes to it copy first. The value
// objects are released before an exception of the handler leaves.
template <class V, class Handler, class I>
void TRCallFilterHandler(TObject* Sender, const Handler& AHandler, const Ref<I>& InBuffer, const Ref<I>& OutBuffer,
                         bool& SendOutputData) {
  const Ref<I> keep = InBuffer;
  V out(OutBuffer);
  V in(keep);
  AHandler(Sender, V(in), out, SendOutputData);
}

// Reads a legacy "OnFilterData" value into the event property APropName of
// Instance: an identifier naming a method of the reader's root assigns it; a
// name the root lacks, or a method of another signature, leaves the event
// as it was; a value that is not an identifier is skipped whole.
void TRReadLegacyEvent(TReader* Reader, TObject* Instance, const char* APropName);

// Defines "OnFilterData" on Filer for AComponent: read through its
// ReadCompProperty, never written.
template <class C>
void TRDefineLegacyEvent(TFiler* Filer, C* AComponent) {
  Filer->DefineProperty(
      "OnFilterData", [AComponent](TReader* r) { AComponent->ReadCompProperty(r); },
      [AComponent](TWriter* w) { AComponent->WriteCompProperty(w); }, false);
}

// Runs AHandler(Sender, OutBuffer, Populated, Finished) with a value object V
// over the very buffer behind OutBuffer; without a handler the buffer is
// zeroed.
template <class V, class Handler, class I>
void TRCallGenHandler(TObject* Sender, const Handler& AHandler, Ref<I>& OutBuffer, bool& Populated, bool& Finished) {
  if (!AHandler) {
    OutBuffer->Zero();
    return;
  }
  V out(OutBuffer);
  AHandler(Sender, out, Populated, Finished);
}
