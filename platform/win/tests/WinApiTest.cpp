/*
 * Exercises a Win32-style layer: waits on handles, interlocked arithmetic, clocks, library
 * loading, path mapping and window enumeration. Object names, registered modules and windows are
 * shared by the whole process, so the tests undo what they create; the window test even expects to
 * start with no top-level window. Where a reason for failure matters, GetLastError is read
 * straight after the call, before another call can replace it.
 */
#include "platform/win/WinApi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

TEST(Handles, SemaphoreMaximumAndStaleHandles) {
  HANDLE s = CreateSemaphore(nullptr, 0, 2, nullptr);
  ASSERT_NE(s, 0u);
  LONG prev = -1;
  // The count goes from 0 to the maximum of 2, and prev receives the count from before the
  // release.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 0);
  prev = -1;
  // 2 + 1 would pass the maximum, so the whole release is refused and prev keeps its -1.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(prev, -1);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(s));

  // Closed, never issued, or of the wrong kind: an error, never a crash.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_FALSE(SetEvent(0));
  EXPECT_FALSE(SetEvent(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(ReleaseMutex(0x12345));
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ReleaseSemaphore(e, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // One valid and one closed handle: a single bad entry fails the whole wait.
  HANDLE mixed[] = {e, s};
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, mixed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(e));

  // An initial count of 3 above the maximum of 2 is refused, and so is a maximum of 0 below.
  EXPECT_EQ(CreateSemaphore(nullptr, 3, 2, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateSemaphore(nullptr, 0, 0, nullptr), 0u);
}

TEST(Handles, EventsManualAndAutoReset) {
  HANDLE manual = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE autoEv = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  // A wait does not consume a manual-reset event, so the second succeeds too; the auto-reset event
  // below satisfies just one.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(autoEv));
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT);
  CloseHandle(manual);
  CloseHandle(autoEv);
}

TEST(Handles, NamedObjectsAreShared) {
  HANDLE a = CreateEvent(nullptr, TRUE, FALSE, "fv-test-event");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE b = CreateEvent(nullptr, TRUE, FALSE, "fv-test-event");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // Two different handles to one object, which is why setting a ends the wait on b.
  EXPECT_NE(a, b);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  // Events and mutexes share one set of names, so asking for another kind under a name in use
  // fails.
  EXPECT_EQ(CreateMutex(nullptr, FALSE, "fv-test-event"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(a);
  CloseHandle(b);
  HANDLE c = CreateEvent(nullptr, TRUE, FALSE, "fv-test-event");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // the old one is gone
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
  CloseHandle(c);
}

TEST(Handles, MutexOwnershipIsRecursive) {
  // Created already owned; the wait below adds a second hold by the same thread, so two releases
  // succeed and the third finds no owner.
  HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(m);
}

TEST(Interlocked, ReturnValues) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  // Returns the value before the addition, while increment and decrement return the one after it.
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);
  EXPECT_EQ(v, 15);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 0), 15);
  EXPECT_EQ(InterlockedExchange(&v, 1), 15);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 2), 1);  // no match: unchanged
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 1), 1);
  EXPECT_EQ(v, 9);
  LONG big = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&big), static_cast<LONG>(0x80000000u));  // wraps
  LONGLONG w = 1;
  EXPECT_EQ(InterlockedIncrement64(&w), 2);
  int x = 0, y = 0;
  void* p = &x;
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &y, &x), &x);
  EXPECT_EQ(p, &y);
}

TEST(Time, ClocksAreMonotonic) {
  DWORD t0 = GetTickCount();
  LONGLONG c0 = 0, c1 = 0, f = 0;
  EXPECT_TRUE(QueryPerformanceCounter(&c0));
  Sleep(5);
  Sleep(0);
  EXPECT_TRUE(QueryPerformanceCounter(&c1));
  EXPECT_TRUE(QueryPerformanceFrequency(&f));
  // The unsigned difference stays right even if the tick count wraps. Asking for 4 after sleeping
  // 5 leaves room for ticks counted in whole milliseconds.
  EXPECT_GE(GetTickCount() - t0, 4u);
  EXPECT_GE((c1 - c0) * 1000 / f, 4);
  EXPECT_NE(GetCurrentThreadId(), 0u);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

int Twice(int v) { return 2 * v; }

TEST(Libraries, RegistryFirstAbsentNamesFailMissingEntriesAreNil) {
  using Fn = int (*)(int);
  SetLastError(0);
  EXPECT_EQ(LoadLibrary("fvtest-absent.dll"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibrary(""), 0u);

  win::RegisterModule("FvTest.dll", {{"Twice", reinterpret_cast<void*>(&Twice)}});
  // Finds the module although directory and case differ from the registered name, and the next
  // load does without the extension too.
  HMODULE h = LoadLibrary("C:\\Program Files\\FVTEST.DLL");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(LoadLibrary("fvtest"), h);  // same module, one more reference
  auto fn = reinterpret_cast<Fn>(GetProcAddress(h, "Twice"));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(21), 42);
  EXPECT_EQ(GetProcAddress(h, "twice"), nullptr);  // entry names are exact
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(h, nullptr), nullptr);
  EXPECT_EQ(GetProcAddress(h + 1, "Twice"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Unregistering leaves the loaded module usable until freed.
  EXPECT_TRUE(win::UnregisterModule("fvtest"));
  EXPECT_FALSE(win::UnregisterModule("fvtest"));
  EXPECT_NE(GetProcAddress(h, "Twice"), nullptr);
  // Two loads succeeded, so two frees do; the third finds the handle stale. With the name already
  // unregistered, loading it again fails.
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_FALSE(FreeLibrary(h));
  EXPECT_EQ(GetProcAddress(h, "Twice"), nullptr);
  EXPECT_EQ(LoadLibrary("fvtest.dll"), 0u);
}

TEST(Libraries, FallsBackToTheDynamicLoader) {
  // A name the registry does not know is handed to the system's loader, here for the C math
  // library.
  HMODULE h = LoadLibrary("libm.so.6");
  ASSERT_NE(h, 0u);
  EXPECT_NE(GetProcAddress(h, "cos"), nullptr);
  EXPECT_EQ(GetProcAddress(h, "no_such_function_here"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(h));
}

// A library's initializer may use the module registry while LoadLibrary
// loads it. Run in a child process that a hang cannot outlive.
TEST(Libraries, AnInitializerMayRegisterModulesWhileItIsLoaded) {
  // The threadsafe style runs the test program anew for the child, instead of continuing in a fork
  // of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(2);
        HMODULE plugin = LoadLibrary(FV_WIN_TEST_PLUGIN);
        HMODULE inner = LoadLibrary("fvtest-plugin-inner");
        using Fn = int (*)(int);
        auto fn = inner ? reinterpret_cast<Fn>(GetProcAddress(inner, "Thrice")) : nullptr;
        std::_Exit(plugin && fn && fn(5) == 15 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Paths, MapPath) {
  const String cwd = std::filesystem::current_path().string();
  EXPECT_EQ(win::MapPath("C:\\data\\a.wav"), "/data/a.wav");
  EXPECT_EQ(win::MapPath("d:/x/y.avi"), "/x/y.avi");
  EXPECT_EQ(win::MapPath("sounds\\b.wav"), cwd + "/sounds/b.wav");
  // A drive without a following slash is a relative path: the drive is dropped and the rest joined
  // to the current directory.
  EXPECT_EQ(win::MapPath("C:rel\\c.wav"), cwd + "/rel/c.wav");
  EXPECT_EQ(win::MapPath("/already/posix"), "/already/posix");
  EXPECT_EQ(win::MapPath(""), cwd);
}

}  // namespace

namespace {

// The parameter carries the address of the vector to fill. Returning false at ten windows stops an
// enumeration that would not end by itself.
BOOL Collect(HWND wnd, LPARAM param) {
  auto* v = reinterpret_cast<std::vector<HWND>*>(param);
  v->push_back(wnd);
  return v->size() < 10;
}

TEST(Windows, TopLevelOrderParentsAndThreads) {
  std::vector<HWND> seen;
  EXPECT_TRUE(EnumWindows(Collect, reinterpret_cast<LPARAM>(&seen)));
  // Holds only while no earlier test has left a top-level window registered.
  EXPECT_TRUE(seen.empty());
  win::RegisterWindow(0x501, 0, 7, true);
  win::RegisterWindow(0x502, 0, 8, true);
  win::RegisterWindow(0x503, 0x502, 8, false);  // a child
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, (std::vector<HWND>{0x502, 0x501}));  // the newest in front
  win::BringWindowToFront(0x501);
  seen.clear();
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, (std::vector<HWND>{0x501, 0x502}));
  // The child is missing from the enumeration but is still registered, so its parent and thread
  // can be asked for.
  EXPECT_EQ(GetParent(0x503), 0x502u);
  EXPECT_EQ(GetParent(0x501), 0u);
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(0x503, &pid), 8u);
  EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetWindowThreadProcessId(0x999, nullptr), 0u);
  HWND hidden = AllocateHWnd([](TMessage&) {});
  EXPECT_EQ(GetWindowThreadProcessId(hidden, nullptr), rtl::MainThreadId());
  DeallocateHWnd(hidden);
  // Unregistering here keeps these made-up handles from later tests.
  for (HWND w : {0x501, 0x502, 0x503})
    win::UnregisterWindow(w);
  seen.clear();
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&seen));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(EnumWindows(nullptr, 0));
}

}  // namespace
