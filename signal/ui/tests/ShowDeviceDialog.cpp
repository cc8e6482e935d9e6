// Shows the device dialog on whatever display Qt is given and keeps it there
// until a line arrives on stdin. Prints "ready X Y W H TOPMOST" once the
// window is on screen (TOPMOST: 1 when the dialog is the front window of its
// thread as the window registry sees it).
#include <QWidget>
#include <QtTest/QTest>

#include <cstdio>
#include <iostream>
#include <string>

#include "signal/streams/TRStreamTypes.h"
#include "signal/ui/QBDeviceListFormUnit.h"
#include "platform/vcl/VclTesting.h"

FV_VCL_LEAK_SUPPRESSIONS()

int main() {
  try {
    Application()->Initialize();
    TQBDeviceListForm* f = Create<TQBDeviceListForm>(nullptr);
    f->ListBox->Items()->Add("Speakers");
    f->ListBox->Items()->Add("Headphones");
    f->ListBox->SetItemIndex(2);
    f->Position = poDesigned;  // where the form file puts it: 100, 100
    f->Show();
    if (!QTest::qWaitForWindowExposed(f->Widget(), 5000)) {
      std::puts("error: the window was not shown");
      return 1;
    }
    f->Widget()->repaint();
    ProcessMessages();
    const QPoint origin = f->Widget()->mapToGlobal(QPoint(0, 0));
    const QRect g(origin, f->Widget()->size());
    const int topmost = GQBFindTopmost(f->ListBox->Handle()) == f->Handle() ? 1 : 0;
    std::printf("ready %d %d %d %d %d\n", g.x(), g.y(), g.width(), g.height(), topmost);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    f->Free();
    return 0;
  } catch (std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
}
