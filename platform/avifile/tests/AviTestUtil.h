// Helpers of the file-layer tests: a temporary folder, running sox/ffmpeg,
// file bytes, and RIFF images built in memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/avifile/AviFile.h"
#include "rtl/ByteOrder.h"
#include "rtl/tests/FileBytes.h"

namespace avitest {

using Bytes = std::vector<std::uint8_t>;

inline bool HaveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The wait status from system() is decoded, so callers compare plain exit codes such as 0 or 1. A
// command ended by a signal, or one that could not be started, gives -1.
inline int Shell(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline Bytes ReadFile(const std::string& path) { return testkit::FileBytes(path); }
inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class TempDir {
public:
  // mkdtemp writes the chosen name over the X's in place, so the template must be a writable
  // array, not a literal.
  TempDir() {
    char tmpl[] = "/tmp/avifile-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  // Locals are destroyed in reverse order, so a TempDir declared before a FileRef still has its
  // folder when the file is released.
  ~TempDir() { Shell("rm -rf '" + path_ + "'"); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// RAII holders of the API's counted pointers.
struct FileRef {
  PAVIFILE p = nullptr;
  ~FileRef() { AVIFileRelease(p); }
  void reset() {
    AVIFileRelease(p);
    // Cleared so that the destructor does not release the same pointer again; p can then be filled
    // by another open.
    p = nullptr;
  }
};
struct StreamRef {
  PAVISTREAM p = nullptr;
  ~StreamRef() { AVIStreamRelease(p); }
  void reset() {
    AVIStreamRelease(p);
    p = nullptr;
  }
};

// Widens char by char without decoding UTF-8, so the text must be ASCII.
inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline HRESULT Open(FileRef& f, const std::string& path, std::uint32_t mode = 0) {
  std::u16string w = U16(path);
  return AVIFileOpenW(&f.p, w.c_str(), mode, nullptr);
}

inline AVISTREAMINFOW InfoOf(PAVISTREAM s) {
  AVISTREAMINFOW i{};
  EXPECT_EQ(AVIStreamInfo(s, &i, sizeof i), S_OK);
  return i;
}

inline Bytes FormatOf(PAVISTREAM s) {
  std::int32_t cb = 0;
  // A null buffer only asks for the size; the second call fills a buffer of just that many bytes.
  EXPECT_EQ(AVIStreamReadFormat(s, 0, nullptr, &cb), S_OK);
  Bytes f(static_cast<std::size_t>(cb));
  EXPECT_EQ(AVIStreamReadFormat(s, 0, f.data(), &cb), S_OK);
  return f;
}

// Every sample of a stream, read in pieces of the given count.
inline Bytes ReadAll(PAVISTREAM s, std::int32_t piece = 997) {
  AVISTREAMINFOW info = InfoOf(s);
  Bytes out;
  std::int32_t pos = static_cast<std::int32_t>(info.dwStart);
  for (;;) {
    std::int32_t need = 0, n = 0;
    EXPECT_EQ(AVIStreamRead(s, pos, piece, nullptr, 0, &need, &n), S_OK);
    if (need == 0 && n == 0)
      break;
    Bytes buf(static_cast<std::size_t>(need));
    std::int32_t got = 0, samples = 0;
    EXPECT_EQ(AVIStreamRead(s, pos, piece, buf.data(), need, &got, &samples), S_OK);
    EXPECT_EQ(got, need);
    // EXPECT_EQ does not stop the function, so a read that yields no samples must end the loop or
    // it would spin at the same position.
    if (samples <= 0)
      break;
    out.insert(out.end(), buf.begin(), buf.begin() + got);
    pos += samples;
  }
  return out;
}

// Every sample of the first audio stream of the file at path, as our reader
// reads it (none, with a failed check, when it cannot).
inline Bytes ReadAllAudio(const std::string& path) {
  FileRef f;
  // Declared after f, so the stream is released before its file.
  StreamRef s;
  EXPECT_EQ(Open(f, path), S_OK);
  if (!f.p || AVIFileGetStream(f.p, &s.p, streamtypeAUDIO, 0) != S_OK) {
    ADD_FAILURE() << "no audio stream read from " << path;
    return {};
  }
  return ReadAll(s.p);
}

// Appends a chunk (with its pad byte).
inline void Chunk(Bytes& out, const char* id, const Bytes& data, std::int64_t declared = -1) {
  out.insert(out.end(), id, id + 4);
  std::uint32_t size = declared < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(declared);
  rtl::PutLE32(out, size);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1u)
    out.push_back(0);
}
// Gives only the type and the body; the caller adds the id and size with Chunk, as Riff does.
inline Bytes List(const char* type, const Bytes& body) {
  Bytes b(type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
inline Bytes Riff(const char* form, const Bytes& body) {
  Bytes out;
  Chunk(out, "RIFF", List(form, body));
  return out;
}

inline Bytes PcmFormat(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::size_t size = 16) {
  Bytes f(size, 0);
  // Bits are rounded up to whole bytes: 2 channels of 12 bits align to 4, and at 44100 Hz that is
  // 176400 bytes per second. The size must be at least 16; bytes past the 16th stay zero.
  std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  rtl::SetLE16(f.data(), WAVE_FORMAT_PCM);
  rtl::SetLE16(&f[2], channels);
  rtl::SetLE32(&f[4], rate);
  rtl::SetLE32(&f[8], rate * align);
  rtl::SetLE16(&f[12], align);
  rtl::SetLE16(&f[14], bits);
  return f;
}

// Pseudo-random but repeatable bytes, not a rising ramp: the same seed gives the same data. Seed 1
// makes x 0x41C67EA6, so the first byte is 0xC6.
inline Bytes Ramp(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

inline Bytes Wave(const Bytes& fmt, const Bytes& data) {
  Bytes body;
  Chunk(body, "fmt ", fmt);
  Chunk(body, "data", data);
  return Riff("WAVE", body);
}

}  // namespace avitest
