#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>
#include <sstream>
#include <unistd.h>

#include "platform/com/ComStorage.h"
#include "rtl/tests/LimitFileSize.h"

namespace {

String TempPath(const char* name) {
  return "/tmp/fv_com_" + std::to_string(::getpid()) + "_" + name;
}

// What python3-olefile reads from a compound file: one line per stream,
// "path size hex".
String ReadWithOlefile(const String& path) {
  const String script = TempPath("read.py");
  {
    std::ofstream py(script);
    py << "import sys, olefile\n"
          "ole = olefile.OleFileIO(sys.argv[1])\n"
          "for entry in sorted(ole.listdir(streams=True, storages=False)):\n"
          "    data = ole.openstream(entry).read()\n"
          "    print('/'.join(entry), len(data), data.hex())\n";
  }
  const String out = TempPath("olefile.txt");
  const String cmd = "/usr/bin/python3 " + script + " " + path + " > " + out + " 2>&1";
  const int rc = std::system(cmd.c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(script.c_str());
  std::remove(out.c_str());
  return rc == 0 ? text.str() : "failed: " + text.str();
}

bool OlefileAvailable() { return std::system("/usr/bin/python3 -c 'import olefile' 2>/dev/null") == 0; }

String Hex(const std::vector<Byte>& bytes) {
  static const char* digits = "0123456789abcdef";
  String s;
  for (Byte b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

TEST(ComStorage, CompoundFileIsReadBackByOlefile) {
  if (!OlefileAvailable())
    GTEST_SKIP() << "python3-olefile is not installed (./dev installs it)";
  const String path = TempPath("graph.grf");
  std::vector<Byte> small(100), big(10000), nested(5000);
  for (std::size_t i = 0; i < small.size(); ++i)
    small[i] = static_cast<Byte>(i * 7);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<Byte>(i * 13 + 1);
  for (std::size_t i = 0; i < nested.size(); ++i)
    nested[i] = static_cast<Byte>(i ^ 0x5A);
  {
    Ref<IStorage> stg;
    ASSERT_EQ(S_OK, StgCreateDocfile(com::ToWide(path).c_str(),
                                     STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                     reinterpret_cast<IStorage**>(stg.out())));
    auto write = [](IStorage* s, const char16_t* name, const std::vector<Byte>& data) {
      Ref<IStream> stream;
      ASSERT_EQ(S_OK, s->CreateStream(name, STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                      reinterpret_cast<IStream**>(stream.out())));
      ULONG written = 0;
      ASSERT_EQ(S_OK, stream->Write(data.data(), static_cast<ULONG>(data.size()), &written));
      EXPECT_EQ(data.size(), written);
    };
    write(stg.get(), u"ActiveMovieGraph", small);
    write(stg.get(), u"Big", big);
    write(stg.get(), u"Empty", {});
    Ref<IStorage> sub;
    ASSERT_EQ(S_OK, stg->CreateStorage(u"Sub", STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                       reinterpret_cast<IStorage**>(sub.out())));
    write(sub.get(), u"Inner", nested);
    sub.reset();
    ASSERT_EQ(S_OK, stg->Commit(0));
  }
  const String expected = "ActiveMovieGraph 100 " + Hex(small) + "\nBig 10000 " + Hex(big) + "\nEmpty 0 \nSub/Inner 5000 " +
                          Hex(nested) + "\n";
  EXPECT_EQ(expected, ReadWithOlefile(path));
  std::remove(path.c_str());
}

TEST(ComStorage, ACommitTheDiskRefusesLeavesTheFileAsItWas) {
  const String path = TempPath("full.stg");
  auto bytes = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  Ref<IStorage> stg;
  ASSERT_EQ(S_OK, StgCreateDocfile(com::ToWide(path).c_str(), STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE, 0,
                                   reinterpret_cast<IStorage**>(stg.out())));
  Ref<IStream> stream;
  ASSERT_EQ(S_OK, stg->CreateStream(u"Data", STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                    reinterpret_cast<IStream**>(stream.out())));
  const std::vector<Byte> data(300, 0x42);
  ASSERT_EQ(S_OK, stream->Write(data.data(), static_cast<ULONG>(data.size()), nullptr));
  ASSERT_EQ(S_OK, stg->Commit(0));
  const std::string committed = bytes();
  ASSERT_GT(committed.size(), 1000u);
  ASSERT_EQ(S_OK, stream->Write(data.data(), static_cast<ULONG>(data.size()), nullptr));
  {
    testkit::LimitFileSize full(1000);
    EXPECT_EQ(STG_E_WRITEFAULT, stg->Commit(0));
  }
  EXPECT_EQ(bytes(), committed);
  // Nothing of the refused commit is left beside the file.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    EXPECT_FALSE(e.path().string() != path && e.path().string().starts_with(path)) << e.path();
  stream.reset();
  stg.reset();
  std::remove(path.c_str());
}

// A storage without transactions is written by its last release, which
// cannot return the error: a write the disk refuses is told on stderr, and
// a Commit before the release reports it to the caller.
TEST(ComStorage, AWriteRefusedOnReleaseIsNotSilent) {
  const String path = TempPath("release.stg");
  for (const bool commitFirst : {false, true}) {
    SCOPED_TRACE(commitFirst ? "commit first" : "release only");
    Ref<IStorage> stg;
    ASSERT_EQ(S_OK, StgCreateDocfile(com::ToWide(path).c_str(), STGM_CREATE | STGM_READWRITE, 0,
                                     reinterpret_cast<IStorage**>(stg.out())));
    Ref<IStream> stream;
    ASSERT_EQ(S_OK, stg->CreateStream(u"Data", STGM_WRITE, 0, 0, reinterpret_cast<IStream**>(stream.out())));
    const std::vector<Byte> data(5000, 0x42);
    ASSERT_EQ(S_OK, stream->Write(data.data(), static_cast<ULONG>(data.size()), nullptr));
    stream.reset();
    testkit::LimitFileSize full(1000);
    if (commitFirst) {
      EXPECT_EQ(STG_E_WRITEFAULT, stg->Commit(0));
    }
    ::testing::internal::CaptureStderr();
    stg.reset();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find(path), std::string::npos) << "stderr: " << told;
  }
  std::remove(path.c_str());
}

TEST(ComStorage, BadNamesAndExistingFilesAreRefused) {
  const String path = TempPath("names.stg");
  Ref<IStorage> stg;
  ASSERT_EQ(S_OK, StgCreateDocfile(com::ToWide(path).c_str(), STGM_CREATE | STGM_READWRITE, 0,
                                   reinterpret_cast<IStorage**>(stg.out())));
  Ref<IStorage> again;
  EXPECT_EQ(STG_E_FILEALREADYEXISTS,
            StgCreateDocfile(com::ToWide(path).c_str(), STGM_READWRITE, 0, reinterpret_cast<IStorage**>(again.out())));
  for (const char16_t* bad : {u"", u"abcdefghijklmnopqrstuvwxyz012345", u"a/b", u"a\\b", u"a:b", u"a!b"}) {
    SCOPED_TRACE(com::FromWide(bad));
    IStream* s = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(STG_E_INVALIDNAME, stg->CreateStream(bad, STGM_WRITE, 0, 0, &s));
    EXPECT_EQ(nullptr, s);
  }
  Ref<IStream> s;
  EXPECT_EQ(S_OK, stg->CreateStream(u"abcdefghijklmnopqrstuvwxyz01234", STGM_WRITE, 0, 0,
                                    reinterpret_cast<IStream**>(s.out())));
  EXPECT_EQ(STG_E_FILEALREADYEXISTS, stg->CreateStream(u"abcdefghijklmnopqrstuvwxyz01234", STGM_WRITE, 0, 0,
                                                       reinterpret_cast<IStream**>(s.out())));
  EXPECT_EQ(STG_E_FILENOTFOUND, stg->OpenStream(u"missing", nullptr, STGM_READ, 0, reinterpret_cast<IStream**>(s.out())));
  stg.reset();
  std::remove(path.c_str());
}

TEST(ComStorage, StreamOnGlobalMemory) {
  const auto blocks = com::GlobalLiveBlocks();
  {
    Ref<IStream> s;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(s.out())));
    const char text[] = "compressor state";
    ULONG n = 0;
    ASSERT_EQ(S_OK, s->Write(text, sizeof text, &n));
    ULARGE_INTEGER pos = 99;
    ASSERT_EQ(S_OK, s->Seek(0, STREAM_SEEK_SET, &pos));
    EXPECT_EQ(0u, pos);
    char back[sizeof text] = {};
    ASSERT_EQ(S_OK, s->Read(back, sizeof back + 10, &n));
    EXPECT_EQ(sizeof text, n);
    EXPECT_STREQ(text, back);
    EXPECT_EQ(STG_E_INVALIDFUNCTION, s->Seek(-1, STREAM_SEEK_SET, nullptr));
    HGLOBAL h = nullptr;
    ASSERT_EQ(S_OK, GetHGlobalFromStream(s.get(), &h));
    EXPECT_EQ(sizeof text, GlobalSize(h));
    EXPECT_STREQ(text, static_cast<const char*>(GlobalLock(h)));
    GlobalUnlock(h);
    EXPECT_EQ(blocks + 1, com::GlobalLiveBlocks());
  }
  EXPECT_EQ(blocks, com::GlobalLiveBlocks());
  // A block the caller keeps outlives the stream.
  HGLOBAL mine = GlobalAlloc(GHND, 4);
  {
    Ref<IStream> s;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(mine, FALSE, reinterpret_cast<IStream**>(s.out())));
    ASSERT_EQ(S_OK, s->Write("abcdef", 6, nullptr));
  }
  EXPECT_EQ(6u, GlobalSize(mine));
  EXPECT_EQ(nullptr, GlobalFree(mine));
  EXPECT_EQ(blocks, com::GlobalLiveBlocks());
}

// A seek whose target does not fit a signed 64-bit position is refused and
// leaves the position where it was.
TEST(ComStorage, SeekOutOfRangeKeepsThePosition) {
  constexpr LARGE_INTEGER kMax = std::numeric_limits<LARGE_INTEGER>::max();
  constexpr LARGE_INTEGER kMin = std::numeric_limits<LARGE_INTEGER>::min();
  struct Case {
    DWORD origin;
    LARGE_INTEGER move;
  };
  const Case cases[] = {{STREAM_SEEK_CUR, kMax}, {STREAM_SEEK_END, kMax}, {STREAM_SEEK_CUR, kMin},
                        {STREAM_SEEK_END, -11}};
  for (const Case& c : cases) {
    Ref<IStream> s;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(s.out())));
    ASSERT_EQ(S_OK, s->Write("0123456789", 10, nullptr));
    ASSERT_EQ(S_OK, s->Seek(4, STREAM_SEEK_SET, nullptr));
    if (c.origin == STREAM_SEEK_CUR && c.move == kMax) {
      ASSERT_EQ(S_OK, s->Seek(1, STREAM_SEEK_CUR, nullptr));  // 5 + max overflows
    }
    ULARGE_INTEGER before = 0, after = 0;
    ASSERT_EQ(S_OK, s->Seek(0, STREAM_SEEK_CUR, &before));
    EXPECT_EQ(STG_E_INVALIDFUNCTION, s->Seek(c.move, c.origin, nullptr)) << c.origin << " " << c.move;
    ASSERT_EQ(S_OK, s->Seek(0, STREAM_SEEK_CUR, &after));
    EXPECT_EQ(before, after);
  }
}


// A copy from a position past the end copies nothing and keeps the target as
// it was.
TEST(ComStorage, CopyToFromPastTheEndCopiesNothing) {
  for (const LARGE_INTEGER contentSize : {0, 10}) {
    SCOPED_TRACE(contentSize);
    Ref<IStream> source, target;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(source.out())));
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(target.out())));
    ASSERT_EQ(S_OK, source->Write("0123456789", static_cast<ULONG>(contentSize), nullptr));
    ASSERT_EQ(S_OK, source->Seek(contentSize + 5, STREAM_SEEK_SET, nullptr));
    ULARGE_INTEGER read = 99, written = 99;
    EXPECT_EQ(S_OK, source->CopyTo(target.get(), 100, &read, &written));
    EXPECT_EQ(0u, read);
    EXPECT_EQ(0u, written);
    STATSTG stat{};
    ASSERT_EQ(S_OK, target->Stat(&stat, STATFLAG_NONAME));
    EXPECT_EQ(0u, stat.cbSize);
  }
}

// One entry of a compound file's directory, as a reader finds it.
struct DirNode {
  std::u16string name;
  int type = 0;   // 1 storage, 2 stream, 5 root
  int color = 0;  // 0 red, 1 black
  std::uint32_t left = 0, right = 0, child = 0;
  std::uint32_t start = 0;
  std::uint64_t size = 0;
};
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

std::uint32_t Get32(const std::vector<Byte>& b, std::size_t at) {
  return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 | std::uint32_t(b.at(at + 2)) << 16 |
         std::uint32_t(b.at(at + 3)) << 24;
}

std::vector<Byte> ReadBytes(const String& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<Byte> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}
std::size_t SectorAt(std::uint32_t sector) { return (std::size_t(sector) + 1) * 512; }

// The allocation table of a version 3 file (512-byte sectors): the header
// lists its first 109 sectors, a chain of index sectors the others.
std::vector<std::uint32_t> ReadFat(const std::vector<Byte>& file) {
  const std::uint32_t count = Get32(file, 44);
  std::vector<std::uint32_t> fatSectors;
  for (std::uint32_t i = 0; i < count && i < 109; ++i)
    fatSectors.push_back(Get32(file, 76 + 4 * i));
  std::uint32_t index = Get32(file, 68);
  for (std::uint32_t n = 0; n < Get32(file, 72) && fatSectors.size() < count; ++n) {
    for (std::size_t k = 0; k < 127 && fatSectors.size() < count; ++k)
      fatSectors.push_back(Get32(file, SectorAt(index) + 4 * k));
    index = Get32(file, SectorAt(index) + 4 * 127);
  }
  EXPECT_EQ(fatSectors.size(), count) << "allocation-table sectors the file lists";
  std::vector<std::uint32_t> fat;
  for (std::uint32_t sector : fatSectors)
    for (std::size_t k = 0; k < 128; ++k)
      fat.push_back(Get32(file, SectorAt(sector) + 4 * k));
  return fat;
}

// The directory of a version 3 file.
std::vector<DirNode> ReadDirectory(const std::vector<Byte>& file) {
  auto at = SectorAt;
  const std::vector<std::uint32_t> fat = ReadFat(file);
  std::vector<DirNode> dir;
  for (std::uint32_t sector = Get32(file, 48); sector < fat.size(); sector = fat[sector])
    for (std::size_t e = 0; e < 4; ++e) {
      const std::size_t base = at(sector) + 128 * e;
      DirNode n;
      const std::size_t chars = (file.at(base + 64) | file.at(base + 65) << 8) / 2;
      for (std::size_t k = 0; k + 1 < chars; ++k)
        n.name.push_back(static_cast<char16_t>(file.at(base + 2 * k) | file.at(base + 2 * k + 1) << 8));
      n.type = file.at(base + 66);
      n.color = file.at(base + 67);
      n.left = Get32(file, base + 68);
      n.right = Get32(file, base + 72);
      n.child = Get32(file, base + 76);
      n.start = Get32(file, base + 116);
      n.size = Get32(file, base + 120) | std::uint64_t(Get32(file, base + 124)) << 32;
      dir.push_back(n);
    }
  return dir;
}
std::vector<DirNode> ReadDirectory(const String& path) { return ReadDirectory(ReadBytes(path)); }

// Upper case as the file format orders names, for the letters the tests use:
// ASCII, Latin-1, Greek and Cyrillic small letters.
char16_t Upper(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F))
    return static_cast<char16_t>(c - 32);
  return c;
}
int CompareNames(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i]))
      return Upper(a[i]) < Upper(b[i]) ? -1 : 1;
  return 0;
}

// Checks the sibling tree under root against the rules a strict reader
// checks (a red-black tree ordered by CompareNames) and returns its black
// height; failures are reported with the tree's names.
int CheckSiblings(const std::vector<DirNode>& dir, std::uint32_t node, const std::u16string* lo,
                  const std::u16string* hi, bool parentRed, const std::string& where) {
  if (node == kNone)
    return 1;
  EXPECT_LT(node, dir.size()) << where;
  if (node >= dir.size())
    return 0;
  const DirNode& n = dir[node];
  const std::string name(n.name.begin(), n.name.end());  // the tests' tree names are ASCII
  EXPECT_TRUE(n.color == 0 || n.color == 1) << where << name;
  EXPECT_FALSE(parentRed && n.color == 0) << where << "red " << name << " under a red node";
  if (lo) {
    EXPECT_GT(CompareNames(n.name, *lo), 0) << where << name;
  }
  if (hi) {
    EXPECT_LT(CompareNames(n.name, *hi), 0) << where << name;
  }
  const int l = CheckSiblings(dir, n.left, lo, &n.name, n.color == 0, where);
  const int r = CheckSiblings(dir, n.right, &n.name, hi, n.color == 0, where);
  EXPECT_EQ(l, r) << where << "black heights differ under " << name;
  return l + (n.color == 1);
}

// The entry a reader finds for name among the siblings under root, walking
// the tree in the file's order; kNone when it finds none.
std::uint32_t FindSibling(const std::vector<DirNode>& dir, std::uint32_t node, const std::u16string& name) {
  while (node != kNone && node < dir.size()) {
    const int c = CompareNames(name, dir[node].name);
    if (c == 0)
      return node;
    node = c < 0 ? dir[node].left : dir[node].right;
  }
  return kNone;
}

void CreateEmptyStream(IStorage* stg, const std::u16string& name) {
  Ref<IStream> s;
  ASSERT_EQ(S_OK, stg->CreateStream(name.c_str(), STGM_WRITE, 0, 0, reinterpret_cast<IStream**>(s.out())))
      << std::string(name.begin(), name.end());
}

// Every directory the file holds is a red-black tree (each path from a
// sibling tree's root to its ends passes the same number of black entries, a
// red entry has black children, the root is black), whatever the number of
// siblings.
TEST(ComStorage, SiblingTreesKeepTheRedBlackRules) {
  for (int count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 40}) {
    SCOPED_TRACE(count);
    const String path = TempPath("tree.stg");
    {
      Ref<IStorage> stg;
      ASSERT_EQ(S_OK, StgCreateDocfile(com::ToWide(path).c_str(), STGM_CREATE | STGM_READWRITE, 0,
                                       reinterpret_cast<IStorage**>(stg.out())));
      Ref<IStorage> sub;
      ASSERT_EQ(S_OK, stg->CreateStorage(u"Sub", STGM_WRITE, 0, 0, reinterpret_cast<IStorage**>(sub.out())));
      for (int i = 0; i < count; ++i) {
        CreateEmptyStream(stg.get(), u"S" + com::ToWide(std::to_string(i * 7919 % 1000)));
        CreateEmptyStream(sub.get(), u"T" + com::ToWide(std::to_string(i)));
      }
      ASSERT_EQ(S_OK, stg->Commit(0));
    }
    const std::vector<DirNode> dir = ReadDirectory(path);
    ASSERT_FALSE(dir.empty());
    int entries = 0;
    for (std::size_t i = 0; i < dir.size(); ++i) {
      if (dir[i].type != 1 && dir[i].type != 5)
        continue;
      const std::string where = "under " + std::string(dir[i].name.begin(), dir[i].name.end()) + ": ";  // ASCII names
      if (dir[i].child != kNone && dir[i].child < dir.size()) {
        EXPECT_EQ(dir[dir[i].child].color, 1) << where << "the root of the siblings is red";
      }
      CheckSiblings(dir, dir[i].child, nullptr, nullptr, false, where);
    }
    for (const DirNode& n : dir)
      entries += n.type != 0;
    EXPECT_EQ(entries, 2 + 2 * count);
    std::remove(path.c_str());
  }
}

// Names compare without regard to case for every letter, not only ASCII
// ones, as the file's directory orders them: "Ä" and "ä" are one element,
// and each name is found where a reader of the file looks for it.
TEST(ComStorage, NonAsciiNamesIgnoreCaseAsTheFileOrdersThem) {
  const String path = TempPath("unicode.stg");
  const std::u16string names[] = {u"\u00C4", u"\u00E9", u"\u00D6", u"Z", u"\u044F", u"\u0416", u"\u03A9", u"\u03B2"};
  {
    Ref<IStorage> stg;
    ASSERT_EQ(S_OK, StgCreateDocfile(com::ToWide(path).c_str(), STGM_CREATE | STGM_READWRITE, 0,
                                     reinterpret_cast<IStorage**>(stg.out())));
    for (const std::u16string& n : names)
      CreateEmptyStream(stg.get(), n);
    Ref<IStream> s;
    EXPECT_EQ(STG_E_FILEALREADYEXISTS,
              stg->CreateStream(u"\u00E4", STGM_WRITE, 0, 0, reinterpret_cast<IStream**>(s.out())));
    EXPECT_EQ(STG_E_FILEALREADYEXISTS,
              stg->CreateStream(u"\u044F", STGM_WRITE, 0, 0, reinterpret_cast<IStream**>(s.out())));
    EXPECT_EQ(S_OK, stg->OpenStream(u"\u042F", nullptr, STGM_READ, 0, reinterpret_cast<IStream**>(s.out())));
    EXPECT_EQ(S_OK, stg->OpenStream(u"\u03C9", nullptr, STGM_READ, 0, reinterpret_cast<IStream**>(s.out())));
    s.reset();
    ASSERT_EQ(S_OK, stg->Commit(0));
  }
  const std::vector<DirNode> dir = ReadDirectory(path);
  ASSERT_FALSE(dir.empty());
  std::size_t streams = 0;
  for (const DirNode& n : dir)
    streams += n.type == 2;
  EXPECT_EQ(streams, std::size(names));
  for (const std::u16string& n : names) {
    const std::uint32_t found = FindSibling(dir, dir[0].child, n);
    ASSERT_NE(found, kNone) << "not found: U+" << std::hex << int(n[0]);
    EXPECT_EQ(dir[found].name, n);  // kept as made
  }
  std::remove(path.c_str());
}

// Names in a storage compare without regard to case, as the directory of the
// file orders them: "Data" and "DATA" are one element.
TEST(ComStorage, ElementNamesIgnoreCase) {
  const String path = TempPath("case.stg");
  Ref<IStorage> stg;
  ASSERT_EQ(S_OK, StgCreateDocfile(com::ToWide(path).c_str(), STGM_CREATE | STGM_READWRITE, 0,
                                   reinterpret_cast<IStorage**>(stg.out())));
  Ref<IStream> s;
  ASSERT_EQ(S_OK, stg->CreateStream(u"Data", STGM_WRITE, 0, 0, reinterpret_cast<IStream**>(s.out())));
  ASSERT_EQ(S_OK, s->Write("abc", 3, nullptr));
  s.reset();
  Ref<IStorage> sub;
  EXPECT_EQ(STG_E_FILEALREADYEXISTS, stg->CreateStream(u"data", STGM_WRITE, 0, 0, reinterpret_cast<IStream**>(s.out())));
  EXPECT_EQ(STG_E_FILEALREADYEXISTS,
            stg->CreateStorage(u"DATA", STGM_WRITE, 0, 0, reinterpret_cast<IStorage**>(sub.out())));
  ASSERT_EQ(S_OK, stg->OpenStream(u"dAtA", nullptr, STGM_READ, 0, reinterpret_cast<IStream**>(s.out())));
  char back[4] = {};
  ULONG n = 0;
  ASSERT_EQ(S_OK, s->Read(back, 3, &n));
  EXPECT_STREQ("abc", back);
  STATSTG stat{};
  ASSERT_EQ(S_OK, s->Stat(&stat, STATFLAG_DEFAULT));
  ASSERT_NE(nullptr, stat.pwcsName);
  EXPECT_EQ(std::u16string(u"Data"), std::u16string(stat.pwcsName));  // the name it was made with
  CoTaskMemFree(stat.pwcsName);
  s.reset();
  // Replacing keeps a single element.
  ASSERT_EQ(S_OK, stg->CreateStream(u"DATA", STGM_WRITE | STGM_CREATE, 0, 0, reinterpret_cast<IStream**>(s.out())));
  s.reset();
  EXPECT_EQ(S_OK, stg->DestroyElement(u"data"));
  EXPECT_EQ(STG_E_FILENOTFOUND, stg->OpenStream(u"Data", nullptr, STGM_READ, 0, reinterpret_cast<IStream**>(s.out())));
  stg.reset();
  std::remove(path.c_str());
}

// A stream of 4096 bytes or more under the root, as a reader of the file
// finds it through the allocation table; empty when it finds none.
std::vector<Byte> ReadLargeStream(const String& path, const std::u16string& name) {
  const std::vector<Byte> file = ReadBytes(path);
  const std::vector<DirNode> dir = ReadDirectory(file);
  if (dir.empty())
    return {};
  const std::uint32_t found = FindSibling(dir, dir[0].child, name);
  if (found == kNone || dir[found].type != 2 || dir[found].size < 4096)
    return {};
  const std::vector<std::uint32_t> fat = ReadFat(file);
  std::vector<Byte> data;
  data.reserve(dir[found].size + 512);
  for (std::uint32_t sector = dir[found].start; sector < fat.size() && data.size() < dir[found].size;
       sector = fat[sector]) {
    const std::size_t from = SectorAt(sector);
    if (from + 512 > file.size())
      return {};
    data.insert(data.end(), file.begin() + from, file.begin() + from + 512);
  }
  if (data.size() < dir[found].size)
    return {};
  data.resize(dir[found].size);
  return data;
}

// What python3-olefile reads of one stream under the root.
std::vector<Byte> ReadStreamWithOlefile(const String& path, const char* name) {
  const String script = TempPath("stream.py"), out = TempPath("stream.bin");
  {
    std::ofstream py(script);
    py << "import sys, olefile\n"
          "data = olefile.OleFileIO(sys.argv[1]).openstream(sys.argv[2]).read()\n"
          "open(sys.argv[3], 'wb').write(data)\n";
  }
  const String cmd = "/usr/bin/python3 " + script + " " + path + " " + name + " " + out;
  const int rc = std::system(cmd.c_str());
  std::vector<Byte> data = ReadBytes(out);
  std::remove(script.c_str());
  std::remove(out.c_str());
  EXPECT_EQ(rc, 0) << "olefile failed on " << path;
  return data;
}

// A file past the 109 allocation-table sectors the header lists (about 7 MB)
// is written whole, by Commit and by the last release of a direct storage.
TEST(ComStorage, FilesPastTheHeadersAllocationTableAreWrittenWhole) {
  std::vector<Byte> data(12 << 20);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<Byte>((i * 2654435761u) >> 13);
  for (const bool transacted : {true, false}) {
    SCOPED_TRACE(transacted ? "transacted" : "direct");
    const String path = TempPath("large.stg");
    {
      Ref<IStorage> stg;
      ASSERT_EQ(S_OK, StgCreateDocfile(com::ToWide(path).c_str(),
                                       STGM_CREATE | STGM_READWRITE | (transacted ? STGM_TRANSACTED : 0), 0,
                                       reinterpret_cast<IStorage**>(stg.out())));
      Ref<IStream> stream;
      ASSERT_EQ(S_OK, stg->CreateStream(u"Large", STGM_WRITE, 0, 0, reinterpret_cast<IStream**>(stream.out())));
      ULONG written = 0;
      ASSERT_EQ(S_OK, stream->Write(data.data(), static_cast<ULONG>(data.size()), &written));
      ASSERT_EQ(written, data.size());
      stream.reset();
      if (transacted) {
        EXPECT_EQ(S_OK, stg->Commit(0));
      }
    }
    const std::vector<Byte> read = ReadLargeStream(path, u"Large");
    EXPECT_EQ(read.size(), data.size());
    EXPECT_TRUE(read == data) << "the stream read back differs";
    if (transacted && OlefileAvailable()) {  // both ways write the same file
      EXPECT_TRUE(ReadStreamWithOlefile(path, "Large") == data) << "olefile reads other bytes";
    }
    std::remove(path.c_str());
  }
}

// Revert on a transacted storage drops what changed since the last Commit:
// written bytes, new and destroyed elements, the class; a stream still open
// reads the committed bytes. A direct storage keeps its changes (they are
// the file's already), and a transacted child, which changes its root's
// tree directly, does not claim to have dropped anything.
class ComStorageRevert : public ::testing::Test {
protected:
  void SetUp() override { path = TempPath("revert.stg"); }
  void TearDown() override { std::remove(path.c_str()); }
  Ref<IStorage> Create(DWORD mode) {
    Ref<IStorage> stg;
    EXPECT_EQ(S_OK, StgCreateDocfile(com::ToWide(path).c_str(), STGM_CREATE | STGM_READWRITE | mode, 0,
                                     reinterpret_cast<IStorage**>(stg.out())));
    return stg;
  }
  static Ref<IStream> NewStream(IStorage* stg, const char16_t* name, const std::string& text) {
    Ref<IStream> s;
    EXPECT_EQ(S_OK, stg->CreateStream(name, STGM_WRITE | STGM_CREATE, 0, 0, reinterpret_cast<IStream**>(s.out())));
    if (s) {
      EXPECT_EQ(S_OK, s->Write(text.data(), static_cast<ULONG>(text.size()), nullptr));
    }
    return s;
  }
  // The stream's bytes, or "(none)" when the storage has no such stream.
  static std::string Text(IStorage* stg, const char16_t* name) {
    Ref<IStream> s;
    if (stg->OpenStream(name, nullptr, STGM_READ, 0, reinterpret_cast<IStream**>(s.out())) != S_OK)
      return "(none)";
    char buf[256];
    ULONG read = 0;
    EXPECT_EQ(S_OK, s->Read(buf, sizeof buf, &read));
    return std::string(buf, read);
  }
  String path;
};

TEST_F(ComStorageRevert, ATransactedStorageDropsTheChangesSinceCommit) {
  Ref<IStorage> stg = Create(STGM_TRANSACTED);
  Ref<IStream> kept = NewStream(stg.get(), u"Kept", "committed");
  NewStream(stg.get(), u"Gone", "destroyed later");
  Ref<IStorage> sub;
  ASSERT_EQ(S_OK, stg->CreateStorage(u"Sub", STGM_WRITE, 0, 0, reinterpret_cast<IStorage**>(sub.out())));
  NewStream(sub.get(), u"Inner", "inner");
  ASSERT_EQ(S_OK, stg->Commit(0));
  const std::vector<Byte> file = ReadBytes(path);

  ASSERT_EQ(S_OK, kept->Write(" and changed", 12, nullptr));
  EXPECT_EQ(S_OK, stg->DestroyElement(u"Gone"));
  NewStream(stg.get(), u"New", "new");
  NewStream(sub.get(), u"Inner", "replaced");
  EXPECT_EQ(S_OK, stg->SetClass(CLSID{1, 2, 3, {4}}));
  ASSERT_EQ(S_OK, stg->Revert());

  EXPECT_EQ("committed", Text(stg.get(), u"Kept"));
  EXPECT_EQ("destroyed later", Text(stg.get(), u"Gone"));
  EXPECT_EQ("(none)", Text(stg.get(), u"New"));
  EXPECT_EQ("inner", Text(sub.get(), u"Inner"));
  STATSTG st{};
  ASSERT_EQ(S_OK, stg->Stat(&st, STATFLAG_NONAME));
  EXPECT_EQ(0, std::memcmp(&st.clsid, &GUID_NULL, sizeof(CLSID)));
  char rest[32];
  ULONG read = 0;
  ASSERT_EQ(S_OK, kept->Seek(0, STREAM_SEEK_SET, nullptr));
  ASSERT_EQ(S_OK, kept->Read(rest, sizeof rest, &read));
  EXPECT_EQ("committed", std::string(rest, read)) << "a stream still open";
  EXPECT_TRUE(ReadBytes(path) == file) << "Revert changed the file";
  // The next Commit writes the committed tree again.
  ASSERT_EQ(S_OK, stg->Commit(0));
  EXPECT_TRUE(ReadBytes(path) == file);
}

// A Commit the disk refused is no commit: Revert goes back to the one before.
TEST_F(ComStorageRevert, ARefusedCommitIsNotWhatRevertPutsBack) {
  Ref<IStorage> stg = Create(STGM_TRANSACTED);
  Ref<IStream> data = NewStream(stg.get(), u"Data", "one");
  ASSERT_EQ(S_OK, stg->Commit(0));
  ASSERT_EQ(S_OK, data->Write("two", 3, nullptr));
  {
    testkit::LimitFileSize full(1000);
    EXPECT_EQ(STG_E_WRITEFAULT, stg->Commit(0));
  }
  ASSERT_EQ(S_OK, stg->Revert());
  EXPECT_EQ("one", Text(stg.get(), u"Data"));
}

TEST_F(ComStorageRevert, StoragesThatCannotRevertSaySo) {
  // A direct root: the changes stay and are written on release.
  {
    Ref<IStorage> stg = Create(0);
    NewStream(stg.get(), u"Data", "direct");
    EXPECT_EQ(S_OK, stg->Revert());
    EXPECT_EQ("direct", Text(stg.get(), u"Data"));
  }
  const std::vector<DirNode> dir = ReadDirectory(path);
  EXPECT_EQ(1, std::count_if(dir.begin(), dir.end(), [](const DirNode& n) { return n.name == u"Data"; }));
  // A transacted child of a transacted root.
  Ref<IStorage> stg = Create(STGM_TRANSACTED);
  Ref<IStorage> sub;
  ASSERT_EQ(S_OK, stg->CreateStorage(u"Sub", STGM_WRITE | STGM_TRANSACTED, 0, 0,
                                     reinterpret_cast<IStorage**>(sub.out())));
  NewStream(sub.get(), u"Inner", "inner");
  EXPECT_NE(S_OK, sub->Revert());
  EXPECT_EQ("inner", Text(sub.get(), u"Inner"));
}

}  // namespace
