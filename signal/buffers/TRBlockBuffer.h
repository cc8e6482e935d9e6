// The buffer of bytes: raw data of any kind, and the universal view of any
// memory buffer as its bytes (CreateUniversal shares the container, no copy).
#pragma once

#include <cstdint>

#include "signal/buffers/TRSimpleDataBuffer.h"

struct ITRBlockBuffer : ITRLinearDataBuffer {
  FV_IID("{1D7F6725-9466-43E9-9B6C-164FAB691FEA}");
  virtual const std::uint8_t* Read() = 0;
  virtual std::uint8_t* Write() = 0;
  virtual std::uint8_t* Modify() = 0;
  virtual void Add(const Ref<ITRBlockBuffer>& Right) = 0;
  virtual void Subtract(const Ref<ITRBlockBuffer>& Right) = 0;
  virtual void Multiply(const Ref<ITRBlockBuffer>& Right) = 0;
  virtual void Divide(const Ref<ITRBlockBuffer>& Right) = 0;
  virtual void SetValue(std::uint8_t AValue) = 0;
  virtual void Zero() = 0;
  virtual bool IsEqualToValue(std::uint8_t AValue) = 0;
  virtual std::uint8_t GetItem(Integer Index) = 0;
  virtual void SetItem(Integer Index, std::uint8_t Value) = 0;
};

class TTRBlockBuffer : public TTRLinearIntf<TTRLinearMemoryBuffer, ITRBlockBuffer> {
public:
  TR_SHELVED_INTERFACES(TTRBlockBuffer, TTRLinearIntf, ITRBlockBuffer, ITRLinearDataBuffer, ITRDataBuffer, ITRData)

  // Shares Other's container, byte size and custom data.
  explicit TTRBlockBuffer(TTRMemoryBuffer* Other) : TTRLinearIntf(Other) {}
  // ASize bytes, contents undefined.
  explicit TTRBlockBuffer(Cardinal ASize = 0);

  static Ref<ITRBlockBuffer> Create() { return CreateSize(0); }
  static Ref<ITRBlockBuffer> CreateSize(Cardinal Size) { return ShelvedOrNew(Size, 1); }
  // Size bytes copied from Data (none when Data is null).
  static Ref<ITRBlockBuffer> CreateData(const void* Data, Cardinal Size);
  // The bytes of any memory buffer handle, whatever its element type.
  static Ref<ITRBlockBuffer> CreateUniversal(ITRData* Other);
  static Ref<ITRBlockBuffer> CreateCopy(ITRBlockBuffer* Other) { return CreateUniversal(Other); }

  Ref<ITRData> MakeCopy() override;
  bool IsEqual(const Ref<ITRDataBuffer>& Other) override;
  Cardinal GetSize() override { return FCharSize; }
  Cardinal GetElementSize() override { return 1; }

  const std::uint8_t* Read() override { return FDataPtr; }
  std::uint8_t* Write() override { return static_cast<std::uint8_t*>(ByteWrite()); }
  std::uint8_t* Modify() override { return static_cast<std::uint8_t*>(ByteModify()); }
  void Add(const Ref<ITRBlockBuffer>& Right) override;
  void Subtract(const Ref<ITRBlockBuffer>& Right) override;
  void Multiply(const Ref<ITRBlockBuffer>& Right) override;
  void Divide(const Ref<ITRBlockBuffer>& Right) override;
  void SetValue(std::uint8_t AValue) override;
  void Zero() override;
  bool IsEqualToValue(std::uint8_t AValue) override;
  std::uint8_t GetItem(Integer Index) override;
  void SetItem(Integer Index, std::uint8_t Value) override;

private:
  int N() { return static_cast<int>(GetSize()); }
};
