// Bitmap resources of modules (design packages): palette bitmaps and the
// other pictures editors load by name, as device-independent bitmaps (a
// BITMAPINFOHEADER, its colour table, the pixel rows; no file header).
//
// Ownership: the registry keeps pointers to the module's own constant data,
// valid while the module is loaded; a module unregisters its resources before
// it is unloaded. Names compare without case. Main thread only.
#pragma once

#include "rtl/System.h"

#include <cstddef>
#include <vector>

FV_EXCEPTION(EInvalidDib, Exception);

namespace designer {

void RegisterBitmapResource(const String& Module, const String& Name, const unsigned char* Data, std::size_t Size);
void UnregisterResources(const String& Module);
// The data of a bitmap resource of the module; false when it has none.
bool FindBitmapResource(const String& Module, const String& Name, const unsigned char*& Data, std::size_t& Size);
// The modules that hold resources, in the order they registered.
std::vector<String> ResourceModules();
// The names of a module's bitmaps, in registration order.
std::vector<String> ResourceNames(const String& Module);

// A decoded bitmap: 0xAARRGGBB pixels, rows top-down.
struct TDibImage {
  int Width = 0;
  int Height = 0;
  int BitCount = 0;
  std::vector<Cardinal> Pixels;
};
// Decodes an uncompressed DIB of 1, 4, 8, 24 or 32 bits per pixel; EInvalidDib
// for anything else or data that is too short.
TDibImage DecodeDib(const unsigned char* Data, std::size_t Size);
// The same bitmap as a .bmp file (the 14-byte file header before the DIB).
std::vector<Byte> DibToBmpFile(const unsigned char* Data, std::size_t Size);

}  // namespace designer
