/*
 * Supplies the speaker table, compares wave format records at three levels of strictness, cuts
 * channel masks and derives the dependent fields of a record. The comparisons build on one
 * another: the plain one looks at channels, rate and block align, the next adds the mask, and the
 * strictest adds container width and sample kind. FVMakeWaveFormat fills in the independent fields
 * and lets FVCalculateFormat derive the rest.
 */
#include "audio/FVWaveFormat.h"

#include "signal/buffers/TRSimpleDataBuffer.h"

const TFVSpeaker FVSpeakerValues[18] = {
    spFrontLeft,   spFrontRight,   spFrontCenter,   spSubwoofer,        spBackLeft,          spBackRight,
    spFrontLeftOfCenter, spFrontRightOfCenter, spBackCenter, spSideLeft, spSideRight,        spTopCenter,
    spTopFrontLeft, spTopFrontCenter, spTopFrontRight, spTopBackLeft,   spTopBackCenter,     spTopBackRight};

Integer GetFVSpeakerValuesSize() noexcept { return 18; }

TFVSpeaker GetFVSpeakerValues(Integer AIndex) {
  if (AIndex < 0 || AIndex >= 18)
    TRRaiseIndexError("Index out of range = %u", AIndex);
  return FVSpeakerValues[AIndex];
}

bool FVIsStandardFormat(const TFVWaveFormatExtensible* AFormat) noexcept {
  if (!AFormat)
    return false;
  const Cardinal rate = AFormat->Format.nSamplesPerSec;
  if (rate != 44100 && rate != 22050 && rate != 11025 && rate != 8000)
    return false;
  const unsigned bits = AFormat->Format.wBitsPerSample;
  if (bits != 8 && bits != 16)
    return false;
  const unsigned ch = AFormat->Format.nChannels;
  const std::uint32_t mask = AFormat->dwChannelMask;
  return (ch == 2 && mask == 3) || (ch == 1 && (mask == 1 || mask == 3));
}

bool FVIsEqualAudioFormat(const TFVWaveFormatExtensible& A, const TFVWaveFormatExtensible& B) noexcept {
  return FVIsEqualAudioFormatStd(A.Format, B.Format) && A.dwChannelMask == B.dwChannelMask;
}

bool FVIsEqualAudioFormatStd(const tWAVEFORMATEX& A, const tWAVEFORMATEX& B) noexcept {
  return A.nChannels == B.nChannels && A.nSamplesPerSec == B.nSamplesPerSec && A.nBlockAlign == B.nBlockAlign;
}

namespace {

// Brings both record styles to one sub-format GUID, so a plain PCM record and an extensible PCM
// record compare equal. A zero tag and a null sub-format both count as PCM.
GUID SampleKindOf(const TFVWaveFormatExtensible& AFormat) noexcept {
  if (AFormat.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
    return WaveSubFormat(AFormat.Format.wFormatTag ? AFormat.Format.wFormatTag : WAVE_FORMAT_PCM);
  return AFormat.SubFormat == GUID{} ? KSDATAFORMAT_SUBTYPE_PCM : AFormat.SubFormat;
}

}  // namespace

bool FVIsSameSampleStream(const TFVWaveFormatExtensible& A, const TFVWaveFormatExtensible& B) noexcept {
  return FVIsEqualAudioFormat(A, B) && A.Format.wBitsPerSample == B.Format.wBitsPerSample &&
         SampleKindOf(A) == SampleKindOf(B);
}

// Mask 0x3F with 2 channels: bits 0 and 1 are counted, then at k = 2 the result is 0x3F & 3 = 3.
std::uint32_t FVCutSpeakerMask(std::uint32_t AMask, Cardinal AChannels) noexcept {
  Cardinal passed = 0;
  for (unsigned k = 0; k <= 16; ++k) {
    // Tested before bit k is counted, so zero channels give an empty mask at k = 0.
    if (passed >= AChannels)
      return AMask & ((std::uint32_t{1} << k) - 1);
    if (AMask & (std::uint32_t{1} << k))
      ++passed;
  }
  return AMask;
}

// 12 valid bits in stereo at 44100 Hz give a 16-bit container, block align 4 and 176400 bytes per
// second. The order matters: width feeds block align, which feeds the byte rate. A sub-format
// other than PCM is overwritten.
void FVCalculateFormat(TFVWaveFormatExtensible& AFormat) noexcept {
  AFormat.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  AFormat.Format.wBitsPerSample = static_cast<std::uint16_t>(FVContainerBits(AFormat.Samples.wValidBitsPerSample));
  AFormat.Format.nBlockAlign =
      static_cast<std::uint16_t>((AFormat.Format.wBitsPerSample / 8u) * AFormat.Format.nChannels);
  AFormat.Format.nAvgBytesPerSec = AFormat.Format.nSamplesPerSec * AFormat.Format.nBlockAlign;
  AFormat.Format.cbSize = 22;
  AFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
}

TFVWaveFormatExtensible FVMakeWaveFormat(Cardinal ARate, Cardinal AValidBits, Cardinal AChannels,
                                         std::uint32_t AMask) noexcept {
  TFVWaveFormatExtensible f{};
  f.Format.nChannels = static_cast<std::uint16_t>(AChannels);
  f.Format.nSamplesPerSec = ARate;
  f.Samples.wValidBitsPerSample = static_cast<std::uint16_t>(AValidBits);
  f.dwChannelMask = AMask;
  // Needs the rate, valid bits and channels set above. It also supplies the tag, cbSize and
  // sub-format, which the lines below leave alone.
  FVCalculateFormat(f);
  // The container follows the valid bits as passed, not their low 16 bits.
  const Cardinal w = FVContainerBits(AValidBits);
  f.Format.wBitsPerSample = static_cast<std::uint16_t>(w);
  f.Format.nBlockAlign = static_cast<std::uint16_t>((w / 8) * AChannels);
  // Uses the block align after its cut to 16 bits, so the stored byte rate matches the stored
  // field.
  f.Format.nAvgBytesPerSec = ARate * f.Format.nBlockAlign;
  return f;
}

// Works out to block align 1 and 11025 bytes per second.
TFVWaveFormatExtensible FVDefaultWaveFormat() noexcept { return FVMakeWaveFormat(11025, 8, 1, 1); }
