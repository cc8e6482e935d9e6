#include "platform/vcl/Dialogs.h"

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
