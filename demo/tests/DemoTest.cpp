// The demonstration program run as a user would (offscreen), with ALSA's
// "default" made a file PCM over "null" in a private HOME, so the bytes that
// reached ALSA are read back: they are the file's samples repeated from its
// first one. A file that cannot be opened ends the program with the message
// and exit code 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

Bytes ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

class Demo : public ::testing::Test {
protected:
  void SetUp() override {
    home = std::filesystem::temp_directory_path() / ("demo-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::ofstream rc(home / ".asoundrc");
    rc << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << (home / "out.raw").string()
       << "\"\n  format \"raw\"\n}\n";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string At(const std::string& name) const { return (home / name).string(); }
  // Runs the program; its exit code, stderr kept in err.
  int Play(const std::string& args) {
    const std::string cmd = "cd '" + home.string() + "' && HOME='" + home.string() + "' '" SIMPLE_AUDIO_PLAYER
                            "' --offscreen " + args + " 2>'" + At("err.txt") + "'";
    const int rc = std::system(cmd.c_str());
    const Bytes e = ReadFile(At("err.txt"));
    err.assign(e.begin(), e.end());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::filesystem::path home;
  std::string err;
};

TEST_F(Demo, PlaysTheFileInALoopSampleExactly) {
  struct Row {
    const char* name;
    const char* opts;
  };
  // IMA stereo at 11025 Hz holds 505 frames per block: 20 whole blocks.
  const Row rows[] = {{"pcm16 stereo", "-r 44100 -c 2 -b 16"}, {"ima adpcm", "-r 11025 -c 2 -e ima-adpcm"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(At("out.raw"));
    const std::string file = At("in.wav");
    const std::string length = std::string(r.opts).find("ima") != std::string::npos ? "10100s" : "0.6";
    ASSERT_EQ(std::system(("sox -r 11025 -n " + std::string(r.opts) + " '" + file + "' synth " + length +
                           " sine 440 sine 660 2>/dev/null")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("sox -D '" + file + "' -e signed -b 16 -t raw '" + At("ref.raw") + "' 2>/dev/null").c_str()),
              0);
    EXPECT_EQ(Play("--seconds 2 '" + file + "'"), 0);
    EXPECT_EQ(err, "");
    const Bytes out = ReadFile(At("out.raw"));
    const Bytes ref = ReadFile(At("ref.raw"));
    ASSERT_FALSE(ref.empty());
    ASSERT_GT(out.size(), ref.size() * 3 / 2);  // it looped
    for (std::size_t i = 0; i < out.size(); ++i)
      if (out[i] != ref[i % ref.size()]) {
        ADD_FAILURE() << "byte " << i << " differs (loop " << i / ref.size() << ")";
        break;
      }
  }
}

TEST_F(Demo, AFileThatCannotBeOpenedEndsWithTheMessage) {
  EXPECT_EQ(Play("--seconds 2"), 1);  // the stored path does not resolve here
  EXPECT_NE(err.find("Can't open file : ..\\..\\..\\..\\AVIFiles\\Demo.wav . - "), std::string::npos) << err;
}

}  // namespace
