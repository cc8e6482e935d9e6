// The start and end of the graphics library: GdiplusStartup hands out a
// token (and, when the caller runs its own message loop, the notification
// hook and unhook entry points); GdiplusShutdown ends that start. The drawing
// API comes with its users.
//
// Threads: any thread; the registry of starts and hooks is guarded by one
// lock. Tokens are ids checked against the registry: ending a token twice, or
// one never handed out, does nothing.
#pragma once

#include <cstdint>

#include "platform/win/WinApi.h"

enum class GpStatus : std::int32_t {
  Ok = 0, GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, ObjectBusy = 4, InsufficientBuffer = 5,
  NotImplemented = 6, Win32Error = 7, WrongState = 8, Aborted = 9, FileNotFound = 10, ValueOverflow = 11,
  AccessDenied = 12, UnknownImageFormat = 13, FontFamilyNotFound = 14, FontStyleNotFound = 15,
  NotTrueTypeFont = 16, UnsupportedGdiplusVersion = 17, GdiplusNotInitialized = 18, PropertyNotFound = 19,
  PropertyNotSupported = 20
};

using DebugEventProc = void (*)(std::int32_t level, char* message);
using NotificationHookProc = GpStatus (*)(ULONG_PTR* token);
using NotificationUnhookProc = void (*)(ULONG_PTR token);

struct GdiplusStartupInput {
  std::uint32_t GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};

struct GdiplusStartupOutput {
  NotificationHookProc NotificationHook = nullptr;
  NotificationUnhookProc NotificationUnhook = nullptr;
};

// Starts the library: version 1 only (UnsupportedGdiplusVersion otherwise),
// InvalidParameter for a null token or input, or a null output when the
// background thread is suppressed (then the caller gets the hook pair and
// must call the hook from its message loop's thread). *token is 0 on failure.
GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
// Ends a start. Hooks still registered for it are dropped (and reported on
// stderr: the unhook belongs before the shutdown).
void GdiplusShutdown(ULONG_PTR token);
