// Image lists: images of one size (Width x Height, 16 x 16 unless set before
// the first image) that list views, trees and menus show by index.
// AddMasked takes a bitmap whose pixels of the mask colour become
// transparent; a bitmap wider than Width adds one image per Width columns.
// Main thread only for drawing; the list owns its pixels.
#pragma once

#include <vector>

#include "platform/vcl/Graphics.h"

class TImageList : public TComponent {
  FV_CLASS(TImageList, TComponent)
  explicit TImageList(TComponent* AOwner) : TComponent(AOwner) {}

  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  // Changing the size clears the list.
  void SetWidth(Integer Value);
  void SetHeight(Integer Value);
  int Count() const { return static_cast<int>(FImages.size()); }

  // The index of the first image added; EInvalidOperation for an empty
  // bitmap or one smaller than the images.
  Integer AddMasked(const TBitmap* Image, TColor MaskColor);
  // EInvalidOperation "Invalid image index" for an index out of range.
  void Delete(Integer Index);
  void Clear();
  // The pixels (0xAARRGGBB, rows top-down) of one image.
  const std::vector<Cardinal>& Pixels(Integer Index) const;
  // Copies an image into Image (transparent pixels become black).
  void GetBitmap(Integer Index, TBitmap* Image) const;
  // Draws an image with its transparent pixels left out.
  void Draw(TCanvas* Canvas, Integer X, Integer Y, Integer Index) const;

private:
  void CheckIndex(Integer Index) const;
  Integer FWidth = 16, FHeight = 16;
  std::vector<std::vector<Cardinal>> FImages;
};
