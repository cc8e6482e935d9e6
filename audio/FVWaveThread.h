// Helpers of the wave device components:
//
//  - TFVWaveThread takes the records a wave driver hands to its callback
//    (open, close, block done or data) and runs the component's handler for
//    each on a thread of its own, in the order they were pushed, exactly
//    once. PushRecord never blocks for long: it takes only the queue's
//    section and a node from a free list (a new node only when the list is
//    empty), so it may run on the driver's thread. Every wake-up drains the
//    whole queue, so no record waits for a later wake-up even when more
//    records were pushed than the wake-up counter holds.
//  - TFVAudioParams (IFVAudioParams): the reference-counted state a wave
//    component shares with the blocks it has handed to the driver: the open
//    and pump flags and the list of written blocks, under one recursive lock.
//
// Ownership: make a wave thread with New (a shared pointer, see TQBThread).
// The owner calls Terminate before dropping it; dropping the last reference
// on another thread waits for the thread. The handler is called outside the
// queue's section, so it may take the owner's locks while the owner's stop
// path holds the thread's Lock to clear the records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/mm/WaveApi.h"
#include "rtl/Lists.h"
#include "rtl/SyncObjs.h"
#include "signal/threads/TRClockGen.h"

// The handler of one record: the driver's message, the device handle (wave
// out or wave in, at pointer width) and the block the message is about.
using TFVWaveProcessMessage = std::function<void(UINT uMsg, void* hwo, WAVEHDR* AWaveHdr)>;

// One queued record.
struct TFVWaveItemNode {
  TFVWaveItemNode* Next = nullptr;
  void* hwo = nullptr;
  UINT uMsg = 0;
  WAVEHDR* WaveHdr = nullptr;
};

class TFVWaveThread : public TQBThread {
public:
  static constexpr std::int32_t MaxPending = 2000;

  // Named after AOwner (".TFVWaveThread"), highest priority. AOnProcess is
  // required (EArgumentException without it).
  TFVWaveThread(TComponent* AOwner, TFVWaveProcessMessage AOnProcess);
  ~TFVWaveThread() override;

  static std::shared_ptr<TFVWaveThread> New(TComponent* AOwner, TFVWaveProcessMessage AOnProcess) {
    return MakeShared<TFVWaveThread>(AOwner, std::move(AOnProcess));
  }

  // Queues one record; dropped once Terminate has begun, and when no node
  // can be had (counted in DroppedRecords). Any thread, driver callbacks
  // included.
  void PushRecord(UINT uMsg, void* hwo, WAVEHDR* AWaveHdr);
  // The head record, removed; False (and nothing written) when empty.
  bool PopRecord(UINT& uMsg, void*& hwo, WAVEHDR*& AWaveHdr);
  // Drops every queued record unprocessed.
  void ClearRecords();
  // The queue's section (re-entrant on the same thread).
  void Lock() { FSection.Enter(); }
  void Unlock() { FSection.Leave(); }
  // Ends the thread: records still queued after the running handler call
  // are dropped. Returns once the thread has ended; from the handler itself
  // it returns at once (the thread ends after the handler). Idempotent.
  void Terminate();

  // Records queued now; records dropped because no node could be had.
  std::size_t PendingRecords();
  std::uint64_t DroppedRecords() const { return FDropped.load(std::memory_order_relaxed); }
  // Test support: makes the next n node allocations fail (as when memory
  // runs out).
  void FailNodeAllocationsForTest(int n) { FFailAllocs.store(n); }

protected:
  void Execute() override;
  void TerminatedSet() override;

private:
  // Under FSection.
  TFVWaveItemNode* TakeNode();
  void GiveNode(TFVWaveItemNode* node);
  void FreeNodes(TFVWaveItemNode*& list);

  TFVWaveProcessMessage FOnProcess;
  TSemaphore FSemaphore{0, MaxPending};
  TCriticalSection FSection;
  TFVWaveItemNode* FFirstNode = nullptr;  // with FSection
  TFVWaveItemNode* FLastNode = nullptr;   // with FSection
  TFVWaveItemNode* FFreeNodes = nullptr;  // with FSection
  std::size_t FCount = 0;                 // with FSection
  std::atomic<std::uint64_t> FDropped{0};
  std::atomic<int> FFailAllocs{0};
};

// ------------------------------------------------------------ audio params
struct IFVAudioParams : IInterface {
  FV_IID("{EDF390D0-01DA-47DE-BE7D-8ECEB497AE7D}");
  // The flags are plain values: hold Lock where they must agree with the list.
  virtual bool GetIsOpen() = 0;
  virtual void SetIsOpen(bool AValue) = 0;
  virtual bool GetIsPump() = 0;
  virtual void SetIsPump(bool AValue) = 0;
  // The written blocks (not owned by the list). Valid while the params
  // live; touch it only under Lock.
  virtual TList* GetList() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class TFVAudioParams : public TInterfacedObject, public IFVAudioParams {
public:
  FV_INTERFACES(IFVAudioParams)
  TFVAudioParams();
  ~TFVAudioParams() override;

  bool GetIsOpen() override { return FIsOpen.load(std::memory_order_acquire); }
  void SetIsOpen(bool AValue) override { FIsOpen.store(AValue, std::memory_order_release); }
  bool GetIsPump() override { return FIsPump.load(std::memory_order_acquire); }
  void SetIsPump(bool AValue) override { FIsPump.store(AValue, std::memory_order_release); }
  TList* GetList() override { return FBufferList; }
  void Lock() override { FSection.Enter(); }
  void Unlock() override { FSection.Leave(); }

private:
  std::atomic<bool> FIsOpen{false};
  std::atomic<bool> FIsPump{false};
  TList* FBufferList;
  TCriticalSection FSection;
};

// Holds an audio params' lock for a scope.
class TFVAudioParamsLock {
public:
  explicit TFVAudioParamsLock(IFVAudioParams* AParams) : FParams(AParams) { FParams->Lock(); }
  ~TFVAudioParamsLock() { FParams->Unlock(); }
  TFVAudioParamsLock(const TFVAudioParamsLock&) = delete;
  TFVAudioParamsLock& operator=(const TFVAudioParamsLock&) = delete;

private:
  IFVAudioParams* FParams;
};
