// The design host's run-time classes and design packages.
#include "design/host/HostClasses.h"

#include "audio-io/FVAudioIn.h"
#include "audio-io/FVDSAudioIn.h"
#include "audio-io/FVDSAudioLogger.h"
#include "audio-io/FVDSAudioPlayer.h"
#include "audio-io/FVWaveLogger.h"
#include "audio-io/FVWavePlayer.h"
#include "audio/ui/FVAudioDialogs.h"
#include "demo/Unit1.h"
#include "directshow/ui/DSDialogs.h"
#include "generic/TRGenericFilter.h"
#include "generic/TRGenericGen.h"
#include "generic/TRGenericReal.h"
#include "generic/TRGenericRealGen.h"
#include "generic/TRGenericRealMatrix.h"
#include "generic/template/FVGenericFilter.h"
#include "generic/template/FVGenericGen.h"
#include "platform/designer/DesignPackages.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/vcl/Forms.h"
#include "rtl/UnitInit.h"

namespace designhost {

void RegisterHostClasses() {
  static bool done = false;
  if (done)
    return;
  done = true;
  RegisterDemoClasses();
  // The packages' editors show the outputs' and filters' dialogs through the
  // components' hooks: without these units the verbs would do nothing.
  rtl::InitializeUnit(FVAudioDialogsUnit);
  rtl::InitializeUnit(DSDialogsUnit);
  // The DirectShow run time, as a program that uses it starts it: the
  // editors list its devices, filters and compressors.
  rtl::InitializeUnit(dshow::DShowUnit);
  RegisterClasses({&TDataModule::StaticClassInfo(), &TForm::StaticClassInfo()});
  TRGenericFilter::Register();
  TRGenericReal::Register();
  TRGenericRealMatrix::Register();
  TRGenericGen::Register();
  TRGenericRealGen::Register();
  // The audio line's run-time package of players, loggers and inputs: no
  // design package calls its registrations, so the host does, as a designer
  // does when it loads the package.
  FVWavePlayer::RegisterPkg();
  FVAudioIn::RegisterPkg();
  FVDSAudioPlayer::RegisterPkg();
  FVDSAudioLogger::RegisterPkg();
  FVDSAudioIn::RegisterPkg();
  FVWaveLogger::RegisterPkg();
  // The generic audio components come in two builds under the same class
  // names; one of them can be on the palette: the value-class build, the
  // sibling of the signal components above.
  fvtemplate::FVGenericFilter::Register();
  fvtemplate::FVGenericGen::Register();
}

const std::vector<String>& HostPackages() {
  static const std::vector<String> packages{"CorvaneDsn", "TremsaBasicDsn", "FonvelBasicDsn",
                                                 "PexoraBasicDsn", "FMX.PexoraBasicDsn"};
  return packages;
}

void LoadHostPackages(const String& Folder) {
  designer::SetPackagePath({Folder});
  for (const String& p : HostPackages())
    designer::LoadPackage(p);
}

void UnloadHostPackages() {
  const std::vector<String>& packages = HostPackages();
  for (auto it = packages.rbegin(); it != packages.rend(); ++it)
    if (designer::IsPackageLoaded(*it))
      designer::UnloadPackage(*it);
}

}  // namespace designhost
