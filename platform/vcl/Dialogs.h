// Message boxes. They are modal: Qt's nested loop runs (and with it rtl's
// queue: posted messages, timers, Synchronize) until the user answers. Main
// thread only (EInvalidOperation).
#pragma once

#include "platform/vcl/Controls.h"
#include "rtl/Lists.h"

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
FV_ENUM_INFO(TMsgDlgType, mtWarning, mtError, mtInformation, mtConfirmation, mtCustom)
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose };
FV_ENUM_INFO(TMsgDlgBtn, mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose)
using TMsgDlgButtons = TSet<TMsgDlgBtn>;
inline const TMsgDlgButtons mbYesNoCancel{mbYes, mbNo, mbCancel};
inline const TMsgDlgButtons mbOKCancel{mbOK, mbCancel};
inline const TMsgDlgButtons mbAbortRetryIgnore{mbAbort, mbRetry, mbIgnore};

// Shows Msg with the type's caption ("Warning", "Error", "Information",
// "Confirm"; the application's title for mtCustom) and the buttons (OK when
// the set is empty); returns the pressed button's modal result (mrOk, mrYes...),
// or mrCancel when the box was closed without one.
Integer MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, Integer HelpCtx);
// Msg with an OK button, captioned with the application's title.
void ShowMessage(const String& Msg);

// ---------------------------------------------------------- common dialogs
// Qt's own (non-native) dialogs, shown modally by Execute, which returns
// whether the user accepted; the results are read afterwards. Main thread only.
enum TOpenOption { ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist, ofFileMustExist };
FV_ENUM_INFO(TOpenOption, ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofAllowMultiSelect, ofPathMustExist, ofFileMustExist)
using TOpenOptions = TSet<TOpenOption>;

class TOpenDialog : public TComponent {
  FV_CLASS(TOpenDialog, TComponent)
  explicit TOpenDialog(TComponent* AOwner);
  void BeforeDestruction() override;
  // "Text files (*.txt)|*.txt|All files (*.*)|*.*": pairs of a name and patterns.
  String Filter;
  Integer FilterIndex = 1;
  String FileName, InitialDir, DefaultExt, Title;
  TOpenOptions Options = {ofHideReadOnly};
  // With ofAllowMultiSelect: every chosen file (owned by the dialog).
  TStringList* Files() const { return FFiles; }
  virtual bool Execute();

protected:
  bool FSave = false;

private:
  TStringList* FFiles;
};

class TSaveDialog : public TOpenDialog {
  FV_CLASS(TSaveDialog, TOpenDialog)
  explicit TSaveDialog(TComponent* AOwner);
};

class TColorDialog : public TComponent {
  FV_CLASS(TColorDialog, TComponent)
  explicit TColorDialog(TComponent* AOwner) : TComponent(AOwner) {}
  TColor Color = clBlack;
  bool Execute();
};

enum TFontDialogOption {
  fdAnsiOnly, fdTrueTypeOnly, fdEffects, fdFixedPitchOnly, fdForceFontExist, fdNoFaceSel, fdNoOEMFonts,
  fdNoSimulations, fdNoSizeSel, fdNoStyleSel, fdNoVectorFonts, fdShowHelp, fdWysiwyg, fdLimitSize,
  fdScalableOnly, fdApplyButton
};
FV_ENUM_INFO(TFontDialogOption, fdAnsiOnly, fdTrueTypeOnly, fdEffects, fdFixedPitchOnly, fdForceFontExist,
             fdNoFaceSel, fdNoOEMFonts, fdNoSimulations, fdNoSizeSel, fdNoStyleSel, fdNoVectorFonts, fdShowHelp,
             fdWysiwyg, fdLimitSize, fdScalableOnly, fdApplyButton)
using TFontDialogOptions = TSet<TFontDialogOption>;

class TFontDialog : public TComponent {
  FV_CLASS(TFontDialog, TComponent)
  explicit TFontDialog(TComponent* AOwner);
  TFont* Font() const { return FFont.get(); }
  // What the dialog offers: fdTrueTypeOnly and fdScalableOnly list outline
  // (scalable) families only, fdFixedPitchOnly fixed-pitch ones. The dialog
  // offers installed families only, so fdForceFontExist always holds; a
  // confirmed family that is not installed (the font's own, untouched)
  // answers false under it. The other flags change nothing here.
  TFontDialogOptions Options = {fdEffects};
  bool Execute();

private:
  std::unique_ptr<TFont, TObjectFree> FFont;
};
