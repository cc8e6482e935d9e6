// The media buffer presents a data buffer's own bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "directshow/DSMediaBuffer.h"

namespace {

// Gives n bytes of one known value, so a test can tell kept contents from cleared ones.
Ref<ITRDataBuffer> Bytes(Cardinal n, BYTE fill) {
  Ref<ITRDataBuffer> b = Make<TTRByteBuffer, ITRDataBuffer>(n);
  std::memset(b->ByteWrite(), fill, n);
  return b;
}

TEST(MediaBuffer, LengthStartsAtTheWholeBufferAndStaysWithinIt) {
  Ref<IMediaBuffer> mb = Make<TDSMediaBuffer, IMediaBuffer>(Bytes(4096, 0));
  DWORD len = 0, max = 0;
  ASSERT_EQ(mb->GetBufferAndLength(nullptr, &len), S_OK);
  ASSERT_EQ(mb->GetMaxLength(&max), S_OK);
  EXPECT_EQ(len, 4096u);
  EXPECT_EQ(max, 4096u);

  const struct {
    DWORD length;
    HRESULT result;
    DWORD after;
  } cases[] = {{100, S_OK, 100}, {0, S_OK, 0}, {4096, S_OK, 4096}, {4097, E_INVALIDARG, 4096}, {0xFFFFFFFF, E_INVALIDARG, 4096}};
  // The rows run in order on one object, so each begins with the length the row before left. After
  // 4096 is set, 4097 and 0xFFFFFFFF are refused and the length still reads 4096: a bad value is
  // neither clamped nor stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(mb->SetLength(c.length), c.result);
    mb->GetBufferAndLength(nullptr, &len);
    EXPECT_EQ(len, c.after);
    mb->GetMaxLength(&max);
    EXPECT_EQ(max, 4096u);
  }
  EXPECT_EQ(mb->GetMaxLength(nullptr), E_POINTER);
}

TEST(MediaBuffer, WritesReachTheGivenBufferAndNoOtherHolder) {
  Ref<ITRDataBuffer> shared = Bytes(64, 7);
  Ref<ITRDataBuffer> mine = Bytes(1, 0);
  mine->Assign(shared);  // shares the data until one of them writes
  Ref<IMediaBuffer> mb = Make<TDSMediaBuffer, IMediaBuffer>(mine);
  BYTE* p = nullptr;
  DWORD len = 0;
  ASSERT_EQ(mb->GetBufferAndLength(&p, &len), S_OK);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(p[10], 7) << "the contents are kept";
  p[10] = 99;
  // The write shows in mine while shared still reads 7, so the two were separated before p was
  // handed out.
  EXPECT_EQ(static_cast<const BYTE*>(mine->ByteRead())[10], 99);
  EXPECT_EQ(static_cast<const BYTE*>(shared->ByteRead())[10], 7);
}

TEST(MediaBuffer, HoldsItsDataBufferAndAnswersOnlyAsAMediaBuffer) {
  Ref<ITRDataBuffer> data = Bytes(8, 1);
  Ref<IMediaBuffer> mb = Make<TDSMediaBuffer, IMediaBuffer>(data);
  // Drops the test's own reference, so p[7] can be read below only if mb took one for itself.
  data = nullptr;
  BYTE* p = nullptr;
  mb->GetBufferAndLength(&p, nullptr);
  EXPECT_EQ(p[7], 1) << "the media buffer keeps the data buffer alive";
  void* obj = nullptr;
  EXPECT_EQ(mb->QueryInterface(IMediaSample::IID, &obj), E_NOINTERFACE);
}

}  // namespace
