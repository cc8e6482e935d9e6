// Handles share their container and copy only when a writer finds another owner.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "signal/buffers/TRRealBuffer.h"
#include "signal/buffers/TRSimpleDataBuffer.h"

namespace {

// Base fixture for the sharing rules. Bytes builds a buffer with known contents, Copy adds a
// second handle to the same container, and Copies measures how many containers were duplicated
// while a piece of code ran. Most tests combine these with block addresses to tell sharing from
// copying.
class BufferCow : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(TRSimpleDataBufferUnit); }
  // Container copies made while fn runs.
  template <class F>
  static std::uint64_t Copies(F&& fn) {
    // The count is taken as a difference because the counter keeps running across buffers and
    // tests.
    auto before = TTRSmartBuffer::CopyCount();
    fn();
    return TTRSmartBuffer::CopyCount() - before;
  }
  static Ref<ITRDataBuffer> Bytes(Cardinal n) {
    Ref<ITRDataBuffer> b = Make<TTRByteBuffer, ITRDataBuffer>(n);
    auto* p = static_cast<std::uint8_t*>(b->ByteWrite());
    // Neighbouring bytes differ, and the pattern repeats only after 256 bytes because 7 and 256
    // share no factor. Byte 3 is 22, for example, so a copy from a wrong offset is noticed.
    for (Cardinal i = 0; i < n; ++i)
      p[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
  }
  // The result is a new handle, not new data: both point at one container until one of them
  // writes.
  static Ref<ITRDataBuffer> Copy(const Ref<ITRDataBuffer>& b) { return As<ITRDataBuffer>(b->MakeCopy()); }
};

TEST_F(BufferCow, SendingSharingAndReadingNeverCopy) {
  Ref<ITRRealBuffer> a = TTRRealBuffer::CreateValue(1.5, 1000);
  EXPECT_EQ(Copies([&] {
              // A chain of hops: each passes a new handle on the same container.
              Ref<ITRData> hop1 = a->MakeCopy();
              Ref<ITRData> hop2 = hop1->MakeCopy();
              Ref<ITRRealBuffer> r = As<ITRRealBuffer>(hop2);
              EXPECT_EQ(r->Read(), a->Read());
              EXPECT_DOUBLE_EQ(r->Mean(), 1.5);
              EXPECT_DOUBLE_EQ(r->GetItem(999), 1.5);
              Ref<ITRRealBuffer> v = TTRRealBuffer::CreateCopy(a.get());
              Ref<ITRRealBuffer> w = TTRRealBuffer::CreateSize(3);
              // Assign drops the three elements that w had and takes over the container of a, so
              // both the address and the size of 1000 come from a.
              w->Assign(a);
              EXPECT_EQ(w->Read(), a->Read());
              EXPECT_EQ(w->GetSize(), 1000u);
              // A single owner writes in place.
            }),
            0u);
  // The handles made inside the lambda ended with it, which leaves a as the only owner again. Were
  // one still alive, this write would have to copy.
  EXPECT_EQ(Copies([&] { a->Modify()[0] = 2; }), 0u);
}

TEST_F(BufferCow, AWriteCopiesOnceOnlyWhenAnotherOwnerExists) {
  Ref<ITRDataBuffer> a = Bytes(1000);
  Ref<ITRDataBuffer> b = Copy(a);
  // The address is remembered so that the test can tell who moved: the writer gets a new block,
  // while the handle that did not write stays at the old one.
  const void* shared = a->ByteRead();
  EXPECT_EQ(b->ByteRead(), shared);
  EXPECT_EQ(Copies([&] { b->ByteModify(); }), 1u);
  EXPECT_NE(b->ByteRead(), shared);
  EXPECT_EQ(a->ByteRead(), shared);
  // ByteModify keeps the contents, so the two separate blocks still compare equal.
  EXPECT_TRUE(a->IsEqual(b));
  // Each now owns its container alone: further writes copy nothing.
  EXPECT_EQ(Copies([&] {
              a->ByteModify();
              b->ByteWrite();
              b->ByteModify();
            }),
            1u - 1u);
}

TEST_F(BufferCow, ByteWriteOnASharedBufferGivesANewBlock) {
  Ref<ITRDataBuffer> a = Bytes(64);
  Ref<ITRDataBuffer> b = Copy(a);
  void* p = nullptr;
  // ByteWrite also leaves the shared block, but the test asserts nothing about what the new one
  // contains. Callers that need the old bytes use ByteModify. The other handle must still read
  // 3*7+1 = 22.
  EXPECT_EQ(Copies([&] { p = b->ByteWrite(); }), 1u);
  EXPECT_NE(p, a->ByteRead());
  EXPECT_EQ(static_cast<const std::uint8_t*>(a->ByteRead())[3], 22);
}

TEST_F(BufferCow, AHandleWithoutOwnershipAndTheOwnerBothWriteInPlace) {
  Ref<ITRDataBuffer> a = Bytes(32);
  Ref<ITRDataBuffer> b = Copy(a);
  // After this, b still points at the container but no longer counts as an owner, so a is alone
  // and may write in place. Writes through either handle reach the same bytes.
  TRBufferObject(b.get())->RemoveOwnerShip();
  // A second call must not lower the owner count again, or the share held by a would be taken away
  // as well.
  TRBufferObject(b.get())->RemoveOwnerShip();  // only once counts
  EXPECT_FALSE(TRBufferObject(b.get())->OwnsData());
  const void* shared = a->ByteRead();
  EXPECT_EQ(Copies([&] {
              a->ByteModify();
              b->ByteModify();
            }),
            0u);
  EXPECT_EQ(a->ByteRead(), shared);
  EXPECT_EQ(b->ByteRead(), shared);
}

TEST_F(BufferCow, TwoOwnersWritingBothCopyAndTheOldContainerEnds) {
  Ref<ITRDataBuffer> a = Bytes(32);
  Ref<ITRDataBuffer> b = Copy(a);
  Ref<ITRDataBuffer> c = Copy(a);
  // Each write by a sharing handle removes one owner from the old container: a leaves two behind,
  // b leaves one, and c then finds itself alone. Three owners therefore cost two copies.
  EXPECT_EQ(Copies([&] {
              a->ByteModify();
              b->ByteModify();
              c->ByteModify();  // the last owner left writes in place
            }),
            2u);
}

TEST_F(BufferCow, AssignToItselfOrToTheSameContainerOnlyTakesTheView) {
  Ref<ITRDataBuffer> a = Bytes(100);
  Ref<ITRDataBuffer> b = Copy(a);
  auto* container = TRBufferObject(a.get())->DataContainer();
  // Assigning a buffer to itself, or to another handle on the same container, must not disturb the
  // reference counts. Both stay at 2, one for a and one for b.
  a->Assign(a);
  a->Assign(b);
  EXPECT_EQ(TRBufferObject(a.get())->DataContainer(), container);
  EXPECT_EQ(container->CountOwners(), 2);
  EXPECT_EQ(container->CountTransports(), 2);
}

TEST_F(BufferCow, ResizeRules) {
  Ref<ITRLinearDataBuffer> a = As<ITRLinearDataBuffer>(Bytes(1000));
  const void* block = a->ByteRead();
  // Shrinking with preserve and growing within the 1,024-byte block stay in place.
  a->Resize(10, true);
  EXPECT_EQ(a->GetByteSize(), 10u);
  EXPECT_EQ(a->ByteRead(), block);
  a->Resize(1024, true);
  EXPECT_EQ(a->ByteRead(), block);
  // Byte 999 lay outside the size while the buffer was 10 bytes long, yet it returns when the size
  // grows again. Shrinking changes only the size and does not clear the bytes behind it.
  EXPECT_EQ(static_cast<const std::uint8_t*>(a->ByteRead())[999], static_cast<std::uint8_t>(999 * 7 + 1));
  // 1,025 moves to a 2,048-byte block, copying 1,024 bytes.
  EXPECT_EQ(Copies([&] { a->Resize(1025, true); }), 1u);
  EXPECT_NE(a->ByteRead(), block);
  // The cast reaches the memory container to read the size of its block, which is larger than the
  // 1,025 bytes asked for.
  EXPECT_EQ(TRBufferObject(a.get())->DataContainer() ? static_cast<TTRSmartMemoryBuffer*>(
                                                            TRBufferObject(a.get())->DataContainer())
                                                           ->AllocatedSize()
                                                     : 0u,
            2048u);
  EXPECT_EQ(static_cast<const std::uint8_t*>(a->ByteRead())[999], static_cast<std::uint8_t>(999 * 7 + 1));
  // Resize(0) keeps the block; without preserve a new size always gets a new block.
  const void* now = a->ByteRead();
  a->Resize(0, true);
  EXPECT_EQ(a->GetByteSize(), 0u);
  EXPECT_EQ(a->ByteRead(), now);
  // Five bytes would fit the current block easily, but without preserve the buffer must still
  // move. A pointer taken before such a resize is no longer the buffer's address.
  a->Resize(5, false);
  EXPECT_NE(a->ByteRead(), now);
  // A growing resize with preserve leaves a shared container alone.
  Ref<ITRLinearDataBuffer> s = As<ITRLinearDataBuffer>(Bytes(8));
  Ref<ITRDataBuffer> other = Copy(s);
  // Here s needs room and also shares its container. It must move to its own block with the 8 old
  // bytes, while the other handle keeps both its size and its data.
  s->Resize(16, true);
  EXPECT_NE(s->ByteRead(), other->ByteRead());
  EXPECT_EQ(other->GetByteSize(), 8u);
  EXPECT_EQ(std::memcmp(s->ByteRead(), other->ByteRead(), 8), 0);
  // Sizes beyond the pool's limit are refused before anything changes.
  EXPECT_THROW(s->Resize(0xFFFFFFFFu, false), ERangeError);
  // 0x20000000 elements of 8 bytes make exactly 2^32, which would wrap to 0 in a 32-bit byte
  // count. The size must therefore be refused, not passed on after wrapping.
  EXPECT_THROW(TTRRealBuffer::CreateSize(0x20000000u), ERangeError);  // 4 GiB of doubles
  EXPECT_EQ(s->GetByteSize(), 16u);
}

TEST_F(BufferCow, CopyToChecksBothRanges) {
  Ref<ITRDataBuffer> a = Bytes(16);
  Ref<ITRDataBuffer> b = Bytes(8);
  Ref<ITRDataBuffer> bShare = Copy(b);
  // The source has 16 bytes and the destination 8. A range may end exactly at the end, so an empty
  // copy at offset 16 is fine, but offset 17 is refused even with a count of 0. For 0xFFFFFFFF + 2
  // a 32-bit sum wraps to 1, so a check that adds in 32 bits would wrongly accept it.
  struct Case {
    Cardinal src, dst, count;
    bool ok;
  } cases[] = {{0, 0, 8, true},          {8, 0, 8, true},          {9, 0, 8, false},       {0, 1, 8, false},
               {0, 8, 0, true},          {16, 8, 0, true},         {17, 0, 0, false},
               {0xFFFFFFFFu, 0, 2, false}, {0, 0xFFFFFFFFu, 2, false}};
  for (auto c : cases) {
    const void* before = b->ByteRead();
    if (c.ok) {
      EXPECT_NO_THROW(a->CopyTo(c.src, b, c.dst, c.count)) << c.src << " " << c.dst << " " << c.count;
    } else {
      EXPECT_THROW(a->CopyTo(c.src, b, c.dst, c.count), ERangeError) << c.src << " " << c.dst << " " << c.count;
      EXPECT_EQ(b->ByteRead(), before) << "a refused copy leaves the destination shared";
    }
  }
  // The last accepted case that moved bytes was source offset 8 with count 8. The refused and
  // empty ones after it must not have changed that result.
  EXPECT_EQ(std::memcmp(b->ByteRead(), static_cast<const std::uint8_t*>(a->ByteRead()) + 8, 8), 0);
}

TEST_F(BufferCow, BufferNumberIsSharedAndLostOnCopy) {
  Ref<ITRDataBuffer> a = Bytes(8);
  Ref<ITRDataBuffer> b = Copy(a);
  // The stamp belongs to the shared container, so a number set through a is visible through b.
  a->GetSequenceStamp()->SetBufferNumber(77);
  a->GetSequenceStamp()->SetAvailable(true);
  EXPECT_EQ(b->GetSequenceStamp()->BufferNumber(), 77);
  EXPECT_TRUE(b->GetSequenceStamp()->Available());
  // Writing gives b its own container, whose stamp starts as not available: the number described
  // the data before the change. The handle a keeps the old container and its stamp.
  b->ByteModify();
  EXPECT_FALSE(b->GetSequenceStamp()->Available());
  EXPECT_TRUE(a->GetSequenceStamp()->Available());
}

TEST_F(BufferCow, CustomDataTravelsAsCopies) {
  Ref<ITRDataBuffer> a = Bytes(8);
  Ref<ITRDataBuffer> tag = Bytes(4);
  a->AddCustom(tag);
  Ref<ITRDataBuffer> b = Copy(a);
  ASSERT_EQ(b->GetCustomCount(), 1);
  Ref<ITRDataBuffer> t = As<ITRDataBuffer>(b->GetCustom(0));
  // The attached item arrives as a separate handle that shares the bytes of the original, so
  // passing it on duplicates no data.
  EXPECT_NE(t.get(), tag.get());
  EXPECT_EQ(t->ByteRead(), tag->ByteRead());
  // One item is attached, so index 0 is the only valid one.
  EXPECT_THROW(b->GetCustom(1), ERangeError);
}

TEST_F(BufferCow, SaveAndLoadRawBytes) {
  // The process id in the directory name keeps test runs at the same time from using each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("fv_buf_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const String ten = (dir / "ten.bin").string(), empty = (dir / "empty.bin").string();
  {
    std::ofstream f(ten, std::ios::binary);
    f.write("0123456789", 10);
  }
  Ref<ITRDataBuffer> b16 = Bytes(16);
  Ref<ITRDataBuffer> keep = Copy(b16);
  // The size of the buffer decides how much is read, and loading does not resize it. Ten bytes
  // cannot fill 16, so the load fails, while below an 8-byte buffer takes the first 8 and ignores
  // the rest.
  EXPECT_THROW(b16->LoadFromFile(ten), EReadError);
  EXPECT_TRUE(b16->IsEqual(keep)) << "a short file leaves the data alone";
  Ref<ITRDataBuffer> b8 = Bytes(8);
  b8->LoadFromFile(ten);
  EXPECT_EQ(std::memcmp(b8->ByteRead(), "01234567", 8), 0);
  Ref<ITRDataBuffer> none = Bytes(0);
  none->SaveToFile(empty);
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  // The file held ten bytes before. A size of 8 afterwards shows that saving replaces the file and
  // does not just overwrite its beginning.
  b8->SaveToFile(ten);
  EXPECT_EQ(std::filesystem::file_size(ten), 8u);
  // A file that cannot be opened raises a different exception from one that is too short, so
  // callers can tell the two apart.
  EXPECT_THROW(b8->LoadFromFile((dir / "missing").string()), EFOpenError);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A sysfs attribute reports a page as its size but reads only a few bytes:
// the size check passes and the read then comes up short.
constexpr const char* kShortReadFile = "/sys/devices/system/cpu/online";

struct FailedLoadCase {
  const char* name;
  bool shared;
  // Makes the test framework print the case by name, not as raw bytes.
  friend void PrintTo(const FailedLoadCase& c, std::ostream* os) { *os << c.name; }
};

// Adds a parameter to the sharing fixture, so the same failed load runs with and without a second
// owner.
class BufferFailedLoad : public BufferCow, public ::testing::WithParamInterface<FailedLoadCase> {};

TEST_P(BufferFailedLoad, LeavesTheBufferAsItWas) {
  if (!std::filesystem::exists(kShortReadFile))
    GTEST_SKIP() << kShortReadFile << " is missing";
  Ref<ITRDataBuffer> a = Bytes(64);
  // A separate snapshot is needed because the single-owner case has no other handle to compare
  // with.
  const std::vector<std::uint8_t> before(static_cast<const std::uint8_t*>(a->ByteRead()),
                                         static_cast<const std::uint8_t*>(a->ByteRead()) + 64);
  Ref<ITRDataBuffer> other = GetParam().shared ? Copy(a) : nullptr;
  // The failure comes after reading has begun. Bytes read straight into the buffer's own block
  // would already have replaced its beginning, so a sole owner needs this check as much as a
  // shared one.
  EXPECT_THROW(a->LoadFromFile(kShortReadFile), EReadError);
  ASSERT_EQ(a->GetByteSize(), 64u);
  EXPECT_EQ(std::memcmp(a->ByteRead(), before.data(), 64), 0) << "the failed load changed the data";
  if (other) {
    EXPECT_EQ(std::memcmp(other->ByteRead(), before.data(), 64), 0);
  }
}

// The generator uses the case name as the suffix of the test name, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Owners, BufferFailedLoad,
                         ::testing::Values(FailedLoadCase{"Shared", true}, FailedLoadCase{"SingleOwner", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
