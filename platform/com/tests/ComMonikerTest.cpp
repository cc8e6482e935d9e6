#include <gtest/gtest.h>

#include "platform/com/ComMoniker.h"

namespace {


TEST(ComMonikers, ParserByPrefixAndSyntaxErrors) {
  Ref<IBindCtx> ctx;
  ASSERT_EQ(S_OK, CreateBindCtx(0, reinterpret_cast<IBindCtx**>(ctx.out())));
  int calls = 0;
  com::RegisterDisplayNameParser(u"@device:", [&](IBindCtx*, const std::u16string& name, ULONG* eaten, IMoniker** m) {
    ++calls;
    if (name.size() < 12)
      return MK_E_SYNTAX;
    *eaten = static_cast<ULONG>(name.size());
    return CreateItemMoniker(u"", name.c_str(), m);
  });
  struct Row {
    const char16_t* text;
    HRESULT expected;
    ULONG eaten;
  };
  for (const Row& r : {Row{u"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}", S_OK, 49},
                       Row{u"@DEVICE:pnp:x", S_OK, 13}, Row{u"@device:", MK_E_SYNTAX, 0},
                       Row{u"nothing registered", MK_E_SYNTAX, 0}, Row{u"", MK_E_SYNTAX, 0}}) {
    SCOPED_TRACE(com::FromWide(r.text));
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
  ASSERT_EQ(S_OK, CreateItemMoniker(u"!", u"filtergraph 0000beef PID 00000001", reinterpret_cast<IMoniker**>(same.out())));
  EXPECT_EQ(S_OK, name->IsEqual(same.get()));
  Ref<IBindCtx> ctx;
  CreateBindCtx(0, reinterpret_cast<IBindCtx**>(ctx.out()));
  Ref<IPropertyBag> bag = com::CreatePropertyBag();
  DWORD cookie = 0, second = 0;
  EXPECT_EQ(S_FALSE, rot->IsRunning(name.get()));
  ASSERT_EQ(S_OK, rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, bag.get(), name.get(), &cookie));
  EXPECT_EQ(MK_S_MONIKERALREADYREGISTERED, rot->Register(0, bag.get(), same.get(), &second));
  EXPECT_EQ(S_OK, rot->IsRunning(same.get()));
  Ref<IPropertyBag> bound;
  EXPECT_EQ(S_OK, same->BindToObject(ctx.get(), nullptr, IPropertyBag::IID, bound.out()));
  EXPECT_EQ(bag.get(), bound.get());
  EXPECT_EQ(S_OK, rot->Revoke(cookie));
  EXPECT_EQ(S_OK, rot->Revoke(second));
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
    VariantClear(&v);
    VARIANT out;
    EXPECT_EQ(E_INVALIDARG, bag->Read(u"CLSID", &out, nullptr));
    ASSERT_EQ(S_OK, bag->Read(u"FriendlyName", &out, nullptr));
    EXPECT_EQ(VT_BSTR, out.vt);
    EXPECT_EQ(std::u16string(u"Default DirectSound Device"), std::u16string(out.bstrVal));
    VariantClear(&out);
  }
  EXPECT_EQ(texts, com::BStrLiveCount());
}

}  // namespace
