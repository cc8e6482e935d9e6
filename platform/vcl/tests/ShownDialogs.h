// Test helpers for the class library's modal dialogs: run a step from inside
// the next modal loop, and find a control on a shown form.
#pragma once

#include <QTimer>

#include <functional>

#include "platform/vcl/Forms.h"

// Runs fn from inside the next modal loop (Qt's timer, main thread).
inline void WhenModal(std::function<void()> fn) {
  QTimer::singleShot(0, [fn = std::move(fn)] { fn(); });
}

// The control of that name on a shown form (nullptr when none); AForm
// receives the form.
template <class T>
T* ShownControl(const char* AName, TCustomForm** AForm = nullptr) {
  for (int i = 0; i < Screen()->FormCount(); ++i) {
    TCustomForm* f = Screen()->Forms(i);
    if (f->Visible())
      if (auto* c = dynamic_cast<T*>(f->FindComponent(AName))) {
        if (AForm)
          *AForm = f;
        return c;
      }
  }
  return nullptr;
}
