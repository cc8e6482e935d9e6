// The writer profile of the Windows Media writer components and the profile
// manager factory bound from "wmvcore.dll" by a binding of its own.
//
// TPXASFProfile shares its owner component's lock: its properties are read and
// written under that lock. The profile is read only when a writer opens
// (LoadProfile), from the application's OnProfileLoad or else from the
// profile file FileName (XML text stored as UTF-16, extension "prx").
#pragma once

#include "media/GZWMTypes.h"
#include "pins/QBComponent.h"

// Clears *ppProfileManager, then binds "WMCreateProfileManager" (the library
// once, the entry until found) and calls it; E_NOTIMPL when the library or the
// entry is missing.
HRESULT WMCreateProfileManager(IWMProfileManager** ppProfileManager);

// Supplies the profile: set ALoaded to use AProfile instead of the file.
using TPXASFProfileLoadEvent = TEventHandler<void(TObject* Sender, Ref<IWMProfile>& AProfile, bool& ALoaded)>;

class TPXASFProfile : public TQBPersistent {
  FV_CLASS(TPXASFProfile, TQBPersistent)
  TPXASFProfile(TPersistent* AOwner, const Ref<IQBLock>& ALock) : TQBPersistent(AOwner, ALock) {}

  String FileName() const { return FLock->Getter(FFileName); }
  void SetFileName(const String& Value) { FLock->Setter(FFileName, Value); }
  TPXASFProfileLoadEvent OnProfileLoad() const { return FLock->Getter(FOnProfileLoad); }
  void SetOnProfileLoad(const TPXASFProfileLoadEvent& Value) {
    auto w = FLock->WriteLock();
    FOnProfileLoad = Value;
  }

  // True with AProfile set when a profile was produced. The file is read
  // whole as UTF-16 text, byte-order mark included (an odd last byte is not
  // part of it); a file that cannot be opened raises EFOpenError; a text the
  // profile manager refuses answers False with AResult holding its code.
  bool LoadProfile(Ref<IWMProfile>& AProfile);
  bool LoadProfile(Ref<IWMProfile>& AProfile, HRESULT& AResult);

private:
  String FFileName;
  TPXASFProfileLoadEvent FOnProfileLoad;
};

// Frees the profile manager's own handle of the library at its end.
extern const rtl::Unit PXASFProfileUnit;
