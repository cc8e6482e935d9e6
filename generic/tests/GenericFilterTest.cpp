// The generic signal filters between a real source pin and a real sink pin:
// copy counts, what the handler's OutBuffer and flags decide, OnStart, and the
// legacy "OnFilterData" property of form files.
#include <gtest/gtest.h>

#include "audio/tests/StreamTestKit.h"
#include "generic/TRGenericFilter.h"
#include "generic/TRGenericReal.h"
#include "generic/TRGenericRealMatrix.h"
#include "rtl/Classes.h"

namespace {

using streamtest::TBox;
using streamtest::TLog;

// A running total, so the tests read it before and after a submit and compare the two readings;
// its value at the start of a test does not matter.
std::uint64_t FilterCopies() { return TTRSmartBuffer::CopyCount(); }

// Installs a test's lambda as the data handler of whichever filter the fixture holds. The
// handler's type is taken from the filter itself, so the real, block and matrix tests share this
// helper though their handlers take different buffer types.
template <class C, class Fn>
void OnData(C* c, Fn fn) {
  // The getter inside decltype is not called; it only supplies the event type. The handler goes in
  // through SetOnFilterData, so that setter and GetOnProcessData have to agree on one event type
  // or this stops compiling.
  c->SetOnFilterData(decltype(c->GetOnProcessData())(std::move(fn)));
}
// Installs a start handler, which receives the sender and the sample rate. Here the event type is
// fixed, unlike in OnData, so a filter has to take a TTRStartNotify to be used with it.
template <class C, class Fn>
void OnStartOf(C* c, Fn fn) {
  c->SetOnStart(TTRStartNotify(std::move(fn)));
}

// A source and two sinks around one filter F; the sinks are of kind SinkPin.
template <class F, class SourcePin, class SinkPin>
class ChainFixture : public streamtest::TStreamTest {
protected:
  // Builds source, filter and sink and joins them, so a test body can submit at once. The base
  // SetUp runs first because the components below are created on its form. The source and the
  // sinks sit in two boxes, each pin using the Lock of its own box.
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    rtl::InitializeUnit(TRStreamTypesUnit);
    up = Create<TBox>(form);
    down = Create<TBox>(form);
    filter = Create<F>(form);
    // The pins report to separate logs, so a test can tell what left the filter from what a second
    // sink received straight from the source.
    src = up->Add(Create<SourcePin>(up, up->Lock, nullptr, upstream.Event()));
    sink = down->Add(Create<SinkPin>(down, down->Lock, downstream.Event()));
    // Created but left unconnected. A test that needs a second receiver connects it to src itself,
    // past the filter, and then finds in otherSink what the source's other listeners see.
    other = down->Add(Create<SinkPin>(down, down->Lock, otherSink.Event()));
    // A failed ASSERT in SetUp makes the test framework skip the test body, so no test runs on a
    // chain that is only half joined.
    ASSERT_TRUE(filter->InputPin()->Connect(src));
    ASSERT_TRUE(sink->Connect(filter->OutputPin()));
  }
  // Plain pointers that the fixture does not delete; the components are created with the form as
  // owner and the pins with their box.
  TBox* up = nullptr;
  TBox* down = nullptr;
  F* filter = nullptr;
  SourcePin* src = nullptr;
  SinkPin* sink = nullptr;
  SinkPin* other = nullptr;
  TLog upstream, downstream, otherSink;
};

using RealChain = ChainFixture<TTRGenericReal, TTRCVRealSourcePin, TTRCVRealSinkPin>;
using BlockChain = ChainFixture<TTRGenericFilter, TTRCVBinarySourcePin, TTRCVBinarySinkPin>;
using MatrixChain = ChainFixture<TTRGenericRealMatrix, TTRCVRealMatrixSourcePin, TTRCVSinkPin>;

Ref<ITRRealBuffer> RealsOf(std::initializer_list<double> v) { return TTRRealBuffer::CreateData(v.begin(), v.size()); }

// Gives the i-th logged buffer as a real buffer value. A missing index or a buffer of another type
// throws, which fails the calling test with a message instead of letting it read past the end.
TTRCRealBuffer Received(const TLog& log, std::size_t i) {
  const auto buffers = log.Buffers();
  Ref<ITRRealBuffer> r;
  // The index is tested first, so buffers[i] is not touched when i is out of range. Supports then
  // fills r when the buffer offers the real interface.
  if (i >= buffers.size() || !Supports<ITRRealBuffer>(buffers[i], r))
    throw std::runtime_error("no such real buffer");
  // The value wraps the logged buffer itself, which is why the tests can compare Read() of the
  // result with Read() of the submitted buffer to see whether both are the same container.
  return TTRCRealBuffer(r);
}

// With no handler the filter is a plain wire: the same buffer is submitted twice and arrives
// twice, with no copy on either trip.
TEST_F(RealChain, WithoutHandlerBuffersPassUncopied) {
  EXPECT_FALSE(filter->GetHasEvent());
  Ref<ITRRealBuffer> in = RealsOf({1, 2, 3});
  // Taken after the input is built, so that whatever building it costs stays out of the
  // comparison.
  const auto before = FilterCopies();
  src->SubmitBuffer(Ref<ITRData>(in));
  src->SubmitBuffer(Ref<ITRData>(in));
  EXPECT_EQ(FilterCopies(), before);
  ASSERT_EQ(downstream.Buffers().size(), 2u);
  EXPECT_EQ(Received(downstream, 0).Read(), in->Read());  // the same container
}

// A handler that only looks at its arguments costs no copy. The untouched out and the untouched
// flag also show the starting state: out already equals in, and the buffer is sent unless the
// handler says otherwise.
TEST_F(RealChain, PassThroughHandlerCopiesNothing) {
  int calls = 0;
  OnData(filter, [&](TObject* s, TTRCRealBuffer in, TTRCRealBuffer& out, bool&) {
    EXPECT_EQ(s, filter);
    // The comparison reads both buffers and writes neither, so it must not raise the copy count
    // checked below.
    EXPECT_TRUE(out.IsEqual(in));
    ++calls;
  });
  Ref<ITRRealBuffer> in = RealsOf({1, 2, 3});
  const auto before = FilterCopies();
  src->SubmitBuffer(Ref<ITRData>(in));
  EXPECT_EQ(FilterCopies(), before);
  // Proves the handler ran. Without this, the zero copies and the unchanged container would also
  // be met by a filter that skipped its handler, as in the test before.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Received(downstream, 0).Read(), in->Read());
}

// The handler gets in by value, but the value shares its elements with the buffer upstream. The
// first write has to separate the two, or the source and its other sinks would see the doubled
// numbers.
TEST_F(RealChain, WritingInBufferCopiesOnceAndLeavesUpstreamAlone) {
  ASSERT_TRUE(other->Connect(src));  // a second sink of the same source
  OnData(filter, [&](TObject*, TTRCRealBuffer in, TTRCRealBuffer& out, bool&) {
    // The write that makes the private copy: 1, 2, 3 upstream stay as they are and the handler's
    // copy becomes 2, 4, 6.
    in.Multiply(2.0);
    // The filter sends out, not in, so the changed data has to be handed over. The assignment
    // shares the elements and adds no second copy.
    out = in;
  });
  Ref<ITRRealBuffer> in = RealsOf({1, 2, 3});
  const auto before = FilterCopies();
  src->SubmitBuffer(Ref<ITRData>(in));
  // Exactly one: the copy made for Multiply. Zero would mean the source's data was written in
  // place, two would mean the assignment or the sending copied again.
  EXPECT_EQ(FilterCopies() - before, 1u);
  EXPECT_TRUE(Received(downstream, 0).IsEqual(TTRCRealBuffer(RealsOf({2, 4, 6}))));
  // The submitted buffer is checked directly as well as through the second sink, so the original
  // is covered both at its owner and at a receiver.
  EXPECT_EQ(in->GetItem(0), 1.0);
  ASSERT_EQ(otherSink.Buffers().size(), 1u);
  EXPECT_TRUE(Received(otherSink, 0).IsEqual(TTRCRealBuffer(RealsOf({1, 2, 3}))));
}

// A handler may answer with a buffer that has nothing to do with its input, even one of another
// length: three values go in and the two of the replacement come out.
TEST_F(RealChain, OutBufferAssignedAnotherBufferSendsItsData) {
  const TTRCRealBuffer replacement(RealsOf({9, 8}));
  OnData(filter, [&](TObject*, TTRCRealBuffer, TTRCRealBuffer& out, bool&) { out.Assign(replacement); });
  src->SubmitBuffer(Ref<ITRData>(RealsOf({1, 2, 3})));
  EXPECT_TRUE(Received(downstream, 0).IsEqual(replacement));
  // Stronger than equal values: the sent buffer has the same container as the replacement, so
  // assigning and sending did not copy it.
  EXPECT_EQ(Received(downstream, 0).Read(), replacement.Read());
}

// A handler can take over the sending. It turns off the automatic send and calls SendData itself,
// as often as it likes; if the flag were ignored, a third buffer would follow.
TEST_F(RealChain, SendOutputDataFalseAndTwoSendDataCallsSendExactlyTwo) {
  OnData(filter, [&](TObject*, TTRCRealBuffer in, TTRCRealBuffer&, bool& send) {
    send = false;
    filter->SendData(in);
    // The first buffer has already been sent and is held by the sink's log. This write has to work
    // on a separate copy, so that the log keeps 1 and the second send carries 2.
    in.Add(1.0);
    filter->SendData(in);
  });
  src->SubmitBuffer(Ref<ITRData>(RealsOf({1})));
  ASSERT_EQ(downstream.Buffers().size(), 2u);
  EXPECT_EQ(Received(downstream, 0)[0], 1.0);
  EXPECT_EQ(Received(downstream, 1)[0], 2.0);
}

// An exception in the handler does not come out of SubmitBuffer; it costs just the buffer being
// handled. The chain stays connected and the next buffer passes through the same handler.
TEST_F(RealChain, HandlerExceptionSendsNothingAndTheChainGoesOn) {
  // Captured by reference, so one handler can fail on the first buffer and let the second pass
  // without being replaced.
  bool fail = true;
  OnData(filter, [&](TObject*, TTRCRealBuffer, TTRCRealBuffer&, bool&) {
    if (fail)
      throw Exception("handler failed");
  });
  src->SubmitBuffer(Ref<ITRData>(RealsOf({1})));
  // The input is not passed on in place of the failed result, although out equals in when the
  // handler is entered.
  EXPECT_TRUE(downstream.Buffers().empty());
  fail = false;
  src->SubmitBuffer(Ref<ITRData>(RealsOf({2})));
  ASSERT_EQ(downstream.Buffers().size(), 1u);
  EXPECT_EQ(Received(downstream, 0)[0], 2.0);
}

// The start handler is told the rate carried by the start operation, not a remembered one: a
// second start at 44100 with no stop between gives the new value. Both starts also reach the sink,
// so handling them does not use them up.
TEST_F(RealChain, OnStartSeesTheNewRate) {
  std::vector<double> rates;
  OnStartOf(filter, [&](TObject*, double rate) { rates.push_back(rate); });
  src->Notify(MakeOp<TCVStartSampleRateOperation>(8000.0));
  src->Notify(MakeOp<TCVStartSampleRateOperation>(44100.0));
  // The whole list is compared, which checks the order and that neither start was reported twice.
  EXPECT_EQ(rates, (std::vector<double>{8000.0, 44100.0}));
  EXPECT_EQ(downstream.Count<TCVStartSampleRateOperation>(), 2);
}

// The block filter keeps the same rules as the real filter, here for raw bytes: start reports the
// rate, and writing in does not touch the buffer upstream.
TEST_F(BlockChain, BlockFilterHandlerAndStart) {
  double rate = 0;
  OnStartOf(filter, [&](TObject*, double r) { rate = r; });
  src->Notify(MakeOp<TCVStartSampleRateOperation>(1000.0));
  // Read directly after Notify returns, so the start handler has to run within that call.
  EXPECT_EQ(rate, 1000.0);
  OnData(filter, [](TObject*, TTRCBlockBuffer in, TTRCBlockBuffer& out, bool&) {
    // Modify gives write access to the bytes and has to separate them from the submitted buffer
    // first. The bytes 1, 2 become 0xAA, 2 in the copy, while the original still begins with 1.
    in.Modify()[0] = 0xAA;
    out = in;
  });
  const std::uint8_t bytes[] = {1, 2};
  Ref<ITRBlockBuffer> in = TTRBlockBuffer::CreateData(bytes, 2);
  src->SubmitBuffer(Ref<ITRData>(in));
  ASSERT_EQ(downstream.Buffers().size(), 1u);
  Ref<ITRBlockBuffer> got;
  ASSERT_TRUE(Supports<ITRBlockBuffer>(downstream.Buffers()[0], got));
  EXPECT_EQ(got->GetItem(0), 0xAA);
  EXPECT_EQ(in->GetItem(0), 1);
}

// Here the handler writes out directly and assigns nothing. The sent matrix has to show that
// write, while the input, which out equals at the start, keeps its own value.
TEST_F(MatrixChain, MatrixHandlerWritesTheSentMatrix) {
  OnData(filter, [](TObject*, TTRCRealMatrixBuffer in, TTRCRealMatrixBuffer& out, bool&) {
    // The item of row 1, column 0 becomes 1 + 10 = 11.
    out.SetItem(1, 0, in.GetItem(0, 0) + 10);
  });
  const double data[] = {1, 2, 3, 4};
  // Two rows of two, filled row by row: 1 and 2 are row 0, 3 and 4 are row 1. That is why item (1,
  // 0) of the untouched input is 3 below.
  Ref<ITRRealMatrixBuffer> in = TTRRealMatrixBuffer::CreateData(data, 2, 2);
  src->SubmitBuffer(Ref<ITRData>(in));
  ASSERT_EQ(downstream.Buffers().size(), 1u);
  Ref<ITRRealMatrixBuffer> got;
  ASSERT_TRUE(Supports<ITRRealMatrixBuffer>(downstream.Buffers()[0], got));
  EXPECT_EQ(got->GetItem(1, 0), 11.0);
  EXPECT_EQ(in->GetItem(1, 0), 3.0);
}

// The matrix counterpart of the real filter's copy test, with two writes in a row: one of a single
// item and one of the whole matrix. Neither may show in the submitted matrix or at the second
// sink.
TEST_F(MatrixChain, WritingInBufferLeavesUpstreamAndOtherSinksAlone) {
  ASSERT_TRUE(other->Connect(src));  // a second sink of the same source
  OnData(filter, [](TObject*, TTRCRealMatrixBuffer in, TTRCRealMatrixBuffer& out, bool&) {
    // Item (0, 0) goes from 1 to 99 and then, with the next line, to 100; item (1, 1) is changed
    // by the Add alone, from 4 to 5.
    in.SetItem(0, 0, 99.0);
    in.Add(1.0);
    out = in;
  });
  const double data[] = {1, 2, 3, 4};
  Ref<ITRRealMatrixBuffer> in = TTRRealMatrixBuffer::CreateData(data, 2, 2);
  src->SubmitBuffer(Ref<ITRData>(in));
  ASSERT_EQ(downstream.Buffers().size(), 1u);
  Ref<ITRRealMatrixBuffer> got;
  ASSERT_TRUE(Supports<ITRRealMatrixBuffer>(downstream.Buffers()[0], got));
  EXPECT_EQ(got->GetItem(0, 0), 100.0);
  EXPECT_EQ(got->GetItem(1, 1), 5.0);
  EXPECT_EQ(in->GetItem(0, 0), 1.0);
  EXPECT_EQ(in->GetItem(1, 1), 4.0);
  // The second sink is joined to the source, so it gets the submitted matrix once, whatever the
  // filter makes of its own.
  ASSERT_EQ(otherSink.Buffers().size(), 1u);
  Ref<ITRRealMatrixBuffer> seen;
  ASSERT_TRUE(Supports<ITRRealMatrixBuffer>(otherSink.Buffers()[0], seen));
  EXPECT_EQ(seen->GetItem(0, 0), 1.0);
  EXPECT_EQ(seen->GetItem(1, 1), 4.0);
}

// A form with handler methods, for the legacy property.
class TGenericForm : public TComponent {
  FV_CLASS(TGenericForm, TComponent)
  using TComponent::TComponent;
  // The form reader stores a child here when the object's name in the text matches the published
  // field name. A field stays null when the text has no such object, which the tests check before
  // using it.
  TTRGenericReal* Real1 = nullptr;
  TTRGenericRealMatrix* Matrix1 = nullptr;
  TTRGenericFilter* Block1 = nullptr;
  int Calls = 0;
  // Its signature is that of the real filter's data event, so it can be bound by name there.
  // MatrixData fits the matrix filter alone and serves as the wrong signature for the real one.
  void RealData(TObject*, TTRCRealBuffer, TTRCRealBuffer&, bool&) { ++Calls; }
  void MatrixData(TObject*, TTRCRealMatrixBuffer, TTRCRealMatrixBuffer&, bool&) { ++Calls; }
};
// Fields and methods are found by these strings when a form's text is read, and a method's name is
// what is written back. A handler missing from this list could not be named in the text.
FV_PUBLISHED(TGenericForm,
             .Field("Real1", &TGenericForm::Real1)
                 .Field("Matrix1", &TGenericForm::Matrix1)
                 .Field("Block1", &TGenericForm::Block1)
                 .Method("RealData", &TGenericForm::RealData)
                 .Method("MatrixData", &TGenericForm::MatrixData))

class LegacyForms : public streamtest::TStreamTest {
protected:
  // Text names its classes, so the three filters and the form have to be registered before Read is
  // called. This runs for each test again, so registering a second time has to be harmless.
  void SetUp() override {
    streamtest::TStreamTest::SetUp();
    TRGenericFilter::Register();
    TRGenericReal::Register();
    TRGenericRealMatrix::Register();
    RegisterClasses({&TGenericForm::StaticClassInfo()});
  }
  using Ptr = std::unique_ptr<TGenericForm, TObjectFree>;
  // Builds a form from its text form. The pointer owns the form before the reading starts, so the
  // form is freed even when the text is refused with an exception.
  static Ptr Read(const String& text) {
    Ptr f(Create<TGenericForm>(nullptr));
    ReadComponentFromText(text, f.get());
    return f;
  }
};

// The old property name is accepted on reading and lands in OnProcessData. A value that names no
// fitting method leaves the event empty but raises nothing. Writing uses the new name alone, so a
// form loaded and saved once has moved over.
TEST_F(LegacyForms, OnFilterDataLoadsIntoOnProcessDataAndIsWrittenBack) {
  struct Row {
    const char* name;
    const char* value;
    bool assigned;
  };
  // The first row is the one value that binds. The others fail each for a different reason: no
  // such method, a method with other parameters, a quoted string in place of a name, and a list.
  const Row rows[] = {
      {"a method of the form", "RealData", true},
      {"a name the form lacks", "NoSuchMethod", false},
      {"a method of another signature", "MatrixData", false},
      {"not an identifier", "'RealData'", false},
      {"a list", "(1 2)", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Enabled follows the old property on purpose: when it arrives as False, the reader has
    // consumed the whole value before it, even the list or the quoted string, and gone on with the
    // next property.
    const String text = String("object Form: TGenericForm\n  object Real1: TTRGenericReal\n    OnFilterData = ") +
                        r.value + "\n    Enabled = False\n  end\nend\n";
    Ptr f = Read(text);
    ASSERT_NE(f->Real1, nullptr);
    EXPECT_FALSE(f->Real1->Enabled());  // the property after it was read
    // Tells whether the name was bound to a method, without having to send a buffer.
    EXPECT_EQ(f->Real1->GetHasEvent(), r.assigned);
    const String written = WriteComponentToText(f.get());
    // The old name must not come back in any row, whether its value was bound or dropped.
    EXPECT_EQ(written.find("OnFilterData"), String::npos);
    // For the bound row the method's name is looked up again and written under the new property;
    // for the others no such line may appear.
    EXPECT_EQ(written.find("OnProcessData = RealData") != String::npos, r.assigned);
  }
}

// The same old name works on the matrix filter, here with the method whose signature fits it.
TEST_F(LegacyForms, MatrixFilterReadsTheLegacyNameToo) {
  Ptr f = Read("object Form: TGenericForm\n  object Matrix1: TTRGenericRealMatrix\n    OnFilterData = MatrixData\n"
               "  end\nend\n");
  ASSERT_NE(f->Matrix1, nullptr);
  EXPECT_TRUE(f->Matrix1->GetHasEvent());
}

// The block filter does not know the old name, so reading stops with an error. The misfit of
// RealData is not the cause: on the real filter a value that does not fit is dropped without an
// exception.
TEST_F(LegacyForms, BlockFilterHasNoLegacyProperty) {
  EXPECT_THROW(Read("object Form: TGenericForm\n  object Block1: TTRGenericFilter\n    OnFilterData = RealData\n"
                    "  end\nend\n"),
               EReadError);
}

}  // namespace
