#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>
#include <unistd.h>

#include "platform/com/ComStorage.h"

namespace {

// Objects are free-threaded: a Commit that runs while another thread writes
// one of the storage's streams must read the stream's bytes under the
// stream's lock, not while the writer grows (reallocates) them.
TEST(ComStorageThreads, CommitWhileAStreamGrows) {
  const String path = "/tmp/fv_com_" + std::to_string(::getpid()) + "_commit_race.stg";
  const std::u16string wpath = com::ToWide(path);
  Ref<IStorage> root;
  ASSERT_EQ(S_OK, StgCreateDocfile(wpath.c_str(), STGM_CREATE | STGM_READWRITE | STGM_TRANSACTED, 0,
                                   reinterpret_cast<IStorage**>(root.out())));
  Ref<IStream> stream;
  ASSERT_EQ(S_OK, root->CreateStream(u"data", STGM_CREATE | STGM_READWRITE, 0, 0,
                                     reinterpret_cast<IStream**>(stream.out())));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::vector<Byte> chunk(3000, 0x5A);
    while (!stop.load()) {
      // Grow through the mini-stream cutoff and past it, then start again.
      ULONG written = 0;
      for (int i = 0; i < 16; ++i)
        stream->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &written);
      stream->SetSize(0);
      stream->Seek(0, STREAM_SEEK_SET, nullptr);
    }
  });
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(S_OK, root->Commit(0));
  stop = true;
  writer.join();
  stream.reset();
  root.reset();
  std::remove(path.c_str());
}

// Revert puts a stream's committed bytes back under the stream's lock,
// while another thread writes that stream.
TEST(ComStorageThreads, RevertWhileAStreamGrows) {
  const String path = "/tmp/fv_com_" + std::to_string(::getpid()) + "_revert_race.stg";
  const std::u16string wpath = com::ToWide(path);
  Ref<IStorage> root;
  ASSERT_EQ(S_OK, StgCreateDocfile(wpath.c_str(), STGM_CREATE | STGM_READWRITE | STGM_TRANSACTED, 0,
                                   reinterpret_cast<IStorage**>(root.out())));
  Ref<IStream> stream;
  ASSERT_EQ(S_OK, root->CreateStream(u"data", STGM_CREATE | STGM_READWRITE, 0, 0,
                                     reinterpret_cast<IStream**>(stream.out())));
  const std::vector<Byte> chunk(3000, 0x5A);
  ASSERT_EQ(S_OK, stream->Write(chunk.data(), static_cast<ULONG>(chunk.size()), nullptr));
  ASSERT_EQ(S_OK, root->Commit(0));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      ULONG written = 0;
      for (int i = 0; i < 16; ++i)
        stream->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &written);
      stream->Seek(0, STREAM_SEEK_SET, nullptr);
    }
  });
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(S_OK, root->Revert());
  stop = true;
  writer.join();
  ASSERT_EQ(S_OK, root->Revert());
  STATSTG stat{};
  ASSERT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
  EXPECT_EQ(chunk.size(), stat.cbSize);
  stream.reset();
  root.reset();
  std::remove(path.c_str());
}

// Stat reads the class that SetClass changes from another thread: both go
// through the storage tree's lock.
TEST(ComStorageThreads, StatWhileTheClassChanges) {
  const String path = "/tmp/fv_com_" + std::to_string(::getpid()) + "_class_race.stg";
  const std::u16string wpath = com::ToWide(path);
  Ref<IStorage> root;
  ASSERT_EQ(S_OK, StgCreateDocfile(wpath.c_str(), STGM_CREATE | STGM_READWRITE | STGM_TRANSACTED, 0,
                                   reinterpret_cast<IStorage**>(root.out())));
  const CLSID a{0x11111111, 0x1111, 0x1111, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}};
  const CLSID b{0x22222222, 0x2222, 0x2222, {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}};
  std::thread setter([&] {
    for (int i = 0; i < 2000; ++i)
      root->SetClass(i % 2 ? a : b);
  });
  for (int i = 0; i < 2000; ++i) {
    STATSTG stat{};
    ASSERT_EQ(S_OK, root->Stat(&stat, STATFLAG_NONAME));
    EXPECT_TRUE(stat.clsid == a || stat.clsid == b || stat.clsid == CLSID{});
  }
  setter.join();
  root.reset();
  std::remove(path.c_str());
}

}  // namespace
