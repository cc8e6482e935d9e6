/*
 * Turns the application's choice or a profile file into an IWMProfile. LoadProfile asks the
 * handler first; if that supplies nothing, it gets a profile manager from the late-bound factory
 * and has it parse the file's text. A missing library or entry therefore surfaces as E_NOTIMPL in
 * AResult, before the file is touched, and the unit's finalizer gives the library binding up.
 */
#include "media/PXASFProfile.h"
#include "media/GZWMTypesTesting.h"

#include "directshow/GZBinding.h"
#include "rtl/Streams.h"

namespace {

// The profile manager's binding, apart from the other factories': the
// library is loaded once and kept (a missing one is tried again on the next call).
void* g_profileManagerEntry = nullptr;
gzbind::Binding g_profileBinding("wmvcore.dll", {{"WMCreateProfileManager", &g_profileManagerEntry, false}});

void PXASFProfileFini() { g_profileBinding.Unbind(); }

}  // namespace

HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager) {
  if (!ppProfileManager)
    return E_POINTER;
  *ppProfileManager = nullptr;
  auto f =
      g_profileBinding.Bind() ? reinterpret_cast<TWMCreateProfileManagerProc>(g_profileManagerEntry) : nullptr;
  return f ? f(ppProfileManager) : E_NOTIMPL;
}

bool TPXASFProfile::LoadProfile(Ref<IWMProfile>& AProfile) {
  HRESULT hr = S_OK;
  return LoadProfile(AProfile, hr);
}

bool TPXASFProfile::LoadProfile(Ref<IWMProfile>& AProfile, HRESULT& AResult) {
  AResult = S_OK;
  // A copy taken through the property getter, so the handler is called without its section held.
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
    // Whole UTF-16 units: a 7-byte file gives 3 units and a read of 6 bytes.
    text.resize(static_cast<std::size_t>(size / 2));
    if (!text.empty())
      file.ReadBuffer(text.data(), static_cast<Int64>(text.size() * 2));
  }
  Ref<IWMProfile> profile;
  AResult = manager->LoadProfileByData(text.c_str(), reinterpret_cast<IWMProfile**>(profile.out()));
  if (Failed(AResult) || !profile)
    return false;
  // On the file path AProfile is assigned here alone, so a refused text leaves it as it was.
  AProfile = profile;
  return true;
}

FV_PUBLISHED(TPXASFProfile, .Prop("FileName", &TPXASFProfile::FileName, &TPXASFProfile::SetFileName)
                                .Prop("OnProfileLoad", &TPXASFProfile::OnProfileLoad, &TPXASFProfile::SetOnProfileLoad))

void PXASFProfileUnbindForTesting() { PXASFProfileFini(); }

constinit const rtl::Unit PXASFProfileUnit{"PXASFProfile", nullptr, &PXASFProfileFini, {&GZWMTypesUnit}};
