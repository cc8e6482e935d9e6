// The glyphs of the GDI+ editors' buttons: 16-colour pictures of 32 x 16
// pixels holding two 16 x 16 images (up, then the grey disabled form), olive
// (128, 128, 0) being the transparent colour. Drawn from letter tables.
// Main thread (the buttons').
#pragma once

class TBitBtn;
class TBitmap;

enum TRGPGlyphKind {
  gkAdd,     // a blue arrow pointing left below three short black list lines
  gkInsert,  // a green arrow pointing left between list lines
  gkDelete,  // a red arrow pointing right, away from the list lines
  gkEdit,    // a pencil over a list line
  gkColor    // four colour squares framed black
};

// Sizes Target to 32 x 16 and draws the kind's two images.
void TRGPDrawButtonGlyph(TBitmap* Target, TRGPGlyphKind Kind);
// Gives Button the kind's glyph (two images) and a margin of 4.
void TRGPSetButtonGlyph(TBitBtn* Button, TRGPGlyphKind Kind);
