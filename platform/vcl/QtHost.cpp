// Qt's event loop as the host of rtl's main-thread queue.
//
// rtl's wake hook (any thread) posts one queued call to Pump while none is on
// its way; Pump dispatches rtl's queue and arms a single-shot timer for the
// next rtl timer. rtl's waits on the main thread (Run, ProcessMessagesUntil,
// modal loops) go through HostPump, which lets Qt wait for and handle events.
#include <QAbstractEventDispatcher>
#include <QTimer>

#include <atomic>
#include <climits>

#include "platform/vcl/Forms.h"
#include "platform/vcl/VclQt.h"

namespace {

QObject* g_host = nullptr;   // main thread's context object; lives for the process
QTimer* g_timer = nullptr;   // armed for rtl's next timer
std::atomic<bool> g_posted{false};

void Rearm() {
  const Cardinal t = rtl::NextTimeout();
  if (t == INFINITE)
    g_timer->stop();
  else
    g_timer->start(static_cast<int>(std::min<Cardinal>(t, INT_MAX)));
}

void Pump() {
  g_posted.store(false);
  rtl::DispatchPending();
  Rearm();
}

void Wake() {
  if (!g_posted.exchange(true))
    QMetaObject::invokeMethod(g_host, &Pump, Qt::QueuedConnection);
}

void HostPump(Cardinal timeoutMs) {
  Rearm();
  if (timeoutMs == 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } else {
    QTimer limit;
    limit.setSingleShot(true);
    if (timeoutMs != INFINITE)
      limit.start(static_cast<int>(std::min<Cardinal>(timeoutMs, INT_MAX)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

namespace vcl {

void EnsureQtApp() {
  CheckMainThread("start the user interface");
  if (g_host)
    return;
  if (!QApplication::instance()) {
    // Pictures in form pixels: one form pixel is one device pixel.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // Without a display, draw offscreen rather than fail.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fonvel";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the process: worker threads may still wake it
    QApplication::setQuitOnLastWindowClosed(false);
  }
  g_host = new QObject;
  g_timer = new QTimer(g_host);
  g_timer->setSingleShot(true);
  QObject::connect(g_timer, &QTimer::timeout, g_host, &Pump);
  rtl::SetExceptionHandler([](const std::exception_ptr& e) { Application()->HandleException(nullptr, e); });
  rtl::SetHostLoop(&HostPump);
  rtl::SetWakeHook(&Wake);
  Wake();  // whatever is already queued
}

void Guarded(const std::function<void()>& fn) noexcept {
  try {
    fn();
  } catch (...) {
    Application()->HandleException(nullptr, std::current_exception());
  }
}

}  // namespace vcl
