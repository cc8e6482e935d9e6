/*
 * Paints button glyphs from 16 x 16 tables of letters, one letter for each pixel.
 * TRGPSetButtonGlyph makes a temporary bitmap and TRGPDrawButtonGlyph fills it from the table of
 * the requested kind. Each letter is looked up twice, giving the normal colour for the left half
 * and the disabled colour for the right half. The tables are constants, so no state changes from
 * one call to the next.
 */
#include "design/TRGPButtonGlyphs.h"

#include <array>
#include <memory>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/Graphics.h"

namespace {

// O olive (transparent), K black, B blue, N green, R red, Y yellow,
// W white, S silver, G grey, L lime, A aqua; top row first.
using TRGPGlyphRows = std::array<const char*, 16>;

// The array type fixes the number of rows but not their length: each string needs 16 letters,
// because the drawing loop indexes them without a check. The tables are static, so the returned
// reference stays valid.
const TRGPGlyphRows& TRGPGlyphLetters(TRGPGlyphKind Kind) {
  static const TRGPGlyphRows add = {
      "OOOOOOOOOOOOOOOO", "OOOOOOOOOOOOOOOO", "OOOOOOOKKKKKKKOO", "OOOOOOOOOOOOOOOO",
      "OOOOOOOKKKKKKKOO", "OOOOOOOOOOOOOOOO", "OOOOOOOKKKKKKKOO", "OOOOOOOOOOOOOOOO",
      "OOOOOBOOOOOOOOOO", "OOOOBBOOOOOOOOOO", "OOOBBBBBBBBBBOOO", "OOBBBBBBBBBBBOOO",
      "OOOBBBBBBBBBBOOO", "OOOOBBOOOOOOOOOO", "OOOOOBOOOOOOOOOO", "OOOOOOOOOOOOOOOO"};
  static const TRGPGlyphRows insert = {
      "OOOOOOOOOOOOOOOO", "OOOOOOOKKKKKKKOO", "OOOOOOOOOOOOOOOO", "OOOOOOOKKKKKKKOO",
      "OOOOOOOOOOOOOOOO", "OOOOONOOOOOOOOOO", "OOOONNOOOOOOOOOO", "OOONNNNNNNNNNOOO",
      "OONNNNNNNNNNNOOO", "OOONNNNNNNNNNOOO", "OOOONNOOOOOOOOOO", "OOOOONOOOOOOOOOO",
      "OOOOOOOOOOOOOOOO", "OOOOOOOKKKKKKKOO", "OOOOOOOOOOOOOOOO", "OOOOOOOKKKKKKKOO"};
  static const TRGPGlyphRows remove = {
      "OOOOOOOOOOOOOOOO", "OOOOOOOOOOOOOOOO", "OOKKKKKKKOOOOOOO", "OOOOOOOOOOOOOOOO",
      "OOKKKKKKKOOOOOOO", "OOOOOOOOOOOOOOOO", "OOKKKKKKKOOOOOOO", "OOOOOOOOOOOOOOOO",
      "OOOOOOOOOOROOOOO", "OOOOOOOOOORROOOO", "OOORRRRRRRRRROOO", "OOORRRRRRRRRRROO",
      "OOORRRRRRRRRROOO", "OOOOOOOOOORROOOO", "OOOOOOOOOOROOOOO", "OOOOOOOOOOOOOOOO"};
  static const TRGPGlyphRows edit = {
      "OOOOOOOOOOOOOOOO", "OOOOOOOOOOOKKOOO", "OOOOOOOOOOKRRKOO", "OOOOOOOOOKYKRRKO",
      "OOOOOOOOKYYYKKOO", "OOOOOOOKYYYYKOOO", "OOOOOOKYYYYKOOOO", "OOOOOKYYYYKOOOOO",
      "OOOOKYYYYKOOOOOO", "OOOKSYYYKOOOOOOO", "OOOKSSYKOOOOOOOO", "OOOKKSKOOOOOOOOO",
      "OOOKKKOOOOOOOOOO", "OOOOOOOOOOOOOOOO", "OOKKKKKKKKKKKKOO", "OOOOOOOOOOOOOOOO"};
  static const TRGPGlyphRows color = {
      "OOOOOOOOOOOOOOOO", "OKKKKKKKKKKKKKKO", "OKRRRRRRKNNNNNNK", "OKRRRRRRKNNNNNNK",
      "OKRRRRRRKNNNNNNK", "OKRRRRRRKNNNNNNK", "OKRRRRRRKNNNNNNK", "OKRRRRRRKNNNNNNK",
      "OKKKKKKKKKKKKKKK", "OKBBBBBBKYYYYYYK", "OKBBBBBBKYYYYYYK", "OKBBBBBBKYYYYYYK",
      "OKBBBBBBKYYYYYYK", "OKBBBBBBKYYYYYYK", "OKBBBBBBKYYYYYYK", "OKKKKKKKKKKKKKKK"};
  switch (Kind) {
    case gkAdd: return add;
    case gkInsert: return insert;
    case gkDelete: return remove;
    case gkEdit: return edit;
    // Leaves the switch so that the final return serves this kind and also any value outside the
    // enum.
    case gkColor: break;
  }
  return color;
}

TColor TRGPGlyphColour(char L) {
  switch (L) {
    case 'K': return clBlack;
    case 'B': return clBlue;
    case 'N': return clGreen;
    case 'R': return clRed;
    case 'Y': return clYellow;
    case 'W': return clWhite;
    case 'S': return clSilver;
    case 'G': return clGray;
    case 'L': return clLime;
    case 'A': return clAqua;
  }
  // Reached by 'O' and by any letter without a case, which therefore becomes transparent.
  return clOlive;
}

// The disabled form: the outline in grey, the rest left out.
TColor TRGPGlyphGrey(char L) {
  // In the pencil, K and R turn grey while Y and S turn white. The arrows' B, N and R fall through
  // to grey, so their shapes stay visible.
  switch (L) {
    case 'O': return clOlive;
    case 'W':
    case 'S':
    case 'Y': return clWhite;
  }
  return clGray;
}

}  // namespace

void TRGPDrawButtonGlyph(TBitmap* Target, TRGPGlyphKind Kind) {
  const TRGPGlyphRows& rows = TRGPGlyphLetters(Kind);
  Target->SetSize(32, 16);
  // Opaque 0xAARRGGBB pixels straight into the rows.
  auto argb = [](TColor C) {
    // TColor keeps red in the low byte and the pixel keeps blue there, so the two change places:
    // clRed, 0x0000FF, becomes 0xFFFF0000.
    const Cardinal c = ColorToRGB(C);
    return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
  };
  for (int y = 0; y < 16; ++y) {
    // Each row is written as 32 Cardinals, so the bitmap must have 32-bit pixels and SetSize must
    // come before this.
    auto* row = static_cast<Cardinal*>(Target->ScanLine(y));
    for (int x = 0; x < 16; ++x) {
      const char L = rows[static_cast<std::size_t>(y)][x];
      row[x] = argb(TRGPGlyphColour(L));
      row[16 + x] = argb(TRGPGlyphGrey(L));
    }
  }
}

void TRGPSetButtonGlyph(TBitBtn* Button, TRGPGlyphKind Kind) {
  std::unique_ptr<TBitmap, TObjectFree> b(Create<TBitmap>());
  TRGPDrawButtonGlyph(b.get(), Kind);
  // Tells the button to split the 32 pixel width into two images of 16.
  Button->SetNumGlyphs(2);
  Button->SetGlyph(b.get());
  Button->Margin = 4;
}
