// The wave-out and wave-in device API: numbered devices plus the mapper, a
// function callback per open device, caller-owned block headers.
//
// Handles are looked up in a table on every call: a closed or made-up handle
// answers MMSYSERR_INVALHANDLE. Callbacks run on a device thread, or on the
// calling thread from inside open, write, pause, reset, stop and close, and
// never while this layer holds a lock that any of these calls needs, so a
// callback may call back into the API. A callback must not block waiting for
// a thread that is itself inside reset or close of the same handle. Once
// close has returned, no callback for that handle runs any more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mm/MMTypes.h"

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using DWORD_PTR = std::uintptr_t;
using UINT_PTR = std::uintptr_t;

struct HWAVEOUT__;
struct HWAVEIN__;
using HWAVEOUT = HWAVEOUT__*;
using HWAVEIN = HWAVEIN__*;
using LPHWAVEOUT = HWAVEOUT*;
using LPHWAVEIN = HWAVEIN*;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

// Open flags.
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
constexpr DWORD WAVE_ALLOWSYNC = 0x0002;
constexpr DWORD WAVE_MAPPED = 0x0004;
constexpr DWORD WAVE_FORMAT_DIRECT = 0x0008;
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD CALLBACK_TASK = 0x00020000;
constexpr DWORD CALLBACK_THREAD = CALLBACK_TASK;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD CALLBACK_EVENT = 0x00050000;

// Callback messages.
constexpr UINT MM_WOM_OPEN = 0x3BB;
constexpr UINT MM_WOM_CLOSE = 0x3BC;
constexpr UINT MM_WOM_DONE = 0x3BD;
constexpr UINT MM_WIM_OPEN = 0x3BE;
constexpr UINT MM_WIM_CLOSE = 0x3BF;
constexpr UINT MM_WIM_DATA = 0x3C0;
constexpr UINT WOM_OPEN = MM_WOM_OPEN;
constexpr UINT WOM_CLOSE = MM_WOM_CLOSE;
constexpr UINT WOM_DONE = MM_WOM_DONE;
constexpr UINT WIM_OPEN = MM_WIM_OPEN;
constexpr UINT WIM_CLOSE = MM_WIM_CLOSE;
constexpr UINT WIM_DATA = MM_WIM_DATA;

// Header flags.
constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_BEGINLOOP = 0x04;
constexpr DWORD WHDR_ENDLOOP = 0x08;
constexpr DWORD WHDR_INQUEUE = 0x10;

// One block of samples. The caller owns the header and the data; from a
// write (or add) until its done callback the device reads (or fills) lpData.
struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;  // looping is not supported: every block plays once
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;
static_assert(sizeof(WAVEHDR) == 48);

constexpr std::size_t MAXPNAMELEN = 32;

struct WAVEOUTCAPSW {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  char16_t szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
};
static_assert(sizeof(WAVEOUTCAPSW) == 84);

struct WAVEINCAPSW {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  char16_t szPname[MAXPNAMELEN];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
};
static_assert(sizeof(WAVEINCAPSW) == 80);

// dwFormats bits for the common rates (11.025, 22.05, 44.1, 96 kHz x mono/stereo x 8/16 bits).
constexpr DWORD WAVE_FORMAT_1M08 = 0x00000001, WAVE_FORMAT_1S08 = 0x00000002, WAVE_FORMAT_1M16 = 0x00000004,
                WAVE_FORMAT_1S16 = 0x00000008, WAVE_FORMAT_2M08 = 0x00000010, WAVE_FORMAT_2S08 = 0x00000020,
                WAVE_FORMAT_2M16 = 0x00000040, WAVE_FORMAT_2S16 = 0x00000080, WAVE_FORMAT_4M08 = 0x00000100,
                WAVE_FORMAT_4S08 = 0x00000200, WAVE_FORMAT_4M16 = 0x00000400, WAVE_FORMAT_4S16 = 0x00000800,
                WAVE_FORMAT_96M08 = 0x00010000, WAVE_FORMAT_96S08 = 0x00020000, WAVE_FORMAT_96M16 = 0x00040000,
                WAVE_FORMAT_96S16 = 0x00080000;
// dwSupport bits.
constexpr DWORD WAVECAPS_PITCH = 0x0001, WAVECAPS_PLAYBACKRATE = 0x0002, WAVECAPS_VOLUME = 0x0004,
                WAVECAPS_LRVOLUME = 0x0008, WAVECAPS_SYNC = 0x0010, WAVECAPS_SAMPLEACCURATE = 0x0020;

// Positions: TIME_BYTES and TIME_SAMPLES are answered; any other asked type
// is answered in bytes, with wType changed to say so.
constexpr UINT TIME_MS = 0x0001, TIME_SAMPLES = 0x0002, TIME_BYTES = 0x0004, TIME_SMPTE = 0x0008,
               TIME_MIDI = 0x0010, TIME_TICKS = 0x0020;
struct MMTIME {
  UINT wType;
  union {
    DWORD ms;
    DWORD sample;
    DWORD cb;
    DWORD ticks;
    std::uint8_t smpte[8];
    DWORD midi;
  } u;
};
using LPMMTIME = MMTIME*;

using WaveOutProc = void (*)(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR dwParam2);
using WaveInProc = void (*)(HWAVEIN hwi, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1, DWORD_PTR dwParam2);

// Wave out. Device identifiers are 0..waveOutGetNumDevs()-1 or WAVE_MAPPER
// (the default device). Blocks come back with MM_WOM_DONE (dwParam1 = the
// header) exactly once each, in write order, after they have played.
UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsW(UINT_PTR uDeviceID, WAVEOUTCAPSW* pwoc, UINT cbwoc);
MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
// Halts playback at once, keeping the position and the queued blocks.
MMRESULT waveOutPause(HWAVEOUT hwo);
// Resumes a paused device; succeeds on a running one too.
MMRESULT waveOutRestart(HWAVEOUT hwo);
// Returns every queued block as done, in order, and sets the position to 0.
// A paused device stays paused, a running one stays running. When it
// returns, the done callbacks of those blocks have run (called from inside a
// callback, they run as soon as that callback returns).
MMRESULT waveOutReset(HWAVEOUT hwo);
// WAVERR_STILLPLAYING while blocks are queued; else MM_WOM_CLOSE, and the
// handle is invalid from then on.
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt);

// Wave in: the mirror set. Added buffers are filled in order once started;
// each comes back with MM_WIM_DATA and dwBytesRecorded set. A device that
// fails for good returns them at once with what they hold; adds and starts
// then answer MMSYSERR_NODRIVER (stop, reset and close still work).
UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsW(UINT_PTR uDeviceID, WAVEINCAPSW* pwic, UINT cbwic);
MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
// Stops capturing; a partly filled buffer comes back, empty ones stay queued.
MMRESULT waveInStop(HWAVEIN hwi);
// Stops capturing and returns every queued buffer, in order (dwBytesRecorded
// may be less than the length, or 0). When it returns, their callbacks have
// run and the device touches none of them again.
MMRESULT waveInReset(HWAVEIN hwi);
MMRESULT waveInClose(HWAVEIN hwi);
MMRESULT waveInGetPosition(HWAVEIN hwi, LPMMTIME pmmt, UINT cbmmt);
