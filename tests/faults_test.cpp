// The real programs as processes whose standard output cannot be written:
// closed, /dev/full, a regular file at the file-size limit, a pipe whose
// reader has gone. Each ends with the show's run-time error status (the OS
// error number), nothing on standard error, and is never killed by a
// signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/process.h"

namespace {

using testing_support::DescriptorAccessMode;
using testing_support::DescriptorTarget;
using testing_support::ListDir;
using testing_support::MakeTempDir;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::StartChild;
using testing_support::StdoutTo;
using testing_support::WaitChild;

const std::string kRecorder = FAREWELL_RECORD_BIN;
const std::string kFarewell = FAREWELL_BIN;

struct Program {
  const char* name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string first_bytes;  // what the first kFullFileBytes of its output are
};

struct Destination {
  const char* name;
  StdoutTo to;
  int status;  // EBADF 9, ENOSPC 28, EPIPE 32, EFBIG 27
};

TEST(Faults, StandardOutputThatCannotBeWrittenEndsWithTheOsErrorNumber) {
  const Program programs[] = {
      {"farewell-record, Esc at once", {kRecorder, "--key", "0:01"}, {}, "\r\n  Tolm"},
      {"farewell-record, refused", {kRecorder, "--display", "07"}, {}, "*** VGA "},
      {"farewell without a display", {kFarewell}, {"FAREWELL_DISPLAY=none"}, "*** VGA "},
  };
  const Destination destinations[] = {
      {"closed", StdoutTo::kClosed, 9},
      {"/dev/full", StdoutTo::kDevFull, 28},
      {"a pipe whose reader has gone", StdoutTo::kGonePipe, 32},
      {"a file at the file-size limit", StdoutTo::kFullFile, 27},
  };
  for (const Program& p : programs) {
    for (const Destination& d : destinations) {
      SCOPED_TRACE(std::string(p.name) + " to " + d.name);
      const auto r = RunProcess(p.argv, d.to, p.env);
      EXPECT_EQ(r.status, d.status);
      EXPECT_EQ(r.err, "");
      // Up to the limit the line goes out; the run-time error after it
      // cannot.
      if (d.to == StdoutTo::kFullFile) {
        EXPECT_EQ(r.out, p.first_bytes);
      }
    }
  }
}

// --help and --version that cannot reach standard output say so in one line
// on standard error and end with the OS error number, as the show's lines
// do; they never claim success.
TEST(Faults, HelpAndVersionThatCannotBeWrittenEndWithTheOsErrorNumber) {
  const Destination destinations[] = {
      {"closed", StdoutTo::kClosed, 9},
      {"/dev/full", StdoutTo::kDevFull, 28},
      {"a pipe whose reader has gone", StdoutTo::kGonePipe, 32},
      {"a file at the file-size limit", StdoutTo::kFullFile, 27},
  };
  for (const char* option : {"--help", "--version"}) {
    for (const Destination& d : destinations) {
      SCOPED_TRACE(std::string(option) + " to " + d.name);
      const auto r = RunProcess({kRecorder, option}, d.to);
      EXPECT_EQ(r.status, d.status);
      EXPECT_EQ(r.err, std::string("farewell-record: cannot write to standard output: ") +
                           std::strerror(d.status) + "\n");
    }
  }
}

// A trace that reaches the file-size limit is bad use of the tool's files:
// one line, status 2, and neither it nor the PNG beside it is left.
TEST(Faults, RecorderFilesPastTheFileSizeLimitAreRefusedAndRemoved) {
  const std::string dir = MakeTempDir();
  const auto r = RunProcess(
      {kRecorder, "--key", "0:01", "--trace", dir + "/t.txt", "--png", "10:" + dir + "/a.png"},
      StdoutTo::kFullFile);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("farewell-record: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(ListDir(dir).empty());
}

// Started with standard output closed, the recorder opens its files on
// higher numbers: the show's write fails with EBADF, and none of the
// farewell's bytes end up in a file.
TEST(Faults, ClosedStandardOutputIsNeverGivenToAFile) {
  const std::string dir = MakeTempDir();
  const auto r = RunProcess({kRecorder, "--key", "0:01", "--png", "10:" + dir + "/a.png", "--trace",
                             dir + "/t.txt", "--gif", dir + "/run.gif"},
                            StdoutTo::kClosed);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(ListDir(dir), (std::vector<std::string>{"a.png", "run.gif", "t.txt"}));
  const std::string png = ReadFile(dir + "/a.png");
  const std::string gif = ReadFile(dir + "/run.gif");
  const std::string trace = ReadFile(dir + "/t.txt");
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
  for (const std::string* file : {&png, &gif, &trace})
    EXPECT_EQ(file->find("Tolmerix"), std::string::npos);
  // The trace tells of the failed line and the status it gave.
  EXPECT_NE(trace.find(" out-failed 0d0a 9\n"), std::string::npos) << trace;
  // Its last lines: the exit with that status, then DOS's prompt after its
  // CR LF, and the Esc left waiting read at it (a backslash, CR LF).
  const size_t exit_line = trace.rfind(" exit 9\n");
  ASSERT_NE(exit_line, std::string::npos) << trace;
  const std::string after = trace.substr(exit_line + 8);
  EXPECT_TRUE(after.find(" console 0d0a433a5c3e\n") != std::string::npos &&
              after.ends_with(" console 5c0d0a\n") &&
              std::count(after.begin(), after.end(), '\n') == 2)
      << trace.substr(trace.size() - 60);
}

// Standard input or error closed at the start: the files the recorder
// opens never take their numbers, which stay the null device, read-only.
// The recorder is held at its first line (its standard output is a full
// pipe) to be looked at, then ended by SIGTERM, which leaves no file.
TEST(Faults, ClosedStandardInputOrErrorIsNeverGivenToAFile) {
  struct Case {
    const char* name;
    std::array<bool, 3> closed;
  };
  const Case cases[] = {
      {"standard input", {true, false, false}},
      {"standard error", {false, false, true}},
      {"both", {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    int out[2];
    ASSERT_EQ(::pipe2(out, O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    while (::write(out[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) & ~O_NONBLOCK);
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = StartChild(
        {kRecorder, "--key", "0:01", "--png", "10:" + dir + "/a.png", "--trace", dir + "/t.txt"},
        {c.closed[0] ? -1 : devnull, out[1], c.closed[2] ? -1 : devnull});
    ::close(out[1]);
    ::close(devnull);
    // Its files are opened before the run, so both open means it is past
    // opening them.
    bool opened = false;
    for (int i = 0; i < 3000 && !opened; ++i) {  // 30 s at most
      opened = testing_support::DescriptorsIn(pid, dir) == 2;
      if (!opened)
        ::poll(nullptr, 0, 10);
    }
    EXPECT_TRUE(opened);
    for (int fd = 0; fd < 3; ++fd) {
      const std::string target = DescriptorTarget(pid, fd);
      EXPECT_EQ(target.find(dir), std::string::npos) << fd << " -> " << target;
      if (c.closed[static_cast<size_t>(fd)]) {
        EXPECT_EQ(target, "/dev/null") << fd;
        EXPECT_EQ(DescriptorAccessMode(pid, fd), O_RDONLY) << fd;
      }
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(WaitChild(pid, 30), 128 + SIGTERM);
    ::close(out[0]);
    EXPECT_TRUE(ListDir(dir).empty());
  }
}

// Whether a child is waiting in poll(2): "yes", "no", "ended", or "" when
// it is not known (its system call cannot be read).
std::string InPoll(pid_t pid) {
  siginfo_t ended{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      ended.si_pid == pid)
    return "ended";
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string call;
  if (!(in >> call))
    return "";
  const bool polling =
#ifdef SYS_poll
      call == std::to_string(SYS_poll) ||
#endif
      call == std::to_string(SYS_ppoll);
  return polling ? "yes" : "no";
}

// Standard output set non-blocking and full when the line comes: the
// program waits until it can take the line, as a blocking write would, and
// reports no error (EAGAIN) for it.
TEST(Faults, NonBlockingStandardOutputThatIsFullIsWaitedFor) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    int status;
    std::vector<std::string> lines;  // lines of its output, in this order
    std::string tail;                // how its output ends
  };
  const std::string farewell = "\r\n  Tolmerix\r\n";
  const std::string refusal = "*** VGA Video Card not detected !\r\n";
  const Case cases[] = {
      {"farewell-record, Esc at once", {kRecorder, "--key", "0:01"}, {}, 0, {farewell}, farewell},
      {"farewell-record, refused", {kRecorder, "--display", "07"}, {}, 1, {refusal}, refusal},
      {"farewell-record, its trace on standard output",
       {kRecorder, "--key", "0:01", "--trace", "-"},
       {},
       0,
       {"\n  Tolmerix\r\n", " exit 0\n"},
       "\n"},
      {"farewell without a display", {kFarewell}, {"FAREWELL_DISPLAY=none"}, 1, {refusal}, refusal},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_NONBLOCK | O_CLOEXEC), 0);
    size_t filled = 0;
    const std::string filler(4096, 'x');
    for (ssize_t n; (n = ::write(out[1], filler.data(), filler.size())) > 0;)
      filled += static_cast<size_t>(n);
    const pid_t pid = StartChild(c.argv, {-1, out[1], -1}, c.env);
    ::close(out[1]);
    // It waits for the pipe to take its first line (and does not end).
    std::string polling;
    for (int i = 0; i < 6000 && polling != "yes"; ++i) {  // 30 s at most
      polling = InPoll(pid);
      if (polling.empty() || polling == "ended")
        break;
      if (polling != "yes")
        ::poll(nullptr, 0, 5);
    }
    if (polling.empty()) {
      ::kill(pid, SIGKILL);
      WaitChild(pid, 30);
      GTEST_SKIP() << "skipped: /proc/PID/syscall cannot be read here, to see the wait";
    }
    EXPECT_EQ(polling, "yes");
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) & ~O_NONBLOCK);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(WaitChild(pid, 30), c.status);
    ASSERT_GE(got.size(), filled + c.tail.size());
    EXPECT_EQ(got.substr(0, filled), std::string(filled, 'x'));
    size_t at = filled;
    for (const std::string& line : c.lines) {
      at = got.find(line, at);
      EXPECT_NE(at, std::string::npos) << line;
    }
    EXPECT_EQ(got.substr(got.size() - c.tail.size()), c.tail);
  }
}

}  // namespace
