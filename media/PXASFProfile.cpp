#include "media/PXASFProfile.h"
#include "media/GZWMTypesTesting.h"

#include <atomic>
#include <mutex>

#include "platform/win/WinApi.h"
#include "rtl/Streams.h"

namespace {

// The profile manager's binding, apart from the other factories'.
std::atomic<HMODULE> g_profileModule{0};
std::atomic<void*> g_profileManagerEntry{nullptr};

// The library is loaded once; a missing entry is looked up again on each call.
void* ProfileManagerEntry() {
  if (void* p = g_profileManagerEntry.load(std::memory_order_acquire))
    return p;
  HMODULE h = g_profileModule.load(std::memory_order_acquire);
  if (h == 0) {
    const HMODULE loaded = LoadLibrary("wmvcore.dll");
    if (loaded == 0)
      return nullptr;
    HMODULE expected = 0;
    if (g_profileModule.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) {
      h = loaded;
    } else {
      FreeLibrary(loaded);
      h = expected;
    }
  }
  void* p = reinterpret_cast<void*>(GetProcAddress(h, "WMCreateProfileManager"));
  if (p)
    g_profileManagerEntry.store(p, std::memory_order_release);
  return p;
}

void PXASFProfileFini() {
  g_profileManagerEntry.store(nullptr, std::memory_order_release);
  if (const HMODULE h = g_profileModule.exchange(0))
    FreeLibrary(h);
}

}  // namespace

HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager) {
  if (!ppProfileManager)
    return E_POINTER;
  *ppProfileManager = nullptr;
  auto f = reinterpret_cast<TWMCreateProfileManagerProc>(ProfileManagerEntry());
  return f ? f(ppProfileManager) : E_NOTIMPL;
}

bool TPXASFProfile::LoadProfile(Ref<IWMProfile>& AProfile) {
  HRESULT hr = S_OK;
  return LoadProfile(AProfile, hr);
}

bool TPXASFProfile::LoadProfile(Ref<IWMProfile>& AProfile, HRESULT& AResult) {
  AResult = S_OK;
  const TPXASFProfileLoadEvent handler = OnProfileLoad();
  if (handler) {
    bool loaded = false;
    handler(this, AProfile, loaded);
    if (loaded)
      return true;
  }
  Ref<IWMProfileManager> manager;
  AResult = WMCreateProfileManager(reinterpret_cast<IWMProfileManager**>(manager.out()));
  if (Failed(AResult) || !manager)
    return false;
  UnicodeString16 text;
  {
    TFileStream file(FileName(), fmOpenRead);
    const Int64 size = file.Size();
    text.resize(static_cast<std::size_t>(size / 2));
    if (!text.empty())
      file.ReadBuffer(text.data(), static_cast<Int64>(text.size() * 2));
  }
  Ref<IWMProfile> profile;
  AResult = manager->LoadProfileByData(text.c_str(), reinterpret_cast<IWMProfile**>(profile.out()));
  if (Failed(AResult) || !profile)
    return false;
  AProfile = profile;
  return true;
}

FV_PUBLISHED(TPXASFProfile, .Prop("FileName", &TPXASFProfile::FileName, &TPXASFProfile::SetFileName)
                                .Prop("OnProfileLoad", &TPXASFProfile::OnProfileLoad, &TPXASFProfile::SetOnProfileLoad))

void PXASFProfileUnbindForTesting() { PXASFProfileFini(); }

constinit const rtl::Unit PXASFProfileUnit{"PXASFProfile", nullptr, &PXASFProfileFini, {&GZWMTypesUnit}};
