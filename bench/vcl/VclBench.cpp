// The class library against Qt itself.
//  - vcl_post: a worker posts 2000 messages to a form's window procedure and
//    the main thread runs the loop until all have arrived; peer: the same
//    number of QMetaObject::invokeMethod queued calls to a main-thread object.
//  - vcl_dialog: making and freeing the devices dialog from its form file;
//    peer: QUiLoader building the same widgets (form, two panels, two buttons,
//    a list) from a .ui file held in memory, then deleting them; both sides
//    then let Qt handle the events that this posted.
// Target: ratio <= 1.0.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QUiLoader>
#include <QWidget>

#include <atomic>
#include <thread>

#include "signal/ui/QBDeviceListFormUnit.h"

namespace {

constexpr int kMessages = 2000;

void Init() { Application()->Initialize(); }

void BM_Post_Ours(benchmark::State& state) {
  Init();
  TQBDeviceListForm* f = Create<TQBDeviceListForm>(nullptr);
  int received = 0;
  TWndMethod old = f->WindowProc;
  f->WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_USER + 9)
      ++received;
    else
      old(m);
  };
  const HWND wnd = f->Handle();
  for (auto _ : state) {
    received = 0;
    std::thread worker([wnd] {
      for (int i = 0; i < kMessages; ++i)
        PostMessage(wnd, WM_USER + 9, static_cast<WPARAM>(i), 0);
    });
    ProcessMessagesUntil([&] { return received == kMessages; }, 10000);
    worker.join();
    ProcessMessagesUntil([&] { return received == kMessages; }, 10000);
    if (received != kMessages)
      state.SkipWithError("messages lost");
  }
  f->Free();
}

void BM_Post_Peer(benchmark::State& state) {
  Init();
  QObject target;
  int received = 0;
  for (auto _ : state) {
    received = 0;
    std::thread worker([&target, &received] {
      for (int i = 0; i < kMessages; ++i)
        QMetaObject::invokeMethod(&target, [&received] { ++received; }, Qt::QueuedConnection);
    });
    while (received != kMessages)
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
  }
}

void BM_Dialog_Ours(benchmark::State& state) {
  Init();
  for (auto _ : state) {
    TQBDeviceListForm* f = Create<TQBDeviceListForm>(nullptr);
    benchmark::DoNotOptimize(f->ListBox);
    f->Free();
    QCoreApplication::processEvents();
  }
}

constexpr char kUi[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Devices</class>
 <widget class="QWidget" name="QBDeviceListForm">
  <property name="geometry"><rect><x>100</x><y>100</y><width>330</width><height>252</height></rect></property>
  <property name="minimumSize"><size><width>200</width><height>160</height></size></property>
  <property name="windowTitle"><string>Devices</string></property>
  <widget class="QListWidget" name="ListBox">
   <property name="geometry"><rect><x>0</x><y>0</y><width>330</width><height>211</height></rect></property>
  </widget>
  <widget class="QFrame" name="Panel1">
   <property name="geometry"><rect><x>0</x><y>211</y><width>330</width><height>41</height></rect></property>
   <property name="frameShape"><enum>QFrame::Panel</enum></property>
   <property name="frameShadow"><enum>QFrame::Raised</enum></property>
   <widget class="QWidget" name="Panel2">
    <property name="geometry"><rect><x>144</x><y>1</y><width>185</width><height>39</height></rect></property>
    <widget class="QPushButton" name="OKButton">
     <property name="geometry"><rect><x>8</x><y>8</y><width>75</width><height>25</height></rect></property>
     <property name="text"><string>OK</string></property>
     <property name="default"><bool>true</bool></property>
    </widget>
    <widget class="QPushButton" name="CancelButton">
     <property name="geometry"><rect><x>96</x><y>8</y><width>75</width><height>25</height></rect></property>
     <property name="text"><string>Cancel</string></property>
    </widget>
   </widget>
  </widget>
 </widget>
</ui>
)";

void BM_Dialog_Peer(benchmark::State& state) {
  Init();
  QUiLoader loader;
  const QByteArray ui(kUi);
  for (auto _ : state) {
    QBuffer buf;
    buf.setData(ui);
    buf.open(QIODevice::ReadOnly);
    QWidget* w = loader.load(&buf);
    if (!w) {
      state.SkipWithError("the .ui file did not load");
      break;
    }
    auto* list = w->findChild<QWidget*>(QStringLiteral("ListBox"));
    benchmark::DoNotOptimize(list);
    delete w;
    QCoreApplication::processEvents();
  }
}

BENCHMARK(BM_Post_Ours)->Name("vcl_post/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Post_Peer)->Name("vcl_post/peer")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dialog_Ours)->Name("vcl_dialog/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Dialog_Peer)->Name("vcl_dialog/peer")->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
