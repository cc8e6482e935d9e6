// The audio line's design package: registration unit, unit start and end.
#include "audio/FVAudioOut.h"
#include "audio/FVAudioToReal.h"
#include "design/DSCompressionPropEditors.h"
#include "design/DSGraphPropertyEditors.h"
#include "design/FVAudioFormatEditors.h"
#include "design/FVAudioOutEditor.h"
#include "design/FVCompressionEditor.h"
#include "design/FVDSAudioOutEditor.h"
#include "design/FVLoggerEditors.h"
#include "design/FVStreamDesignTypes.h"
#include "design/PXDMOEditors.h"
#include "design/PXDSFilterEditors.h"
#include "design/QBASFProfileEditors.h"
#include "media/FVDSAudioOut.h"
#include "media/FVDSCompression.h"
#include "platform/designer/DesignEditors.h"
#include "platform/designer/DesignPackages.h"

// Starts and ends the design package and registers its components and editors. The init and fini
// functions share one counter, so only the first start and the last end do any work. Register is
// the exported entry, and it calls the registration of the component units before that of the
// editor units.
void FonvelPaletteBitmaps_Register(const char* Module);
void FonvelPaletteBitmaps_Unregister(const char* Module);

namespace {

int FonvelUnitCounter = 0;

void FonvelBasicDsnInit() {
  if (FonvelUnitCounter++ > 0)
    return;
  FVStreamDesignTypes::Initialize();
  FonvelPaletteBitmaps_Register("FonvelBasicDsn");
}

void FonvelBasicDsnFini() {
  // The zero test keeps an unmatched end from taking the counter negative. After two starts, the
  // first end leaves 1 and returns; the second goes on to the teardown.
  if (FonvelUnitCounter == 0 || --FonvelUnitCounter > 0)
    return;
  // Teardown runs in the reverse order of FonvelBasicDsnInit.
  FonvelPaletteBitmaps_Unregister("FonvelBasicDsn");
  FVStreamDesignTypes::Finalize();
}

}  // namespace

FV_DESIGN_PACKAGE(FonvelBasicDsnInit, FonvelBasicDsnFini, "CorvaneDsn")

// FonvelBasicRegister.Register, then the other units' Register.
extern "C" __attribute__((visibility("default"))) void Register() {
  ForceDemandLoadState(1);
  FVDSCompression::RegisterPkg();
  FVDSAudioOut::RegisterPkg();
  FVAudioOut::RegisterPkg();
  FVAudioToReal::RegisterPkg();
  // Sets the link colour that FVStreamDesignTypes::Finalize frees at the last end.
  FVStreamDesignTypes::Register();
  FVAudioFormatEditors::Register();
  FVAudioOutEditor::Register();
  FVDSAudioOutEditor::Register();
  FVCompressionEditor::Register();
  QBASFProfileEditors::Register();
  FVLoggerEditors::Register();
  DSGraphPropertyEditors::Register();
  DSCompressionPropEditors::Register();
  PXDSFilterEditors::Register();
  PXDMOEditors::Register();
}
