// Arbitrary bytes as UTF-16 profile text: the profile manager reads it, a
// profile it takes is saved, read back and saved again to the same text,
// and a writer is given it.
#include <cstring>
#include <string>

#include "fuzz/FuzzCommon.h"
#include "platform/wmf/WmfInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wmf;
  std::u16string text(size / 2, u'\0');
  if (!text.empty())
    std::memcpy(text.data(), data, text.size() * 2);
  text = text.c_str();  // the text ends at its first zero, as the manager sees it
  Ref<IWMProfileManager> pm;
  CreateProfileManager(reinterpret_cast<IWMProfileManager**>(pm.out()));
  Ref<IWMProfile> profile;
  const HRESULT hr = pm->LoadProfileByData(text.c_str(), reinterpret_cast<IWMProfile**>(profile.out()));
  fuzzcommon::Check(hr == S_OK || hr == NS_E_INVALID_PROFILE);
  if (hr != S_OK)
    return 0;
  DWORD length = 0;
  fuzzcommon::Check(pm->SaveProfile(profile.get(), nullptr, &length) == S_OK && length > 0);
  std::u16string saved(length, u'\0');
  fuzzcommon::Check(pm->SaveProfile(profile.get(), saved.data(), &length) == S_OK);
  saved.resize(length - 1);
  Ref<IWMProfile> again;
  fuzzcommon::Check(pm->LoadProfileByData(saved.c_str(), reinterpret_cast<IWMProfile**>(again.out())) == S_OK);
  DWORD length2 = 0;
  pm->SaveProfile(again.get(), nullptr, &length2);
  std::u16string saved2(length2, u'\0');
  pm->SaveProfile(again.get(), saved2.data(), &length2);
  saved2.resize(length2 - 1);
  fuzzcommon::Check(saved == saved2);
  return 0;
}
