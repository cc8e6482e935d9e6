// While the device dialog is modal, the main thread's queue keeps serving
// other threads: sent messages, synchronised calls, window-message timers and
// main-thread notifications.
#include <gtest/gtest.h>

#include <QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <thread>

#include "pins/QBComponent.h"
#include "signal/threads/TRClockGen.h"
#include "signal/ui/QBDeviceListFormUnit.h"
#include "platform/vcl/VclTesting.h"

FV_VCL_LEAK_SUPPRESSIONS()

namespace {

// The worker makes its calls one after another while the main thread sits in Execute, so each
// blocking call can return only if the modal loop serves it. A polling timer closes the dialog
// once the results are in.
TEST(DeviceListFormThreadsTest, WorkersAreServedWhileTheDialogIsModal) {
  Application()->Initialize();
  TQBDeviceListForm* f = Create<TQBDeviceListForm>(nullptr);
  TWndMethod old = f->WindowProc;
  // Answers one private message and passes the rest to the old procedure, which the dialog needs
  // to work. The lambda holds old by reference, so old must outlive the form. Sending 21 must
  // bring back 42.
  f->WindowProc = [&old](TMessage& m) {
    if (m.Msg == WM_USER + 5)
      m.Result = static_cast<LRESULT>(m.WParam) * 2;
    else
      old(m);
  };

  std::atomic<int> ticks{0}, notified{0};
  std::atomic<bool> workerDone{false};
  auto* timer = Create<TQBTimer>(nullptr);
  timer->SetInterval(10);
  timer->SetOnTimer(TNotifyEvent([&](TObject*) { ++ticks; }));
  auto* notify = Create<TTRMainThreadNotify>(TNotifyEvent([&](TObject*) { ++notified; }));

  // These are not atomic: the main thread checks them only after worker.join().
  LRESULT sent = 0;
  bool syncedOnMain = false;
  bool offThreadRefused = false;
  String captionSeen;
  std::thread worker;
  // Starting the worker from a timer makes sure that the modal loop is already running.
  QTimer::singleShot(0, [&] {
    worker = std::thread([&] {
      try {
        sent = SendMessage(f->Handle(), WM_USER + 5, 21, 0);
        rtl::Synchronize([&] {
          syncedOnMain = rtl::IsMainThread();
          captionSeen = f->Caption();
        });
        notify->Notify();
        try {
          // Changing a control off the main thread must throw and leave the caption at "OK".
          f->OKButton->SetCaption("changed");
        } catch (EInvalidOperation&) {
          offThreadRefused = true;
        }
      } catch (...) {
        ADD_FAILURE() << "worker failed";
      }
      // Set last, after the worker has written its results.
      workerDone = true;
    });
  });
  // Closes the dialog once everything has happened (looked at from the main thread).
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Waits for three ticks, so the timer is shown to keep running and not just to fire once.
    if (workerDone && ticks >= 3 && notified >= 1 && f->Modal())
      QTest::mouseClick(f->OKButton->Widget(), Qt::LeftButton);
  });
  poll.start(5);
  EXPECT_TRUE(f->Execute("Default"));
  poll.stop();
  worker.join();
  EXPECT_EQ(sent, 42);
  EXPECT_TRUE(syncedOnMain);
  EXPECT_EQ(captionSeen, "Devices");
  EXPECT_GE(ticks.load(), 3);
  EXPECT_EQ(notified.load(), 1);
  EXPECT_TRUE(offThreadRefused);
  EXPECT_EQ(f->OKButton->Caption(), "OK");
  EXPECT_EQ(f->GetSelection(), "Default");
  notify->Free();
  timer->Free();
  f->Free();
}

TEST(DeviceListFormThreadsTest, ControlsAreMadeOnTheMainThreadOnly) {
  Application()->Initialize();
  bool refused = false;
  std::thread t([&] {
    try {
      TQBDeviceListForm* f = Create<TQBDeviceListForm>(nullptr);
      f->Free();
    } catch (EInvalidOperation&) {
      refused = true;
    } catch (...) {
    }
  });
  t.join();
  EXPECT_TRUE(refused);
  // The refused construction must not leave a form registered with the screen.
  EXPECT_EQ(Screen()->FormCount(), 0);
}

}  // namespace
