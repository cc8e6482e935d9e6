// Header values as the player's attribute objects: each type's kind, and
// values shorter than their type left out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/PXASFPlayer.h"

namespace {

// Hands raw header bytes to PXASFMakeAttribute and checks which attribute class comes back and
// with what value. Each row gives a type code, its bytes and the expected result as a "kind:value"
// text, or null where no object may be made. The test finds the class by dynamic_cast and builds
// the same text from it.
struct WMAttributeRow {
  WMT_ATTR_DATATYPE type;
  std::vector<BYTE> bytes;
  const char* kind;  // null: no attribute
};

TEST(WMPlayerAttributeTest, HeaderValuesBecomeTypedAttributesOnlyWhenLongEnough) {
  // Numbers are little-endian: the set byte of qword is the sixth, so it reads as 2^40 =
  // 1099511627776. The dword of 2 shows that a nonzero BOOL other than 1 is true.
  const std::vector<BYTE> word = {0xFF, 0xFF}, dword = {2, 0, 0, 0}, qword = {0, 0, 0, 0, 0, 1, 0, 0};
  // The text ends at its zero, so the x is not read; the odd third byte is half a character and is
  // dropped.
  const std::vector<BYTE> text = {'A', 0, 'b', 0, 0, 0, 'x', 0}, odd = {'A', 0, 'b'};
  const WMAttributeRow rows[] = {
      {WMT_TYPE_WORD, word, "int:65535"},
      {WMT_TYPE_WORD, {1}, nullptr},
      {WMT_TYPE_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "int:4294967295"},
      {WMT_TYPE_DWORD, word, nullptr},
      {WMT_TYPE_QWORD, qword, "int:1099511627776"},
      {WMT_TYPE_QWORD, dword, nullptr},
      {WMT_TYPE_BOOL, dword, "bool:1"},
      {WMT_TYPE_BOOL, {0, 0, 0, 0}, "bool:0"},
      {WMT_TYPE_BOOL, word, nullptr},
      {WMT_TYPE_STRING, text, "string:Ab"},
      {WMT_TYPE_STRING, odd, "string:A"},
      {WMT_TYPE_STRING, {}, "string:"},
      {WMT_TYPE_BINARY, odd, "binary:3"},
      {WMT_TYPE_GUID, qword, nullptr},
      {7, dword, nullptr},
  };
  for (const WMAttributeRow& r : rows) {
    SCOPED_TRACE(r.type);
    // The length tells apart rows of the same type.
    SCOPED_TRACE(r.bytes.size());
    std::unique_ptr<TPXASFAttribute, TObjectFree> a(
        PXASFMakeAttribute("N", 3, r.type, r.bytes.data(), static_cast<DWORD>(r.bytes.size())));
    if (!r.kind) {
      EXPECT_EQ(a, nullptr);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Channel(), 3);
    EXPECT_EQ(a->Name(), "N");
    std::string got;
    if (auto* i = dynamic_cast<TPXASFInt64Attribute*>(a.get()))
      got = "int:" + std::to_string(i->Value());
    else if (auto* b = dynamic_cast<TPXASFBooleanAttribute*>(a.get()))
      got = std::string("bool:") + (b->Value() ? "1" : "0");
    else if (auto* s = dynamic_cast<TPXASFStringAttribute*>(a.get()))
      got = "string:" + s->Value();
    else if (auto* y = dynamic_cast<TPXASFBinaryAttribute*>(a.get()))
      got = "binary:" + std::to_string(y->Value().size());
    EXPECT_EQ(got, r.kind);
  }
}

}  // namespace
