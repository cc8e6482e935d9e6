/*
 * Shows modal Qt dialogs behind plain message functions and components for choosing files, a
 * colour or a font. Each entry point checks the thread and ensures the Qt application exists
 * before it builds a widget, since Qt needs one first. A local Qt dialog is then filled, run with
 * exec and read back. The components write results to the fields that seeded the dialog, so one
 * Execute sets the start of the next, and a cancelled one changes nothing.
 */
#include "platform/vcl/Dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/vcl/Forms.h"
#include "platform/vcl/VclQt.h"

namespace {

struct ButtonInfo {
  TMsgDlgBtn btn;
  QMessageBox::StandardButton qt;
  TModalResult result;
};
// Read in both directions: a requested button finds its Qt button here, and the clicked Qt button
// finds its modal result. YesToAll stands in two rows, so the way back needs more than the Qt
// value.
constexpr ButtonInfo kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},         {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},            {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},   {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::YesToAll, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrNone},      {mbClose, QMessageBox::Close, mrClose},
};

String AppTitle() {
  const String& t = Application()->Title;
  return t.empty() ? String("fonvel") : t;
}

}  // namespace

Integer MessageDlg(const String& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, Integer HelpCtx) {
  CheckMainThread("show a message box");
  vcl::EnsureQtApp();
  static const char* const captions[] = {"Warning", "Error", "Information", "Confirm", nullptr};
  QMessageBox box;
  // The captions are indexed by the enum's value, so their order must follow TMsgDlgType. mtCustom
  // has a null entry and must take the other branch: a String cannot be built from null.
  box.setWindowTitle(QString::fromStdString(DlgType == mtCustom ? AppTitle() : String(captions[DlgType])));
  box.setText(QString::fromStdString(Msg));
  box.setIcon(DlgType == mtWarning       ? QMessageBox::Warning
              : DlgType == mtError       ? QMessageBox::Critical
              : DlgType == mtInformation ? QMessageBox::Information
              : DlgType == mtConfirmation ? QMessageBox::Question
                                          : QMessageBox::NoIcon);
  if (Buttons.Empty())
    Buttons = {mbOK};
  // mbAll and mbYesToAll would share Qt's button: mbAll gets one of its own.
  QAbstractButton* allButton = nullptr;
  for (const ButtonInfo& b : kButtons) {
    if (!Buttons.Contains(b.btn))
      continue;
    if (b.btn == mbAll)
      allButton = box.addButton(QStringLiteral("All"), QMessageBox::AcceptRole);
    else
      box.addButton(b.qt);
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (!clicked)
    return mrCancel;
  if (clicked == allButton)
    return mrAll;
  const QMessageBox::StandardButton sb = box.standardButton(clicked);
  // The mbAll row comes before mbYesToAll; without the skip, a click on Yes to All would match it
  // and return mrAll instead of mrYesToAll.
  for (const ButtonInfo& b : kButtons)
    if (b.qt == sb && b.btn != mbAll)
      return b.result;
  return mrCancel;
}

void ShowMessage(const String& Msg) {
  CheckMainThread("show a message box");
  vcl::EnsureQtApp();
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(AppTitle()));
  box.setText(QString::fromStdString(Msg));
  box.addButton(QMessageBox::Ok);
  box.exec();
}

// ------------------------------------------------------------ common dialogs
TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner), FFiles(Create<TStringList>()) {}

// FFiles is a raw pointer, so it is released by hand; Files() answers null from then on.
void TOpenDialog::BeforeDestruction() {
  TComponent::BeforeDestruction();
  FreeAndNil(FFiles);
}

bool TOpenDialog::Execute() {
  CheckMainThread("show a file dialog");
  vcl::EnsureQtApp();
  QFileDialog dlg;
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(FSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving is tested first, since a new name must be allowed whatever the options say.
  // ExistingFiles already demands existing files, so ofFileMustExist adds nothing to a multiple
  // selection.
  dlg.setFileMode(FSave ? QFileDialog::AnyFile
                        : Options.Contains(ofAllowMultiSelect) ? QFileDialog::ExistingFiles
                        : Options.Contains(ofFileMustExist) ? QFileDialog::ExistingFile
                                                            : QFileDialog::AnyFile);
  if (!FSave || !Options.Contains(ofOverwritePrompt))
    dlg.setOption(QFileDialog::DontConfirmOverwrite);
  if (!Title.empty())
    dlg.setWindowTitle(QString::fromStdString(Title));
  if (!InitialDir.empty())
    dlg.setDirectory(QString::fromStdString(InitialDir));
  if (!DefaultExt.empty())
    dlg.setDefaultSuffix(QString::fromStdString(DefaultExt));
  // "Name|*.a;*.b|..." to Qt's "Name (*.a *.b)".
  QStringList filters;
  const QStringList parts = QString::fromStdString(Filter).split(QChar('|'));
  // A last name without patterns is dropped, and an empty Filter yields no pairs. Qt reads
  // patterns from parentheses, hence the brackets in the name: "Text (*.txt)|*.txt;*.log" becomes
  // "Text [*.txt] (*.txt *.log)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i];
    const QString patterns = parts[i + 1];
    name = name.replace(QChar('('), QChar('[')).replace(QChar(')'), QChar(']'));
    filters << name + QStringLiteral(" (") + QString(patterns).replace(QChar(';'), QChar(' ')) + QChar(')');
  }
  if (!filters.isEmpty()) {
    dlg.setNameFilters(filters);
    // FilterIndex counts from 1 and is forced into range: with three filters, 0 selects the first
    // and 9 the third.
    dlg.selectNameFilter(filters.value(std::clamp(FilterIndex, 1, static_cast<Integer>(filters.size())) - 1));
  }
  if (!FileName.empty())
    dlg.selectFile(QString::fromStdString(FileName));
  if (dlg.exec() != QDialog::Accepted)
    return false;
  const QStringList chosen = dlg.selectedFiles();
  FFiles->Clear();
  for (const QString& f : chosen)
    FFiles->Add(f.toStdString());
  FileName = chosen.isEmpty() ? String() : chosen.front().toStdString();
  // Counts from 1 again; of two identical filters the first one's position is reported.
  if (!filters.isEmpty())
    FilterIndex = static_cast<Integer>(filters.indexOf(dlg.selectedNameFilter())) + 1;
  return true;
}

FV_PUBLISHED(TOpenDialog,
  .Prop("DefaultExt", &TOpenDialog::DefaultExt)
  .Prop("FileName", &TOpenDialog::FileName)
  .Prop("Filter", &TOpenDialog::Filter)
  .Prop("FilterIndex", &TOpenDialog::FilterIndex).Default(1)
  .Prop("InitialDir", &TOpenDialog::InitialDir)
  .Prop("Options", &TOpenDialog::Options)
  .Prop("Title", &TOpenDialog::Title))

TSaveDialog::TSaveDialog(TComponent* AOwner) : TOpenDialog(AOwner) { FSave = true; }
FV_PUBLISHED(TSaveDialog)

bool TColorDialog::Execute() {
  CheckMainThread("show a colour dialog");
  vcl::EnsureQtApp();
  QColorDialog dlg(vcl::ToQColor(Color));
  dlg.setOption(QColorDialog::DontUseNativeDialog);
  if (dlg.exec() != QDialog::Accepted)
    return false;
  const QColor c = dlg.selectedColor();
  // Red goes in the lowest byte: red 255, green 128, blue 0 gives 0x0080FF.
  Color = static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
  return true;
}
FV_PUBLISHED(TColorDialog, .Prop("Color", &TColorDialog::Color).Type(TypeInfo_TColor()))

TFontDialog::TFontDialog(TComponent* AOwner) : TComponent(AOwner), FFont(Create<TFont>()) {}

bool TFontDialog::Execute() {
  CheckMainThread("show a font dialog");
  vcl::EnsureQtApp();
  QFontDialog dlg(vcl::ToQFont(*FFont));
  dlg.setOption(QFontDialog::DontUseNativeDialog);
  if (Options.Contains(fdTrueTypeOnly) || Options.Contains(fdScalableOnly))
    dlg.setOption(QFontDialog::ScalableFonts);
  if (Options.Contains(fdFixedPitchOnly))
    dlg.setOption(QFontDialog::MonospacedFonts);
  if (dlg.exec() != QDialog::Accepted)
    return false;
  const QFont f = dlg.selectedFont();
  // Tested before FFont is touched, so a refusal leaves the font as a cancel does.
  if (Options.Contains(fdForceFontExist) && !QFontDatabase::families().contains(f.family()))
    return false;
  FFont->SetName(f.family().toStdString());
  // A negative height means the character size without leading. Qt reports a pixel size of -1 for
  // a font sized in points, which is then converted at 96 dpi; adding 36, half the divisor, rounds
  // to nearest: 11 points give 1092 / 72 = 15, so -15.
  FFont->SetHeight(f.pixelSize() > 0 ? -f.pixelSize() : -((f.pointSize() * 96 + 36) / 72));
  TFontStyles st;
  if (f.bold())
    st.Include(fsBold);
  if (f.italic())
    st.Include(fsItalic);
  if (f.underline())
    st.Include(fsUnderline);
  if (f.strikeOut())
    st.Include(fsStrikeOut);
  FFont->SetStyle(st);
  return true;
}
FV_PUBLISHED(TFontDialog,
  .Prop("Font", [](const TFontDialog& d) { return d.Font(); })
  .Prop("Options", &TFontDialog::Options))
