/*
 * Links two sinks one after the other to a single Real or Integer source and compares, as text,
 * what each one has received at every step. A small Integer source stands beside the library's
 * Real source. The fixture builds the boxes that own the pins and supplies one maker per sink
 * type, each wiring the sink's change event to a caller's list. One table-driven test picks two
 * makers per row and runs the same link, link, send, unlink sequence on them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pins/CVStdConverters.h"
#include "pins/CVStdTypes.h"
#include "pins/tests/PinTestKit.h"

namespace {

using pintest::TBox;

// An Integer source, as components that count have.
class TIntSource : public TCVStdSourcePin {
public:
  TIntSource(TComponent* owner, const Ref<ICVLock>& lock) : TCVStdSourcePin(owner, lock, nullptr, {}) {
    AddType(ICVIntegerStream::IID, TCVSubmit::Of<&TIntSource::SubmitData>(this));
  }
  TCVNotifyResult SubmitData(ICVStream* h, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
    // On a new link the incoming operation is ignored and one is built from FValue, so a sink
    // linked while FValue is 7 gets 7. Otherwise the operation given to Notify passes through as
    // it is, and FValue plays no part.
    return SubmitTyped(h, id, op, st, {ICVIntegerStream::IID}, {}, [this](int, const OpRef& o, bool newLink) {
      return newLink ? MakeOp<TCVSuppliedIntegerOperation>(FValue) : o;
    });
  }
  Integer FValue{};
};

// What one sink saw: the values as text, in order.
using Seen = std::vector<std::string>;

class StdTypesFollowupTest : public ::testing::Test {
protected:
  // The unit registers the stream types and converters, which must be in place before an Integer
  // source can be linked to, say, a string sink.
  static void SetUpTestSuite() { rtl::InitializeUnit(CVStdTypesUnit); }
  void SetUp() override {
    form = Create<TBox>(nullptr);
    form->SetName("Form1");
    for (int i = 0; i < 4; ++i) {
      boxes.push_back(Create<TBox>(form));
      boxes.back()->SetName(String("B") + std::to_string(i));
    }
  }
  // The boxes were created with the form as their owner, so only the form is freed here.
  void TearDown() override { form->Free(); }

public:
  // The makers are public because the test takes their addresses through the fixture's name, which
  // C++ does not allow a derived test class to do with protected members. The event keeps a
  // reference to seen, so the list must outlive the link.
  TCVBasicSinkPin* RealSink(TBox* box, Seen& seen) {
    return box->Add(Create<TCVRealSinkPin>(box, box->Lock, TCVRealChangeEvent([&seen](TCVPin*, double v, bool) {
                                             seen.push_back(std::to_string(v));
                                           })));
  }
  TCVBasicSinkPin* FloatSink(TBox* box, Seen& seen) {
    return box->Add(Create<TCVFloatSinkPin>(box, box->Lock, TCVFloatChangeEvent([&seen](TCVPin*, Single v, bool) {
                                              // Both 2.5 and 7 are exact as a Single, so widening
                                              // to double prints the same text as a Real sink.
                                              seen.push_back(std::to_string(double(v)));
                                            })));
  }
  TCVBasicSinkPin* StringSink(TBox* box, Seen& seen) {
    return box->Add(Create<TCVStringSinkPin>(box, box->Lock,
                                             TCVStringChangeEvent([&seen](TCVPin*, const String& v, bool) {
                                               // The quotes tell a string '7' from an Integer 7 in
                                               // the lists.
                                               seen.push_back("'" + std::string(v) + "'");
                                             })));
  }
  TCVBasicSinkPin* IntSink(TBox* box, Seen& seen) {
    return box->Add(Create<TCVIntegerSinkPin>(box, box->Lock, TCVIntegerChangeEvent([&seen](TCVPin*, Integer v, bool) {
                                                seen.push_back(std::to_string(v));
                                              })));
  }

  TBox* form = nullptr;
  std::vector<TBox*> boxes;
};

// Linking a sink brings that sink up to date once; the sinks linked before
// receive nothing again, whether each is reached directly or through a
// converter, and a later value reaches every sink once.
TEST_F(StdTypesFollowupTest, ALinkUpdatesOnlyTheNewSinkAndOnlyOnce) {
  using SinkMaker = TCVBasicSinkPin* (StdTypesFollowupTest::*)(TBox*, Seen&);
  struct Case {
    const char* name;
    bool realSource;  // else an Integer source
    SinkMaker first, second;
    const char *firstValue, *secondValue;  // what the link brings
  };
  const Case cases[] = {
      {"real: real direct, then string by converter", true, &StdTypesFollowupTest::RealSink,
       &StdTypesFollowupTest::StringSink, "2.500000", "'2.5'"},
      {"real: string by converter, then real direct", true, &StdTypesFollowupTest::StringSink,
       &StdTypesFollowupTest::RealSink, "'2.5'", "2.500000"},
      {"real: float direct, then string by converter", true, &StdTypesFollowupTest::FloatSink,
       &StdTypesFollowupTest::StringSink, "2.500000", "'2.5'"},
      {"int: int direct, then real by converter", false, &StdTypesFollowupTest::IntSink,
       &StdTypesFollowupTest::RealSink, "7", "7.000000"},
      {"int: real by converter, then int direct", false, &StdTypesFollowupTest::RealSink,
       &StdTypesFollowupTest::IntSink, "7.000000", "7"},
      {"int: real by converter, then string by another", false, &StdTypesFollowupTest::RealSink,
       &StdTypesFollowupTest::StringSink, "7.000000", "'7'"},
      {"int: real by converter, then real sharing it", false, &StdTypesFollowupTest::RealSink,
       &StdTypesFollowupTest::RealSink, "7.000000", "7.000000"},
      {"int: float by converter, then real sharing it", false, &StdTypesFollowupTest::FloatSink,
       &StdTypesFollowupTest::RealSink, "7.000000", "7.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh source for each case starts without converters left by an earlier pairing.
    TBox* src = Create<TBox>(form);
    TCVSourcePin* out;
    std::function<void()> send;
    if (c.realSource) {
      auto* r = src->Add(Create<TCVRealSourcePin>(src, src->Lock, nullptr));
      // Set before any sink is linked, so 2.5 can reach a sink only through its link.
      r->SetValue(2.5);
      send = [r] { r->Send(-4); };
      out = r;
    } else {
      auto* n = src->Add(Create<TIntSource>(src, src->Lock));
      n->FValue = 7;
      send = [n] {
        // FValue is kept in step with the value sent, so a later link would bring -4 too.
        n->FValue = -4;
        n->Notify(MakeOp<TCVSuppliedIntegerOperation>(-4));
      };
      out = n;
    }
    Seen one, two;
    TCVBasicSinkPin* s1 = (this->*c.first)(boxes[0], one);
    TCVBasicSinkPin* s2 = (this->*c.second)(boxes[1], two);
    ASSERT_TRUE(s1->Connect(out));
    EXPECT_EQ(one, Seen{c.firstValue});
    ASSERT_TRUE(s2->Connect(out));
    EXPECT_EQ(one, Seen{c.firstValue}) << "the first sink got the value again";
    EXPECT_EQ(two, Seen{c.secondValue});
    // Emptied so that the sizes below count only what send delivers.
    one.clear();
    two.clear();
    send();
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(two.size(), 1u);
    // Unlinked before one and two go out of scope, since the sinks' events still refer to them.
    s1->Connect(nullptr);
    s2->Connect(nullptr);
    src->Free();
  }
}

}  // namespace
