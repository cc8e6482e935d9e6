#include "audio/FVWaveThread.h"

#include <mutex>
#include <new>

namespace {
// Nodes kept ready so that a driver callback rarely allocates.
constexpr int kPreparedNodes = 64;
}  // namespace

TFVWaveThread::TFVWaveThread(TComponent* AOwner, TFVWaveProcessMessage AOnProcess)
    : TQBThread(GetComponentName(AOwner) + ".TFVWaveThread"), FOnProcess(std::move(AOnProcess)) {
  if (!FOnProcess)
    throw EArgumentException("A wave thread needs a handler");
  for (int i = 0; i < kPreparedNodes; ++i)
    GiveNode(new TFVWaveItemNode);
  SetPriority(tpHighest);
}

TFVWaveThread::~TFVWaveThread() {
  ClearRecords();
  std::lock_guard g(FSection);
  FreeNodes(FFreeNodes);
}

TFVWaveItemNode* TFVWaveThread::TakeNode() {
  if (FFailAllocs.load() > 0) {
    FFailAllocs.fetch_sub(1);
    return nullptr;
  }
  if (TFVWaveItemNode* node = FFreeNodes) {
    FFreeNodes = node->Next;
    return node;
  }
  return new (std::nothrow) TFVWaveItemNode;
}

void TFVWaveThread::GiveNode(TFVWaveItemNode* node) {
  node->Next = FFreeNodes;
  FFreeNodes = node;
}

void TFVWaveThread::FreeNodes(TFVWaveItemNode*& list) {
  while (TFVWaveItemNode* node = list) {
    list = node->Next;
    delete node;
  }
}

void TFVWaveThread::PushRecord(UINT uMsg, void* hwo, WAVEHDR* AWaveHdr) {
  if (Terminated())
    return;
  {
    std::lock_guard g(FSection);
    TFVWaveItemNode* node = TakeNode();
    if (!node) {
      // The driver must not wait: the record is lost and counted.
      FDropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    node->Next = nullptr;
    node->hwo = hwo;
    node->uMsg = uMsg;
    node->WaveHdr = AWaveHdr;
    if (FLastNode)
      FLastNode->Next = node;
    else
      FFirstNode = node;
    FLastNode = node;
    ++FCount;
  }
  // Beyond the maximum the wake-up is dropped; the record is not: the
  // thread drains the queue on every wake-up.
  FSemaphore.Release(1);
}

bool TFVWaveThread::PopRecord(UINT& uMsg, void*& hwo, WAVEHDR*& AWaveHdr) {
  std::lock_guard g(FSection);
  TFVWaveItemNode* node = FFirstNode;
  if (!node)
    return false;
  uMsg = node->uMsg;
  hwo = node->hwo;
  AWaveHdr = node->WaveHdr;
  FFirstNode = node->Next;
  if (!FFirstNode)
    FLastNode = nullptr;
  --FCount;
  GiveNode(node);
  return true;
}

void TFVWaveThread::ClearRecords() {
  std::lock_guard g(FSection);
  while (TFVWaveItemNode* node = FFirstNode) {
    FFirstNode = node->Next;
    GiveNode(node);
  }
  FLastNode = nullptr;
  FCount = 0;
}

std::size_t TFVWaveThread::PendingRecords() {
  std::lock_guard g(FSection);
  return FCount;
}

void TFVWaveThread::Terminate() {
  TThread::Terminate();
  // Waiting for itself would never end.
  if (!Started() || ThreadID() == rtl::CurrentThreadId())
    return;
  WaitFor();
}

void TFVWaveThread::TerminatedSet() { FSemaphore.Release(1); }

void TFVWaveThread::Execute() {
  SetName();
  while (!Terminated()) {
    if (FSemaphore.WaitFor(INFINITE) != wrSignaled)
      break;
    if (Terminated())
      break;
    // Drain: a wake-up dropped at the semaphore's maximum strands nothing.
    for (;;) {
      UINT msg = 0;
      void* hwo = nullptr;
      WAVEHDR* hdr = nullptr;
      bool popped;
      {
        std::lock_guard g(FSection);
        popped = PopRecord(msg, hwo, hdr);
        if (Terminated())
          popped = false;
      }
      if (!popped)
        break;
      // The handler reports its own failures; one that escapes does not end
      // the thread (blocks still to come must be recycled).
      CatchAll([&] { FOnProcess(msg, hwo, hdr); });
    }
  }
  ClearRecords();
}

// ------------------------------------------------------------ audio params
TFVAudioParams::TFVAudioParams() : FBufferList(Create<TList>()) {}

TFVAudioParams::~TFVAudioParams() { FBufferList->Free(); }
