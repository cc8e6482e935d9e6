// Shared by the class library's tests: a form read from VclTestForm.form,
// and helpers that drive modal loops with real input.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/tests/ShownDialogs.h"

class TVclTestForm : public TForm {
  FV_CLASS(TVclTestForm, TForm)
  explicit TVclTestForm(TComponent* AOwner) : TForm(AOwner) {}
  void GoClick(TObject* Sender) {
    ++GoClicks;
    if (OnGo)
      OnGo();
  }
  void ListDblClick(TObject* Sender) { ++ListDblClicks; }

  TLabel* Label1 = nullptr;
  TPanel* Bar = nullptr;
  TButton* Go = nullptr;
  TListBox* List = nullptr;
  int GoClicks = 0;
  int ListDblClicks = 0;
  std::function<void()> OnGo;
};

FV_PUBLISHED_INLINE(TVclTestForm,
  .Field("Label1", &TVclTestForm::Label1)
  .Field("Bar", &TVclTestForm::Bar)
  .Field("Go", &TVclTestForm::Go)
  .Field("List", &TVclTestForm::List)
  .Method("GoClick", &TVclTestForm::GoClick)
  .Method("ListDblClick", &TVclTestForm::ListDblClick))

// The pixel (0xAARRGGBB) of a control's picture.
inline Cardinal PixelAt(const std::vector<Cardinal>& px, Integer w, Integer x, Integer y) {
  return px[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
}
