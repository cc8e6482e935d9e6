// The block buffer: saturated byte arithmetic, checked access and the byte
// view of other buffers.
#include <gtest/gtest.h>

#include <vector>

#include "rtl/SysUtils.h"

#include "signal/buffers/TRBlockBuffer.h"
#include "signal/buffers/TRRealBuffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using BB = Ref<ITRBlockBuffer>;

// The fixture initializes the buffer unit before each test. Its helpers build a buffer from a list
// of bytes, read it back as a vector for whole-value comparison, and count container copies.
class BufferBlock : public ::testing::Test {
protected:
  void SetUp() override { rtl::InitializeUnit(TRSimpleDataBufferUnit); }
  static BB B(const Bytes& v) { return TTRBlockBuffer::CreateData(v.data(), static_cast<Cardinal>(v.size())); }
  static Bytes Values(const BB& b) { return Bytes(b->Read(), b->Read() + b->GetSize()); }
  template <class F>
  static std::uint64_t Copies(F&& fn) {
    // The counter is shared by all buffers and is not reset here, so only its difference across fn
    // has meaning. Temporaries built inside fn fall within the measured span too.
    auto before = TTRSmartBuffer::CopyCount();
    fn();
    return TTRSmartBuffer::CopyCount() - before;
  }
};

TEST_F(BufferBlock, ByteArithmeticOverTheShorterLength) {
  // Each case holds a member function pointer, so one loop drives all four operations. Where x is
  // longer than r, its tail must come back untouched: 16*16 = 256 becomes 255, 3*3 gives 9, and
  // the 7 has no partner. Division truncates, so 7/2 gives 3.
  struct Case {
    const char* name;
    void (ITRBlockBuffer::*op)(const BB&);
    Bytes x, r, expect;
  } cases[] = {
      {"Add saturates at 255", &ITRBlockBuffer::Add, {200, 10}, {100, 10}, {255, 20}},
      {"Subtract saturates at 0", &ITRBlockBuffer::Subtract, {5}, {9}, {0}},
      {"Multiply saturates", &ITRBlockBuffer::Multiply, {16, 3, 7}, {16, 3}, {255, 9, 7}},
      {"Divide is unsigned", &ITRBlockBuffer::Divide, {7, 9, 200}, {2, 3}, {3, 3, 200}},
      {"Add into a shorter buffer", &ITRBlockBuffer::Add, {1}, {1, 2, 3}, {2}},
      {"with an empty operand", &ITRBlockBuffer::Divide, {1, 2}, {}, {1, 2}},
  };
  for (auto& c : cases) {
    auto x = B(c.x);
    ((*x).*c.op)(B(c.r));
    EXPECT_EQ(Values(x), c.expect) << c.name;
  }
  auto z = B({8, 9, 10});
  // The division runs front to back with no rollback: 8/2 is stored as 4, then the zero at index 1
  // throws. Code that catches the exception is left holding a partly divided buffer.
  EXPECT_THROW(z->Divide(B({2, 0, 5})), EDivByZero);
  EXPECT_EQ(Values(z), (Bytes{4, 9, 10}));  // the bytes before the zero are divided
}

TEST_F(BufferBlock, ElementAccessIsChecked) {
  auto b = B({1, 2, 3});
  EXPECT_EQ(b->GetItem(2), 3);
  b->SetItem(1, 200);
  EXPECT_EQ(Values(b), (Bytes{1, 200, 3}));
  // 3 is the first index past the end. The message prints the index as unsigned, so -1 appears as
  // 4294967295.
  for (Integer i : {3, -1, 70000}) {
    try {
      b->GetItem(i);
      FAIL() << i;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message, Format("Index out of range = %u", {static_cast<Cardinal>(i)}));
    }
    EXPECT_THROW(b->SetItem(i, 0), ERangeError);
  }
  EXPECT_EQ(Values(b), (Bytes{1, 200, 3}));
}

TEST_F(BufferBlock, ValuesAndEquality) {
  auto b = TTRBlockBuffer::CreateSize(4);
  // A nonzero fill comes first, so that the later check for zeros proves Zero wrote them.
  b->SetValue(0xAB);
  EXPECT_TRUE(b->IsEqualToValue(0xAB));
  b->Zero();
  EXPECT_EQ(Values(b), (Bytes{0, 0, 0, 0}));
  // An empty buffer equals whatever value is asked for, since no byte contradicts it.
  EXPECT_TRUE(TTRBlockBuffer::Create()->IsEqualToValue(7));
  EXPECT_EQ(TTRBlockBuffer::CreateData(nullptr, 3)->GetSize(), 3u);
  EXPECT_TRUE(B({1, 2})->IsEqual(B({1, 2})));
  EXPECT_FALSE(B({1, 2})->IsEqual(B({1, 2, 3})));
  auto r = TTRRealBuffer::CreateValue(1, 1);
  EXPECT_FALSE(TTRBlockBuffer::CreateUniversal(r.get())->IsEqual(r));  // same bytes, another kind
}

TEST_F(BufferBlock, WritesCopyOnlyWhenAnotherOwnerExists) {
  auto a = B({1, 2});
  auto other = As<ITRBlockBuffer>(a->MakeCopy());
  EXPECT_EQ(a->Read(), other->Read());
  // The first write finds a second owner and moves to its own container. From then on the buffer
  // is alone, so the Add below copies nothing and gives 9+1 and 2+1.
  EXPECT_EQ(Copies([&] { a->SetItem(0, 9); }), 1u);
  EXPECT_EQ(Values(other), (Bytes{1, 2}));
  EXPECT_EQ(Copies([&] { a->Add(B({1, 1})); }), 0u);
  EXPECT_EQ(Values(a), (Bytes{10, 3}));
  EXPECT_EQ(Copies([&] { other->Zero(); }), 0u);  // the last owner writes in place
}

TEST_F(BufferBlock, UniversalViewOfARealBuffer) {
  double d[] = {1.0, -2.0};
  auto real = TTRRealBuffer::CreateData(d, 2);
  auto bytes = TTRBlockBuffer::CreateUniversal(real.get());
  EXPECT_EQ(bytes->GetSize(), 16u);
  EXPECT_EQ(static_cast<const void*>(bytes->Read()), static_cast<const void*>(real->Read()));
  // Byte 7 is the high byte of the first double in little-endian order, 0x3F for 1.0, so clearing
  // it is a visible change. Byte 0 is already zero in 1.0.
  EXPECT_EQ(Copies([&] { bytes->SetItem(7, 0); }), 1u);  // the real buffer still owns the data
  EXPECT_NE(static_cast<const void*>(bytes->Read()), static_cast<const void*>(real->Read()));
  EXPECT_EQ(real->GetItem(0), 1.0);
  EXPECT_EQ(bytes->GetItem(0), 0);
  EXPECT_EQ(bytes->GetItem(7), 0);
  try {
    bytes->GetItem(16);
    FAIL();
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message, "Index out of range = 16");
  }
}

}  // namespace
