// The threads of this process as the system lists them, less those already
// on their way out. A joined thread can stay listed for a moment after the
// join returns (the system wakes the joiner while the thread is still
// leaving), but by then it has begun to exit, which its flags show.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace testkit {

// Thread id -> name, for every thread of this process that has not begun to exit.
inline std::map<std::string, std::string> LiveThreads() {
  constexpr unsigned long kExiting = 0x4;  // the kernel's "getting shut down" task flag
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // The name in parentheses (which may hold anything), then state, ppid,
    // pgrp, session, tty, tpgid, flags.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
      continue;  // gone meanwhile
    std::istringstream fields(stat.substr(close + 1));
    std::string skip;
    unsigned long flags = 0;
    for (int i = 0; i < 6; ++i)
      fields >> skip;
    if (!(fields >> flags) || (flags & kExiting))
      continue;
    found[task.path().filename().string()] = stat.substr(open + 1, close - open - 1);
  }
  return found;
}

}  // namespace testkit
