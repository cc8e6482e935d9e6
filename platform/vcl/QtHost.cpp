// Qt's event loop as the host of rtl's main-thread queue.
//
// rtl's wake hook (any thread) writes to an eventfd that a socket notifier
// of the main thread watches, once while no wake-up is on its way (other
// threads touch nothing of Qt's); Pump dispatches rtl's queue and arms a single-shot timer for the
// next rtl timer. rtl's waits on the main thread (Run, ProcessMessagesUntil,
// modal loops) go through HostPump, which lets Qt wait for and handle events.
#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <climits>

#include "platform/vcl/Forms.h"
#include "platform/vcl/VclQt.h"

namespace {

QObject* g_host = nullptr;   // main thread's context object; lives for the process
QTimer* g_timer = nullptr;   // armed for rtl's next timer
std::atomic<bool> g_posted{false};
int g_wakeFd = -1;           // written by any thread, read by the main thread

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
  if (!g_posted.exchange(true)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &one, sizeof one);
  }
}

void Woken() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(g_wakeFd, &count, sizeof count);
  Pump();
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

QWidget* ParkingWidget() {
  static QWidget* parking = [] {
    EnsureQtApp();
    auto* w = new QWidget;  // lives with the application, never shown
    TFont* font = Create<TFont>();
    w->setFont(ToQFont(*font));
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
      pal.setColor(role, ToQColor(font->Color()));
    w->setPalette(pal);
    font->Free();
    return w;
  }();
  return parking;
}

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
    // The colours every form starts with are the application's, so that a
    // form with the usual ones sets no palette (its controls then take
    // theirs without resolving one).
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Window, vcl::ToQColor(clBtnFace));
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
      pal.setColor(role, vcl::ToQColor(clWindowText));
    QApplication::setPalette(pal);
  }
  g_host = new QObject;
  g_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (g_wakeFd < 0)
    throw EOSError("Cannot make the wake-up descriptor of the message loop");
  auto* notifier = new QSocketNotifier(g_wakeFd, QSocketNotifier::Read, g_host);
  QObject::connect(notifier, &QSocketNotifier::activated, g_host, &Woken);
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
