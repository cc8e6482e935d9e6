/*
 * Checks the little-endian helpers against literal bytes, so a matching mistake in a reader and a
 * writer cannot cancel out. Reads are driven by a table, while writes go to a prefilled array and
 * to a growing vector.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtl/ByteOrder.h"

namespace {

// Bytes in file order, and the values they hold from an odd offset (so the
// reads are unaligned as well).
TEST(ByteOrder, ReadsLittleEndianAtAnyOffset) {
  struct Row {
    const char* name;
    std::uint8_t bytes[4];
    std::uint16_t le16;
    // The same two bytes as le16, read as signed: 00 80 is 0x8000, which gives -32768.
    std::int16_t le16s;
    std::uint32_t le32;
  };
  const Row rows[] = {
      {"zero", {0, 0, 0, 0}, 0, 0, 0},
      {"low byte first", {0x34, 0x12, 0x78, 0x56}, 0x1234, 0x1234, 0x56781234u},
      {"top bits set", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, -1, 0xFFFFFFFFu},
      {"most negative 16", {0x00, 0x80, 0x00, 0x80}, 0x8000, -32768, 0x80008000u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::uint8_t buf[5] = {0xAA, r.bytes[0], r.bytes[1], r.bytes[2], r.bytes[3]};
    EXPECT_EQ(rtl::GetLE16(buf + 1), r.le16);
    EXPECT_EQ(rtl::GetLE16s(buf + 1), r.le16s);
    EXPECT_EQ(rtl::GetLE32(buf + 1), r.le32);
  }
}

TEST(ByteOrder, WritesWhatItReadsAndTouchesNothingElse) {
  std::uint8_t buf[7] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  rtl::SetLE32(buf + 1, 0x0A0B0C0Du);
  rtl::SetLE16(buf + 5, 0x0102);
  // The writes cover bytes 1 to 4 and 5 to 6, so byte 0 must keep its 0xEE.
  const std::uint8_t want[7] = {0xEE, 0x0D, 0x0C, 0x0B, 0x0A, 0x02, 0x01};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(buf[i], want[i]) << "byte " << i;

  // The 0x99 already there must survive, which shows that the Put calls append.
  std::vector<std::uint8_t> out{0x99};
  rtl::PutLE16(out, 0xBEEF);
  rtl::PutLE32(out, 0xDEADBEEFu);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x99, 0xEF, 0xBE, 0xEF, 0xBE, 0xAD, 0xDE}));
  EXPECT_EQ(rtl::GetLE16(&out[1]), 0xBEEF);
  EXPECT_EQ(rtl::GetLE32(&out[3]), 0xDEADBEEFu);
}

}  // namespace
