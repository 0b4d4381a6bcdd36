// process.h -- running the real programs as child processes.
#pragma once

#include <sys/types.h>

#include <array>
#include <functional>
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
// SIGPIPE and SIGINT at their defaults, `env` added, `in_child` (limits, a
// user) run if set, then `argv` run.
[[noreturn]] void ExecInChild(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env,
                              const std::function<void()>& in_child = {});

ProcessResult RunProcess(const std::vector<std::string>& argv, StdoutTo stdout_to = StdoutTo::kPipe,
                         const std::vector<std::string>& env = {},
                         const std::function<void()>& in_child = {});

// Starts `argv` in a child whose descriptors 0, 1 and 2 are copies of
// `fds` (-1: left closed) and which has no other descriptor open; SIGPIPE
// and SIGINT at their defaults, `env` added, and `in_child` (limits, a
// user) run last, just before the program.
pid_t StartChild(const std::vector<std::string>& argv, std::array<int, 3> fds,
                 const std::vector<std::string>& env = {},
                 const std::function<void()>& in_child = {});

// Waits up to `seconds` for a child to end and returns its exit status, or
// 128 + the signal that ended it; a child still running then is killed
// (SIGKILL) and reported as -1.
int WaitChild(pid_t pid, double seconds);

// Starts an Xvfb server of 1280x1024 at 24 bits, on a display number of
// its own choosing, listening on no TCP port. Returns its pid and sets
// `display` to "DISPLAY=:N" once it is ready, or leaves it "" if it did
// not start within 10 s (the caller still waits for the pid, if any).
pid_t StartXvfb(std::string& display);

// Everything read from `fd` until its end; `fd` is closed then.
std::string ReadAll(int fd);
// A whole file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// The symbolic link /proc/PID/fd/FD points at ("" when there is none), and
// the access mode that descriptor was opened with (O_RDONLY, O_WRONLY,
// O_RDWR; -1 when there is none).
std::string DescriptorTarget(pid_t pid, int fd);
int DescriptorAccessMode(pid_t pid, int fd);
// How many of a process's descriptors are open on files in `dir` (named
// or not yet named), not counting `dir` itself.
int DescriptorsIn(pid_t pid, const std::string& dir);

// A fresh empty directory under the test's temporary directory.
std::string MakeTempDir();

// Starts a reader that copies the FIFO `fifo` to the file `fifo`.out until
// its writer closes it: a child for WaitChild.
pid_t StartFifoCopy(const std::string& fifo);

// The checksum of each frame of the video `path`, in order, as ffmpeg
// decodes it (its framemd5); none where ffmpeg fails.
std::vector<std::string> FrameChecksums(const std::string& path);
// The names in a directory.
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace testing_support
