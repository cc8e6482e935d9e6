// The value class of double buffers (see TRCGenericBuffer.h for the
// protocol). Arithmetic goes to the handle; operations with a neutral
// constant return at once, so a shared container stays shared. Conversions
// read or write exactly GetSize elements of the caller's array.
#pragma once

#include <cstdint>

#include "generic/TRCGenericBuffer.h"
#include "signal/buffers/TRRealBuffer.h"

class TTRCRealBuffer : public TTRCTypedBuffer<TTRRealBuffer, ITRRealBuffer, double> {
public:
  using TTRCTypedBuffer::TTRCTypedBuffer;
  using TTRCTypedBuffer::operator=;

  void Set(double AValue) { Do([&](TTRRealBuffer& h) { h.SetValue(AValue); }); }
  void Zero() { Do([](TTRRealBuffer& h) { h.Zero(); }); }
  void Add(double AValue);
  void Subtract(double AValue);
  void Multiply(double AValue);
  // Dividing by 0 (or 1) leaves the data as they are.
  void Divide(double AValue);
  void Add(const TTRCRealBuffer& Other) { Do([&](TTRRealBuffer& h) { h.Add(IntfOf(Other)); }); }
  void Subtract(const TTRCRealBuffer& Other) { Do([&](TTRRealBuffer& h) { h.Subtract(IntfOf(Other)); }); }
  void Multiply(const TTRCRealBuffer& Other) { Do([&](TTRRealBuffer& h) { h.Multiply(IntfOf(Other)); }); }
  void Divide(const TTRCRealBuffer& Other) { Do([&](TTRRealBuffer& h) { h.Divide(IntfOf(Other)); }); }
  void Normalize(const TTRCRealBuffer& Source, double Offset, double Factor) {
    Do([&](TTRRealBuffer& h) { h.NormalizeFrom(IntfOf(Source), Offset, Factor); });
  }
  void Normalize(double Offset, double Factor) { Normalize(*this, Offset, Factor); }
  void Threshold(double Level, TTRThresholdType Kind) { Do([&](TTRRealBuffer& h) { h.Threshold(Level, Kind); }); }
  void Threshold(const TTRCRealBuffer& Source, double Level, TTRThresholdType Kind) {
    Do([&](TTRRealBuffer& h) { h.ThresholdFrom(IntfOf(Source), Level, Kind); });
  }
  void Abs() { Do([](TTRRealBuffer& h) { h.Abs(); }); }
  void Sqr() { Do([](TTRRealBuffer& h) { h.Sqr(); }); }
  void Sqrt() { Do([](TTRRealBuffer& h) { h.Sqrt(); }); }
  void Exp() { Do([](TTRRealBuffer& h) { h.Exp(); }); }
  void Ln() { Do([](TTRRealBuffer& h) { h.Ln(); }); }
  void Abs(const TTRCRealBuffer& S) { Do([&](TTRRealBuffer& h) { h.AbsFrom(IntfOf(S)); }); }
  void Sqr(const TTRCRealBuffer& S) { Do([&](TTRRealBuffer& h) { h.SqrFrom(IntfOf(S)); }); }
  void Sqrt(const TTRCRealBuffer& S) { Do([&](TTRRealBuffer& h) { h.SqrtFrom(IntfOf(S)); }); }
  void Exp(const TTRCRealBuffer& S) { Do([&](TTRRealBuffer& h) { h.ExpFrom(IntfOf(S)); }); }
  void Ln(const TTRCRealBuffer& S) { Do([&](TTRRealBuffer& h) { h.LnFrom(IntfOf(S)); }); }
  void Convolve(const TTRCRealBuffer& First, const TTRCRealBuffer& Second) {
    Do([&](TTRRealBuffer& h) { h.Convolve(IntfOf(First), IntfOf(Second)); });
  }
  void Convolve(const TTRCRealBuffer& Other) { Convolve(*this, Other); }
  void AutoCorr(const TTRCRealBuffer& Source, TTRAutoCorrType Kind) {
    Do([&](TTRRealBuffer& h) { h.AutoCorr(IntfOf(Source), Kind); });
  }
  void CrossCorr(const TTRCRealBuffer& First, const TTRCRealBuffer& Second, Integer Lag) {
    Do([&](TTRRealBuffer& h) { h.CrossCorr(IntfOf(First), IntfOf(Second), Lag); });
  }
  void CrossCorr(const TTRCRealBuffer& Other, Integer Lag) { CrossCorr(*this, Other, Lag); }
  // Each element x becomes 20 log10(x / 2^(bits-1)): decibels of full scale
  // of a signed integer of ABits bits.
  void dB(int ABits);

  double Dot(const TTRCRealBuffer& Other) const { return GetHandle()->Dot(IntfOf(Other)); }
  double Max() const { return GetHandle()->GetMaxValue(); }
  double Min() const { return GetHandle()->GetMinValue(); }
  double Max(Integer& Index) const { return GetHandle()->GetMaxIndex(Index); }
  double Min(Integer& Index) const { return GetHandle()->GetMinIndex(Index); }
  double Mean() const { return GetHandle()->Mean(); }
  double StdDev() const { return GetHandle()->StdDev(); }
  double Norm(const TTRCRealBuffer& Other, TTRNormType Kind) const { return GetHandle()->Norm(IntfOf(Other), Kind); }

  void ToInt(std::int32_t* Dest, bool ARound) const { GetHandle()->ToInt(Dest, ARound); }
  void ToFloat(float* Dest) const { GetHandle()->ToSingle(Dest); }
  // x (+ 0.5 when ARound) truncated toward zero, then its low 8 / 16 bits.
  // NaN gives 0; infinities and values beyond the 64-bit range saturate
  // first.
  void ToChar(char* Dest, bool ARound) const;
  void ToShort(std::int16_t* Dest, bool ARound) const;
  void ToDouble(double* Dest) const;
  void FromShort(const std::int16_t* Source) { Do([&](TTRRealBuffer& h) { h.FromShort(Source); }); }
  void FromInt(const std::int32_t* Source) { Do([&](TTRRealBuffer& h) { h.FromInt(Source); }); }
  void FromFloat(const float* Source) { Do([&](TTRRealBuffer& h) { h.FromSingle(Source); }); }
  // Every byte read as a signed 8-bit value.
  void FromChar(const char* Source);
  void FromDouble(const double* Source);

  // Same size and the same bytes (two NaNs of one bit pattern are equal).
  bool IsEqual(const TTRCRealBuffer& Other) const {
    Sync();
    return GetSize() == Other.GetSize() && std::memcmp(Read(), Other.Read(), FByteSize) == 0;
  }
  // Every element equals AValue as a number (never for NaN).
  bool IsEqual(double AValue) const {
    Sync();
    return std::all_of(Read(), Read() + FSize, [AValue](double v) { return v == AValue; });
  }

private:
  template <class F>
  void Do(F&& fn) {
    Forward(std::forward<F>(fn));
  }
};
