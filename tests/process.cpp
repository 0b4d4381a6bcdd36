/*
 * Runs programs in forked children whose descriptors, environment and limits are set before execv,
 * and turns the way each ended into one integer. RunProcess goes through ExecInChild, collects the
 * output and reaps the child itself; StartChild and StartXvfb return a pid that the caller has to
 * reap, as WaitChild does. Both exec helpers finish in RunInChild, which never returns. The
 * remaining functions read files, directories and a live process's entries under /proc.
 */
#include "tests/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace testing_support {

namespace {

// Serves both pipes from one poll loop: reading one to its end first could stall for good once the
// child filled the other. Takes over the descriptors and closes each at end of file or on a read
// error; -1 means there is nothing to read.
void Drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::vector<pollfd> fds;
  if (out_fd >= 0)
    fds.push_back({out_fd, POLLIN, 0});
  if (err_fd >= 0)
    fds.push_back({err_fd, POLLIN, 0});
  char buffer[4096];
  while (!fds.empty()) {
    if (::poll(fds.data(), fds.size(), -1) < 0)
      break;
    for (size_t i = 0; i < fds.size();) {
      // A hangup without data also sets revents, and the read then returns 0, which takes the pipe
      // off the list.
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == out_fd ? out : err).append(buffer, static_cast<size_t>(n));
        ++i;
      } else {
        ::close(fds[i].fd);
        // The index stays put, since erasing moves the next entry into this slot.
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

// The end of every child: `env` added, `in_child` run, then `argv`.
[[noreturn]] void RunInChild(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env,
                             const std::function<void()>& in_child) {
  // putenv keeps the pointer rather than a copy, so the strings have to live until execv. The hook
  // runs afterwards and can still change these variables.
  for (const std::string& e : env)
    ::putenv(const_cast<char*>(e.c_str()));
  if (in_child)
    in_child();
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  // execv needs the null at the end and searches no PATH, so the first argument is a path. It
  // returns only on failure; _exit then skips the exit handlers and buffered output inherited from
  // the parent.
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

}  // namespace

void ExecInChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::function<void()>& in_child) {
  // The child gets the default dispositions back whatever the test runner
  // set.
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  // Opened above 2, so that a standard output closed on purpose stays
  // closed.
  const int devnull = ::fcntl(::open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD, 3);
  ::dup2(devnull, 0);
  for (int fd = 3; fd < 256; ++fd)
    ::close(fd);
  RunInChild(argv, env, in_child);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, StdoutTo stdout_to,
                         const std::vector<std::string>& env,
                         const std::function<void()>& in_child) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  if (::pipe(err_pipe) != 0)
    throw std::runtime_error("pipe");
  if (stdout_to == StdoutTo::kPipe || stdout_to == StdoutTo::kGonePipe) {
    if (::pipe(out_pipe) != 0)
      throw std::runtime_error("pipe");
  }
  // With the reader closed before the fork, neither process holds a read end, so the child's first
  // write already finds the pipe broken.
  if (stdout_to == StdoutTo::kGonePipe) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  std::string full_file;
  int full_fd = -1;
  if (stdout_to == StdoutTo::kFullFile) {
    // Opened before the fork, so that a failure can still throw in the test process.
    full_file = MakeTempDir() + "/stdout";
    full_fd = ::open(full_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (full_fd < 0)
      throw std::runtime_error("open " + full_file);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err_pipe[1], 2);
    switch (stdout_to) {
      case StdoutTo::kPipe:
      case StdoutTo::kGonePipe:
        ::dup2(out_pipe[1], 1);
        break;
      case StdoutTo::kClosed:
        ::close(1);
        break;
      case StdoutTo::kDevFull: {
        const int fd = ::open("/dev/full", O_WRONLY);
        ::dup2(fd, 1);
        break;
      }
      case StdoutTo::kFullFile: {
        ::dup2(full_fd, 1);
        // Set in the child alone, so the test's own files stay unlimited; the limit survives
        // execv. With 8 bytes allowed, a first write of 10 stores 8.
        const rlimit limit{kFullFileBytes, kFullFileBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        break;
      }
    }
    ExecInChild(argv, env, in_child);
  }
  ::close(err_pipe[1]);
  // A pipe ends only when its last write end is closed, so the parent's copies must go before
  // Drain. Waiting for the child comes after draining, because a child blocked on a full pipe
  // would never exit.
  if (out_pipe[1] >= 0)
    ::close(out_pipe[1]);
  ProcessResult result;
  Drain(out_pipe[0], err_pipe[0], result.out, result.err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit status 2 gives 2; death by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (full_fd >= 0) {
    ::close(full_fd);
    std::ifstream in(full_file, std::ios::binary);
    result.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::unlink(full_file.c_str());
    ::rmdir(full_file.substr(0, full_file.rfind('/')).c_str());
  }
  return result;
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/farewell-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, hence a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr)
    throw std::runtime_error("mkdtemp");
  return name.data();
}

// Sorted because readdir promises no order. A directory that cannot be opened gives the same empty
// list as an empty one.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr)
    return names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The parent gets the pid, or -1 if fork failed, and keeps its own copies of `fds` open.
pid_t StartChild(const std::vector<std::string>& argv, std::array<int, 3> fds,
                 const std::vector<std::string>& env, const std::function<void()>& in_child) {
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  // Each wanted descriptor moved above the range first, so that putting
  // one in place never overwrites another still to be placed.
  for (int& fd : fds) {
    // With {1, 0, 2}, placing 1 on 0 directly would destroy the 0 still wanted as output; copies
    // from 256 up avoid that.
    if (fd >= 0)
      fd = ::fcntl(fd, F_DUPFD, 256);
  }
  for (int target = 0; target < 3; ++target) {
    if (fds[static_cast<size_t>(target)] >= 0)
      ::dup2(fds[static_cast<size_t>(target)], target);
    else
      ::close(target);
  }
  // Reaches past 256 to close those copies too.
  for (int fd = 3; fd < 1024; ++fd)
    ::close(fd);
  RunInChild(argv, env, in_child);
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t StartFifoCopy(const std::string& fifo) {
  // The path arrives as $0, so the shell never parses it, and exec makes the returned pid that of
  // cat itself.
  return StartChild({"/bin/sh", "-c", "exec cat \"$0\" > \"$0.out\"", fifo}, {-1, -1, 2});
}

std::vector<std::string> FrameChecksums(const std::string& path) {
  const ProcessResult decoded =
      RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"});
  std::vector<std::string> sums;
  if (decoded.status != 0)
    return sums;
  std::istringstream lines(decoded.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines starting with '#' are headers. The checksum is the last comma-separated field, kept
    // with any space before it.
    if (!line.empty() && line[0] != '#')
      sums.push_back(line.substr(line.rfind(',') + 1));
  }
  return sums;
}

pid_t StartXvfb(std::string& display) {
  display.clear();
  int fds[2];
  if (::pipe(fds) != 0)
    return -1;
  const pid_t server = ::fork();
  if (server == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::dup2(fds[1], 3);
    // Starts at 4 because the server reports its display number on descriptor 3.
    for (int fd = 4; fd < 256; ++fd)
      ::close(fd);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
            "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The server writes its display number once it is ready.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  // Stops at the newline, on a timeout, or at end of file if the server dies early, which works
  // because the parent's write end is closed.
  while (::poll(&p, 1, 10'000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
    number.push_back(c);
  ::close(fds[0]);
  if (!number.empty())
    display = "DISPLAY=:" + number;
  return server;
}

int WaitChild(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (got < 0)
      return -1;
    // After SIGKILL the blocking wait reaps the child, so no zombie is left.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::poll(nullptr, 0, 5);
  }
}

std::string DescriptorTarget(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

int DescriptorsIn(pid_t pid, const std::string& dir) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  int count = 0;
  for (const std::string& fd : ListDir(fds)) {
    char target[4096];
    const ssize_t n = ::readlink((fds + "/" + fd).c_str(), target, sizeof target);
    // The added slash keeps /tmp/ab from counting as inside /tmp/a. A descriptor closed since the
    // listing fails readlink and is skipped.
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)).starts_with(dir + "/"))
      ++count;
  }
  return count;
}

int DescriptorAccessMode(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  while (info >> key) {
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      // The kernel prints the flags in octal: 0100001 masked with O_ACCMODE leaves 1, O_WRONLY.
      return static_cast<int>(std::stol(octal, nullptr, 8)) & O_ACCMODE;
    }
  }
  return -1;
}

}  // namespace testing_support
