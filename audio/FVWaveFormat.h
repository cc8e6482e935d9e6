// The wave format record of the audio line, the speaker positions of its
// channel mask and the format tests. Every audio buffer carries one record at
// the start of its storage block; start operations, format properties and the
// device outputs hold one by value.
//
// The record is the 40-byte extensible wave format of platform/mm (packed,
// little-endian), so a format of the audio line goes to a device or a file as
// it stands. Everything here is a plain value or a pure function: no state, no
// locks, callable from any thread.
#pragma once

#include <cstdint>

#include "platform/mm/MMTypes.h"
#include "rtl/System.h"
#include "rtl/TypInfo.h"

using tWAVEFORMATEX = WAVEFORMATEX;
using TFVWaveFormatExtensible = WAVEFORMATEXTENSIBLE;
using PFVWaveFormatExtensible = TFVWaveFormatExtensible*;

// KSDATAFORMAT_SUBTYPE_PCM (integer PCM) comes with the record from
// platform/mm/MMTypes.h.

// The header size of every format the audio line writes (cbSize 22 + 18).
inline constexpr Cardinal FVHeaderSize = 40;

// The 18 speaker positions in the bit order of the channel mask.
FV_ENUM(TFVSpeaker, spFrontLeft, spFrontRight, spFrontCenter, spSubwoofer, spBackLeft, spBackRight,
        spFrontLeftOfCenter, spFrontRightOfCenter, spBackCenter, spSideLeft, spSideRight, spTopCenter,
        spTopFrontLeft, spTopFrontCenter, spTopFrontRight, spTopBackLeft, spTopBackCenter, spTopBackRight)

// A set of speakers; its bit pattern is the record's dwChannelMask (bits above
// 17 are kept as they come).
using TFVSpeakers = TSet<TFVSpeaker>;

inline TFVSpeakers FVSpeakersOf(std::uint32_t AMask) noexcept { return TFVSpeakers::FromBits(AMask); }
inline std::uint32_t FVMaskOf(TFVSpeakers ASpeakers) noexcept {
  return static_cast<std::uint32_t>(ASpeakers.Bits());
}

// The speakers in ordinal order: every walk that pairs the channels of two
// buffers goes through this table from entry 0 to entry 17.
extern const TFVSpeaker FVSpeakerValues[18];
Integer GetFVSpeakerValuesSize() noexcept;
// Entry AIndex of the table; raises ERangeError "Index out of range = %u"
// outside 0..17.
TFVSpeaker GetFVSpeakerValues(Integer AIndex);

// True for formats a consumer of the plain 18-byte record can take: 44100,
// 22050, 11025 or 8000 Hz; 8 or 16 bits; stereo with mask 3 or mono with mask
// 1 or 3. Tag, valid bits and sub-format are not examined. False for nullptr.
bool FVIsStandardFormat(const TFVWaveFormatExtensible* AFormat) noexcept;
// Channels, rate, block align and channel mask equal.
bool FVIsEqualAudioFormat(const TFVWaveFormatExtensible& A, const TFVWaveFormatExtensible& B) noexcept;
// Channels, rate and block align equal.
bool FVIsEqualAudioFormatStd(const tWAVEFORMATEX& A, const tWAVEFORMATEX& B) noexcept;
// FVIsEqualAudioFormat, and the same container width and kind of samples (the
// sub-format of an extensible record, else the tag; none is PCM): a stream
// in A may go on as one in B.
bool FVIsSameSampleStream(const TFVWaveFormatExtensible& A, const TFVWaveFormatExtensible& B) noexcept;

// The container width for a number of valid bits: the next multiple of 8
// (12 gives 16, 20 gives 24; 0 gives 0).
constexpr Cardinal FVContainerBits(Cardinal AValidBits) noexcept {
  return AValidBits % 8 == 0 ? AValidBits : (AValidBits / 8 + 1) * 8;
}

// The lowest AChannels speakers: (1 shl (AChannels mod 32)) - 1 (0 for 0 or 32).
constexpr std::uint32_t FVLowestSpeakers(Cardinal AChannels) noexcept {
  return (std::uint32_t{1} << (AChannels % 32)) - 1;
}

// AMask cut to its lowest AChannels speakers, walking bits 0 to 16: a mask with
// fewer set bits there, or whose AChannels-th set bit is bit 16, stays whole.
std::uint32_t FVCutSpeakerMask(std::uint32_t AMask, Cardinal AChannels) noexcept;

// The record of the audio line for a rate, valid bits, channel count and mask:
// tag 0xFFFE, container width from the valid bits, block align and byte rate
// derived, cbSize 22, PCM sub-format; 16-bit fields keep the low 16 bits.
TFVWaveFormatExtensible FVMakeWaveFormat(Cardinal ARate, Cardinal AValidBits, Cardinal AChannels,
                                         std::uint32_t AMask) noexcept;
// Recomputes the derived fields of AFormat (tag, container width, block align,
// byte rate, cbSize, sub-format) from its rate, valid bits and channels.
void FVCalculateFormat(TFVWaveFormatExtensible& AFormat) noexcept;

// The default format of a buffer made without one: mono, 8 bits, 11025 Hz.
TFVWaveFormatExtensible FVDefaultWaveFormat() noexcept;
