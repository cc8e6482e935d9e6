// Owner-drawn editors of the GDI+ property types, and the alpha colour dialog.
//
// TTRBasicPropertyEditor: the base of the dialog editors of GDI+ property
// objects (colour lists, paths, dash arrays, gradients, pictures). Its value
// cell is a swatch twice as wide as the row is high, in which DrawPreview
// paints the value inside the preview rectangle P = (Left + 1, Top + 1,
// 2H - 2, H - 2), framed in black afterwards unless DrawPreview clears the
// flag; the drop-down entries get the same swatch and the text beside it.
// TTRGPPropertyEditor: the same drawing over the enumeration editor, the base
// of the seven enumeration editors below.
// TTRAlphaColorPropertyEditor: TAlphaColor values (standard colour names as
// value list, the dialog "Edit GDI+ color").
//
// Painting never raises: DrawPreview's exceptions are swallowed by the base,
// and the colour swatch reads colours through StringToRGBAColor, which never
// raises; anything else thrown while a colour swatch paints is swallowed too.
//
// Ownership: editors are counted (IProperty). The dialog TRAlphaColorEditForm
// is one per process: made on first use (by the colour editor with the
// application as owner, by other dialogs without owner), it clears the
// variable when it is destroyed, and the package's ending frees it.
// Threads: the designer's main thread only.
#pragma once

#include "controls/QBGDIPlusProperties.h"
#include "platform/designer/DesignEditors.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "signal/ui/Paintwrap.h"

// ------------------------------------------------------------- geometry
// The swatch of a row rectangle R: (Left, Top, Left + 2H, Bottom).
TRect TRSwatchRect(const TRect& R);
// The preview rectangle inside the swatch: (Left + 1, Top + 1, 2H - 2, H - 2).
TGPRectF TRPreviewRect(const TRect& R);

// The diamond pattern that shows transparency: hatch 52, white on black.
void TRFillTransparencyPattern(IGPGraphics* AGraphics, const TGPRectF& R);
// A colour over the transparency pattern: the left half shows AColor with its
// alpha, the right half AColor opaque; the frame is black when a red, green
// or blue byte exceeds 192, else white when ASelected, else AColor, opaque.
void TRDrawColorPreview(IGPGraphics* AGraphics, const TGPRectF& Q, TAlphaColor AColor, bool ASelected);

// A bitmap of the design package's resources ("TRGDIPLUSEDITORTILE", ...).
// EGPException naming the resource when it is missing.
Ref<IGPImage> TRLoadEditorBitmap(const String& AName);

// ------------------------------------------------- TTRBasicPropertyEditor
class TTRBasicPropertyEditor : public TPropertyEditor,
                               public ICustomPropertyDrawing80,
                               public ICustomPropertyListDrawing {
public:
  FV_INTERFACES(IProperty, ICustomPropertyDrawing80, ICustomPropertyDrawing, ICustomPropertyListDrawing)
  using TPropertyEditor::TPropertyEditor;
  TPropertyAttributes GetAttributes() override { return {paDialog}; }

  void PropDrawName(TCanvas* ACanvas, const TRect& ARect, bool ASelected) override;
  void PropDrawValue(TCanvas* ACanvas, const TRect& ARect, bool ASelected) override;
  TRect PropDrawNameRect(const TRect& ARect) override { return ARect; }
  TRect PropDrawValueRect(const TRect& ARect) override { return TRSwatchRect(ARect); }
  void ListMeasureWidth(const String& Value, TCanvas* ACanvas, int& AWidth) override;
  void ListMeasureHeight(const String& Value, TCanvas* ACanvas, int& AHeight) override {}
  void ListDrawValue(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected) override;

  // The swatch (and in list mode the entry's text beside it).
  virtual void ListDrawValueInt(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected,
                                bool AListMode);
  // Paints the value inside P; clearing ADrawFrame leaves out the black frame.
  // The object editors draw the edited object and ignore Value.
  virtual void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) = 0;

protected:
  // The value text when all selected objects agree, else empty.
  String VisualValue();
  // The edited object (the property's object reference) as T; nullptr when
  // it is none or of another class.
  template <class T>
  T* EditedObject() {
    return dynamic_cast<T*>(GetObjectValue());
  }
};

// ---------------------------------------------------- TTRGPPropertyEditor
class TTRGPPropertyEditor : public TEnumProperty,
                            public ICustomPropertyDrawing80,
                            public ICustomPropertyListDrawing {
public:
  FV_INTERFACES(IProperty, ICustomPropertyDrawing80, ICustomPropertyDrawing, ICustomPropertyListDrawing)
  using TEnumProperty::TEnumProperty;

  void PropDrawName(TCanvas* ACanvas, const TRect& ARect, bool ASelected) override;
  void PropDrawValue(TCanvas* ACanvas, const TRect& ARect, bool ASelected) override;
  TRect PropDrawNameRect(const TRect& ARect) override { return ARect; }
  TRect PropDrawValueRect(const TRect& ARect) override { return TRSwatchRect(ARect); }
  void ListMeasureWidth(const String& Value, TCanvas* ACanvas, int& AWidth) override;
  void ListMeasureHeight(const String& Value, TCanvas* ACanvas, int& AHeight) override {}
  void ListDrawValue(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected) override;

  // Paints the preview of the enumeration value named Value inside P.
  virtual void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) = 0;

protected:
  // The ordinal of the value's name in the property's enumeration type.
  Int64 OrdinalOf(const String& Value);

private:
  void DrawSwatch(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected, bool AListMode);
};

// The seven enumeration editors.
class TTRHatchedPropertyEditor : public TTRGPPropertyEditor {
public:
  using TTRGPPropertyEditor::TTRGPPropertyEditor;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};
class TTRWrapModePropertyEditor : public TTRGPPropertyEditor {
public:
  using TTRGPPropertyEditor::TTRGPPropertyEditor;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};
class TTRBrushTypePropertyEditor : public TTRGPPropertyEditor {
public:
  using TTRGPPropertyEditor::TTRGPPropertyEditor;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};
class TTRDashStylePropertyEditor : public TTRGPPropertyEditor {
public:
  using TTRGPPropertyEditor::TTRGPPropertyEditor;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};
class TTRPenAlignmentPropertyEditor : public TTRGPPropertyEditor {
public:
  using TTRGPPropertyEditor::TTRGPPropertyEditor;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};
class TTRLineJoinPropertyEditor : public TTRGPPropertyEditor {
public:
  using TTRGPPropertyEditor::TTRGPPropertyEditor;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};
class TTRLinearGradientPropertyEditor : public TTRGPPropertyEditor {
public:
  using TTRGPPropertyEditor::TTRGPPropertyEditor;
  void DrawPreview(const String& Value, IGPGraphics* AGraphics, const TGPRectF& P, bool& ADrawFrame) override;
};

// ------------------------------------------------ TTRAlphaColorEditForm
class TTRAlphaColorEditForm : public TForm {
  FV_CLASS(TTRAlphaColorEditForm, TForm)
  explicit TTRAlphaColorEditForm(TComponent* AOwner) : TForm(AOwner) {}
  // Reads the form, then gives the buttons their glyphs.
  void AfterConstruction() override;

  TTrackBar* AlphaTrackBar = nullptr;
  TLabel* Label1 = nullptr;
  TPanel* Panel2 = nullptr;
  TPaintBox* ColorPaintBox = nullptr;
  TBitBtn* PointColorButton = nullptr;
  TColorDialog* ColorDialog = nullptr;
  TBitBtn* BitBtn1 = nullptr;
  TBitBtn* BitBtn2 = nullptr;
  TLabel* ColorLabel = nullptr;

  // After the user changed the colour (track bar or colour button); loading
  // a colour through SetGPColor does not fire it.
  TNotifyEvent OnChanged;
  TAlphaColor GPColor() const { return FColor; }
  void SetGPColor(TAlphaColor AColor);

  void PointColorButtonClick(TObject* Sender);
  void AlphaTrackBarChange(TObject* Sender);
  void ColorPaintBoxPaint(TObject* Sender);
  void FormDestroy(TObject* Sender);

private:
  void UpdateColorLabel();
  TAlphaColor FColor = 0;
};

// The one alpha colour dialog of the process; nullptr until first use.
extern TTRAlphaColorEditForm* TRAlphaColorEditForm;

// ------------------------------------------ TTRAlphaColorPropertyEditor
class TTRAlphaColorPropertyEditor : public TIntegerProperty,
                                    public ICustomPropertyDrawing80,
                                    public ICustomPropertyListDrawing {
public:
  FV_INTERFACES(IProperty, ICustomPropertyDrawing80, ICustomPropertyDrawing, ICustomPropertyListDrawing)
  using TIntegerProperty::TIntegerProperty;
  void Edit() override;
  TPropertyAttributes GetAttributes() override;
  String GetValue() override;
  void GetValues(const TGetStrProc& Proc) override;
  // A colour name or a number of 32 bits (blanks around it ignored);
  // anything else raises EPropertyError and the colour stays.
  void SetValue(const String& Value) override;

  void PropDrawName(TCanvas* ACanvas, const TRect& ARect, bool ASelected) override;
  void PropDrawValue(TCanvas* ACanvas, const TRect& ARect, bool ASelected) override;
  TRect PropDrawNameRect(const TRect& ARect) override { return ARect; }
  TRect PropDrawValueRect(const TRect& ARect) override { return TRSwatchRect(ARect); }
  void ListMeasureWidth(const String& Value, TCanvas* ACanvas, int& AWidth) override;
  void ListMeasureHeight(const String& Value, TCanvas* ACanvas, int& AHeight) override {}
  void ListDrawValue(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected) override;
};

// The colour swatch of a value cell or list entry (list mode: the text too).
void TRDrawColorSwatch(const String& Value, TCanvas* ACanvas, const TRect& ARect, bool ASelected, bool AListMode);

namespace TRAlphaColorEditFormUnit {
// Registers the colour editor and the seven enumeration editors.
void Register();
// Frees the dialog if it still exists.
void Finalize();
}  // namespace TRAlphaColorEditFormUnit
