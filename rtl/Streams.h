// Byte streams: the abstract TStream, files and memory.
//
// Ownership: a stream owns its buffer or file handle and releases it when freed.
// Read and Write move at most Count bytes and return how many; ReadBuffer and
// WriteBuffer move exactly Count or raise EReadError / EWriteError. A file
// stream's Read raises EReadError when the file cannot be read (a short count
// means its end).
#pragma once

#include "rtl/System.h"

#include <cstdio>
#include <vector>

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
  virtual Int64 Read(void* Buffer, Int64 Count) = 0;
  virtual Int64 Write(const void* Buffer, Int64 Count) = 0;
  virtual Int64 Seek(Int64 Offset, TSeekOrigin Origin) = 0;

  Int64 Position() { return Seek(0, soCurrent); }
  void SetPosition(Int64 Pos) { Seek(Pos, soBeginning); }
  virtual Int64 Size();
  virtual void SetSize(Int64 NewSize);

  void ReadBuffer(void* Buffer, Int64 Count);
  void WriteBuffer(const void* Buffer, Int64 Count);
  // Copies Count bytes from Source (0: all of Source, from its beginning).
  Int64 CopyFrom(TStream* Source, Int64 Count);

  // The rest of the stream from the current position, as bytes or text.
  std::vector<Byte> ReadAllBytes();
  String ReadAllText();
  void WriteText(std::string_view Text) { WriteBuffer(Text.data(), static_cast<Int64>(Text.size())); }
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  Int64 Size() override { return static_cast<Int64>(FData.size()); }
  void SetSize(Int64 NewSize) override;

  Byte* Memory() { return FData.data(); }
  const std::vector<Byte>& Bytes() const { return FData; }
  void Clear();
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream);
  void LoadFromFile(const String& FileName);
  // Raises EWriteError when the data cannot be written (the old file is then
  // kept), EFCreateError when the file cannot be made.
  void SaveToFile(const String& FileName);

private:
  // Resizes the data; false, with the data as it was, when memory runs out.
  bool ResizeData(Int64 NewSize);

  std::vector<Byte> FData;
  Int64 FPosition = 0;
};

// A memory stream made from, and read back as, a string.
class TStringStream : public TMemoryStream {
public:
  explicit TStringStream(std::string_view Data = {});
  String DataString() const { return String(Bytes().begin(), Bytes().end()); }
};

// File modes: one of fmCreate / fmOpenRead / fmOpenWrite / fmOpenReadWrite.
constexpr Word fmCreate = 0xFF00;
constexpr Word fmOpenRead = 0x0000;
constexpr Word fmOpenWrite = 0x0001;
constexpr Word fmOpenReadWrite = 0x0002;

class TFileStream : public TStream {
public:
  // Raises EFCreateError / EFOpenError when the file cannot be made or opened.
  TFileStream(const String& FileName, Word Mode);
  ~TFileStream() override;
  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  void SetSize(Int64 NewSize) override;
  const String& FileName() const { return FFileName; }

private:
  String FFileName;
  std::FILE* FFile = nullptr;
};

// Writes Size bytes of Data as the whole of FileName through a new file
// beside it, which then takes the name: a write that fails (a full disk)
// leaves what the file held before. An existing file keeps its permissions,
// and a symbolic link its target, which is the file replaced. False, with
// errno set and nothing left behind, when a step fails.
bool WriteFileReplacing(const String& FileName, const void* Data, std::size_t Size);
