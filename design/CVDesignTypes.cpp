// Link colours of stream types and the inspector's rebuild.
#include "design/CVDesignTypes.h"

namespace {
// Attaches a colour and a thickness to a stream type by wrapping them in a small object with no
// setters and handing it to CVAddStreamInfo, where CVGetStreamColorThickness finds it by asking
// the type's extensions, from the last back, for ICVStreamDesignInfo.
class TCVStreamDesignInfo : public TInterfacedObject, public ICVStreamDesignInfo {
public:
  FV_INTERFACES(ICVStreamDesignInfo)
  TCVStreamDesignInfo(TColor AColor, Single AThickness) : FColor(AColor), FThickness(AThickness) {}
  TColor GetColor() override { return FColor; }
  Single GetThickness() override { return FThickness; }

private:
  TColor FColor;
  Single FThickness;
};
}  // namespace

void CVRegisterStreamColorThickness(const GUID& AStreamType, TColor AColor, Single AThickness) {
  CVAddStreamInfo(AStreamType, Make<TCVStreamDesignInfo, IInterface>(AColor, AThickness));
}

void CVResetObjectInspector(const Ref<IDesigner>& ADesigner) {
  if (ADesigner)
    ADesigner->ResetObjectInspector();
}
