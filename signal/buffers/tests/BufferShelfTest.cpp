// A dropped buffer handle kept whole on its thread's shelf and taken back by
// the next buffer of its class and block size, looking new in every way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>

#include "rtl/Messages.h"
#include "signal/buffers/TRBlockBuffer.h"
#include "signal/buffers/TRComplexBuffer.h"
#include "signal/buffers/TRIntegerBuffer.h"
#include "signal/buffers/TRInternalStoreTesting.h"
#include "signal/buffers/TRRealBuffer.h"

namespace {

class BufferShelf : public ::testing::Test {
protected:
  void SetUp() override {
    rtl::SetMainThread();
    rtl::InitializeUnit(TRSimpleDataBufferUnit);
    TRStartQuietBufferPool();  // an empty shelf and empty lists to start from
  }
  static TTRGenericBuffer* Handle(ITRData* b) { return TRBufferObjectOf(b); }
  static std::size_t FreeCount(Cardinal size) {
    for (auto& l : TRBufferManager()->Lists())
      if (l.Size == size)
        return l.FreeCount;
    return 0;
  }
  template <class F>
  static std::uint64_t Copies(F&& fn) {
    auto before = TTRSmartBuffer::CopyCount();
    fn();
    return TTRSmartBuffer::CopyCount() - before;
  }
  // The new-handle state every made buffer must show, shelved or not.
  static void ExpectNew(const Ref<ITRRealBuffer>& b, Cardinal count) {
    TTRGenericBuffer* h = Handle(b.get());
    EXPECT_TRUE(typeid(*h) == typeid(TTRRealBuffer));
    EXPECT_EQ(static_cast<TInterfacedObject*>(h)->RefCount(), 1);
    EXPECT_EQ(b->GetSize(), count);
    EXPECT_EQ(b->GetByteSize(), count * 8);
    EXPECT_EQ(b->GetCustomCount(), 0);
    EXPECT_TRUE(h->OwnsData());
    EXPECT_EQ(h->DataContainer()->CountOwners(), 1);
    EXPECT_EQ(h->DataContainer()->CountTransports(), 1);
    EXPECT_FALSE(b->GetSequenceStamp()->Available());
    EXPECT_EQ(b->GetSequenceStamp()->BufferNumber(), 0);
    EXPECT_EQ(static_cast<const void*>(b->Read()),
              static_cast<TTRSmartMemoryBuffer*>(h->DataContainer())->GetRawData());
  }
};

// A derived class that counts its writes; it keeps the methods of the real
// buffer, so it must neither be shelved as one nor skip its own ByteWrite.
class TCountingRealBuffer : public TTRRealBuffer {
public:
  using TTRRealBuffer::TTRRealBuffer;
  void* ByteWrite() override {
    ++Writes;
    return TTRRealBuffer::ByteWrite();
  }
  static inline int Writes = 0;
};

TEST_F(BufferShelf, ADroppedBufferComesBackWholeAndNewForTheSameBlockSize) {
  // 500 and 512 doubles both live in a 4 KiB block; 100 doubles do not.
  TObject* first;
  const double* data;
  {
    Ref<ITRRealBuffer> a = TTRRealBuffer::CreateSize(500);
    ExpectNew(a, 500);
    first = a->GetInstance();
    data = a->Read();
    a->Write()[499] = 3;
    a->GetSequenceStamp()->SetBufferNumber(77);
    a->GetSequenceStamp()->SetAvailable(true);
  }
  Ref<ITRRealBuffer> small = TTRRealBuffer::CreateSize(100);
  EXPECT_NE(small->GetInstance(), first);
  Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(512);
  EXPECT_EQ(b->GetInstance(), first);
  EXPECT_EQ(b->Read(), data);
  ExpectNew(b, 512);
  EXPECT_EQ(Copies([&] { b->Write()[511] = 1; }), 0u);
  // Shared afterwards, it copies on write as any new buffer does.
  Ref<ITRData> other = b->MakeCopy();
  EXPECT_EQ(Copies([&] { b->Write()[0] = 5; }), 1u);
  EXPECT_NE(b->Read(), data);
  EXPECT_EQ(As<ITRRealBuffer>(other)->Read(), data);
  EXPECT_DOUBLE_EQ(As<ITRRealBuffer>(other)->GetItem(511), 1);
}

TEST_F(BufferShelf, EachClassTakesBackOnlyItsOwnHandles) {
  // Four classes, each with a 4 KiB block: a dropped handle comes back only
  // as a buffer of its own class.
  struct Kind {
    const std::type_info& type;
    Ref<ITRDataBuffer> (*make)();
  };
  const Kind kinds[] = {
      {typeid(TTRRealBuffer), [] { return Ref<ITRDataBuffer>(TTRRealBuffer::CreateSize(512)); }},
      {typeid(TTRIntegerBuffer), [] { return Ref<ITRDataBuffer>(TTRIntegerBuffer::CreateSize(1024)); }},
      {typeid(TTRComplexBuffer), [] { return Ref<ITRDataBuffer>(TTRComplexBuffer::CreateSize(256)); }},
      {typeid(TTRBlockBuffer), [] { return Ref<ITRDataBuffer>(TTRBlockBuffer::CreateSize(4096)); }},
  };
  for (const Kind& dropped : kinds) {
    TRMemoryCleanUp();
    TObject* first = dropped.make()->GetInstance();  // made and dropped at once
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(dropped.type.name()) + " dropped, " + k.type.name() + " made");
      Ref<ITRDataBuffer> b = k.make();
      TTRGenericBuffer* h = Handle(b.get());
      EXPECT_TRUE(typeid(*h) == k.type);
      EXPECT_EQ(b->GetByteSize(), 4096u);
      EXPECT_EQ(h->RefCount(), 1);
      EXPECT_EQ(h->DataContainer()->CountOwners(), 1);
      EXPECT_EQ(h->DataContainer()->CountTransports(), 1);
      if (&k == &dropped)
        EXPECT_EQ(b->GetInstance(), first);
      else
        EXPECT_NE(b->GetInstance(), first);
      EXPECT_EQ(b->ByteWrite(), b->ByteRead());
    }
  }
}

TEST_F(BufferShelf, HandlesThatAreNotPlainAndAloneEndAsUsual) {
  // (The handle's own pool block may well be handed to the next handle: what
  // shows is what the dropped handle let go of.)
  {
    SCOPED_TRACE("custom data");
    Ref<ITRRealBuffer> item = TTRRealBuffer::CreateSize(1);
    {
      Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(64);
      b->AddCustom(item);
      EXPECT_EQ(Handle(item.get())->RefCount(), 2);
    }
    EXPECT_EQ(Handle(item.get())->RefCount(), 1);  // the custom list ended with the handle
    ExpectNew(TTRRealBuffer::CreateSize(64), 64);
  }
  {
    SCOPED_TRACE("container shared with a live handle");
    Ref<ITRData> keep;
    {
      Ref<ITRRealBuffer> b = TTRRealBuffer::CreateValue(2.5, 64);
      keep = b->MakeCopy();
    }
    Ref<ITRRealBuffer> k = As<ITRRealBuffer>(keep);
    EXPECT_EQ(Handle(k.get())->DataContainer()->CountTransports(), 1);
    Ref<ITRRealBuffer> next = TTRRealBuffer::CreateSize(64);
    ExpectNew(next, 64);
    // The other handle still owns the data, unchanged, and alone now.
    EXPECT_NE(k->Read(), next->Read());
    EXPECT_DOUBLE_EQ(k->GetItem(63), 2.5);
    EXPECT_EQ(Copies([&] { k->Write()[0] = 1; }), 0u);
  }
}

TEST_F(BufferShelf, AHandleThatGaveUpOwnershipComesBackAsAnOwner) {
  TObject* first;
  {
    Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(16);
    Handle(b.get())->RemoveOwnerShip();
    first = b->GetInstance();
  }
  Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(16);
  ASSERT_EQ(b->GetInstance(), first);
  ExpectNew(b, 16);
  Ref<ITRData> other = b->MakeCopy();  // two owners: a write must copy
  EXPECT_EQ(Copies([&] { b->Write(); }), 1u);
}

TEST_F(BufferShelf, ADerivedClassIsNeverShelvedAndKeepsItsOwnWrite) {
  TCountingRealBuffer::Writes = 0;
  {
    Ref<ITRRealBuffer> d = Make<TCountingRealBuffer, ITRRealBuffer>(Cardinal{32});
    d->Write();
    d->Write();
    EXPECT_EQ(TCountingRealBuffer::Writes, 2);
  }
  // Not handed out as a real buffer (the same pool block may be).
  Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(32);
  ExpectNew(b, 32);
}

TEST_F(BufferShelf, TheShelfGoesBackWithTheCache) {
  // 3000 doubles: a 32 KiB block.
  const Cardinal block = 32768;
  auto dropOne = [] {
    Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(3000);
    return static_cast<const void*>(b->Read());
  };
  // Inspection: the shelved buffer ends and its block is counted as free.
  dropOne();
  EXPECT_EQ(FreeCount(block), 1u);
  // A trimming tick: the same, seen after the tick.
  dropOne();
  TRBufferManager()->TimerEvent();
  EXPECT_EQ(FreeCount(block), 1u);
  // A clean-up frees it all.
  dropOne();
  TRMemoryCleanUp();
  EXPECT_EQ(FreeCount(block), 0u);
}

TEST_F(BufferShelf, ManyDroppedHandlesAllGiveTheirBlocksBack) {
  constexpr int kMany = 40;
  Ref<ITRRealBuffer> live[kMany];
  for (auto& b : live)
    b = TTRRealBuffer::CreateSize(2000);  // 16 KiB blocks
  for (auto& b : live)
    b = nullptr;
  // A few are kept whole, the rest end at once; inspection ends the kept
  // ones too and finds every block free.
  EXPECT_EQ(FreeCount(16384), static_cast<std::size_t>(kMany));
}

TEST_F(BufferShelf, NoShelfOutsideTheLifeOfThePool) {
  Ref<ITRRealBuffer> outliving = TTRRealBuffer::CreateSize(8);
  {
    Ref<ITRRealBuffer> shelved = TTRRealBuffer::CreateSize(8);
  }
  rtl::FinalizeUnits();
  ASSERT_EQ(TRBufferManager(), nullptr);
  // Made and dropped without a pool: from the heap and back to it. The
  // shelved handle ends on the way; the sanitizer builds check that nothing
  // leaks or touches the ended pool.
  {
    Ref<ITRRealBuffer> b = TTRRealBuffer::CreateSize(8);
    ExpectNew(b, 8);
    b->Write()[7] = 1;
  }
  outliving = nullptr;
  rtl::InitializeUnit(TRSimpleDataBufferUnit);
  EXPECT_NE(TRBufferManager(), nullptr);
}

}  // namespace
