// The value class of matrices of doubles. It wraps a TTRRealMatrix over an
// array of rows; a copy is a second handle on the same container, so the
// elements are copied only when one side writes (the handle's copy-on-write).
// Nothing is cached, so PopulateCahces does nothing.
//
// Element access: m[row][col] reads and writes through the proxies below,
// which hold no reference: they must not outlive the matrix value object they
// name. Index errors are the row array's (ERangeError).
#pragma once

#include <optional>

#include "generic/TRCGenericBuffer.h"
#include "signal/buffers/TRRealMatrixBuffer.h"

class TTRCRealMatrixBuffer;

class TTRCRealMatrixBufferRowElement {
public:
  TTRCRealMatrixBufferRowElement(TTRCRealMatrixBuffer& AMatrix, Cardinal ARow, Cardinal ACol)
      : FMatrix(AMatrix), FRow(ARow), FCol(ACol) {}
  operator double() const;
  TTRCRealMatrixBufferRowElement& operator=(double AValue);
  TTRCRealMatrixBufferRowElement& operator=(const TTRCRealMatrixBufferRowElement& Other) {
    return *this = static_cast<double>(Other);
  }

private:
  TTRCRealMatrixBuffer& FMatrix;
  Cardinal FRow;
  Cardinal FCol;
};

class TTRCRealMatrixBufferRow {
public:
  TTRCRealMatrixBufferRow(TTRCRealMatrixBuffer& AMatrix, Cardinal ARow) : FMatrix(AMatrix), FRow(ARow) {}
  TTRCRealMatrixBufferRowElement operator[](Cardinal ACol) const { return {FMatrix, FRow, ACol}; }
  // The number of columns of this row.
  Integer GetCount() const;

private:
  TTRCRealMatrixBuffer& FMatrix;
  Cardinal FRow;
};

class TTRCRealMatrixBuffer : public TTRCDataBuffer {
public:
  TTRCRealMatrixBuffer(int ARows, int ACols);
  // ARows x ACols doubles copied from AData, row after row.
  TTRCRealMatrixBuffer(const double* AData, int ARows, int ACols);
  // Works on the rows of AMatrix.
  explicit TTRCRealMatrixBuffer(const TTRRealMatrix& AMatrix) : FMatrix(AMatrix) { Check(); }
  // Works on the rows of the matrix buffer behind the interface.
  explicit TTRCRealMatrixBuffer(const Ref<ITRRealMatrixBuffer>& ABuffer);
  // A second handle on Other's container: writing either side leaves the
  // other's elements as they were.
  TTRCRealMatrixBuffer(const TTRCRealMatrixBuffer& Other)
      : FMatrix(TTRRealMatrixBuffer::CreateUniversal(Other.FMatrix.GetMatArrayIntf().get())) {}
  TTRCRealMatrixBuffer(TTRCRealMatrixBuffer&& Other) : TTRCRealMatrixBuffer(static_cast<const TTRCRealMatrixBuffer&>(Other)) {}
  // Both assignments are Assign: the wrapped rows take Other's contents.
  TTRCRealMatrixBuffer& operator=(const TTRCRealMatrixBuffer& Other) {
    Assign(Other);
    return *this;
  }
  TTRCRealMatrixBuffer& operator=(TTRCRealMatrixBuffer&& Other) {
    Assign(Other);
    return *this;
  }

  // The wrapped matrix (not a TObject: the rows' array is reached through it).
  TObject* GetPasBuffer() const override { return FMatrix.GetMatArrayIntf()->GetInstance(); }
  const TTRRealMatrix& GetMatrix() const { return FMatrix; }
  Ref<ITRRealBufferArray> GetArray() const { return FMatrix.GetMatArrayIntf(); }
  virtual void Assign(const TTRCRealMatrixBuffer& Other);
  virtual void PopulateCahces() const {}
  virtual Integer GetCount() const { return FMatrix.GetCount(); }

  void Set(double AValue);
  void Add(double AValue);
  void Subtract(double AValue);
  void Multiply(double AValue);
  // Dividing by 0 (or 1) leaves the matrix as it is.
  void Divide(double AValue);
  void Add(const TTRCRealMatrixBuffer& Other);
  void Subtract(const TTRCRealMatrixBuffer& Other);
  void Multiply(const TTRCRealMatrixBuffer& Other);
  void Divide(const TTRCRealMatrixBuffer& Other);
  void Zero();
  bool IsEqual(const TTRCRealMatrixBuffer& Other) const { return FMatrix.IsEqualMatrix(Other.FMatrix); }
  Integer GetCols(Integer ARow) const { return FMatrix.GetColCount(ARow); }
  double GetItem(Cardinal ARow, Cardinal ACol) const { return FMatrix.GetCell(Index(ARow), Index(ACol)); }
  void SetItem(Cardinal ARow, Cardinal ACol, double AValue) { FMatrix.SetCell(Index(ARow), Index(ACol), AValue); }

  TTRCRealMatrixBufferRow operator[](Cardinal ARow) { return {*this, ARow}; }

private:
  void Check() const;
  // Indices beyond the Integer range are out of range for any matrix.
  static Integer Index(Cardinal AIndex);

  TTRRealMatrix FMatrix;
};

inline TTRCRealMatrixBufferRowElement::operator double() const { return FMatrix.GetItem(FRow, FCol); }
inline TTRCRealMatrixBufferRowElement& TTRCRealMatrixBufferRowElement::operator=(double AValue) {
  FMatrix.SetItem(FRow, FCol, AValue);
  return *this;
}
inline Integer TTRCRealMatrixBufferRow::GetCount() const { return FMatrix.GetCols(static_cast<Integer>(FRow)); }
