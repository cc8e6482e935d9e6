/*
 * Cuts bitmaps into images of one size and keeps each as a row-by-row array of FWidth * FHeight
 * pixels. A pixel is 0 where transparent and has 0xFF in its top byte where opaque; AddMasked
 * writes this form, and GetBitmap and Draw read it.
 */
#include "platform/vcl/ImgList.h"

#include <algorithm>
#include <cstring>
#include <string>

// A new width drops all images, since their arrays fit the old size; setting the same width keeps
// them.
void TImageList::SetWidth(Integer Value) {
  if (Value < 1)
    throw EInvalidOperation("Invalid image size");
  if (Value != FWidth) {
    FWidth = Value;
    Clear();
  }
}

void TImageList::SetHeight(Integer Value) {
  if (Value < 1)
    throw EInvalidOperation("Invalid image size");
  if (Value != FHeight) {
    FHeight = Value;
    Clear();
  }
}

// At width 16, a bitmap 40 wide gives two images, from 0 and 16, and the last 8 columns are left
// out. Rows below FHeight are ignored.
Integer TImageList::AddMasked(const TBitmap* Image, TColor MaskColor) {
  if (!Image || Image->Width() < FWidth || Image->Height() < FHeight)
    throw EInvalidOperation("Invalid image size");
  const Cardinal mask = ColorToRGB(MaskColor);
  // The mask colour as a pixel of the bitmap (0x00RRGGBB; TColor is 0x00BBGGRR).
  const Cardinal maskPixel = ((mask & 0xFF) << 16) | (mask & 0xFF00) | ((mask >> 16) & 0xFF);
  const Integer first = Count();
  for (Integer left = 0; left + FWidth <= Image->Width(); left += FWidth) {
    std::vector<Cardinal> px(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight));
    for (Integer y = 0; y < FHeight; ++y) {
      const auto* row = static_cast<const Cardinal*>(Image->ScanLine(y)) + left;
      for (Integer x = 0; x < FWidth; ++x) {
        const Cardinal rgb = row[x] & 0xFFFFFF;
        // Opaque black is stored as 0xFF000000, so it stays distinct from a transparent 0.
        px[static_cast<std::size_t>(y * FWidth + x)] = rgb == maskPixel ? 0 : 0xFF000000u | rgb;
      }
    }
    FImages.push_back(std::move(px));
  }
  return first;
}

void TImageList::CheckIndex(Integer Index) const {
  if (Index < 0 || Index >= Count())
    throw EInvalidOperation("Invalid image index " + std::to_string(Index));
}

// Images after this one move down by one index.
void TImageList::Delete(Integer Index) {
  CheckIndex(Index);
  FImages.erase(FImages.begin() + Index);
}

void TImageList::Clear() { FImages.clear(); }

// The reference holds only until the list is next changed.
const std::vector<Cardinal>& TImageList::Pixels(Integer Index) const {
  CheckIndex(Index);
  return FImages[static_cast<std::size_t>(Index)];
}

void TImageList::GetBitmap(Integer Index, TBitmap* Image) const {
  const std::vector<Cardinal>& px = Pixels(Index);
  Image->SetSize(0, 0);
  Image->SetSize(FWidth, FHeight);
  for (Integer y = 0; y < FHeight; ++y) {
    auto* row = static_cast<Cardinal*>(Image->ScanLine(y));
    for (Integer x = 0; x < FWidth; ++x) {
      const Cardinal p = px[static_cast<std::size_t>(y * FWidth + x)];
      // Transparent pixels come out as opaque black, so the mask is lost in the copy.
      row[x] = p >> 24 ? p : 0xFF000000u;
    }
  }
}

void TImageList::Draw(TCanvas* Canvas, Integer X, Integer Y, Integer Index) const {
  const std::vector<Cardinal>& px = Pixels(Index);
  Canvas->DrawPixels(X, Y, FWidth, FHeight, px.data());
}

FV_PUBLISHED(TImageList,
  .Prop("Height", &TImageList::Height, &TImageList::SetHeight).Default(16)
  .Prop("Width", &TImageList::Width, &TImageList::SetWidth).Default(16))
