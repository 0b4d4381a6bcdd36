// process.h -- running the real programs as child processes.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

enum class StdoutTo {
  kPipe,      // captured
  kClosed,    // file descriptor 1 closed
  kDevFull,   // /dev/full: every write fails with ENOSPC
  kGonePipe,  // a pipe whose reader has already gone
  // A regular file in a process whose file-size limit is kFullFileBytes:
  // writes past it fail with EFBIG. Its contents come back as `out`.
  kFullFile,
};

inline constexpr long kFullFileBytes = 8;

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output when captured
  std::string err;  // standard error
};

// In a child just forked, once its standard output and error are in
// place: standard input from /dev/null, every other descriptor closed,
// SIGPIPE and SIGINT at their defaults, `env` added, then `argv` run.
[[noreturn]] void ExecInChild(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env);

ProcessResult RunProcess(const std::vector<std::string>& argv, StdoutTo stdout_to = StdoutTo::kPipe,
                         const std::vector<std::string>& env = {});

// A fresh empty directory under the test's temporary directory.
std::string MakeTempDir();
// The names in a directory.
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace testing_support
