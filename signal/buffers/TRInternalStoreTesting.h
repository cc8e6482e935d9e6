// Test support for the buffer pool; nothing in the library calls it.
//
// The pool is process-wide: free blocks and shelved buffers that earlier tests
// of the same executable dropped stay on its lists. A test that counts free
// blocks, or expects a block it gave back to come back, asks for a quiet pool
// instead of picking a block size that no other test uses:
//
//   void SetUp() override { TRStartQuietBufferPool(); }
//
// It starts the pool's unit when it is not running and gives every free block
// back to the heap: the shared lists, the calling thread's cache and shelf.
// Other threads' caches drop out of the lists' view and join them at those
// threads' next pool call or end, as always, so a test that wants to count
// blocks must not leave threads of its own using the pool. Call it on the
// thread that starts the units (the main thread). The pool it returns lives
// until the unit ends.
#pragma once

#include "rtl/UnitInit.h"
#include "signal/buffers/TRInternalStore.h"

inline TTRSmartBufferManager& TRStartQuietBufferPool() {
  rtl::InitializeUnit(TRInternalStoreUnit);
  TRMemoryCleanUp();
  return *TRBufferManager();
}
