// Helpers of the tests that run on real X11 windows (under Xvfb): run a
// command line (xdotool, xprop, xwininfo) and read its output, let Qt work
// until a condition holds, and write a window id as those tools take it.
#pragma once

#include <QTest>
#include <QWidget>

#include <cstdio>
#include <functional>

#include "rtl/System.h"

inline String QtWSRun(const String& Command) {
  String out;
  if (FILE* f = ::popen(Command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f))
      out += buf;
    ::pclose(f);
  }
  return out;
}

// Lets Qt work until Pred holds (at most 10 s).
inline bool QtWSWaitFor(const std::function<bool()>& Pred) {
  for (int i = 0; i < 1000 && !Pred(); ++i)
    QTest::qWait(10);
  return Pred();
}

inline String QtWSHex(WId Id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(Id));
  return buf;
}
