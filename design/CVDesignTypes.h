// The pin framework's designer services (unit CVDesignTypes of CorvaneDsn):
// the colour and width the designer draws pin links of a stream type in, and
// the object inspector's rebuild.
//
// The link information lives with the stream type in the pin framework's
// registry (an extension answering ICVStreamDesignInfo); CVFreeStreamInfo
// releases it. The object that answers belongs to CorvaneDsn: a package that
// registers colours frees them before CorvaneDsn unloads.
//
// Main thread only (the pin registry itself is locked).
#pragma once

#include "pins/CVPinsBase.h"
#include "platform/designer/DesignIntf.h"

struct ICVStreamDesignInfo : IInterface {
  FV_IID("{5E0C2B7A-9D13-4F6E-A841-3C7B2E90D5F2}");
  virtual TColor GetColor() = 0;
  virtual Single GetThickness() = 0;
};

// From now on links of the stream type are drawn in AColor, AThickness wide.
void CVRegisterStreamColorThickness(const GUID& AStreamType, TColor AColor, Single AThickness);
// The inspector rebuilds its rows once the call in progress has returned.
void CVResetObjectInspector(const Ref<IDesigner>& ADesigner);

// The colour and width registered for the stream type; false when none is.
inline bool CVGetStreamColorThickness(const GUID& AStreamType, TColor& AColor, Single& AThickness) {
  for (const TCVStreamTypeEntry& e : CVStreamTypes()) {
    if (!(e.ID == AStreamType))
      continue;
    for (auto it = e.Extentions.rbegin(); it != e.Extentions.rend(); ++it) {
      Ref<ICVStreamDesignInfo> info;
      if (Supports<ICVStreamDesignInfo>(it->get(), info)) {
        AColor = info->GetColor();
        AThickness = info->GetThickness();
        return true;
      }
    }
  }
  return false;
}
