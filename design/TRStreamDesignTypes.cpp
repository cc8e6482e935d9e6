// Link colours of the signal line's stream types.
#include "design/TRStreamDesignTypes.h"

namespace TRStreamDesignTypes {

// TColor is $00BBGGRR.
const TStreamColor Streams[9] = {
    {"TR binary buffer", GUID::Literal("{BD807B57-05AE-44E0-A99F-3D9BAD83395E}"), 0xFF0000, 2.0f},
    {"TR real buffer", GUID::Literal("{58041272-EF20-4696-87E6-9EE46ABFBD89}"), 0x0000FF, 2.0f},
    {"TR integer buffer", GUID::Literal("{473B965F-AB43-4493-B9E3-BEE9CF0803D4}"), 0xFF00FF, 2.0f},
    {"TR complex buffer", GUID::Literal("{BD797143-D7C6-4033-B686-9ABA658346CF}"), 0xFFFF00, 2.0f},
    {"TR Universal buffer", GUID::Literal("{949B7FD0-421F-4F1B-B8D2-87969D3E66E0}"), 0xC0C0C0, 2.0f},
    {"TR Generic buffer", GUID::Literal("{DB6DD866-611D-4DC4-B46F-459CF8F02ECD}"), 0xC0C0C0, 2.0f},
    {"TR Paired Buffers", GUID::Literal("{F4D70F89-B478-4D08-990F-AD03759D0E31}"), 0xC0C0C0, 3.0f},
    {"TR String", GUID::Literal("{939000AB-3C12-4A1D-89B5-33DA284E4929}"), 0x808000, 2.0f},
    {"TR Real Matrix", GUID::Literal("{3A3BA3E1-0184-41DA-AA08-5412DD5F2B83}"), 0x0000FF, 3.0f},
};

namespace {
// Initialize calls not yet matched by a Finalize.
int Counter = 0;
}

// Files colour and width under the stream's ID, the same key Finalize frees by.
void Register() {
  for (const TStreamColor& s : Streams)
    CVRegisterStreamColorThickness(s.ID, s.Color, s.Thickness);
}

void Initialize() { ++Counter; }

void Finalize() {
  // An end without a start is ignored, so the count never drops below 0. After two starts the
  // first end takes it to 1 and returns; the second reaches 0 and frees the entries.
  if (Counter == 0 || --Counter > 0)
    return;
  for (const TStreamColor& s : Streams)
    CVFreeStreamInfo(s.ID);
}

}  // namespace TRStreamDesignTypes
