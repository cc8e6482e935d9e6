/*
 * Exercises display-name parsing, the running object table, the property bag and the bind context
 * through their public interfaces. The parser list and the running object table outlive a single
 * test, so each test takes back what it registered there. Leaks are caught by comparing live
 * counts of task memory and BSTRs before and after. The last test makes an object call back into
 * its container as it is destroyed, and runs in child processes because a failure there shows as a
 * hang.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/com/ComMoniker.h"

namespace {

// An object that runs a call when its last reference goes.
class TComGoneProbe final : public TInterfacedObject, public IInterface {
public:
  FV_INTERFACES(IInterface)
  explicit TComGoneProbe(std::function<void()> AOnGone) : FOnGone(std::move(AOnGone)) {}
  // The callable runs on the stack of whoever drops the last reference, so a lock held by that
  // caller is still held while it runs.
  ~TComGoneProbe() override {
    if (FOnGone)
      FOnGone();
  }

private:
  std::function<void()> FOnGone;
};


TEST(ComMonikers, ParserByPrefixAndSyntaxErrors) {
  Ref<IBindCtx> ctx;
  ASSERT_EQ(S_OK, CreateBindCtx(0, reinterpret_cast<IBindCtx**>(ctx.out())));
  int calls = 0;
  // The lambda refers to the local counter, so it has to be unregistered before this test returns.
  com::RegisterDisplayNameParser(u"@device:", [&](IBindCtx*, const std::u16string& name, ULONG* eaten, IMoniker** m) {
    ++calls;
    // The prefix alone is 8 characters and is refused here, while "@DEVICE:pnp:x" has 13 and
    // passes.
    if (name.size() < 12)
      return MK_E_SYNTAX;
    *eaten = static_cast<ULONG>(name.size());
    // With an empty delimiter the display name equals the parsed text, which the loop compares
    // below.
    return CreateItemMoniker(u"", name.c_str(), m);
  });
  struct Row {
    const char16_t* text;
    HRESULT expected;
    ULONG eaten;
  };
  // 49 is 11 characters of "@device:sw:" plus 38 of the braced GUID. The second row reaches the
  // parser through a prefix in other case; the last two match no prefix at all.
  for (const Row& r : {Row{u"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}", S_OK, 49},
                       Row{u"@DEVICE:pnp:x", S_OK, 13}, Row{u"@device:", MK_E_SYNTAX, 0},
                       Row{u"nothing registered", MK_E_SYNTAX, 0}, Row{u"", MK_E_SYNTAX, 0}}) {
    SCOPED_TRACE(com::FromWide(r.text));
    // A starting value no row expects, so the failing rows show that the count is really set to 0.
    ULONG eaten = 99;
    Ref<IMoniker> m;
    EXPECT_EQ(r.expected, MkParseDisplayName(ctx.get(), r.text, &eaten, reinterpret_cast<IMoniker**>(m.out())));
    EXPECT_EQ(r.eaten, eaten);
    EXPECT_EQ(r.expected == S_OK, m != nullptr);
    if (m) {
      LPOLESTR name = nullptr;
      ASSERT_EQ(S_OK, m->GetDisplayName(ctx.get(), nullptr, &name));
      EXPECT_EQ(std::u16string(r.text), std::u16string(name));
      CoTaskMemFree(name);
    }
  }
  // Only the first three rows get as far as the parser, including the one it refuses.
  EXPECT_EQ(3, calls);
  ULONG eaten;
  EXPECT_EQ(E_POINTER, MkParseDisplayName(ctx.get(), u"@device:x", &eaten, nullptr));
  EXPECT_TRUE(com::UnregisterDisplayNameParser(u"@device:"));
}

TEST(ComMonikers, RunningObjectTableKeepsObjectsUntilRevoked) {
  const auto blocks = com::TaskMemLiveBlocks();
  Ref<IRunningObjectTable> rot;
  ASSERT_EQ(S_OK, GetRunningObjectTable(0, reinterpret_cast<IRunningObjectTable**>(rot.out())));
  Ref<IMoniker> name, same;
  ASSERT_EQ(S_OK, CreateItemMoniker(u"!", u"FilterGraph 0000BEEF pid 00000001", reinterpret_cast<IMoniker**>(name.out())));
  // Differs from the first name in letter case only, and must count as the same moniker in every
  // lookup below.
  ASSERT_EQ(S_OK, CreateItemMoniker(u"!", u"filtergraph 0000beef PID 00000001", reinterpret_cast<IMoniker**>(same.out())));
  EXPECT_EQ(S_OK, name->IsEqual(same.get()));
  Ref<IBindCtx> ctx;
  CreateBindCtx(0, reinterpret_cast<IBindCtx**>(ctx.out()));
  Ref<IPropertyBag> bag = com::CreatePropertyBag();
  DWORD cookie = 0, second = 0;
  EXPECT_EQ(S_FALSE, rot->IsRunning(name.get()));
  ASSERT_EQ(S_OK, rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, bag.get(), name.get(), &cookie));
  // The equal name is reported but still gets a cookie of its own, so both registrations have to
  // be revoked before the name stops running.
  EXPECT_EQ(MK_S_MONIKERALREADYREGISTERED, rot->Register(0, bag.get(), same.get(), &second));
  EXPECT_EQ(S_OK, rot->IsRunning(same.get()));
  Ref<IPropertyBag> bound;
  // Binding by the equal moniker has to return the registered object itself, as the pointer
  // comparison shows.
  EXPECT_EQ(S_OK, same->BindToObject(ctx.get(), nullptr, IPropertyBag::IID, bound.out()));
  EXPECT_EQ(bag.get(), bound.get());
  EXPECT_EQ(S_OK, rot->Revoke(cookie));
  EXPECT_EQ(S_OK, rot->Revoke(second));
  // A cookie is good for one Revoke; the second attempt is refused.
  EXPECT_EQ(E_INVALIDARG, rot->Revoke(second));
  EXPECT_EQ(S_FALSE, rot->IsRunning(name.get()));
  EXPECT_EQ(MK_E_NOOBJECT, same->BindToObject(ctx.get(), nullptr, IPropertyBag::IID, bound.out()));
  EXPECT_EQ(blocks, com::TaskMemLiveBlocks());
}

TEST(ComMonikers, PropertyBagHoldsCopies) {
  const auto texts = com::BStrLiveCount();
  {
    Ref<IPropertyBag> bag = com::CreatePropertyBag();
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"Default DirectSound Device");
    ASSERT_EQ(S_OK, bag->Write(u"FriendlyName", &v));
    // Frees the caller's string before the bag is read, so the text found later can only be the
    // bag's own copy.
    VariantClear(&v);
    VARIANT out;
    EXPECT_EQ(E_INVALIDARG, bag->Read(u"CLSID", &out, nullptr));
    ASSERT_EQ(S_OK, bag->Read(u"FriendlyName", &out, nullptr));
    EXPECT_EQ(VT_BSTR, out.vt);
    EXPECT_EQ(std::u16string(u"Default DirectSound Device"), std::u16string(out.bstrVal));
    VariantClear(&out);
  }
  // Checked after the bag's scope has closed, so its stored copy must be gone as well as the two
  // variants' strings.
  EXPECT_EQ(texts, com::BStrLiveCount());
}

// Makes a probe that calls the context and the bag as it ends, hands it to
// letGo, and tells whether it ended.
bool LetGoWithCallBack(const std::function<void(IBindCtx*, IPropertyBag*, Ref<IInterface>&)>& letGo) {
  Ref<IBindCtx> ctx;
  CreateBindCtx(0, reinterpret_cast<IBindCtx**>(ctx.out()));
  Ref<IPropertyBag> bag = com::CreatePropertyBag();
  bool gone = false;
  // Neither name exists and the results are ignored: the calls are there to take the context's and
  // the bag's locks. If the releasing call still held one, this would not return.
  Ref<IInterface> probe = Make<TComGoneProbe, IInterface>([&] {
    IUnknown* param = nullptr;
    ctx->GetObjectParam(const_cast<LPOLESTR>(u"Other"), &param);
    VARIANT v;
    bag->Read(u"Other", &v, nullptr);
    gone = true;
  });
  letGo(ctx.get(), bag.get(), probe);
  // The result is read before the locals are destroyed, so a probe that letGo failed to release
  // gives false even though it ends right afterwards.
  return gone;
}

// An object that a bind context or a property bag lets go (or that a bag's
// Read replaces in the caller's variant) may call the same context or bag
// as it ends (a bound object revoking its parameters, say): its last
// release runs outside their locks. Run in a child process that a
// hang cannot outlive.
TEST(ComMonikers, ObjectsLetGoAreReleasedOutsideTheLock) {
  // This style runs the test binary afresh for each child instead of continuing from a bare fork,
  // which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    // Hands the probe over, drops the caller's reference and has it let go.
    std::function<void(IBindCtx*, IPropertyBag*, Ref<IInterface>&)> letGo;
  };
  const std::vector<Row> rows = {
      {"RevokeObjectBound",
       [](IBindCtx* ctx, IPropertyBag*, Ref<IInterface>& probe) {
         // The raw pointer stays usable after the caller's reference is dropped because the
         // context still holds one; revoking it is then the last release.
         IInterface* p = probe.get();
         ctx->RegisterObjectBound(p);
         probe = nullptr;
         ctx->RevokeObjectBound(p);
       }},
      {"ReleaseBoundObjects",
       [](IBindCtx* ctx, IPropertyBag*, Ref<IInterface>& probe) {
         ctx->RegisterObjectBound(probe.get());
         probe = nullptr;
         ctx->ReleaseBoundObjects();
       }},
      {"RegisterObjectParam replacing it",
       [](IBindCtx* ctx, IPropertyBag*, Ref<IInterface>& probe) {
         ctx->RegisterObjectParam(const_cast<LPOLESTR>(u"Probe"), probe.get());
         probe = nullptr;
         // A null object under the same key pushes the probe out, so the release happens inside
         // RegisterObjectParam.
         ctx->RegisterObjectParam(const_cast<LPOLESTR>(u"Probe"), nullptr);
       }},
      {"RevokeObjectParam",
       [](IBindCtx* ctx, IPropertyBag*, Ref<IInterface>& probe) {
         ctx->RegisterObjectParam(const_cast<LPOLESTR>(u"Probe"), probe.get());
         probe = nullptr;
         ctx->RevokeObjectParam(const_cast<LPOLESTR>(u"Probe"));
       }},
      {"a property bag's value replaced",
       [](IBindCtx*, IPropertyBag* bag, Ref<IInterface>& probe) {
         VARIANT v;
         v.vt = VT_UNKNOWN;
         // The variant only borrows the pointer, so it can be overwritten with a number below
         // without releasing anything; the bag's reference is the one that counts.
         v.punkVal = probe.get();
         bag->Write(u"Probe", &v);
         probe = nullptr;
         v.vt = VT_I4;
         v.lVal = 1;
         bag->Write(u"Probe", &v);
       }},
      {"a property bag read into the variant holding it",
       [](IBindCtx*, IPropertyBag* bag, Ref<IInterface>& probe) {
         VARIANT one;
         one.vt = VT_I4;
         one.lVal = 1;
         bag->Write(u"One", &one);
         VARIANT v;
         v.vt = VT_UNKNOWN;
         // Moves the only reference into the variant, so Read drops the last one when it replaces
         // the old value.
         v.punkVal = probe.detach();
         bag->Read(u"One", &v, nullptr);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A hang is ended by the alarm's signal after 2 seconds, which is not an exit with code 0 and
    // fails the row. Code 1 means the call returned but the probe was still alive.
    EXPECT_EXIT(
        {
          ::alarm(2);
          std::_Exit(LetGoWithCallBack(r.letGo) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
