// The module "quartz.dll" of the run time: the texts of its result codes
// (AMGetErrorTextA and AMGetErrorTextW), found by name through the module
// registry as programs bind them.
#include <cstring>

#include "platform/dshow/DShowGraph.h"
#include "platform/dshow/DShowInternal.h"
#include "platform/dshow/DShowRuntime.h"
#include "platform/win/WinApi.h"

namespace dshow {
namespace {

// Pairs one result code with its message. The text member points at a string literal, so a pointer
// handed out by TextOf stays valid for the whole run and needs no freeing.
struct ErrorText {
  HRESULT code;
  const char* text;
};

// Both exported functions read this one table, so a new row serves the narrow and the wide form
// alike. Success codes (VFW_S_...) have rows too; general codes such as S_OK or E_POINTER have
// none and count as unknown. Keep the texts to ASCII: ErrorTextW widens them one char at a time.
constexpr ErrorText Texts[] = {
    {VFW_E_INVALIDMEDIATYPE, "The media type is not valid."},
    {VFW_E_ENUM_OUT_OF_SYNC, "The enumerated list changed since the enumerator was made."},
    {VFW_E_ALREADY_CONNECTED, "The pin is already connected."},
    {VFW_E_NO_ACCEPTABLE_TYPES, "The pins have no media type in common."},
    {VFW_E_INVALID_DIRECTION, "Two pins of the same direction cannot be connected."},
    {VFW_E_NOT_CONNECTED, "The pin is not connected."},
    {VFW_E_NO_ALLOCATOR, "No sample buffer allocator is available."},
    {VFW_E_RUNTIME_ERROR, "A run-time error occurred."},
    {VFW_E_BUFFER_NOTSET, "No buffer space has been set."},
    {VFW_E_BUFFER_OVERFLOW, "The buffer is not big enough."},
    {VFW_E_BADALIGN, "The alignment is not valid."},
    {VFW_E_ALREADY_COMMITTED, "The allocator cannot change while it is committed."},
    {VFW_E_BUFFERS_OUTSTANDING, "Buffers are still in use."},
    {VFW_E_NOT_COMMITTED, "The allocator is not committed."},
    {VFW_E_SIZENOTSET, "The allocator has no size set."},
    {VFW_E_NO_CLOCK, "No clock is available for synchronisation."},
    {VFW_E_NO_SINK, "No quality sink is available."},
    {VFW_E_NO_INTERFACE, "A required interface is not implemented."},
    {VFW_E_NOT_FOUND, "The object or name was not found."},
    {VFW_E_CANNOT_CONNECT, "No combination of filters connects the pins."},
    {VFW_E_CANNOT_RENDER, "No combination of filters renders the stream."},
    {VFW_E_STATE_CHANGED, "The state changed during the operation."},
    {VFW_E_NOT_STOPPED, "The operation needs the filter graph to be stopped."},
    {VFW_E_NOT_PAUSED, "The operation needs the filter graph to be paused."},
    {VFW_E_NOT_RUNNING, "The operation needs the filter graph to be running."},
    {VFW_E_WRONG_STATE, "The operation is not possible in the current state."},
    {VFW_E_START_TIME_AFTER_END, "The start time is after the end time."},
    {VFW_E_TYPE_NOT_ACCEPTED, "The media type was not accepted."},
    {VFW_E_SAMPLE_REJECTED, "The sample was refused: the filter is not running or is flushing."},
    {VFW_E_SAMPLE_REJECTED_EOS, "The sample was refused after the end of the stream."},
    {VFW_S_DUPLICATE_NAME, "A filter of that name exists already; the name was changed."},
    {VFW_S_STATE_INTERMEDIATE, "The state change has not finished yet."},
    {VFW_E_SAMPLE_TIME_NOT_SET, "The sample has no time stamp."},
    {VFW_E_MEDIA_TIME_NOT_SET, "The sample has no media time."},
    {VFW_E_NOT_IN_GRAPH, "The filter is not in a filter graph."},
    {VFW_E_TIMEOUT, "The operation timed out."},
    {VFW_E_UNKNOWN_FILE_TYPE, "The file type is not recognised."},
    {VFW_S_PARTIAL_RENDER, "Some of the streams could not be rendered."},
    {VFW_E_NO_AUDIO_HARDWARE, "The audio device cannot be opened."},
    {VFW_S_NO_MORE_ITEMS, "There are no more items in the list."},
    {VFW_S_NO_STOP_TIME, "The sample has a start time but no stop time."},
};

// A linear search by exact value; were a code listed twice, the first row would win.
const char* TextOf(HRESULT hr) {
  for (const ErrorText& t : Texts)
    if (t.code == hr)
      return t.text;
  // Both callers turn this null into a return of 0.
  return nullptr;
}

// The characters copied without the terminator; 0 for an unknown code or a
// buffer that cannot hold the whole text.
DWORD ErrorTextA(HRESULT hr, char* buffer, DWORD maxLen) {
  const char* text = TextOf(hr);
  // A null buffer gets the same answer as an unknown code, so the caller cannot tell the two
  // apart.
  if (!text || !buffer)
    return 0;
  const std::size_t n = std::strlen(text);
  // The terminator needs room as well, and nothing is cut short. "The pin is not connected." has
  // 25 characters: a maxLen of 26 returns 25, while a maxLen of 25 returns 0 and leaves the buffer
  // untouched.
  if (n + 1 > maxLen)
    return 0;
  std::memcpy(buffer, text, n + 1);
  return static_cast<DWORD>(n);
}

// Here maxLen and the result count char16_t units, not bytes: the 25-character text needs a maxLen
// of 26, which is 52 bytes of buffer.
DWORD ErrorTextW(HRESULT hr, char16_t* buffer, DWORD maxLen) {
  const char* text = TextOf(hr);
  if (!text || !buffer)
    return 0;
  const std::size_t n = std::strlen(text);  // ASCII texts
  if (n + 1 > maxLen)
    return 0;
  // Running up to and including n copies the terminating zero too.
  for (std::size_t i = 0; i <= n; ++i)
    buffer[i] = static_cast<char16_t>(text[i]);
  return static_cast<DWORD>(n);
}

}  // namespace

// The addresses are stored as void*, so the compiler no longer checks the signatures. A change to
// the parameters or return type of either function still builds here but breaks callers that cast
// the address back to the old form.
void RegisterQuartzModule() {
  win::RegisterModule("quartz.dll", {{"AMGetErrorTextA", reinterpret_cast<void*>(&ErrorTextA)},
                                     {"AMGetErrorTextW", reinterpret_cast<void*>(&ErrorTextW)}});
}

// The name must match the one given to RegisterModule.
void UnregisterQuartzModule() { win::UnregisterModule("quartz.dll"); }

}  // namespace dshow
