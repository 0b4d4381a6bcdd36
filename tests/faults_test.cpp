// The real programs as processes whose standard output cannot be written:
// closed, /dev/full, a regular file at the file-size limit, a pipe whose
// reader has gone. Each ends with the show's run-time error status (the OS
// error number), nothing on standard error, and is never killed by a
// signal.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/process.h"

namespace {

using testing_support::ListDir;
using testing_support::MakeTempDir;
using testing_support::RunProcess;
using testing_support::StdoutTo;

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

}  // namespace
