// The headless recorder against the start and exit of a process.
//
// Each round runs, one after the other: the empty C++ program, /bin/true,
// then farewell-record once for each case below. The cost is the processor
// time (user + system, from wait4) of the child; the ratio is the median of
// each round's ratio of the recorder to the floor, so that the two figures
// of a ratio come from the same moment of the machine.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/parts.h"
#include "platform/machine.h"
#include "show/show.h"

namespace bench {
namespace {

struct Timing {
  double cpu_s = 0;   // user + system of the child
  double wall_s = 0;  // fork to exit
  int status = -1;
};

// Runs `argv` once, its standard output on /dev/null.
Timing RunOnce(std::vector<std::string> argv) {
  std::vector<char*> cargs;
  for (std::string& a : argv)
    cargs.push_back(a.data());
  cargs.push_back(nullptr);
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("farewell-bench: fork");
    std::exit(1);
  }
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
      _exit(126);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Timing t;
  t.wall_s = Now() - start;
  t.cpu_s = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return t;
}

// One program the rounds run, and what they saw of it.
struct Case {
  std::string label;
  std::vector<std::string> argv;
  int status = 0;  // the status every run must end with
  std::vector<double> cpu_s = {};
  std::vector<double> wall_s = {};

  void Run() {
    const Timing t = RunOnce(argv);
    if (t.status != status) {
      std::fprintf(stderr, "farewell-bench: %s ended with status %d, not %d\n", label.c_str(),
                   t.status, status);
      std::exit(1);
    }
    cpu_s.push_back(t.cpu_s);
    wall_s.push_back(t.wall_s);
  }
};

std::string Ms(double s) {
  return Fixed(s * 1e3, 2) + " ms";
}

std::string Times(double v) {
  return "**" + Fixed(v, 1) + "×**";
}

}  // namespace

void MeasureHeadless(int rounds, Report& report) {
  const std::string recorder = FAREWELL_RECORD_BIN;
  // The virtual length of a whole show without keys, from the machine
  // itself.
  pc::BufferSink sink;
  pc::Machine machine({}, sink);
  const pc::RunResult show = machine.Run(ShowMain);
  const double virtual_s = static_cast<double>(show.end_time) / 1e9;

  char dir_template[] = "/tmp/farewell-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) {
    std::perror("farewell-bench: mkdtemp");
    std::exit(1);
  }
  const std::string gif = std::string(dir) + "/show.gif";
  const std::string png = std::string(dir) + "/panel.png";

  Case empty{"the empty C++ program", {FAREWELL_EMPTY_BIN}};
  Case bin_true{"/bin/true", {"/bin/true"}};
  Case plain{"farewell-record", {recorder}};
  Case with_gif{"farewell-record --gif", {recorder, "--gif", gif}};
  // The panel is up at one second; a break then ends the run at once.
  Case start_up{
      "farewell-record --png --break", {recorder, "--png", "1000:" + png, "--break", "1000"}, 255};
  for (int round = 0; round < rounds; ++round) {
    for (Case* c : {&empty, &bin_true, &plain, &with_gif, &start_up})
      c->Run();
  }
  std::remove(gif.c_str());
  std::remove(png.c_str());
  rmdir(dir);

  const double plain_s = Median(plain.cpu_s);
  report.costs.Add({"`farewell-record`, whole show, no keys (" + Fixed(virtual_s, 2) +
                        " s virtual: **" + Fixed(virtual_s / plain_s, 0) + "×** real time)",
                    Ms(plain_s) + " CPU", "the empty C++ program", Ms(Median(empty.cpu_s)),
                    Times(MedianRatio(plain.cpu_s, empty.cpu_s)), "—", "≤ 4×"});
  report.costs.Add({"", "", "`/bin/true`", Ms(Median(bin_true.cpu_s)),
                    Times(MedianRatio(plain.cpu_s, bin_true.cpu_s)), "—", "—"});
  const double gif_s = Median(with_gif.cpu_s);
  report.costs.Add(
      {"`farewell-record --gif`, whole show (**" + Fixed(virtual_s / gif_s, 0) + "×** real time)",
       Ms(gif_s) + " CPU", "the empty C++ program", Ms(Median(empty.cpu_s)),
       Times(MedianRatio(with_gif.cpu_s, empty.cpu_s)), "—", "GIF < 1 s"});
  report.costs.Add({"start-up: exec to the end of a run stopped at the panel's PNG",
                    Ms(Median(start_up.wall_s)) + " wall", "the empty C++ program, wall",
                    Ms(Median(empty.wall_s)), Times(MedianRatio(start_up.wall_s, empty.wall_s)),
                    "—", "—"});
  report.notes.push_back(
      "Headless: medians of " + std::to_string(rounds) +
      " rounds, each running the empty C++ program, `/bin/true` and each recorder run once, in "
      "turn; cost is user + system time from `wait4`, the ratio the median of each round's "
      "ratio.");
}

}  // namespace bench
