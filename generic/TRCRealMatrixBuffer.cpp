/*
 * Builds matrix value objects and passes their arithmetic on to the wrapped TTRRealMatrix. The
 * changing methods here end with PopulateCahces, which is empty in this class but virtual, so a
 * derived class can refresh what it keeps. An early return for a neutral constant skips that call
 * too.
 */
#include "generic/TRCRealMatrixBuffer.h"

#include <climits>

// Negative dimensions raise ERangeError in TRCCheckedCount before any buffer is created.
TTRCRealMatrixBuffer::TTRCRealMatrixBuffer(int ARows, int ACols)
    : FMatrix(TTRRealMatrixBuffer::CreateSize(TRCCheckedCount(ARows), TRCCheckedCount(ACols))) {}

TTRCRealMatrixBuffer::TTRCRealMatrixBuffer(const double* AData, int ARows, int ACols)
    : FMatrix(TTRRealMatrixBuffer::CreateData(AData, TRCCheckedCount(ARows), TRCCheckedCount(ACols))) {}

TTRCRealMatrixBuffer::TTRCRealMatrixBuffer(const Ref<ITRRealMatrixBuffer>& ABuffer) : FMatrix(ABuffer) { Check(); }

void TTRCRealMatrixBuffer::Check() const {
  // GetPasBuffer dereferences the row array without a test, so a matrix that has none is refused
  // at construction.
  if (!FMatrix.GetMatArrayIntf())
    throw EInvalidPointer("A matrix value object needs a matrix buffer");
}

Integer TTRCRealMatrixBuffer::Index(Cardinal AIndex) {
  // A larger value would turn negative in the cast: -1 passed as a Cardinal arrives as 4294967295
  // and is reported as such.
  if (AIndex > static_cast<Cardinal>(INT_MAX))
    TRRaiseIndexError("Index out of range = %u", AIndex);
  return static_cast<Integer>(AIndex);
}

void TTRCRealMatrixBuffer::Assign(const TTRCRealMatrixBuffer& Other) {
  if (&Other == this)
    return;
  // Other's rows are assigned into the matrix already wrapped; FMatrix is not rebound to them.
  FMatrix.Assign(Other.FMatrix.GetMatArrayIntf());
  PopulateCahces();
}

void TTRCRealMatrixBuffer::Set(double AValue) {
  FMatrix.SetValue(AValue);
  PopulateCahces();
}
void TTRCRealMatrixBuffer::Add(double AValue) {
  if (AValue == 0.0)
    return;
  FMatrix.AddValue(AValue);
  PopulateCahces();
}
void TTRCRealMatrixBuffer::Subtract(double AValue) {
  if (AValue == 0.0)
    return;
  FMatrix.SubtractValue(AValue);
  PopulateCahces();
}
void TTRCRealMatrixBuffer::Multiply(double AValue) {
  if (AValue == 1.0)
    return;
  FMatrix.MultiplyValue(AValue);
  PopulateCahces();
}
void TTRCRealMatrixBuffer::Divide(double AValue) {
  if (AValue == 0.0 || AValue == 1.0)
    return;
  FMatrix.DivideValue(AValue);
  PopulateCahces();
}
void TTRCRealMatrixBuffer::Add(const TTRCRealMatrixBuffer& Other) {
  // GetArray returns a counted reference, which keeps Other's rows alive for the length of the
  // call.
  FMatrix.Add(Other.GetArray());
  PopulateCahces();
}
void TTRCRealMatrixBuffer::Subtract(const TTRCRealMatrixBuffer& Other) {
  FMatrix.Subtract(Other.GetArray());
  PopulateCahces();
}
void TTRCRealMatrixBuffer::Multiply(const TTRCRealMatrixBuffer& Other) {
  FMatrix.Multiply(Other.GetArray());
  PopulateCahces();
}
void TTRCRealMatrixBuffer::Divide(const TTRCRealMatrixBuffer& Other) {
  FMatrix.Divide(Other.GetArray());
  PopulateCahces();
}
void TTRCRealMatrixBuffer::Zero() {
  FMatrix.Zero();
  PopulateCahces();
}
