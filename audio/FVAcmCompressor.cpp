/*
 * Chains compression manager streams so that each stage's output becomes the next stage's input.
 * OpenCompressor decides once whether the two PCM stages are needed, and Run follows that choice
 * for every block. The work buffers alternate: stage 1 writes the first, stage 2 the second and
 * stage 3 the first again, so no stage reads and writes the same one. Each stage also keeps its
 * own start flag and leftover bytes between calls, which CompressEnd finishes off.
 */
#include "audio/FVAcmCompressor.h"

#include <cstring>

namespace {

// The PCM form the manager suggests for AFormat.
MMRESULT SuggestPcm(const WAVEFORMATEX* AFormat, WAVEFORMATEX& APcm) {
  // Only the format tag is fixed here; the flag leaves channels, rate and sample size to the
  // manager.
  APcm = WAVEFORMATEX{};
  APcm.wFormatTag = WAVE_FORMAT_PCM;
  return acmFormatSuggest(nullptr, AFormat, &APcm, sizeof(APcm), ACM_FORMATSUGGESTF_WFORMATTAG);
}

// Equal channels, rate and block align.
bool IsEqualStd(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec && a.nBlockAlign == b.nBlockAlign;
}

// Whether a source can go to stage 3 as it is: plain PCM in exactly the
// destination's PCM form.
bool IsThatPcm(const WAVEFORMATEX& source, const WAVEFORMATEX& pcm) {
  // The tag matters: a compressed source can have a suggested PCM form equal to the destination's,
  // yet its own bytes still need decoding.
  return source.wFormatTag == WAVE_FORMAT_PCM && IsEqualStd(source, pcm) && source.wBitsPerSample == pcm.wBitsPerSample;
}

}  // namespace

TFVAcmCompressor::TFVAcmCompressor()
    : FCompressionBuffer1(TFVAudioBuffer::Create()), FCompressionBuffer2(TFVAudioBuffer::Create()) {}

TFVAcmCompressor::~TFVAcmCompressor() { CloseCompressor(); }

bool TFVAcmCompressor::OpenStage(HACMSTREAM& AStream, const WAVEFORMATEX* AFrom, const WAVEFORMATEX* ATo) {
  const MMRESULT r = acmStreamOpen(&AStream, nullptr, AFrom, ATo, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
  if (r != MMSYSERR_NOERROR) {
    // A null handle makes CloseCompressor skip this stage and, for stage 3, makes GetOpened false.
    AStream = nullptr;
    Fail(r);
    return false;
  }
  return true;
}

bool TFVAcmCompressor::OpenCompressor(const WAVEFORMATEX* ASource, const WAVEFORMATEX* ADest) {
  CloseCompressor();
  FLastResult = MMSYSERR_NOERROR;
  // False means the stage has still to send its start flag, so a new chain begins with all three
  // false.
  FFirstBuffer1 = FFirstBuffer2 = FFirstBuffer3 = false;
  if (!ASource || !ADest) {
    Fail(MMSYSERR_INVALPARAM);
    return false;
  }
  WAVEFORMATEX sourcePcm, destPcm;
  if (MMRESULT r = SuggestPcm(ASource, sourcePcm); r != MMSYSERR_NOERROR) {
    Fail(r);
    return false;
  }
  if (MMRESULT r = SuggestPcm(ADest, destPcm); r != MMSYSERR_NOERROR) {
    Fail(r);
    return false;
  }
  // A source that is not itself the destination's PCM form (another rate or
  // layout, or compressed) needs stages 1 and 2: stage 3 only takes PCM.
  FNeedsConvertion = !IsEqualStd(sourcePcm, destPcm) || !IsThatPcm(*ASource, destPcm);
  bool ok = true;
  if (FNeedsConvertion)
    ok = OpenStage(Step1Stream, ASource, &sourcePcm) && OpenStage(Step2Stream, &sourcePcm, &destPcm);
  if (ok)
    ok = OpenStage(Step3Stream, &destPcm, ADest);
  if (!ok) {
    // A later stage can fail after earlier ones opened, so the whole chain is closed, never left
    // half open.
    const MMRESULT r = FLastResult;
    CloseCompressor();
    FLastResult = r;
  }
  return ok;
}

// Handles become null once closed, so a repeated call, or the destructor after it, closes nothing
// twice. The leftovers go too, as they belong to the old source format.
void TFVAcmCompressor::CloseCompressor() {
  for (HACMSTREAM* s : {&Step1Stream, &Step2Stream, &Step3Stream}) {
    if (*s)
      acmStreamClose(*s, 0);
    *s = nullptr;
  }
  FPending1.clear();
  FPending2.clear();
  FPending3.clear();
}

bool TFVAcmCompressor::CompressStream(const std::uint8_t* AIn, std::uint32_t ASize, HACMSTREAM AStream, bool& AFirst,
                                      std::vector<std::uint8_t>& APending, const Ref<IFVAudioBuffer>& AOutBuffer,
                                      Integer& AOutSize, bool AEnd) {
  AOutSize = 0;
  if (!AStream)
    return true;
  // What the stage kept from the last call goes first.
  const std::uint8_t* src = AIn;
  std::uint32_t size = ASize;
  if (!APending.empty()) {
    // Joined in a separate vector because APending is rewritten below while src still points at
    // the joined bytes.
    FScratch.assign(APending.begin(), APending.end());
    FScratch.insert(FScratch.end(), AIn, AIn + ASize);
    src = FScratch.data();
    size = static_cast<std::uint32_t>(FScratch.size());
  }
  // With AEnd the call goes on even without input, so that the codec can release what it holds.
  if (size == 0 && !AEnd)
    return true;

  std::uint32_t outSize = 0;
  if (MMRESULT r = acmStreamSize(AStream, size, &outSize, ACM_STREAMSIZEF_SOURCE); r != MMSYSERR_NOERROR) {
    Fail(r);
    return false;
  }
  if (outSize == 0)
    outSize = 1;  // nothing to produce; the stream still needs a destination
  // The buffer only grows and is reused, so it may be larger than the result; AOutSize alone tells
  // how many bytes count.
  if (AOutBuffer->GetByteSize() < outSize)
    AOutBuffer->Resize(outSize, false);

  ACMSTREAMHEADER hdr{};
  hdr.cbStruct = sizeof(hdr);
  hdr.pbSrc = const_cast<std::uint8_t*>(src);
  hdr.cbSrcLength = size;
  hdr.pbDst = AOutBuffer->Write();
  hdr.cbDstLength = AOutBuffer->GetByteSize();
  if (MMRESULT r = acmStreamPrepareHeader(AStream, &hdr, 0); r != MMSYSERR_NOERROR) {
    Fail(r);
    return false;
  }
  // Block align makes the stream take whole blocks only. With 4-byte blocks and 10 bytes, 8 are
  // used and 2 kept; 6 more bytes next time make 8, and nothing is left.
  std::uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN;
  if (!AFirst) {
    flags |= ACM_STREAMCONVERTF_START;
    AFirst = true;
  }
  if (AEnd)
    flags = (flags & ~ACM_STREAMCONVERTF_BLOCKALIGN) | ACM_STREAMCONVERTF_END;  // the short last block too
  const MMRESULT r = acmStreamConvert(AStream, &hdr, flags);
  // Unprepared before the result is checked, so the failure path releases the header as well.
  acmStreamUnprepareHeader(AStream, &hdr, 0);
  if (r != MMSYSERR_NOERROR) {
    Fail(r);
    APending.clear();
    return false;
  }
  AOutSize = static_cast<Integer>(hdr.cbDstLengthUsed);
  // Keep what was not consumed for the next call (nothing after the end).
  if (AEnd || hdr.cbSrcLengthUsed >= size) {
    APending.clear();
  } else {
    // Copied because src points at the caller's memory or at FScratch, and neither is kept for the
    // next call.
    std::vector<std::uint8_t> rest(src + hdr.cbSrcLengthUsed, src + size);
    APending.swap(rest);
  }
  return true;
}

void TFVAcmCompressor::Run(const std::uint8_t* AIn, std::uint32_t ASize, Ref<IFVAudioBuffer>& AOutBuffer,
                           Integer& AOutSize, bool AEnd) {
  AOutSize = 0;
  // Set before the open check, so the caller gets a buffer, with size 0, even when no chain is
  // open.
  AOutBuffer = FCompressionBuffer1;
  if (!GetOpened())
    return;
  Integer size = 0;
  bool ok = true;
  if (FNeedsConvertion) {
    // The size goes in by value and comes back by reference, so a stage can zero it without losing
    // its input length. A stage that yields 0 bytes makes the next one return at once, except at
    // the end, when each stage is flushed in turn.
    ok = CompressStream(AIn, ASize, Step1Stream, FFirstBuffer1, FPending1, FCompressionBuffer1, size, AEnd) &&
         CompressStream(FCompressionBuffer1->Read(), static_cast<std::uint32_t>(size), Step2Stream, FFirstBuffer2,
                        FPending2, FCompressionBuffer2, size, AEnd) &&
         CompressStream(FCompressionBuffer2->Read(), static_cast<std::uint32_t>(size), Step3Stream, FFirstBuffer3,
                        FPending3, FCompressionBuffer1, size, AEnd);
  } else {
    ok = CompressStream(AIn, ASize, Step3Stream, FFirstBuffer3, FPending3, FCompressionBuffer1, size, AEnd);
  }
  // A stage that failed leaves no output: the bytes of an earlier stage are
  // not the destination format.
  AOutSize = ok ? size : 0;
  AOutBuffer = FCompressionBuffer1;
  if (AEnd)
    FFirstBuffer1 = FFirstBuffer2 = FFirstBuffer3 = false;
}

void TFVAcmCompressor::CompressBuffer(const Ref<IFVAudioBuffer>& AInBuffer, Ref<IFVAudioBuffer>& AOutBuffer,
                                      Integer& AOutSize) {
  if (!AInBuffer) {
    AOutSize = 0;
    AOutBuffer = FCompressionBuffer1;
    return;
  }
  Run(AInBuffer->Read(), AInBuffer->GetByteSize(), AOutBuffer, AOutSize, false);
}

void TFVAcmCompressor::CompressEnd(Ref<IFVAudioBuffer>& AOutBuffer, Integer& AOutSize) {
  Run(nullptr, 0, AOutBuffer, AOutSize, true);
}
