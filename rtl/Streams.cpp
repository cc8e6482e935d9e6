#include "rtl/Streams.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Int64 TStream::Size() {
  Int64 pos = Seek(0, soCurrent);
  Int64 size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(Int64 NewSize) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* Buffer, Int64 Count) {
  if (Count < 0 || (Count != 0 && Read(Buffer, Count) != Count))
    throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, Int64 Count) {
  if (Count < 0 || (Count != 0 && Write(Buffer, Count) != Count))
    throw EWriteError("Stream write error");
}

Int64 TStream::CopyFrom(TStream* Source, Int64 Count) {
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  if (Count < 0)
    throw EReadError("Stream read error");
  Int64 result = Count;
  std::vector<Byte> buf(static_cast<std::size_t>(std::min<Int64>(Count, 64 * 1024)));
  while (Count > 0) {
    Int64 n = std::min<Int64>(Count, static_cast<Int64>(buf.size()));
    Source->ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    Count -= n;
  }
  return result;
}

std::vector<Byte> TStream::ReadAllBytes() {
  std::vector<Byte> out;
  Byte buf[16384];
  for (;;) {
    Int64 n = Read(buf, sizeof buf);
    if (n <= 0)
      break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

String TStream::ReadAllText() {
  auto b = ReadAllBytes();
  return String(b.begin(), b.end());
}

// ---------------------------------------------------------------- memory
Int64 TMemoryStream::Read(void* Buffer, Int64 Count) {
  Int64 size = Size();
  if (Count <= 0 || FPosition >= size)
    return 0;
  Int64 n = std::min(Count, size - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

Int64 TMemoryStream::Write(const void* Buffer, Int64 Count) {
  // An end past the Int64 range cannot be held: nothing is written.
  if (Count <= 0 || Count > std::numeric_limits<Int64>::max() - FPosition)
    return 0;
  Int64 end = FPosition + Count;
  // More than the memory holds: nothing is written (WriteBuffer raises).
  if (end > Size() && !ResizeData(end))
    return 0;
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition = end;
  return Count;
}

Int64 TMemoryStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  Int64 base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : Size();
  Int64 pos;
  // Past the Int64 range the position stays at its limit instead of
  // wrapping around to a negative one (and so to the start).
  if (__builtin_add_overflow(base, Offset, &pos))
    pos = Offset < 0 ? 0 : std::numeric_limits<Int64>::max();
  if (pos < 0)
    pos = 0;
  FPosition = pos;
  return FPosition;
}

bool TMemoryStream::ResizeData(Int64 NewSize) {
  try {
    FData.resize(static_cast<std::size_t>(NewSize));
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

void TMemoryStream::SetSize(Int64 NewSize) {
  if (NewSize < 0)
    NewSize = 0;
  if (!ResizeData(NewSize))
    throw EStreamError("Out of memory while expanding memory stream");
  if (FPosition > NewSize)
    FPosition = NewSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  Stream->SetPosition(0);
  Int64 n = Stream->Size();
  if (n < 0)
    throw EReadError("Stream read error");
  // Read aside: a load that fails leaves this stream as it was. The size the
  // source reports is not trusted with the memory: past a first block it is
  // taken a piece at a time, each read before the next is made.
  constexpr Int64 kPiece = Int64(1) << 20;
  std::vector<Byte> data;
  try {
    data.reserve(static_cast<std::size_t>(std::min(n, Int64(1) << 26)));
    for (Int64 done = 0; done < n;) {
      const Int64 k = std::min(n - done, kPiece);
      data.resize(static_cast<std::size_t>(done + k));
      Stream->ReadBuffer(data.data() + done, k);
      done += k;
    }
  } catch (const std::bad_alloc&) {
    throw EStreamError("Out of memory while loading memory stream");
  } catch (const std::length_error&) {
    throw EStreamError("Out of memory while loading memory stream");
  }
  FData.swap(data);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream* Stream) { Stream->WriteBuffer(FData.data(), Size()); }

void TMemoryStream::LoadFromFile(const String& FileName) {
  std::unique_ptr<TFileStream, TObjectFree> f(Create<TFileStream>(FileName, fmOpenRead));
  LoadFromStream(f.get());
}

void TMemoryStream::SaveToFile(const String& FileName) {
  // A file is replaced through a new one beside it, so that a write that
  // fails (a full disk) leaves what it held. A device or pipe, a file with
  // other links, and one whose directory takes no new file are written in
  // place, as before.
  struct stat st {};
  const bool exists = ::stat(FileName.c_str(), &st) == 0;
  if (!exists || (S_ISREG(st.st_mode) && st.st_nlink == 1)) {
    if (WriteFileReplacing(FileName, FData.data(), FData.size()))
      return;
    const int err = errno;
    if (err == ENOSPC || err == EFBIG || err == EDQUOT || err == EIO)
      throw EWriteError(String("Stream write error. ") + std::strerror(err));
    if (err != EACCES && err != EPERM && err != EROFS)
      throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(err));
  }
  std::unique_ptr<TFileStream, TObjectFree> f(Create<TFileStream>(FileName, fmCreate));
  SaveToStream(f.get());
}

TStringStream::TStringStream(std::string_view Data) {
  if (!Data.empty())
    Write(Data.data(), static_cast<Int64>(Data.size()));
  Seek(0, soBeginning);
}

// ------------------------------------------------------------------ files
TFileStream::TFileStream(const String& FileName, Word Mode) : FFileName(FileName) {
  if (Mode == fmCreate) {
    FFile = std::fopen(FileName.c_str(), "w+b");
    if (!FFile)
      throw EFCreateError("Cannot create file \"" + FileName + "\". " + std::strerror(errno));
    // Unbuffered: a write the file refuses (a full disk) is told by the Write
    // that made it, not found only when the stream is closed and the error
    // has nobody to go to.
    std::setvbuf(FFile, nullptr, _IONBF, 0);
    return;
  }
  const bool writes = (Mode & 3) == fmOpenWrite || (Mode & 3) == fmOpenReadWrite;
  FFile = std::fopen(FileName.c_str(), writes ? "r+b" : "rb");
  if (!FFile)
    throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
  // A directory opens for reading here, but is no stream of bytes: its
  // size would be a huge number and its reads would fail.
  struct stat st {};
  if (::fstat(fileno(FFile), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(FFile);
    FFile = nullptr;
    throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(EISDIR));
  }
  if (writes)
    std::setvbuf(FFile, nullptr, _IONBF, 0);
}

TFileStream::~TFileStream() {
  if (FFile)
    std::fclose(FFile);
}

Int64 TFileStream::Read(void* Buffer, Int64 Count) {
  if (Count <= 0)
    return 0;
  const std::size_t n = std::fread(Buffer, 1, static_cast<std::size_t>(Count), FFile);
  if (n < static_cast<std::size_t>(Count) && std::ferror(FFile)) {
    // A failed read is not the end of the file, which a short count would
    // tell. What came before the failure is returned; the next call fails.
    const int err = errno;
    std::clearerr(FFile);
    if (n == 0)
      throw EReadError(String("Stream read error. ") + std::strerror(err));
  }
  return static_cast<Int64>(n);
}

Int64 TFileStream::Write(const void* Buffer, Int64 Count) {
  if (Count <= 0)
    return 0;
  const std::size_t n = std::fwrite(Buffer, 1, static_cast<std::size_t>(Count), FFile);
  // The short count tells the failure; the error flag left set would make a
  // later read at the end of the file look like a failed read.
  if (n < static_cast<std::size_t>(Count) && std::ferror(FFile))
    std::clearerr(FFile);
  return static_cast<Int64>(n);
}

Int64 TFileStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  if (fseeko(FFile, static_cast<off_t>(Offset), whence) != 0)
    return -1;
  return static_cast<Int64>(ftello(FFile));
}

void TFileStream::SetSize(Int64 NewSize) {
  std::fflush(FFile);
  if (ftruncate(fileno(FFile), static_cast<off_t>(NewSize)) != 0)
    throw EStreamError("Stream size cannot be changed");
  if (Position() > NewSize)
    Seek(NewSize, soBeginning);
}

bool WriteFileReplacing(const String& FileName, const void* Data, std::size_t Size) {
  // A link is followed: its target is the file whose contents are replaced.
  String target = FileName;
  struct stat st {};
  bool existed = ::stat(FileName.c_str(), &st) == 0;
  if (existed) {
    char resolved[PATH_MAX];
    if (::realpath(FileName.c_str(), resolved))
      target = resolved;
  }
  static std::atomic<unsigned> serial{0};
  const String tmp = target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return false;
  bool ok = !existed || ::fchmod(fd, st.st_mode & 07777) == 0;
  const char* p = static_cast<const char*>(Data);
  for (std::size_t left = Size; ok && left > 0;) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      errno = EIO;
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int err = errno;
    ::unlink(tmp.c_str());
    errno = err;
  }
  return ok;
}
