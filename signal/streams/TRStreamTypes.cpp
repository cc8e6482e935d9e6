/*
 * Carries signal buffers from sending pins to receivers and sets up the stream types they travel
 * under. A buffer operation starts out lending the sender's handle; the first receiver to ask for
 * a handle, or the end of the loan, turns it into one of the operation's own through an atomic
 * state. The shared send function picks a receiver's interface and adapts sample-rate starts to
 * it. A mutex-guarded table maps data type IDs to element sizes and buffer makers; unit start-up
 * fills it and shutdown empties it.
 */
#include "signal/streams/TRStreamTypes.h"

#include <mutex>
#include <thread>

#include "pins/CVStdTypes.h"
#include "rtl/ThreadSlot.h"
#include "signal/buffers/TRBlockBuffer.h"
#include "signal/buffers/TRComplexBuffer.h"
#include "signal/buffers/TRIntegerBuffer.h"
#include "signal/buffers/TRRealBuffer.h"
#include "signal/streams/TRStreamConverters.h"

namespace {

// Asks the handler for stream interface I; the stream (counted) or null.
template <class I>
Ref<ICVBasicStream> StreamOf(ICVStream* Handler) {
  void* p = nullptr;
  if (!Handler || Handler->QueryInterface(I::IID, &p) != S_OK || !p)
    return nullptr;
  return Ref<ICVBasicStream>::Adopt(static_cast<I*>(p));
}

}  // namespace

// ------------------------------------------------- buffer operations' memory
namespace {

constexpr int kKeepSuppliedOperations = 32;

// A per-thread stack of raw blocks, each of exactly sizeof(TCVSuppliedBufferOperation).
// Free[0..Count-1] are the kept ones, and no lock is needed because only the owning thread reaches
// it.
struct TRSuppliedOperationMemory {
  void* Free[kKeepSuppliedOperations];
  int Count = 0;
  ~TRSuppliedOperationMemory();
};

TRSuppliedOperationMemory::~TRSuppliedOperationMemory() {
  while (Count > 0)
    ::operator delete(Free[--Count]);
}

// The thread's kept memory, or nullptr once it has ended (rtl/ThreadSlot.h).
inline TRSuppliedOperationMemory* SuppliedMemory() { return rtl::ThreadSlot<TRSuppliedOperationMemory>::Get(); }

}  // namespace

void* TCVSuppliedBufferOperation::operator new(std::size_t ASize) {
  // A derived class inherits this operator but may ask for more bytes, so only the exact size may
  // use the kept blocks.
  if (ASize == sizeof(TCVSuppliedBufferOperation))
    if (TRSuppliedOperationMemory* m = SuppliedMemory(); m && m->Count > 0)
      return m->Free[--m->Count];
  return ::operator new(ASize);
}

void TCVSuppliedBufferOperation::operator delete(void* APointer, std::size_t ASize) noexcept {
  // The block joins the stack of the thread that ends the operation, which need not be the one
  // that made it. With 32 already kept, or the thread's memory gone, it goes back to the heap.
  if (ASize == sizeof(TCVSuppliedBufferOperation))
    if (TRSuppliedOperationMemory* m = SuppliedMemory(); m && m->Count < kKeepSuppliedOperations) {
      m->Free[m->Count++] = APointer;
      return;
    }
  ::operator delete(APointer);
}

// ----------------------------------------------------------- carried buffer
void TCVCarriedBuffer::MakeOwn() const {
  // One caller moves kLent to kMaking and copies the handle; the others yield until they see
  // kMade, or kLent again if the copy failed, in which case they try themselves.
  int state = FState.load(std::memory_order_acquire);
  for (;;) {
    if (state == kMade)
      return;
    if (state == kMaking) {
      // Another receiver is making it: a copy of a handle is short.
      std::this_thread::yield();
      state = FState.load(std::memory_order_acquire);
      continue;
    }
    // A failed exchange, spurious ones included, reloads state, so the loop simply judges the new
    // value.
    if (FState.compare_exchange_weak(state, kMaking, std::memory_order_acquire, std::memory_order_acquire))
      break;
  }
  try {
    FOwn = FLent->MakeCopy();
    // Relaxed is enough here: the release store of kMade below publishes both FOwn and this
    // pointer to whoever reads the state with acquire.
    FOwnRead.store(FOwn.get(), std::memory_order_relaxed);
  } catch (...) {
    // Back to kLent, or the waiting threads would spin forever; a later call may try again.
    FState.store(kLent, std::memory_order_release);
    throw;
  }
  FState.store(kMade, std::memory_order_release);
}

void TCVCarriedBuffer::EndLoan(bool AKept) const noexcept {
  // When nobody kept the operation no handle is made, which spares the copy on the usual path.
  if (!AKept || FState.load(std::memory_order_acquire) == kMade)
    return;
  try {
    MakeOwn();
    return;
  } catch (...) {
  }
  // No handle could be made: a receiver that kept the operation finds no
  // buffer in it rather than a handle the sender goes on using.
  int state = FState.load(std::memory_order_acquire);
  while (state != kMade) {
    // Storing kMade with FOwn still null makes Read and Own give null from now on.
    if (state == kLent && FState.compare_exchange_weak(state, kMade, std::memory_order_acq_rel))
      return;
    // Another thread is still copying from the sender's handle, so the loan can't end until it has
    // succeeded or fallen back to kLent.
    if (state == kMaking) {
      std::this_thread::yield();
      state = FState.load(std::memory_order_acquire);
    }
  }
}

TCVNotifyResult DefaultTRChannelNotificationHandler(TCVPin* Sender, ICVStream* Handler, PDataTypeID DataTypeID,
                                                    const OpRef& Operation, TCVNotifyState State) {
  if (State & nsNewLink)
    return 0;
  // The typed streams are asked first because they derive from the generic one, which would
  // otherwise take the start with its rate unchanged. A rate of 48000 reaches a real stream as
  // 6000 and an integer stream as 12000; other streams get it as it is.
  if (auto* start = OpAs<TCVStartSampleRateOperation>(Operation)) {
    // The divisors are the element sizes of the real and integer buffers.
    if (Ref<ICVBasicStream> s = StreamOf<ICVTRRealStream>(Handler))
      return s->DispatchData(DataTypeID, MakeOp<TCVStartSampleRateOperation>(start->SampleRate / 8), State);
    if (Ref<ICVBasicStream> s = StreamOf<ICVTRIntegerStream>(Handler))
      return s->DispatchData(DataTypeID, MakeOp<TCVStartSampleRateOperation>(start->SampleRate / 4), State);
  }
  if (Ref<ICVBasicStream> s = StreamOf<ICVTRGenericStream>(Handler))
    return s->DispatchData(DataTypeID, Operation, State);
  return 0;
}

// ---------------------------------------------------------------- the table
namespace {

struct Table {
  std::mutex Mu;
  std::vector<TTRCVStreamTypeEntry> Rows;
};

Table& T() {
  // Made on first use and never deleted, so it stays valid for callers that run during static
  // destruction.
  static Table* t = new Table;
  return *t;
}

}  // namespace

void TRRegisterStreamTypeEntry(const GUID& ID, Integer ASampleSize, TTRCVCreateBufferFunction ACreateFunction,
                               TTRCVUpdateBufferFunction AUpdateFunction) {
  std::lock_guard lk(T().Mu);
  for (TTRCVStreamTypeEntry& row : T().Rows)
    if (row.ID == ID) {
      row.CreateFunction = ACreateFunction;
      row.UpdateFunction = AUpdateFunction;
      return;
    }
  T().Rows.push_back({ID, ASampleSize, ACreateFunction, AUpdateFunction});
}

bool TRFindStreamTypeEntry(const GUID& ID, TTRCVStreamTypeEntry& Entry) {
  std::lock_guard lk(T().Mu);
  for (const TTRCVStreamTypeEntry& row : T().Rows)
    if (row.ID == ID) {
      // Copied out under the lock, so the caller's entry stays usable when the row is later
      // changed or cleared.
      Entry = row;
      return true;
    }
  return false;
}

std::vector<TTRCVStreamTypeEntry> TRStreamTypeEntries() {
  std::lock_guard lk(T().Mu);
  return T().Rows;
}

// ------------------------------------------------------------------- the unit
namespace {

Cardinal CheckedSize(Integer ASize) {
  // Without this check the cast to unsigned would turn a small negative size into a huge one.
  if (ASize < 0)
    throw ERangeError("Buffer size must not be negative, got " + std::to_string(ASize));
  return static_cast<Cardinal>(ASize);
}

Ref<ITRData> NewBlockBuffer(Integer ASize) { return Ref<ITRData>(TTRBlockBuffer::CreateSize(CheckedSize(ASize))); }
Ref<ITRData> NewRealBuffer(Integer ASize) { return Ref<ITRData>(TTRRealBuffer::CreateSize(CheckedSize(ASize))); }
Ref<ITRData> NewIntegerBuffer(Integer ASize) {
  return Ref<ITRData>(TTRIntegerBuffer::CreateSize(CheckedSize(ASize)));
}
Ref<ITRData> NewComplexBuffer(Integer ASize) {
  return Ref<ITRData>(TTRComplexBuffer::CreateSize(CheckedSize(ASize)));
}

// Gives the rows below a callable update function instead of null.
void UpdateNothing(const Ref<ITRData>&, const OpRef&) {}

void TRStreamTypesInit() {
  CVRegisterStream(ICVTRBinaryStream::IID, "TR binary buffer");
  CVRegisterStream(ICVTRRealStream::IID, "TR real buffer");
  CVRegisterStream(ICVTRIntegerStream::IID, "TR integer buffer");
  CVRegisterStream(ICVTRComplexStream::IID, "TR complex buffer");
  CVRegisterStream(TRUniversalBufferStreamID, "TR Universal buffer");
  CVRegisterStream(ICVTRChannelStream::IID, "TR Generic buffer");
  CVRegisterStream(TRPairedBuffersStreamID, "TR Paired Buffers");
  CVRegisterStream(ICVTRStringStream::IID, "TR String");
  CVRegisterStream(ICVTRRealMatrixStream::IID, "TR Real Matrix");
  CVRegisterStream(TRUserControlStreamID, "User control");

  // The universal buffer and user control types are registered above but get no default handler
  // here.
  for (const GUID* id : {&ICVTRBinaryStream::IID, &ICVTRRealStream::IID, &ICVTRIntegerStream::IID,
                         &ICVTRComplexStream::IID, &ICVTRStringStream::IID, &ICVTRChannelStream::IID,
                         &TRPairedBuffersStreamID, &ICVTRRealMatrixStream::IID})
    CVRegisterDefaultHandler(*id, &DefaultTRChannelNotificationHandler);

  // Sizes are bytes per element: channel and binary buffers count single bytes, and a complex
  // element is two doubles, 16 bytes. The string, matrix and paired types get no row here.
  TRRegisterStreamTypeEntry(ICVTRChannelStream::IID, 1, &NewBlockBuffer, &UpdateNothing);
  TRRegisterStreamTypeEntry(ICVTRBinaryStream::IID, 1, &NewBlockBuffer, &UpdateNothing);
  TRRegisterStreamTypeEntry(ICVTRRealStream::IID, sizeof(double), &NewRealBuffer, &UpdateNothing);
  TRRegisterStreamTypeEntry(ICVTRIntegerStream::IID, sizeof(std::int32_t), &NewIntegerBuffer, &UpdateNothing);
  TRRegisterStreamTypeEntry(ICVTRComplexStream::IID, 2 * sizeof(double), &NewComplexBuffer, &UpdateNothing);

  TRRegisterStreamConverters();
}

void TRStreamTypesFini() {
  // Only the rows go; the table and its mutex remain, so a later lookup finds nothing rather than
  // failing.
  std::lock_guard lk(T().Mu);
  T().Rows.clear();
}

}  // namespace

constinit const rtl::Unit TRStreamTypesUnit{"TRStreamTypes", &TRStreamTypesInit, &TRStreamTypesFini, {&CVStdTypesUnit, &TRSimpleDataBufferUnit}};
