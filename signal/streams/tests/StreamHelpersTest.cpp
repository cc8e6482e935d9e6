#include <gtest/gtest.h>

#include "platform/win/WinApi.h"
#include "signal/streams/TRStreamTypes.h"

namespace {

// Windows are registered as the user-interface layer would; each gets the id
// of the thread that "made" it.
TEST(FindTopmost, FirstTopLevelWindowOfTheSameThreadFrontToBack) {
  const DWORD mine = 7001, other = 7002, lonely = 7003;
  const HWND back = 9101, front = 9102, foreign = 9103, child = 9104, owned = 9105, orphan = 9106;
  win::RegisterWindow(back, 0, mine, true);
  win::RegisterWindow(front, 0, other, true);  // comes to the front
  win::RegisterWindow(owned, back, other, true);  // other thread's window owned by one of mine
  win::RegisterWindow(foreign, 0, other, true);
  win::RegisterWindow(child, back, mine, false);
  win::RegisterWindow(orphan, 0, lonely, false);
  // Front to back: foreign, owned, front, back. "owned" belongs to another
  // thread but its owner is mine, so it is the first match.
  EXPECT_EQ(GQBFindTopmost(child), owned);
  win::UnregisterWindow(owned);
  EXPECT_EQ(GQBFindTopmost(child), back);
  EXPECT_EQ(GQBFindTopmost(orphan), 0u) << "its thread owns no top-level window";
  EXPECT_EQ(GQBFindTopmost(0), 0u);
  EXPECT_EQ(GQBFindTopmost(123456789), 0u) << "an unknown window";
  for (HWND w : {back, front, foreign, child, orphan})
    win::UnregisterWindow(w);
}

// A device output claims the pump by writing itself into the request.
class TClaimingSink : public TCVSinkPin {
public:
  using TCVSinkPin::TCVSinkPin;
  bool ImplementsStream(const GUID& id) const override { return id == ICVClockStream::IID; }
  TCVNotifyResult DispatchData(PDataTypeID, const OpRef& op, TCVNotifyState) override {
    if (auto* req = OpAs<TCVPumpRequestOperation>(op)) {
      if (req->PumpType != ptHardware || req->PumpPriority < Priority) {
        req->Pump = this;
        req->PumpType = ptHardware;
        req->PumpPriority = Priority;
      }
    }
    return 0;
  }
  Integer Priority = 0;
};

TCVNotifyResult SendClock(TCVPin*, ICVStream* Handler, PDataTypeID id, const OpRef& op, TCVNotifyState st) {
  return static_cast<ICVBasicStream*>(Handler)->DispatchData(id, op, st);
}

TEST(PumpQuery, TheRequestNamesTheWinningPump) {
  CVRegisterDefaultHandler(ICVClockStream::IID, SendClock);
  TComponent* box = Create<TComponent>(nullptr);
  PinPtr<TCVSourcePin> out(Create<TCVSourcePin>(box, 0));
  out->AddType(ICVClockStream::IID);
  PinPtr<TClaimingSink> low(Create<TClaimingSink>(box)), high(Create<TClaimingSink>(box));
  low->AddType(ICVClockStream::IID);
  high->AddType(ICVClockStream::IID);
  low->Priority = 1;
  high->Priority = 5;
  low->SetIgnoreUpstream(true);  // the plain source answers no upstream type
  high->SetIgnoreUpstream(true);
  ASSERT_TRUE(out->Connect(low.get()));
  ASSERT_TRUE(out->Connect(high.get()));

  TObject* pump = box;
  OpRef op;  // not a request yet: one is made naming the player
  GQBPinQueryPumpOperation(out.get(), low.get(), op, pump);
  EXPECT_EQ(pump, low.get());
  GQBPinQueryPumpOperation(out.get(), nullptr, op, pump);  // the same request through every sink
  EXPECT_EQ(pump, high.get());
  EXPECT_EQ(OpAs<TCVPumpRequestOperation>(op)->PumpPriority, 5);

  TObject* none = box;
  OpRef fresh;
  TCVSourcePin* nothing = nullptr;
  GQBPinQueryPumpOperation(nothing, nullptr, fresh, none);
  EXPECT_EQ(none, box) << "no pin: nothing changes";
  out.reset();
  low.reset();
  high.reset();
  box->Free();
}

}  // namespace
