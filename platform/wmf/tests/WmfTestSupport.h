// Helpers of the Windows Media run-time tests: outside tools (sox, ffmpeg,
// ffprobe, iconv, python3 with mutagen) run through the shell, a scratch
// folder per test, and the writer driven through the bound factories.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/GZWMTypes.h"
#include "media/PXASFProfile.h"
#include "platform/wmf/WmfRuntime.h"

namespace wmftest {

struct WmfCmdResult {
  int code = -1;
  std::string out;
};

// Runs a shell command; its standard output (standard error goes to the log).
inline WmfCmdResult WmfRun(const std::string& cmd) {
  WmfCmdResult r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  const int st = ::pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline bool WmfHaveTool(const std::string& tool) {
  return WmfRun("command -v " + tool + " >/dev/null 2>&1").code == 0;
}

inline bool WmfHaveMutagen() {
  return WmfRun("/usr/bin/python3 -c 'import mutagen' >/dev/null 2>&1").code == 0;
}

#define WMF_REQUIRE_TOOL(tool)                      \
  do {                                              \
    if (!::wmftest::WmfHaveTool(tool))              \
      GTEST_SKIP() << tool << " is not installed";  \
  } while (0)

inline std::vector<std::uint8_t> WmfReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WmfWriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder removed at the end of the test.
class WmfScratch {
public:
  WmfScratch() {
    char tmpl[] = "/tmp/fv-wmf-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    dir_ = d ? d : "/tmp";
  }
  ~WmfScratch() {
    std::error_code ec;
    if (dir_ != "/tmp")
      std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
  std::string dir_;
};

inline std::string WmfTestData(const std::string& name) { return std::string(FV_SOURCE_DIR) + "/testdata/wmf/" + name; }

// A profile file of testdata converted to UTF-16 (with a byte-order mark).
inline std::string WmfUtf16Profile(const WmfScratch& s, const std::string& name) {
  const std::string out = s.Path(name + ".utf16.prx");
  const WmfCmdResult r = WmfRun("iconv -f UTF-8 -t UTF-16 '" + WmfTestData(name) + "' > '" + out + "'");
  EXPECT_EQ(r.code, 0);
  return out;
}

// The 16-bit samples of a WAV file made by sox (header skipped by sox itself).
inline std::vector<std::uint8_t> WmfRawOf(const WmfScratch& s, const std::string& wav) {
  const std::string raw = s.Path("input.raw");
  WmfRun("sox '" + wav + "' -t raw '" + raw + "' 2>/dev/null");
  return WmfReadFile(raw);
}

inline std::u16string WmfU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace wmftest
