// One real window: the device dialog shown through Qt's X11 platform on a
// private X server, its picture taken by the server (xwd) and compared with a
// reviewed picture in testdata/. Set FV_UPDATE_TESTDATA=1 to write a new one
// (then look at it before committing it).
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vcl/tests/XwdPicture.h"

extern char** environ;

namespace {

// A child process with pipes to its stdin and from its stdout; killed and
// reaped when the object ends.
class Child {
public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int extraFd = -1) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
      return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The inherited environment, less the variables given here.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
      const std::string var(*e);
      const std::string key = var.substr(0, var.find('=') + 1);
      bool overridden = false;
      for (const auto& mine : env)
        overridden = overridden || mine.rfind(key, 0) == 0;
      if (!overridden)
        envStore.push_back(var);
    }
    for (const auto& e : env)
      envStore.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envStore)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (in_ >= 0)
      close(in_);
    if (out_ >= 0)
      close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  // One line of the child's output ("" at its end).
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  void WriteLine(const std::string& s) {
    std::string l = s + "\n";
    [[maybe_unused]] auto n = write(in_, l.data(), l.size());
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

bool OnPath(const char* tool) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "");
  std::string dir;
  while (std::getline(ss, dir, ':'))
    if (access((dir + "/" + tool).c_str(), X_OK) == 0)
      return true;
  return false;
}

TEST(XvfbDeviceDialogTest, RealWindowMatchesTheReviewedPicture) {
  if (!OnPath("Xvfb") || !OnPath("xwd"))
    GTEST_SKIP() << "Xvfb or xwd is not installed (./dev installs them)";
  // The server tells its display number on a pipe of ours.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Child server({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {});
  close(fds[1]);
  ASSERT_TRUE(server.Started());
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;

  Child dialog({FV_SHOW_DEVICE_DIALOG}, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"});
  ASSERT_TRUE(dialog.Started());
  std::istringstream ready(dialog.ReadLine());
  std::string word;
  int x = 0, y = 0, w = 0, h = 0, topmost = 0;
  ready >> word >> x >> y >> w >> h >> topmost;
  ASSERT_EQ(word, "ready");
  EXPECT_EQ(w, 330);
  EXPECT_EQ(h, 252);
  EXPECT_EQ(topmost, 1);

  const std::string shot = std::string(::testing::TempDir()) + "device_dialog_" + std::to_string(getpid()) + ".xwd";
  Child xwd({"xwd", "-root", "-silent", "-display", display, "-out", shot}, {});
  ASSERT_TRUE(xwd.Started());
  ASSERT_EQ(xwd.Wait(), 0);
  dialog.WriteLine("quit");
  EXPECT_EQ(dialog.Wait(), 0);

  std::ifstream f(shot, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  f.close();
  std::remove(shot.c_str());
  const QImage got = xwdtest::Crop(bytes, x, y, w, h);
  ASSERT_FALSE(got.isNull()) << "cannot read the screenshot";
  const QString reviewed = QStringLiteral(FV_SOURCE_DIR "/testdata/ui/device_dialog.png");
  if (std::getenv("FV_UPDATE_TESTDATA")) {
    ASSERT_TRUE(got.save(reviewed));
    GTEST_SKIP() << "wrote " << reviewed.toStdString();
  }
  const QImage want = QImage(reviewed).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(want.size(), got.size());
  // Every channel within 48 on all but 0.5 % of the pixels.
  const int off = xwdtest::PixelsOff(got, want);
  EXPECT_LE(off, w * h / 200) << off << " pixels differ";
}

}  // namespace
