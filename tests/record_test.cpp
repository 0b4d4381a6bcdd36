// farewell-record as a process: its standard output and status are the
// show's, bad use is refused with status 2, and its files appear whole.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/png_file.h"
#include "show/show.h"
#include "tests/harness.h"
#include "tests/process.h"

namespace {

using testing_support::ListDir;
using testing_support::MakeTempDir;
using testing_support::RunProcess;
using testing_support::StdoutTo;

const std::string kRecorder = FAREWELL_RECORD_BIN;
const std::string kFarewell = "\r\n  Tolmerix\r\n";

std::vector<std::string> Recorder(std::vector<std::string> args) {
  args.insert(args.begin(), kRecorder);
  return args;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Recorder, RunsTheShowWithItsBytesAndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"--display", "07"}, "*** VGA Video Card not detected !\r\n", 1},
      {{"--display", "none"}, "*** VGA Video Card not detected !\r\n", 1},
      {{"--display", "07,08"}, "*** VGA Video Card not detected !\r\n", 1},
      {{"--display", "8,7", "--key", "0:01"}, kFarewell, 0},
      {{"--key", "1000:1", "--key", "1200:81"}, kFarewell, 0},
      {{"--break", "100"}, "", 255},
      {{"--key", "0:01", "--fail-output", "2:28"}, "\r\nRuntime error 028 at Farewell:2.\r\n", 28},
      {{"--key", "0:01", "--fail-output", "1:critical:2"},
       "Runtime error 152 at Farewell:1.\r\n",
       152},
  };
  for (const Case& c : cases) {
    const auto r = RunProcess(Recorder(c.args));
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, "");
  }
}

TEST(Recorder, BadUseIsOneLineOnStandardErrorStatus2AndNoFiles) {
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"},
      {"extra"},
      {"--key"},
      {"--key", "100"},
      {"--key", "abc:01"},
      {"--key", "100:1ff"},
      {"--key", "-5:01"},
      {"--key", "100:zz"},
      {"--key", "99999999999:01"},
      {"--break", "soon"},
      {"--display", "vga"},
      {"--display", "08,"},
      {"--display", "123"},
      {"--fail-output", "0:5"},
      {"--fail-output", "1:0"},
      {"--fail-output", "1:256"},
      {"--fail-output", "1:critical:16"},
      {"--fail-output", "1:critical:"},
      {"--png", "100"},
      {"--png", "x:out.png"},
      {"--png", "100:"},
      {"--trace", ""},
      {"--gif"},
      {"--gif", ""},
      // Every other option without its value, and with values malformed or
      // out of range.
      {"--display"},
      {"--break"},
      {"--fail-output"},
      {"--png"},
      {"--trace"},
      {"--display", ""},
      {"--display", "0x08"},
      {"--display", "08,07,01"},
      {"--display", ",08"},
      {"--display", "-1"},
      {"--display", "NONE"},
      {"--key", "100:"},
      {"--key", ":01"},
      {"--key", "86400001:01"},
      {"--key", "100:-1"},
      {"--key", "1e3:01"},
      {"--key", "+100:01"},
      {"--key", "100:01:02"},
      {"--break", ""},
      {"--break", "-1"},
      {"--break", "86400001"},
      {"--break", "100ms"},
      // Fractions: up to six digits after a point, digits on both sides.
      {"--break", "1."},
      {"--break", ".5"},
      {"--break", "1.1234567"},
      {"--break", "1,5"},
      {"--break", "1.5e3"},
      {"--break", "1.-5"},
      {"--break", "1.+5"},
      {"--break", "1..5"},
      {"--key", "86400000.000001:01"},
      {"--png-4:3", "100"},
      {"--png-4:3", "100:"},
      {"--png-4:3", "0.5.5:out.png"},
      {"--fail-output", "1"},
      {"--fail-output", "x:5"},
      {"--fail-output", "1:x"},
      {"--fail-output", "-1:5"},
      {"--fail-output", "1000001:5"},
      {"--fail-output", "1:critical"},
      {"--fail-output", "1:critical:-1"},
      {"--fail-output", "1:critical:x"},
      {"--png", "86400001:out.png"},
      {"--png", "-1:out.png"},
      {"--png", ":out.png"},
  };
  const std::string dir = MakeTempDir();
  for (const auto& args : cases) {
    std::vector<std::string> full = args;
    // A good file option alongside the bad one must not leave its file.
    full.insert(full.begin(), {"--png", "10:" + dir + "/good.png", "--trace", dir + "/t.txt",
                               "--gif", dir + "/run.gif"});
    const auto r = RunProcess(Recorder(full));
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // The problem in one line, then the pointer to --help.
    const std::string try_help = "\nTry 'farewell-record --help' for more information.\n";
    EXPECT_EQ(r.err.rfind("farewell-record: ", 0), 0u) << r.err;
    ASSERT_GT(r.err.size(), try_help.size()) << args[0];
    EXPECT_EQ(r.err.substr(r.err.size() - try_help.size()), try_help) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_TRUE(ListDir(dir).empty()) << args[0];
  }
}

// What the manual page promises, as the process shows it: the help and the
// version on standard output with status 0, bad use as exactly two lines on
// standard error with status 2, the options in either form.
TEST(Recorder, HelpVersionAndBadOptionsAreAsTheManualPageSays) {
  const std::string try_help = "Try 'farewell-record --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out_starts;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, "Usage: farewell-record [OPTION]...\n", "", 0},
      {{"-h"}, "Usage: farewell-record [OPTION]...\n", "", 0},
      {{"--help", "--no-such-option"}, "Usage: farewell-record [OPTION]...\n", "", 0},
      {{"--version"}, std::string("farewell-record ") + FAREWELL_VERSION + "\n", "", 0},
      {{"--display=07"}, "*** VGA Video Card not detected !\r\n", "", 1},
      {{"--display=07", "--"}, "*** VGA Video Card not detected !\r\n", "", 1},
      {{"--key=0:01", "--key", "10:81"}, kFarewell, "", 0},
      {{"--frobnicate"}, "", "farewell-record: unknown option '--frobnicate'\n" + try_help, 2},
      {{"--disp=07"}, "", "farewell-record: unknown option '--disp'\n" + try_help, 2},
      {{"--version=2"}, "", "farewell-record: option '--version' takes no value\n" + try_help, 2},
      {{"--key"}, "", "farewell-record: option '--key' needs a value\n" + try_help, 2},
      {{"--", "--display=07"},
       "",
       "farewell-record: unexpected argument '--display=07' (only options are taken)\n" + try_help,
       2},
      {{"--key", "\x1b]0;TITLE\a"},
       "",
       "farewell-record: bad value '\\e]0;TITLE\\a' for --key (want MS:CODE, CODE a hex scan "
       "code)\n" +
           try_help,
       2},
  };
  for (const Case& c : cases) {
    const auto r = RunProcess(Recorder(c.args));
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // The help names every option; the version is followed by the licence.
  const std::string help = RunProcess(Recorder({"--help"})).out;
  for (const char* option : {"--display=", "--key=", "--break=", "--fail-output=", "--png=",
                             "--trace=", "--gif=", "--help", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_NE(RunProcess(Recorder({"--version"})).out.find("\nLicense MIT"), std::string::npos);
}

// A file name with control characters in it is escaped in the one line
// that refuses it.
TEST(Recorder, FileNamesInMessagesAreEscaped) {
  const auto r = RunProcess(Recorder({"--trace", "/nonexistent-dir/\x1b]0;T\a\n.txt"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find_first_of("\x1b\a"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("\\e]0;T\\a\\n.txt"), std::string::npos) << r.err;
}

TEST(Recorder, UnwritableFileIsRefusedBeforeTheShowRunsAndLeavesNothing) {
  const std::string dir = MakeTempDir();
  for (const std::string& bad : std::vector<std::string>{"/nonexistent-dir/x.png", dir}) {
    const auto r = RunProcess(Recorder({"--png", "10:" + dir + "/ok.png", "--png", "20:" + bad}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_TRUE(ListDir(dir).empty());
  }
  for (const std::string option : {"--trace", "--gif"}) {
    const auto r = RunProcess(Recorder({option, "/nonexistent-dir/file"}));
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.out, "") << option;
  }
}

TEST(Recorder, PngShowsTheScreenAsTheMonitorDoes) {
  const std::string dir = MakeTempDir();
  const auto r = RunProcess(Recorder(
      {"--png", "500:" + dir + "/panel.png", "--png", "0:" + dir + "/prompt.png", "--png",
       testing_support::CursorShownMs(20000) + ":" + dir + "/end.png", "--key", "1000:01"}));
  ASSERT_EQ(r.status, 0) << r.err;
  pc::RgbImage panel;
  std::string error;
  ASSERT_TRUE(hostkit::ReadPng(dir + "/panel.png", panel, &error)) << error;
  ASSERT_EQ(panel.width, 320);
  ASSERT_EQ(panel.height, 200);
  // Portrait byte v shows as grey v on the 6-bit scale.
  for (int i : {0, 159, 160, 31999}) {
    const int x = i % 160;
    const int y = i / 160;
    const uint8_t v = Portrait[i];
    const uint8_t expected = static_cast<uint8_t>((v << 2) | (v >> 4));
    const size_t at = static_cast<size_t>((y * 320 + x) * 3);
    EXPECT_EQ(panel.pixels[at], expected);
    EXPECT_EQ(panel.pixels[at + 1], expected);
    EXPECT_EQ(panel.pixels[at + 2], expected);
  }
  pc::RgbImage prompt;
  ASSERT_TRUE(hostkit::ReadPng(dir + "/prompt.png", prompt, &error)) << error;
  EXPECT_EQ(prompt.width, 720);
  EXPECT_EQ(prompt.height, 400);
  // After the end: the DOS screen, the farewell line in row 1, the prompt
  // in row 3 after its empty row with the Esc left waiting read by DOS's
  // line editor (a backslash), in the VGA's 8x16 glyphs, light grey on
  // black, and the cursor at the start of the next row.
  pc::RgbImage end;
  ASSERT_TRUE(hostkit::ReadPng(dir + "/end.png", end, &error)) << error;
  ASSERT_EQ(end.width, 720);
  ASSERT_EQ(end.height, 400);
  EXPECT_EQ(testing_support::WrongTextPixels(end, {"", "  Tolmerix", "", "C:\\>\\"}, 4, 0), 0);
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"end.png", "panel.png", "prompt.png"}));
}

// --stdout-redirected: standard output as if redirected to a file. The lines
// go to standard output alone; the screen stays empty in text mode, the
// prompt in row 1 after DOS's CR LF, with the keys left waiting read at it.
// Without it the screen is DOS's console, whatever the recorder's own
// standard output is.
TEST(Recorder, StdoutRedirectedLeavesTheScreenEmptyOtherwiseTheConsoleShowsTheLines) {
  const std::string dir = MakeTempDir();
  const std::string png = dir + "/end.png";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> rows;
    int cursor_row;
    int cursor_column;
  };
  const Case cases[] = {
      {"redirected", {"--stdout-redirected"}, {"", "C:\\>"}, 1, 4},
      {"redirected, Esc in the panel's hold",
       {"--stdout-redirected", "--key", "2000:01"},
       {"", "C:\\>\\"},
       2,
       0},
      {"the console, to a pipe", {}, {"", "  Tolmerix", "", "C:\\>"}, 3, 4},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = Recorder(c.args);
    args.insert(args.end(), {"--png", testing_support::CursorShownMs(30000) + ":" + png});
    const auto r = RunProcess(args);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, kFarewell) << c.name;
    pc::RgbImage end;
    std::string error;
    ASSERT_TRUE(hostkit::ReadPng(png, end, &error)) << c.name << ": " << error;
    EXPECT_EQ(testing_support::WrongTextPixels(end, c.rows, c.cursor_row, c.cursor_column), 0)
        << c.name;
  }
}

TEST(Recorder, TraceIsTheSameFromRunToRun) {
  const std::string dir = MakeTempDir();
  const std::vector<std::string> args = {"--key", "3000:01", "--key", "3100:81"};
  auto with_trace = [&](const std::string& name) {
    std::vector<std::string> a = args;
    a.push_back("--trace");
    a.push_back(dir + "/" + name);
    return RunProcess(Recorder(a));
  };
  ASSERT_EQ(with_trace("a.txt").status, 0);
  ASSERT_EQ(with_trace("b.txt").status, 0);
  const std::string a = ReadFile(dir + "/a.txt");
  EXPECT_EQ(a, ReadFile(dir + "/b.txt"));
  EXPECT_NE(a.find(" mode 13\n"), std::string::npos);
  EXPECT_NE(a.find(" key 01\n"), std::string::npos);
  EXPECT_NE(a.find(" exit 0\n"), std::string::npos);
}

TEST(Recorder, StandardOutputThatCannotBeWrittenEndsWithTheOsErrorNumber) {
  struct Case {
    StdoutTo to;
    int status;
  };
  // EBADF 9, ENOSPC 28, EPIPE 32: the process is never killed by SIGPIPE.
  for (const Case c :
       {Case{StdoutTo::kClosed, 9}, Case{StdoutTo::kDevFull, 28}, Case{StdoutTo::kGonePipe, 32}}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--key", "0:01"}, std::vector<std::string>{"--display", "07"}}) {
      const auto r = RunProcess(Recorder(args), c.to);
      EXPECT_EQ(r.status, c.status) << args[1];
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace

namespace {

// The recorder is stopped by SIGTERM while its files are still being
// written (its standard output is a full pipe, so it waits at its first
// line): none of them is left behind.
TEST(Recorder, SignalThatEndsTheRunLeavesNoFileBehind) {
  const std::string dir = MakeTempDir();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (::write(fds[1], filler.data(), filler.size()) > 0) {
  }
  const int flags = ::fcntl(fds[1], F_GETFL);
  ::fcntl(fds[1], F_SETFL, flags & ~O_NONBLOCK);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    const std::string png = "10:" + dir + "/a.png";
    const std::string trace = dir + "/t.txt";
    ::execl(kRecorder.c_str(), kRecorder.c_str(), "--key", "0:01", "--png", png.c_str(), "--trace",
            trace.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until it is blocked with its temporary files open.
  bool files_open = false;
  for (int i = 0; i < 500 && !files_open; ++i) {
    files_open = testing_support::DescriptorsIn(pid, dir) == 2;
    if (!files_open)
      ::usleep(10'000);
  }
  EXPECT_TRUE(files_open);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(ListDir(dir).empty());
}

// However many files the recorder is asked for, a signal that ends it
// while they are being written leaves none of them behind: 150 PNGs, a
// trace and a GIF, stopped at the first line of the show as above.
TEST(Recorder, SignalLeavesNoFileBehindHoweverManyFiles) {
  constexpr int kPngs = 150;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string dir = MakeTempDir();
    std::vector<std::string> args = {kRecorder,      "--key", "0:01",          "--trace",
                                     dir + "/t.txt", "--gif", dir + "/run.gif"};
    for (int i = 0; i < kPngs; ++i) {
      args.push_back("--png");
      args.push_back(std::to_string(i) + ":" + dir + "/" + std::to_string(i) + ".png");
    }
    int out[2];
    ASSERT_EQ(::pipe2(out, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string filler(4096, 'x');
    while (::write(out[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) & ~O_NONBLOCK);
    const pid_t pid = testing_support::StartChild(args, {-1, out[1], -1}, {}, [] {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
    });
    ::close(out[1]);
    // Every file is open once it is tracked, all of them before the run.
    bool opened = false;
    for (int i = 0; i < 3000 && !opened; ++i) {  // 30 s at most
      opened = testing_support::DescriptorsIn(pid, dir) == kPngs + 2;
      if (!opened)
        ::poll(nullptr, 0, 10);
    }
    EXPECT_TRUE(opened) << testing_support::DescriptorsIn(pid, dir);
    ::kill(pid, sig);
    EXPECT_EQ(testing_support::WaitChild(pid, 30), 128 + sig);
    ::close(out[0]);
    EXPECT_EQ(ListDir(dir).size(), 0u);
    ::rmdir(dir.c_str());
  }
}

}  // namespace

namespace {

std::string MsText(pc::Nanoseconds ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(ns / 1'000'000),
                static_cast<long long>(ns % 1'000'000));
  return text;
}

// Times given to the nanosecond reach the machine as given. The first
// hold's poll reads port 60h once a pass, 1 us a read, and leaves once a
// tick has passed its limit; the read during which that tick falls due
// sees the code sent up to its first nanosecond. Esc sent by then ends the
// show at that hold, straight to the farewell; a nanosecond later it is
// missed, and the fades run until the second hold finds it still down.
TEST(Recorder, TimesToTheNanosecondReachTheReadInWhichTheHoldEnds) {
  const std::string dir = MakeTempDir();
  ASSERT_EQ(RunProcess(Recorder({"--trace", dir + "/reference.txt"})).status, 0);
  // From a run without keys: when the hook went in, and the tick after
  // which it came out.
  long long hook_in_us = -1;
  long long last_tick = -1;
  {
    std::istringstream lines(ReadFile(dir + "/reference.txt"));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      long long us = 0;
      std::string event;
      std::string field;
      words >> us >> event >> field;
      if (event == "vector" && field == "1c" && hook_in_us < 0)
        hook_in_us = us;
      else if (event == "tick" && hook_in_us >= 0)
        last_tick = std::stoll(field);
      else if (event == "vector" && field == "1c" && hook_in_us >= 0)
        break;
    }
  }
  ASSERT_GT(hook_in_us, 0);
  ASSERT_GT(last_tick, 80);
  const pc::Nanoseconds first_read = hook_in_us * 1000 + pc::timing::kServiceCallNs;
  const pc::Nanoseconds tick = pc::timing::TickNs(last_tick);
  // The read that the tick falls due in starts at `last_read`.
  const pc::Nanoseconds last_read =
      first_read +
      ((tick - first_read + pc::timing::kPortReadNs - 1) / pc::timing::kPortReadNs - 1) *
          pc::timing::kPortReadNs;
  ASSERT_LT(last_read, tick);
  ASSERT_GE(last_read + pc::timing::kPortReadNs, tick);
  struct Case {
    pc::Nanoseconds esc;
    bool ends_at_the_first_hold;
    const char* when;
  };
  const Case cases[] = {
      {last_read - pc::timing::kPortReadNs, true, "a pass before"},
      {last_read - 1, true, "within the pass before"},
      {last_read, true, "as the last read starts"},
      {last_read + 1, false, "a nanosecond after it"},
  };
  for (const Case& c : cases) {
    const std::string trace = dir + "/run.txt";
    const auto r = RunProcess(Recorder({"--key", MsText(c.esc) + ":01", "--trace", trace}));
    EXPECT_EQ(r.status, 0) << c.when;
    EXPECT_EQ(r.out, kFarewell) << c.when;
    // What follows the first hold: the farewell's mode set, or the fades.
    const std::string text = ReadFile(trace);
    const size_t hook_out = text.find(" vector 1c bios\n");
    ASSERT_NE(hook_out, std::string::npos) << c.when;
    const size_t mode3 = text.find(" mode 03\n", hook_out);
    const size_t dac = text.find(" dac ", hook_out);
    ASSERT_NE(mode3, std::string::npos) << c.when;
    EXPECT_EQ(dac == std::string::npos || dac > mode3, c.ends_at_the_first_hold)
        << c.when << ": Esc at " << MsText(c.esc) << " ms";
    // The key reached the machine at the nanosecond given (the trace
    // counts microseconds).
    EXPECT_NE(text.find(std::to_string(c.esc / 1000) + " key 01\n"), std::string::npos) << c.when;
  }
}

}  // namespace

namespace {

// --png and --png-4:3 write palette PNGs (colour type 3 in the header),
// the same moment in two shapes: the 4:3 one is the native one with each
// pixel of it column x * width / 640 and row y * height / 480 of the native
// one (text mode's 720 columns in 640: the ninth column of each cell left
// out).
TEST(Recorder, PngsArePalettePicturesInTheMachinesShapeOrAtFourThree) {
  const std::string dir = MakeTempDir();
  struct Moment {
    const char* name;
    const char* ms;
    int width;
    int height;
  };
  const Moment moments[] = {
      {"prompt", "0", 720, 400}, {"panel", "1500.5", 320, 200}, {"end", "20000", 720, 400}};
  std::vector<std::string> args;
  for (const Moment& m : moments) {
    const std::string at = std::string(m.ms) + ":" + dir + "/" + m.name;
    args.insert(args.end(), {"--png", at + ".png", "--png-4:3", at + "-4x3.png"});
  }
  const auto r = RunProcess(Recorder(args));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Moment& m : moments) {
    const std::string path = dir + "/" + m.name;
    for (const std::string& file : {path + ".png", path + "-4x3.png"}) {
      const std::string bytes = ReadFile(file);
      ASSERT_GT(bytes.size(), 26u) << file;
      EXPECT_EQ(bytes.substr(12, 4), "IHDR") << file;
      EXPECT_EQ(bytes[25], 3) << file << ": not a palette PNG";
    }
    pc::RgbImage native;
    pc::RgbImage wide;
    std::string error;
    ASSERT_TRUE(hostkit::ReadPng(path + ".png", native, &error)) << error;
    ASSERT_TRUE(hostkit::ReadPng(path + "-4x3.png", wide, &error)) << error;
    EXPECT_EQ(native.width, m.width) << m.name;
    EXPECT_EQ(native.height, m.height) << m.name;
    ASSERT_EQ(wide.width, 640) << m.name;
    ASSERT_EQ(wide.height, 480) << m.name;
    int wrong = 0;
    for (int y = 0; y < 480; ++y) {
      const int row = y * m.height / 480;
      for (int x = 0; x < 640; ++x) {
        for (int c = 0; c < 3; ++c) {
          wrong += wide.pixels[static_cast<size_t>((y * 640 + x) * 3 + c)] !=
                   native.pixels[static_cast<size_t>((row * m.width + x * m.width / 640) * 3 + c)];
        }
      }
    }
    EXPECT_EQ(wrong, 0) << m.name;
  }
}

}  // namespace
