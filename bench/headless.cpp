// The headless recorder against the start and exit of a process.
//
// Each round runs, one after the other: the empty C++ program (libc only),
// the same program linked as farewell-record is, /bin/true,
// then farewell-record once for each case below. The cost is the processor
// time (user + system, from wait4) of the child; the ratio is the median of
// each round's ratio of the recorder to the floor, so that the two figures
// of a ratio come from the same moment of the machine.
//
// With FAREWELL_BENCH_BASELINE naming another build's farewell-record (an
// earlier commit's), each round also runs the whole-show GIF with it, and
// this build's GIF is given against the baseline's. A PNG's cost is that of
// runs stopped by a break at 1 s that write ten of the panel just before
// it, less that of the same runs writing none, over ten.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

long long FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long long>(in.tellg()) : -1;
}

// The median over the rounds of (with - without) / n.
double MedianShare(const std::vector<double>& with, const std::vector<double>& without, int n) {
  std::vector<double> share;
  for (size_t i = 0; i < with.size() && i < without.size(); ++i)
    share.push_back((with[i] - without[i]) / n);
  return Median(share);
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
  Case empty_as_recorder{"the empty C++ program linked as farewell-record",
                         {FAREWELL_EMPTY_AS_RECORDER_BIN}};
  Case bin_true{"/bin/true", {"/bin/true"}};
  Case plain{"farewell-record", {recorder}};
  Case with_gif{"farewell-record --gif", {recorder, "--gif", gif}};
  const std::string cast = std::string(dir) + "/show.cast";
  Case with_cast{"farewell-record --cast", {recorder, "--cast", cast}};
  // The panel is up at one second; a break then ends the run at once.
  Case start_up{
      "farewell-record --png --break", {recorder, "--png", "1000:" + png, "--break", "1000"}, 255};
  Case no_png{"farewell-record --break", {recorder, "--break", "1000"}, 255};
  Case ten_png{"farewell-record --png x10 --break", no_png.argv, 255};
  Case ten_png_4x3{"farewell-record --png-4:3 x10 --break", no_png.argv, 255};
  for (int i = 0; i < 10; ++i) {
    const std::string at = "999." + std::to_string(i) + ":" + dir + "/p" + std::to_string(i);
    ten_png.argv.insert(ten_png.argv.end(), {"--png", at + ".png"});
    ten_png_4x3.argv.insert(ten_png_4x3.argv.end(), {"--png-4:3", at + "-4x3.png"});
  }
  const char* baseline = std::getenv("FAREWELL_BENCH_BASELINE");
  const bool paired = baseline != nullptr && *baseline != '\0';
  const std::string baseline_gif = std::string(dir) + "/baseline.gif";
  Case with_baseline_gif{"the baseline's farewell-record --gif",
                         {paired ? baseline : "", "--gif", baseline_gif}};
  std::vector<Case*> cases = {&empty,     &empty_as_recorder, &bin_true, &plain,   &with_gif,
                              &with_cast, &start_up,          &no_png,   &ten_png, &ten_png_4x3};
  if (paired)
    cases.push_back(&with_baseline_gif);
  for (int round = 0; round < rounds; ++round) {
    for (Case* c : cases)
      c->Run();
  }
  // The videos, each against the GIF in the same round (and the
  // baseline's GIF, the cost their budgets were first set against, where
  // there is a baseline): fewer rounds, as each takes seconds.
  struct VideoCase {
    const char* format;
    const char* budget;
    Case run;
    Case gif;
    Case baseline_gif;
  };
  std::vector<VideoCase> videos;
  for (const auto& [format, budget] :
       {std::pair{"mkv", "≤ 5×"}, std::pair{"mp4", "≤ 10×"}, std::pair{"webm", "—"}}) {
    const std::string path = std::string(dir) + "/show." + format;
    videos.push_back(
        {format, budget, Case{std::string("--video show.") + format, {recorder, "--video", path}},
         Case{"--gif", with_gif.argv}, Case{"the baseline's --gif", with_baseline_gif.argv}});
  }
  const int video_rounds = std::min(rounds, 3);
  for (int round = 0; round < video_rounds; ++round) {
    for (VideoCase& v : videos) {
      v.gif.Run();
      if (paired)
        v.baseline_gif.Run();
      v.run.Run();
    }
  }
  std::vector<long long> video_bytes;
  for (const VideoCase& v : videos) {
    const std::string path = std::string(dir) + "/show." + v.format;
    video_bytes.push_back(FileBytes(path));
    std::remove(path.c_str());
  }
  const long long gif_bytes = FileBytes(gif);
  const long long cast_bytes = FileBytes(cast);
  std::remove(cast.c_str());
  const long long baseline_gif_bytes = FileBytes(baseline_gif);
  std::remove(gif.c_str());
  std::remove(baseline_gif.c_str());
  std::remove(png.c_str());
  for (int i = 0; i < 10; ++i) {
    const std::string at = std::string(dir) + "/p" + std::to_string(i);
    std::remove((at + ".png").c_str());
    std::remove((at + "-4x3.png").c_str());
  }
  rmdir(dir);

  const double plain_s = Median(plain.cpu_s);
  report.costs.Add({"`farewell-record`, whole show, no keys (" + Fixed(virtual_s, 2) +
                        " s virtual: **" + Fixed(virtual_s / plain_s, 0) + "×** real time)",
                    Ms(plain_s) + " CPU", "the empty C++ program", Ms(Median(empty.cpu_s)),
                    Times(MedianRatio(plain.cpu_s, empty.cpu_s)), "—", "≤ 4×"});
  const std::string as_recorder =
      "the empty C++ program linked as `farewell-record` (its shared libraries, its own C++ "
      "library)";
  report.costs.Add({"", "", as_recorder, Ms(Median(empty_as_recorder.cpu_s)),
                    Times(MedianRatio(plain.cpu_s, empty_as_recorder.cpu_s)), "—", "—"});
  report.costs.Add({"", "", "`/bin/true`", Ms(Median(bin_true.cpu_s)),
                    Times(MedianRatio(plain.cpu_s, bin_true.cpu_s)), "—", "—"});
  const double gif_s = Median(with_gif.cpu_s);
  report.costs.Add(
      {"`farewell-record --gif`, whole show (**" + Fixed(virtual_s / gif_s, 0) + "×** real time)",
       Ms(gif_s) + " CPU", "the empty C++ program", Ms(Median(empty.cpu_s)),
       Times(MedianRatio(with_gif.cpu_s, empty.cpu_s)), "—", "GIF < 1 s"});
  report.costs.Add({"`farewell-record --gif`, 640×480, " +
                        Fixed(static_cast<double>(gif_bytes) / 1000, 0) + " KB",
                    Ms(gif_s) + " CPU", "the plain run, `farewell-record`", Ms(plain_s),
                    Times(MedianRatio(with_gif.cpu_s, plain.cpu_s)), "—", "≤ 20×"});
  if (paired) {
    report.costs.Add({"`farewell-record --gif`, 640×480, " +
                          Fixed(static_cast<double>(gif_bytes) / 1000, 0) + " KB",
                      Ms(gif_s) + " CPU",
                      "the baseline's `--gif`, " +
                          Fixed(static_cast<double>(baseline_gif_bytes) / 1000, 0) + " KB",
                      Ms(Median(with_baseline_gif.cpu_s)),
                      "**" + Fixed(MedianRatio(with_gif.cpu_s, with_baseline_gif.cpu_s), 2) + "×**",
                      "—", "≤ 1×"});
  }
  report.costs.Add({"`farewell-record --cast`, 80×25, " +
                        Fixed(static_cast<double>(cast_bytes) / 1000, 0) + " KB",
                    Ms(Median(with_cast.cpu_s)) + " CPU", "the plain run, `farewell-record`",
                    Ms(plain_s), Times(MedianRatio(with_cast.cpu_s, plain.cpu_s)), "—", "—"});
  const char* const video_names[] = {"lossless H.264 RGB, 640×480", "H.264 yuv420p, 1280×960",
                                     "VP9 yuv420p, 1280×960"};
  for (size_t i = 0; i < videos.size(); ++i) {
    const VideoCase& v = videos[i];
    report.costs.Add(
        {std::string("`farewell-record --video show.") + v.format + "`, " + video_names[i] + ", " +
             Fixed(static_cast<double>(video_bytes[i]) / 1e6, 2) + " MB",
         Ms(Median(v.run.cpu_s)) + " CPU",
         "`--gif` in the same round, " + Fixed(static_cast<double>(gif_bytes) / 1000, 0) + " KB",
         Ms(Median(v.gif.cpu_s)), Times(MedianRatio(v.run.cpu_s, v.gif.cpu_s)), "—", v.budget});
    if (paired) {
      report.costs.Add({"", "",
                        "the baseline's `--gif` in the same round, " +
                            Fixed(static_cast<double>(baseline_gif_bytes) / 1000, 0) + " KB",
                        Ms(Median(v.baseline_gif.cpu_s)),
                        Times(MedianRatio(v.run.cpu_s, v.baseline_gif.cpu_s)), "—", v.budget});
    }
  }
  report.costs.Add({"one `--png` of the panel, 320×200",
                    Ms(MedianShare(ten_png.cpu_s, no_png.cpu_s, 10)) + " CPU", "—", "—", "—", "—",
                    "—"});
  report.costs.Add({"one `--png-4:3` of the panel, 640×480",
                    Ms(MedianShare(ten_png_4x3.cpu_s, no_png.cpu_s, 10)) + " CPU", "—", "—", "—",
                    "—", "—"});
  report.costs.Add({"start-up: exec to the end of a run stopped at the panel's PNG",
                    Ms(Median(start_up.wall_s)) + " wall", "the empty C++ program, wall",
                    Ms(Median(empty.wall_s)), Times(MedianRatio(start_up.wall_s, empty.wall_s)),
                    "—", "—"});
  report.notes.push_back(
      "Headless: medians of " + std::to_string(rounds) +
      " rounds, each running the empty C++ program (libc only), the same linked as "
      "`farewell-record` is, `/bin/true` and each recorder run once, in "
      "turn; cost is user + system time from `wait4`, the ratio the median of each round's "
      "ratio.");
}

}  // namespace bench
