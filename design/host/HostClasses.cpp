// The design host's run-time classes and design packages.
#include "design/host/HostClasses.h"

#include "audio/ui/FVAudioDialogs.h"
#include "demo/Unit1.h"
#include "directshow/ui/DSDialogs.h"
#include "generic/TRGenericFilter.h"
#include "generic/TRGenericGen.h"
#include "generic/TRGenericReal.h"
#include "generic/TRGenericRealGen.h"
#include "generic/TRGenericRealMatrix.h"
#include "platform/designer/DesignPackages.h"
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
  RegisterClasses({&TDataModule::StaticClassInfo(), &TForm::StaticClassInfo()});
  TRGenericFilter::Register();
  TRGenericReal::Register();
  TRGenericRealMatrix::Register();
  TRGenericGen::Register();
  TRGenericRealGen::Register();
}

const std::vector<String>& HostPackages() {
  static const std::vector<String> packages{"CorvaneDsn", "TremsaBasicDsn", "FonvelBasicDsn"};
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
