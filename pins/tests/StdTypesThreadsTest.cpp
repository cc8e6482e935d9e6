#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pins/CVStdTypes.h"
#include "pins/tests/PinTestKit.h"

namespace {

using pintest::TBox;

// Values set on one thread while another thread copies them for a new link
// and reads them: every copy is a whole value (never a torn string), and the
// sanitizer sees no race on the value fields.
TEST(StdTypesThreads, ValueFieldsAreCopiedWholeWhileAnotherThreadSetsThem) {
  rtl::InitializeUnit(CVStdTypesUnit);
  auto* a = Create<TBox>(nullptr);
  auto* b = Create<TBox>(nullptr);
  PinPtr<TCVStringSourcePin> out(Create<TCVStringSourcePin>(a, a->Lock, nullptr));
  std::atomic<int> bad{0};
  auto check = [&](const String& v) {
    // Every value sent is one letter repeated 64 times (or the initial empty one).
    if (!v.empty() && (v.size() != 64 || v.find_first_not_of(v[0]) != String::npos))
      ++bad;
  };
  PinPtr<TCVStringSinkPin> in(Create<TCVStringSinkPin>(
      b, b->Lock, TCVStringChangeEvent([&](TCVPin*, const String& v, bool) { check(v); })));
  PinPtr<TCVInt64SinkPin> count(Create<TCVInt64SinkPin>(b, b->Lock, TCVInt64ChangeEvent()));
  ASSERT_TRUE(in->Connect(out.get()));

  constexpr int kRounds = 3000;
  std::atomic<bool> done{false};
  std::thread setter([&] {
    CatchAll([&] {
      for (int i = 0; i < kRounds; ++i)
        out->SetValue(String(64, static_cast<char>('a' + i % 26)));
    });
    done = true;
  });
  std::thread reader([&] {
    CatchAll([&] {
      while (!done) {
        out->NewConnection(in.get());  // copies the current value for the sink
        check(out->Value());
        check(in->Value());
      }
    });
  });
  // Int64 fields written by deliveries on this thread and read on the others.
  GUID id = ICVInt64Stream::IID;
  std::thread counter([&] {
    CatchAll([&] {
      while (!done)
        (void)count->Value();
    });
  });
  for (int i = 0; i < kRounds; ++i)
    count->DispatchData(&id, MakeOp<TCVSuppliedInt64Operation>(Int64(i) << 33), 0);
  setter.join();
  reader.join();
  counter.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(count->Value(), Int64(kRounds - 1) << 33);
  in.reset();
  count.reset();
  out.reset();
  a->Free();
  b->Free();
}

}  // namespace
