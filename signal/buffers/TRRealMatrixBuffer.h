// The matrix of doubles, stored row after row. It is seen as an array of rows
// (ITRRealBufferArray: each row handed out as a real buffer copy) and as a raw
// matrix (ITRRealMatrixBuffer). Element-wise operations with another array
// work over the rows and columns both have; Multiply and Divide are element by
// element, not matrix products.
#pragma once

#include "signal/buffers/TRRealBuffer.h"

struct ITRRealBufferArray : ITRData {
  FV_IID("{7917F92D-A6A1-4209-9491-F36F589B1006}");
  virtual void Assign(const Ref<ITRRealBufferArray>& ASource) = 0;
  virtual bool IsEqualArray(const Ref<ITRRealBufferArray>& AOther) = 0;
  virtual Integer GetColumnCount() = 0;
  virtual Integer GetCount() = 0;
  virtual Integer GetColCount(Integer ARow) = 0;
  virtual Ref<ITRRealBuffer> GetRow(Integer ARow) = 0;
  virtual void SetRow(Integer ARow, const Ref<ITRRealBuffer>& ABuffer) = 0;
  virtual double GetCell(Integer ARow, Integer ACol) = 0;
  virtual void SetCell(Integer ARow, Integer ACol, double AValue) = 0;
  virtual void Add(const Ref<ITRRealBufferArray>& ARight) = 0;
  virtual void Subtract(const Ref<ITRRealBufferArray>& ARight) = 0;
  virtual void Multiply(const Ref<ITRRealBufferArray>& ARight) = 0;
  virtual void Divide(const Ref<ITRRealBufferArray>& ARight) = 0;
  virtual void SetValue(double AValue) = 0;
  virtual void AddValue(double AValue) = 0;
  virtual void SubtractValue(double AValue) = 0;
  virtual void MultiplyValue(double AValue) = 0;
  virtual void DivideValue(double AValue) = 0;
  virtual void Zero() = 0;
  virtual void SetSize(Integer ARows, Integer ACols, bool PreserveData) = 0;
};

struct ITRRealMatrixBuffer : ITRRealBufferArray {
  FV_IID("{F3CA41F1-2B7E-49F4-8E08-7B78E6031B57}");
  virtual const double* Read() = 0;
  virtual double* Write() = 0;
  virtual double* Modify() = 0;
  virtual Integer GetCols() = 0;
  virtual Integer GetRows() = 0;
  virtual double GetItem(Integer ARow, Integer ACol) = 0;
  virtual void SetItem(Integer ARow, Integer ACol, double AValue) = 0;
  virtual Ref<ITRRealBuffer> GetRowBuffer(Integer ARow) = 0;
  virtual void SetRowBuffer(Integer ARow, const Ref<ITRRealBuffer>& ABuffer) = 0;
};

// The handle is also a data buffer (its bytes), so the common handle
// operations (Assign of another handle, byte access, copy-on-write) apply.
class TTRRealMatrixBuffer : public TTRBufferIntf<TTRMemoryBuffer, ITRDataBuffer>, public ITRRealMatrixBuffer {
public:
  // Shares Other's container and shape.
  explicit TTRRealMatrixBuffer(TTRRealMatrixBuffer* Other);
  // ARows x ACols elements, contents undefined.
  TTRRealMatrixBuffer(Cardinal ARows, Cardinal ACols);
  // A one-row view of any memory buffer handle (shares its container).
  explicit TTRRealMatrixBuffer(TTRMemoryBuffer* Other);

  static Ref<ITRRealMatrixBuffer> Create() { return CreateSize(0, 0); }
  static Ref<ITRRealMatrixBuffer> CreateSize(Cardinal ARows, Cardinal ACols);
  static Ref<ITRRealMatrixBuffer> CreateData(const double* AData, Cardinal ARows, Cardinal ACols);
  static Ref<ITRRealMatrixBuffer> CreateValue(double AValue, Cardinal ARows, Cardinal ACols);
  static Ref<ITRRealMatrixBuffer> CreateCopy(ITRRealMatrixBuffer* Other);
  // A matrix buffer: shares it. Another array of rows: a new matrix filled
  // from its rows (rows = its count, columns = its column count; shorter rows
  // padded with zeros). Any other memory buffer: a one-row view of its
  // doubles, sharing its container.
  static Ref<ITRRealMatrixBuffer> CreateUniversal(ITRData* Other);
  Ref<ITRRealBufferArray> GetMatArrayIntf() { return Ref<ITRRealBufferArray>(this); }

  // IInterface and ITRData, for both chains of interfaces.
  HRESULT QueryInterface(const GUID& iid, void** obj) noexcept override;
  std::int32_t _AddRef() noexcept override { return AddRefImpl(); }
  std::int32_t _Release() noexcept override { return ReleaseImpl(); }
  TObject* GetInstance() override { return this; }
  Ref<ITRData> MakeCopy() override;
  void AddCustom(const Ref<ITRData>& AData) override { TTRData::AddCustom(AData); }
  Integer GetCustomCount() override { return TTRData::GetCustomCount(); }
  Ref<ITRData> GetCustom(Integer AIndex) override { return TTRData::GetCustom(AIndex); }

  using TTRBufferIntf::Assign;
  // Shares the other handle's container and takes its shape: another
  // matrix's rows and columns, else one row of the other's doubles.
  void Assign(const Ref<ITRDataBuffer>& OtherBuffer) override;
  bool IsEqual(const Ref<ITRDataBuffer>& Other) override;
  Cardinal GetSize() override { return FCharSize / 8; }
  Cardinal GetElementSize() override { return 8; }

  void Assign(const Ref<ITRRealBufferArray>& ASource) override;
  bool IsEqualArray(const Ref<ITRRealBufferArray>& AOther) override;
  Integer GetColumnCount() override { return FCols; }
  Integer GetCount() override { return FRows; }
  Integer GetColCount(Integer ARow) override { return FCols; }
  Ref<ITRRealBuffer> GetRow(Integer ARow) override;
  void SetRow(Integer ARow, const Ref<ITRRealBuffer>& ABuffer) override;
  double GetCell(Integer ARow, Integer ACol) override;
  void SetCell(Integer ARow, Integer ACol, double AValue) override;
  void Add(const Ref<ITRRealBufferArray>& ARight) override;
  void Subtract(const Ref<ITRRealBufferArray>& ARight) override;
  void Multiply(const Ref<ITRRealBufferArray>& ARight) override;
  void Divide(const Ref<ITRRealBufferArray>& ARight) override;
  void SetValue(double AValue) override;
  void AddValue(double AValue) override;
  void SubtractValue(double AValue) override;
  void MultiplyValue(double AValue) override;
  void DivideValue(double AValue) override;
  void Zero() override;
  void SetSize(Integer ARows, Integer ACols, bool PreserveData) override;

  const double* Read() override { return reinterpret_cast<const double*>(FDataPtr); }
  double* Write() override { return static_cast<double*>(ByteWrite()); }
  double* Modify() override { return static_cast<double*>(ByteModify()); }
  Integer GetCols() override { return FCols; }
  Integer GetRows() override { return FRows; }
  double GetItem(Integer ARow, Integer ACol) override { return GetCell(ARow, ACol); }
  void SetItem(Integer ARow, Integer ACol, double AValue) override { SetCell(ARow, ACol, AValue); }
  Ref<ITRRealBuffer> GetRowBuffer(Integer ARow) override { return GetRow(ARow); }
  void SetRowBuffer(Integer ARow, const Ref<ITRRealBuffer>& ABuffer) override { SetRow(ARow, ABuffer); }

private:
  int N() { return static_cast<int>(GetSize()); }
  void CheckCell(Integer ARow, Integer ACol);
  void CheckRow(Integer ARow);
  // Applies op(right row, this row, n) to each row both arrays have.
  template <class Op>
  void RowWise(ITRRealBufferArray* ARight, Op op);

  Integer FCols = 0;
  Integer FRows = 0;
};

// A new real buffer of (Other's column count x row count) elements carrying
// Other's custom data; the values are not copied.
Ref<ITRRealBuffer> CreateBufferArray(ITRRealBufferArray* Other);

// The matrix as the generic components use it: a value wrapper over an array
// of rows.
class TTRRealMatrix {
public:
  explicit TTRRealMatrix(const Ref<ITRRealBufferArray>& AArray) : FArray(AArray) {}
  const Ref<ITRRealBufferArray>& GetMatArrayIntf() const { return FArray; }

  void Assign(const Ref<ITRRealBufferArray>& ASource) { FArray->Assign(ASource); }
  void Add(const Ref<ITRRealBufferArray>& ARight) { FArray->Add(ARight); }
  void Subtract(const Ref<ITRRealBufferArray>& ARight) { FArray->Subtract(ARight); }
  void Multiply(const Ref<ITRRealBufferArray>& ARight) { FArray->Multiply(ARight); }
  void Divide(const Ref<ITRRealBufferArray>& ARight) { FArray->Divide(ARight); }
  void SetValue(double AValue) { FArray->SetValue(AValue); }
  void AddValue(double AValue) { FArray->AddValue(AValue); }
  void SubtractValue(double AValue) { FArray->SubtractValue(AValue); }
  void MultiplyValue(double AValue) { FArray->MultiplyValue(AValue); }
  void DivideValue(double AValue) { FArray->DivideValue(AValue); }
  void Zero() { FArray->Zero(); }
  double GetCell(Integer ARow, Integer ACol) const { return FArray->GetCell(ARow, ACol); }
  void SetCell(Integer ARow, Integer ACol, double AValue) { FArray->SetCell(ARow, ACol, AValue); }
  Integer GetCount() const { return FArray->GetCount(); }
  Integer GetColCount(Integer ARow) const { return FArray->GetColCount(ARow); }
  bool IsEqualMatrix(const TTRRealMatrix& AOther) const { return FArray->IsEqualArray(AOther.FArray); }

private:
  Ref<ITRRealBufferArray> FArray;
};
